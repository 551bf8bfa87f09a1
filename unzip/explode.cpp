// The implode decoder (ZIP method 6): two or three Shannon-Fano trees over a 4K or 8K dictionary.
#include <algorithm>

#include "archive/exceptions.h"
#include "unzip/huffman.h"
#include "unzip/unzip_helper.h"

namespace zp {

namespace {

constexpr uint16_t NoMatch = 0xFFFF;

}  // namespace

void TZpUnzipHelper::Explode() {
  const uint8_t LowDistanceBits = FDictionarySize == ds8K ? 7 : 6;
  const bool LiteralTree = FShannonFanoTreeCount == 3;
  const int32_t MinMatchLength = FShannonFanoTreeCount;
  // The trees are big (three decode tables of up to 64K slots), so they live on the heap.
  auto Trees = std::make_unique<std::array<TZpShannonFanoTree, 3>>();
  TZpShannonFanoTree& Literals = (*Trees)[0];
  TZpShannonFanoTree& Lengths = (*Trees)[1];
  TZpShannonFanoTree& Distances = (*Trees)[2];
  if (LiteralTree) BuildShannonFanoTree(Literals, 256);
  BuildShannonFanoTree(Lengths, 64);
  BuildShannonFanoTree(Distances, 64);

  // The expected size is tested between symbols only: a match is copied whole.
  while (!FInEof && OutPosition() < FUnCompressedSize) {
    if (GetBits(1) == 1) {
      WriteOutByte(LiteralTree ? DecodeShannonFano(Literals) : static_cast<uint8_t>(GetBits(8)));
    } else {
      uint32_t Distance = GetBits(LowDistanceBits);
      Distance |= uint32_t{DecodeShannonFano(Distances)} << LowDistanceBits;
      int32_t Length = DecodeShannonFano(Lengths);
      if (Length == 63) Length += static_cast<int32_t>(GetBits(8));
      Length += MinMatchLength;
      CopyOutBytes(int64_t{Distance} + 1, Length);
    }
  }
}

void TZpUnzipHelper::BuildShannonFanoTree(TZpShannonFanoTree& Tree, int16_t N) {
  Tree.Count = N;
  ReadShannonFanoLengths(Tree);
  SortShannonFanoTree(Tree);
  GenerateShannonFanoCodes(Tree);
  for (int16_t I = 0; I < N; ++I) ReverseCodeBits(Tree.Entries[static_cast<size_t>(I)].Code);
  BuildShannonFanoTable(Tree);
}

// Each stored byte gives a bit length (low nibble + 1) for a run of entries (high nibble + 1).
void TZpUnzipHelper::ReadShannonFanoLengths(TZpShannonFanoTree& Tree) {
  const uint32_t Count = GetBits(8) + 1;
  int32_t K = 0;
  for (uint32_t I = 0; I < Count; ++I) {
    const uint32_t B = GetBits(8);
    const auto BitLength = static_cast<uint8_t>((B & 0x0F) + 1);
    const auto Repeat = static_cast<int32_t>((B >> 4) + 1);
    if (K + Repeat > Tree.Count) {
      // Input that ended reads filler; that entry ends at its next symbol like any other.
      if (FInEof) return;
      throw EZpZipCorruptData(u"imploded data: code lengths for more entries than the tree holds");
    }
    for (int32_t J = K; J < K + Repeat; ++J) {
      Tree.Entries[static_cast<size_t>(J)].BitLength = BitLength;
      Tree.Entries[static_cast<size_t>(J)].Value = static_cast<uint8_t>(J);
    }
    K += Repeat;
  }
}

// Ascending bit length, then ascending value. The values are distinct, so this order is total and
// any correct sort gives the same table.
void TZpUnzipHelper::SortShannonFanoTree(TZpShannonFanoTree& Tree) {
  std::sort(Tree.Entries.begin(), Tree.Entries.begin() + Tree.Count,
            [](const TZpShannonFanoEntry& A, const TZpShannonFanoEntry& B) {
              return A.BitLength != B.BitLength ? A.BitLength < B.BitLength : A.Value < B.Value;
            });
}

// Codes left-aligned in 16 bits, counted down from the longest entry.
void TZpUnzipHelper::GenerateShannonFanoCodes(TZpShannonFanoTree& Tree) {
  uint16_t Code = 0;
  uint32_t Increment = 0;
  uint8_t LastLength = 0;
  for (int32_t I = Tree.Count - 1; I >= 0; --I) {
    TZpShannonFanoEntry& E = Tree.Entries[static_cast<size_t>(I)];
    Code = static_cast<uint16_t>(Code + Increment);
    if (E.BitLength != LastLength) {
      LastLength = E.BitLength;
      Increment = uint32_t{1} << (16 - LastLength);
    }
    E.Code = Code;
  }
}

void TZpUnzipHelper::ReverseCodeBits(uint16_t& Code) {
  Code = static_cast<uint16_t>(ReversedBytes[Code & 0xFF] << 8 | ReversedBytes[Code >> 8]);
}

// The search reads one bit at a time and stops at the first entry, in sorted order, whose code
// equals the bits read so far; when none does after the longest length it answers 0. So a slot
// (the next MaxLength bits) belongs to the first entry whose code is a prefix of it. An entry whose
// code is a prefix of an earlier entry's slot is covered as a whole by that entry (the earlier one
// is no longer), so each slot is written once.
void TZpUnzipHelper::BuildShannonFanoTable(TZpShannonFanoTree& Tree) {
  Tree.MaxLength = 0;
  for (int16_t I = 0; I < Tree.Count; ++I)
    Tree.MaxLength = std::max(Tree.MaxLength, Tree.Entries[static_cast<size_t>(I)].BitLength);
  Tree.Table.assign(size_t{1} << Tree.MaxLength, NoMatch);
  for (int16_t I = 0; I < Tree.Count; ++I) {
    const TZpShannonFanoEntry& E = Tree.Entries[static_cast<size_t>(I)];
    // A code with bits beyond its length never equals the bits read (only incomplete trees have them).
    if (E.BitLength == 0 || (E.Code >> E.BitLength) != 0 || Tree.Table[E.Code] != NoMatch) continue;
    const auto Slot = static_cast<uint16_t>(E.Value | E.BitLength << 8);
    for (size_t P = E.Code; P < Tree.Table.size(); P += size_t{1} << E.BitLength) Tree.Table[P] = Slot;
  }
}

uint8_t TZpUnzipHelper::DecodeShannonFano(const TZpShannonFanoTree& Tree) {
  if (Tree.MaxLength == 0) return 0;  // a tree that was never read (the input ended before it)
  if (FBitCount < Tree.MaxLength) RefillBits();
  const uint16_t Slot = Tree.Table[FBitBuf & ((uint64_t{1} << Tree.MaxLength) - 1)];
  if (Slot == NoMatch) {
    DropBits(Tree.MaxLength);
    return 0;
  }
  DropBits(static_cast<uint8_t>(Slot >> 8));
  return static_cast<uint8_t>(Slot);
}

}  // namespace zp
