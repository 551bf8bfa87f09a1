// Huffman decode tables of Inflate and the fixed codes.
#include "unzip/huffman.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "unzip/deflate_tables.h"

namespace zp {

namespace {

constexpr int32_t MaxBits = 15;

// The low Len (at most 16) bits of Code in reverse order: the code as it arrives, first bit in
// bit 0.
uint32_t ReverseBits(uint32_t Code, int32_t Len) {
  const uint32_t Rev16 = (static_cast<uint32_t>(ReversedBytes[Code & 0xFFu]) << 8) | ReversedBytes[(Code >> 8) & 0xFFu];
  return Rev16 >> (16 - Len);
}
static_assert(MaxBits <= 16);
static_assert(MaxBits == static_cast<int32_t>(dfentry::MaxCodeBits));
// Every base fits the 16-bit value field (the tables hold uint16_t), every extra-bit count the room
// the consumed field leaves above the code.
static_assert(std::is_same_v<decltype(LengthBase)::value_type, uint16_t> &&
              std::is_same_v<decltype(DistanceBase)::value_type, uint16_t>);
static_assert(LengthExtraBits[28] == dfentry::MaxExtraBits && DistanceExtraBits.back() < dfentry::MaxExtraBits);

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
    case tkCodeLength:
      return dfentry::Make(dfBadCodeLengthSymbol, dfentry::Exceptional, 0, 0);
  }
  return dfentry::Make(dfBadDistance64Symbol, dfentry::Exceptional, 0, 0);
}

uint32_t SymbolEntry(TZpDfTableKind Kind, int32_t Sym, int32_t Len) {
  const auto L = static_cast<uint32_t>(Len);
  if (Kind == tkCodeLength) return dfentry::Make(static_cast<uint32_t>(Sym), dfentry::Literal, L, L);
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
  const int32_t MainLimit = aKind == tkCodeLength                           ? CodeLengthMainBits
                            : (aKind == tkDistance || aKind == tkDistance64) ? DistanceMainBits
                                                                             : LiteralMainBits;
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

TZpDfStaticTrees::TZpDfStaticTrees() {
  std::array<int32_t, 288> L = FixedLiteralLengths();
  Literal.Build(L.data(), 288, tkLiteralLength);
  Literal64.Build(L.data(), 288, tkLiteralLength64);
  std::fill(L.begin(), L.begin() + 32, 5);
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
