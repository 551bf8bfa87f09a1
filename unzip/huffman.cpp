// Huffman decode tables of Inflate and the fixed trees.
#include "unzip/huffman.h"

#include <algorithm>
#include <array>

#include "platform/exceptions.h"
#include "platform/strings.h"
#include "unzip/deflate_tables.h"

namespace zp {

namespace {

constexpr int32_t MaxBits = 15;

// Each byte with its bits in reverse order.
constexpr std::array<uint8_t, 256> ReversedBytes = [] {
  std::array<uint8_t, 256> T{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t R = 0;
    for (int b = 0; b < 8; ++b) R |= ((i >> b) & 1u) << (7 - b);
    T[i] = static_cast<uint8_t>(R);
  }
  return T;
}();

// The low Len (at most 16) bits of Code in reverse order: the code as it arrives, first bit in
// bit 0.
uint32_t ReverseBits(uint32_t Code, int32_t Len) {
  const uint32_t Rev16 = (static_cast<uint32_t>(ReversedBytes[Code & 0xFFu]) << 8) | ReversedBytes[(Code >> 8) & 0xFFu];
  return Rev16 >> (16 - Len);
}
static_assert(MaxBits <= 16);

// First code of each length (RFC 1951 section 3.2.2, step 2), from the counts of each length.
std::array<uint32_t, MaxBits + 2> FirstCodes(std::array<uint32_t, MaxBits + 2> Count, int32_t MaxLen) {
  std::array<uint32_t, MaxBits + 2> Next{};
  uint32_t Code = 0;
  Count[0] = 0;
  for (int32_t Bits = 1; Bits <= MaxLen; ++Bits) {
    Code = (Code + Count[Bits - 1]) << 1;
    Next[Bits] = Code;
  }
  return Next;
}

}  // namespace

// ---- TZpDfDecodeHuffmanTree ---------------------------------------------------------------------

TZpDfDecodeHuffmanTree::TZpDfDecodeHuffmanTree(int32_t aAlphabetSize, int32_t aDefMaxCodeLen, TZpDfHuffmanUsage aUsage)
    : FAlphaSize(aAlphabetSize), FDefMaxCodeLen(aDefMaxCodeLen), FUsage(aUsage) {
  ZpAssert(aAlphabetSize >= 2, u"TZpDfDecodeHuffmanTree.Create: a huffman tree must be for at least two symbols");
  if (FUsage != huDecoding) FEncodes.assign(static_cast<size_t>(aAlphabetSize), 0);
}

void TZpDfDecodeHuffmanTree::Build(std::span<const int32_t> aCodeLengths, int32_t aStartInx, int32_t aCount,
                                   std::span<const uint8_t> aExtraBits, int32_t aExtraOffset) {
  std::array<uint32_t, MaxBits + 2> Count{};
  FMaxCodeLen = 0;
  for (int32_t i = 0; i < aCount; ++i) {
    int32_t Len = aCodeLengths[static_cast<size_t>(aStartInx + i)];
    if (Len > FDefMaxCodeLen || Len < 0 || Len > MaxBits)
      throw EAssertionFailed(Format(u"TZpDfDecodeHuffmanTree.Build: a code length is greater than %d", {FDefMaxCodeLen}));
    FMaxCodeLen = std::max(FMaxCodeLen, Len);
    ++Count[static_cast<size_t>(Len)];
  }
  const int32_t TableSize = 1 << FMaxCodeLen;
  if (FUsage != huEncoding) {
    FDecodes.assign(static_cast<size_t>(TableSize), -1);
    FMask = ~(TableSize - 1);
  }
  std::array<uint32_t, MaxBits + 2> Next = FirstCodes(Count, FDefMaxCodeLen < MaxBits ? FDefMaxCodeLen : MaxBits);
  for (int32_t i = 0; i < aCount; ++i) {
    const int32_t Len = aCodeLengths[static_cast<size_t>(aStartInx + i)];
    if (Len == 0) {
      if (FUsage != huDecoding && i < FAlphaSize) FEncodes[static_cast<size_t>(i)] = -1;
      continue;
    }
    const uint32_t Rev = ReverseBits(Next[static_cast<size_t>(Len)], Len);
    int32_t Extra = 0;
    if (i >= aExtraOffset && static_cast<size_t>(i - aExtraOffset) < aExtraBits.size())
      Extra = aExtraBits[static_cast<size_t>(i - aExtraOffset)];
    if (FUsage != huDecoding && i < FAlphaSize)
      FEncodes[static_cast<size_t>(i)] = static_cast<int32_t>((static_cast<uint32_t>(Extra) << 24) | (static_cast<uint32_t>(Len) << 16) | Rev);
    if (FUsage != huEncoding) {
      const int32_t Value = static_cast<int32_t>(static_cast<uint32_t>(i) | (static_cast<uint32_t>(Len) << 16) | (static_cast<uint32_t>(Extra) << 24));
      for (uint32_t Idx = Rev; Idx < static_cast<uint32_t>(TableSize); Idx += 1u << Len) FDecodes[Idx] = Value;
    }
    ++Next[static_cast<size_t>(Len)];
  }
}

int32_t TZpDfDecodeHuffmanTree::Decode(int32_t aLookupBits) const {
  ZpAssert((aLookupBits & FMask) == 0 && !FDecodes.empty(),
           u"TZpDfDecodeHuffmanTree.Decode: trying to decode too many bits, use LookupBitLength property");
  return FDecodes[static_cast<size_t>(aLookupBits)];
}

int32_t TZpDfDecodeHuffmanTree::Encode(int32_t aSymbol) const {
  ZpAssert(aSymbol >= 0 && aSymbol < FAlphaSize && !FEncodes.empty(),
           u"TZpDfDecodeHuffmanTree.Encode: trying to encode a symbol that is not in the alphabet");
  const int32_t E = FEncodes[static_cast<size_t>(aSymbol)];
  ZpAssert(E != -1, u"TZpDfDecodeHuffmanTree.Encode: trying to encode a symbol that was not used");
  return E;
}

// ---- TZpDfDecodeTable ---------------------------------------------------------------------------

namespace {

uint32_t EmptyEntry(TZpDfTableKind Kind) {
  switch (Kind) {
    case tkLiteralLength:
    case tkLiteralLength64:
      return dfentry::Make(dfBadLengthSymbol, dfentry::Exceptional, 0, 0);
    case tkDistance:
      return dfentry::Make(dfBadDistanceSymbol, dfentry::Exceptional, 0, 0);
    case tkDistance64:
      break;
  }
  return dfentry::Make(dfBadDistance64Symbol, dfentry::Exceptional, 0, 0);
}

uint32_t SymbolEntry(TZpDfTableKind Kind, int32_t Sym, int32_t Len) {
  const auto L = static_cast<uint32_t>(Len);
  if (Kind == tkLiteralLength || Kind == tkLiteralLength64) {
    if (Sym < 256) return dfentry::Make(static_cast<uint32_t>(Sym), dfentry::Literal, L, L);
    if (Sym == 256) return dfentry::Make(dfEndOfBlock, dfentry::Exceptional, L, L);
    if (Sym > 285) return dfentry::Make(dfBadLengthSymbol, dfentry::Exceptional, L, L);
    // Plain Deflate: 285 is the length 258 and takes no extra bits.
    if (Sym == 285 && Kind == tkLiteralLength) return dfentry::Make(258, 0, L, L);
    const uint32_t Extra = LengthExtraBits[static_cast<size_t>(Sym - 257)];
    return dfentry::Make(LengthBase[static_cast<size_t>(Sym - 257)], 0, L, L + Extra);
  }
  if (Sym > 29 && Kind == tkDistance) return dfentry::Make(dfBadDistanceSymbol, dfentry::Exceptional, L, L);
  if (Sym > 31) return dfentry::Make(dfBadDistance64Symbol, dfentry::Exceptional, L, L);
  const uint32_t Extra = DistanceExtraBits[static_cast<size_t>(Sym)];
  return dfentry::Make(DistanceBase[static_cast<size_t>(Sym)], 0, L, L + Extra);
}

}  // namespace

void TZpDfDecodeTable::Build(const int32_t* aCodeLengths, int32_t aCount, TZpDfTableKind aKind) {
  std::array<uint32_t, MaxBits + 2> Count{};
  int32_t MaxLen = 0;
  for (int32_t i = 0; i < aCount; ++i) {
    const int32_t Len = aCodeLengths[i];
    MaxLen = std::max(MaxLen, Len);
    ++Count[static_cast<size_t>(Len)];
  }
  FMaxCodeLen = MaxLen;
  const int32_t MainLimit = (aKind == tkDistance || aKind == tkDistance64) ? DistanceMainBits : LiteralMainBits;
  const int32_t MainBits = std::min(MaxLen, MainLimit);
  const int32_t SubBits = MaxLen - MainBits;
  const uint32_t MainSize = 1u << MainBits;
  const uint32_t SubSize = 1u << SubBits;
  uint32_t LongCodes = 0;
  for (int32_t Len = MainBits + 1; Len <= MaxLen; ++Len) LongCodes += Count[static_cast<size_t>(Len)];
  const size_t Needed = MainSize + static_cast<size_t>(std::min(LongCodes, MainSize)) * SubSize;
  if (FEntries.size() < Needed) FEntries.resize(Needed);
  FMainMask = MainSize - 1;

  // The share of the code space the lengths take, in units of 2^-15: only in an over-subscribed
  // set do codes fall onto each other.
  uint32_t Space = 0;
  for (int32_t Len = 1; Len <= MaxBits; ++Len) Space += Count[static_cast<size_t>(Len)] << (MaxBits - Len);
  const bool OverSubscribed = Space > (1u << MaxBits);

  uint32_t* const T = FEntries.data();
  std::fill(T, T + MainSize, EmptyEntry(aKind));
  std::array<uint32_t, MaxBits + 2> Next = FirstCodes(Count, MaxBits);
  uint32_t NextSub = MainSize;
  // Symbols in increasing order, each overwriting what it shares with earlier ones: the rule of
  // the full-width table, kept here so that over-subscribed sets decode the same way through both.
  // In any other set no two codes share an entry, and a short code never meets a link.
  for (int32_t i = 0; i < aCount; ++i) {
    const int32_t Len = aCodeLengths[i];
    if (Len == 0) continue;
    const uint32_t Rev = ReverseBits(Next[static_cast<size_t>(Len)]++, Len);
    const uint32_t E = SymbolEntry(aKind, i, Len);
    if (Len <= MainBits) {
      if (!OverSubscribed) {
        for (uint32_t Idx = Rev; Idx < MainSize; Idx += 1u << Len) T[Idx] = E;
        continue;
      }
      for (uint32_t Idx = Rev; Idx < MainSize; Idx += 1u << Len) {
        if ((T[Idx] & dfentry::Subtable) != 0)
          std::fill(T + dfentry::Value(T[Idx]), T + dfentry::Value(T[Idx]) + SubSize, E);
        else
          T[Idx] = E;
      }
    } else {
      const uint32_t P = Rev & FMainMask;
      if ((T[P] & dfentry::Subtable) == 0) {
        std::fill(T + NextSub, T + NextSub + SubSize, T[P]);
        T[P] = dfentry::Make(NextSub, dfentry::Exceptional | dfentry::Subtable, static_cast<uint32_t>(SubBits),
                             static_cast<uint32_t>(MainBits));
        NextSub += SubSize;
      }
      uint32_t* const Sub = T + dfentry::Value(T[P]);
      for (uint32_t Idx = Rev >> MainBits; Idx < SubSize; Idx += 1u << (Len - MainBits)) Sub[Idx] = E;
    }
  }
}

// ---- Fixed trees --------------------------------------------------------------------------------

namespace {
std::array<int32_t, 288> FixedLiteralLengths() {
  std::array<int32_t, 288> L{};
  for (int32_t i = 0; i < 288; ++i) L[static_cast<size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return L;
}
}  // namespace

TZpDfStaticTrees::TZpDfStaticTrees()
    : StaticLiteralTree(288, 15, huBoth), StaticDistanceTree(32, 15, huBoth) {
  std::array<int32_t, 288> L = FixedLiteralLengths();
  StaticLiteralTree.Build(L, 0, 288, LengthExtraBits, 257);
  Literal.Build(L.data(), 288, tkLiteralLength);
  Literal64.Build(L.data(), 288, tkLiteralLength64);
  std::fill(L.begin(), L.begin() + 32, 5);
  StaticDistanceTree.Build(L, 0, 32, DistanceExtraBits, 0);
  Distance.Build(L.data(), 32, tkDistance);
  Distance64.Build(L.data(), 32, tkDistance64);
}

const TZpDfStaticTrees& BuildStaticTrees() {
  static const TZpDfStaticTrees Trees;
  return Trees;
}

namespace {
// Build the fixed trees while the program starts, as the decoder expects them ready.
[[maybe_unused]] const TZpDfStaticTrees& StartupTrees = BuildStaticTrees();
}  // namespace

}  // namespace zp
