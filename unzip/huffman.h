// Huffman decode tables of Inflate: the canonical code of RFC 1951 section 3.2.2 as a direct lookup
// table, the packed two-level tables of the hot loop, and the fixed trees built once per process.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zp {

enum TZpDfHuffmanUsage : uint8_t { huEncoding, huDecoding, huBoth };

// A canonical Huffman code over an alphabet, with a full-width decode table of
// 2^LookupBitLength entries. An entry is symbol (bits 0..15) + code length (bits 16..23) + extra-bit
// count (bits 24..31); -1 where no code reaches. The code-length code of a dynamic block is decoded
// through it; the literal/length and distance codes go through TZpDfDecodeTable instead.
class TZpDfDecodeHuffmanTree {
public:
  TZpDfDecodeHuffmanTree(int32_t aAlphabetSize, int32_t aDefMaxCodeLen, TZpDfHuffmanUsage aUsage);

  // Symbol i has the length aCodeLengths[aStartInx + i] and, when i >= aExtraOffset, the extra-bit
  // count aExtraBits[i - aExtraOffset]. No test of completeness is made: in an over-subscribed set
  // a later symbol takes over the entries it shares with an earlier one; the table is never written
  // outside its size.
  void Build(std::span<const int32_t> aCodeLengths, int32_t aStartInx, int32_t aCount,
             std::span<const uint8_t> aExtraBits, int32_t aExtraOffset);
  int32_t Decode(int32_t aLookupBits) const;
  int32_t Encode(int32_t aSymbol) const;

  int32_t LookupBitLength() const { return FMaxCodeLen; }
  const std::vector<int32_t>& Decodes() const { return FDecodes; }
  const std::vector<int32_t>& Encodes() const { return FEncodes; }

private:
  int32_t FAlphaSize;
  std::vector<int32_t> FDecodes;
  int32_t FDefMaxCodeLen;
  std::vector<int32_t> FEncodes;
  int32_t FMask = -1;
  int32_t FMaxCodeLen = 0;
  TZpDfHuffmanUsage FUsage;
};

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
static_assert(Consumed(Make(0xFFFF, Literal, 15, 31)) == 31);
static_assert(CodeLen(Make(0xFFFF, Literal, 15, 31)) == 15);
static_assert(Value(Make(65535, Exceptional | Subtable, 4, 11)) == 65535);
static_assert((Literal | Exceptional | Subtable) == 0xE000u);
}  // namespace dfentry

// Values of an exceptional entry that is not a link.
enum TZpDfEntryKind : uint32_t {
  dfEndOfBlock = 0,
  dfBadLengthSymbol = 1,    // a literal/length symbol above 285 or no code at all
  dfBadDistanceSymbol = 2,  // a distance symbol above 29 (plain Deflate) or no code at all
  dfBadDistance64Symbol = 3 // no code at all in a Deflate64 distance code (a symbol above 31)
};

enum TZpDfTableKind : uint8_t { tkLiteralLength, tkLiteralLength64, tkDistance, tkDistance64 };

// Two-level decode table: one lookup with the main width answers every code up to that width with
// its symbol's meaning and extra-bit count; longer codes take one more lookup in a subtable. Built
// with the same canonical codes and the same "later symbol wins" rule as TZpDfDecodeHuffmanTree, so
// that both decode any set of lengths alike.
class TZpDfDecodeTable {
public:
  static constexpr int32_t LiteralMainBits = 11;
  static constexpr int32_t DistanceMainBits = 8;

  void Build(const int32_t* aCodeLengths, int32_t aCount, TZpDfTableKind aKind);

  // The final entry for the next bits of the stream (bit 0 first).
  uint32_t Lookup(uint64_t aBits) const {
    uint32_t E = FEntries[aBits & FMainMask];
    if ((E & dfentry::Subtable) != 0) [[unlikely]]
      E = FEntries[dfentry::Value(E) + ((aBits >> dfentry::Consumed(E)) & ((1u << dfentry::CodeLen(E)) - 1u))];
    return E;
  }
  // Longest code in use (0 when none): the decoder's LookupBitLength.
  int32_t MaxCodeLen() const { return FMaxCodeLen; }
  const uint32_t* Entries() const { return FEntries.data(); }
  uint32_t MainMask() const { return FMainMask; }

private:
  std::vector<uint32_t> FEntries;
  uint32_t FMainMask = 0;
  int32_t FMaxCodeLen = 0;
};

// The fixed codes of RFC 1951 section 3.2.6, built once per process before first use (a
// function-local static: thread-safe) and only read afterwards.
struct TZpDfStaticTrees {
  TZpDfStaticTrees();
  TZpDfDecodeHuffmanTree StaticLiteralTree;
  TZpDfDecodeHuffmanTree StaticDistanceTree;
  TZpDfDecodeTable Literal;      // plain Deflate: symbol 285 is the length 258
  TZpDfDecodeTable Literal64;    // Deflate64: symbol 285 is 3 + 16 extra bits
  TZpDfDecodeTable Distance;     // symbols 30 and 31 are faults
  TZpDfDecodeTable Distance64;
};
const TZpDfStaticTrees& BuildStaticTrees();
inline const TZpDfDecodeHuffmanTree& StaticLiteralTree() { return BuildStaticTrees().StaticLiteralTree; }
inline const TZpDfDecodeHuffmanTree& StaticDistanceTree() { return BuildStaticTrees().StaticDistanceTree; }

}  // namespace zp
