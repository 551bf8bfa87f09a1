// Huffman decode tables of Inflate: the canonical codes of RFC 1951 section 3.2.2 as packed two-level
// lookup tables, and the fixed codes built once per process.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zp {

// Each byte with its bits in reverse order: Deflate and implode send Huffman codes first bit
// first, so codes are reversed before they index a table.
inline constexpr std::array<uint8_t, 256> ReversedBytes = [] {
  std::array<uint8_t, 256> T{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t R = 0;
    for (int b = 0; b < 8; ++b) R |= ((i >> b) & 1u) << (7 - b);
    T[i] = static_cast<uint8_t>(R);
  }
  return T;
}();

static_assert(ReversedBytes[0x01] == 0x80 && ReversedBytes[0x0F] == 0xF0 && ReversedBytes[0xA0] == 0x05);

// Packed entry of TZpDfDecodeTable, 32 bits:
//
//   31                16 15  14  13  12     8 7        0
//  +--------------------+---+---+---+--------+----------+
//  |       value        | L | X | S | codelen| consumed |
//  +--------------------+---+---+---+--------+----------+
//
//  L (literal):     value is the byte; consumed = codelen.
//  none of L, X:    a length or a distance: value is the base; consumed = codelen + extra bits, and
//                   the extra bits are (bits >> codelen) masked to consumed bits.
//  X (exceptional): value is a TZpDfEntryKind: end of block (consumed = codelen) or a fault.
//  X + S (link):    value is the index of a subtable, codelen holds its index width and consumed
//                   the main table's width; the subtable is indexed with the bits above those.
namespace dfentry {
inline constexpr uint32_t Literal = 1u << 15;
inline constexpr uint32_t Exceptional = 1u << 14;
inline constexpr uint32_t Subtable = 1u << 13;
inline constexpr uint32_t Consumed(uint32_t E) { return E & 0xFFu; }
inline constexpr uint32_t CodeLen(uint32_t E) { return (E >> 8) & 0x1Fu; }
inline constexpr uint32_t Value(uint32_t E) { return E >> 16; }
inline constexpr uint32_t Make(uint32_t Value, uint32_t Flags, uint32_t CodeLen, uint32_t Consumed) {
  return (Value << 16) | Flags | (CodeLen << 8) | Consumed;
}

// What the fields must hold: a code of up to 15 bits, a code plus 16 extra bits (the Deflate64
// length), every base (the largest is the Deflate64 distance 49153) and every subtable index.
inline constexpr uint32_t MaxCodeBits = 15;
inline constexpr uint32_t MaxExtraBits = 16;
static_assert(CodeLen(Make(0xFFFF, Literal, MaxCodeBits, 0)) == MaxCodeBits);
static_assert(Consumed(Make(0xFFFF, Literal, 0, MaxCodeBits + MaxExtraBits)) == MaxCodeBits + MaxExtraBits);
static_assert(Value(Make(0xFFFF, Exceptional | Subtable, 0, 0)) == 0xFFFF);
static_assert((Literal | Exceptional | Subtable) == 0xE000u && (Make(0, 0, 0x1F, 0xFF) & 0xE000u) == 0,
              "the flags lie between the code length and the value and overlap neither");

// The entry a link (Exceptional | Subtable) of table T leads to, for the next bits of the stream.
inline uint32_t SubEntry(const uint32_t* T, uint32_t Link, uint64_t Bits) {
  return T[Value(Link) + ((Bits >> Consumed(Link)) & ((1u << CodeLen(Link)) - 1u))];
}
// Base plus the extra bits that follow the code, of a length or distance entry E. The flag bits
// above the code length are clear in such an entry, so the shift may take the six bits from bit 8
// on (which is what the shift instruction keeps anyway).
inline uint32_t ValueOf(uint32_t E, uint64_t Bits) {
  return Value(E) + static_cast<uint32_t>((Bits & ((uint64_t{1} << Consumed(E)) - 1)) >> ((E >> 8) & 0x3Fu));
}
}  // namespace dfentry

// Values of an exceptional entry that is not a link.
enum TZpDfEntryKind : uint32_t {
  dfEndOfBlock = 0,
  dfBadLengthSymbol = 1,    // a literal/length symbol above 285 or no code at all
  dfBadDistanceSymbol = 2,  // a distance symbol above 29 (plain Deflate) or no code at all
  dfBadDistance64Symbol = 3, // no code at all in a Deflate64 distance code (a symbol above 31)
  dfBadCodeLengthSymbol = 4  // no code at all in the code-length code
};

// The code-length code's symbols 0..18 are entries marked Literal with the symbol as value; the
// reader of the code lengths takes the extra bits of 16, 17 and 18 itself.
enum TZpDfTableKind : uint8_t { tkLiteralLength, tkLiteralLength64, tkDistance, tkDistance64, tkCodeLength };

// Two-level decode table: one lookup with the main width answers every code up to that width with
// its symbol's meaning and extra-bit count; longer codes take one more lookup in a subtable (through
// dfentry::SubEntry). The decode loop reads Entries() and MainMask() itself. No test of completeness
// is made: in an over-subscribed set a later symbol takes over the entries it shares with an earlier
// one, and the table is never written outside its size.
class TZpDfDecodeTable {
public:
  static constexpr int32_t LiteralMainBits = 11;
  static constexpr int32_t DistanceMainBits = 8;
  // The code-length code has codes of at most 7 bits: its main table holds them all.
  static constexpr int32_t CodeLengthMainBits = 7;

  void Build(const int32_t* aCodeLengths, int32_t aCount, TZpDfTableKind aKind);

  // Longest code in use (0 when none).
  int32_t MaxCodeLen() const { return FMaxCodeLen; }
  const uint32_t* Entries() const { return FEntries.data(); }
  uint32_t MainMask() const { return FMainMask; }

private:
  std::vector<uint32_t> FEntries;
  uint32_t FMainMask = 0;
  int32_t FMaxCodeLen = 0;
};

// A subtable index is the main size plus at most one subtable per main entry: it must fit the
// 16-bit value field.
static_assert((1u << TZpDfDecodeTable::LiteralMainBits) * (1u + (1u << (dfentry::MaxCodeBits - TZpDfDecodeTable::LiteralMainBits))) <= 0x10000u);
static_assert((1u << TZpDfDecodeTable::DistanceMainBits) * (1u + (1u << (dfentry::MaxCodeBits - TZpDfDecodeTable::DistanceMainBits))) <= 0x10000u);

// The fixed codes of RFC 1951 section 3.2.6, built once per process before first use (a
// function-local static: thread-safe) and only read afterwards.
struct TZpDfStaticTrees {
  TZpDfStaticTrees();
  TZpDfDecodeTable Literal;      // plain Deflate: symbol 285 is the length 258
  TZpDfDecodeTable Literal64;    // Deflate64: symbol 285 is 3 + 16 extra bits
  TZpDfDecodeTable Distance;     // symbols 30 and 31 are faults
  TZpDfDecodeTable Distance64;
};
const TZpDfStaticTrees& BuildStaticTrees();

}  // namespace zp
