// What the Inflate test suites share: running Inflate over bytes, zlib as the oracle, and makers of
// hand-written Deflate streams.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "platform/strings.h"
#include "tests/deflate_bit_writer.h"
#include "tests/test_support.h"
#include "unzip/inflate.h"
#include "unzip/inflate_errors.h"
#include "unzip/inflate_options.h"

#if __has_include(<zlib.h>) && !defined(_WIN32)
#include <zlib.h>
#define ZP_TEST_HAVE_ZLIB 1
#endif

namespace zp::test {

inline constexpr int32_t Plain = 0x0F;  // the helper's default options
inline constexpr int32_t D64 = Plain | ZpDfOptionDeflate64;

inline std::string InflateMessage(const std::string& Cause) {
  return "Inflate error, possibly a corrupted compressed stream. (Internal cause: " + Cause + ")";
}

// A memory stream holding S, positioned at its start.
class MemSource : public TMemoryStream {
public:
  explicit MemSource(const std::string& S) {
    if (!S.empty()) Write(S.data(), static_cast<int32_t>(S.size()));
    SetPosition(0);
  }
};

inline std::string Contents(TMemoryStream& M) { return std::string(M.Data().begin(), M.Data().end()); }

// The CRC-32 of S from zlib; where zlib is absent (the cross build) from the bitwise definition
// (reflected polynomial 0xEDB88320), which shares nothing with the library's table-driven code.
inline uint32_t RefCrc32(const std::string& S, uint32_t Crc = 0) {
#ifdef ZP_TEST_HAVE_ZLIB
  return static_cast<uint32_t>(crc32(Crc, reinterpret_cast<const Bytef*>(S.data()), static_cast<uInt>(S.size())));
#else
  Crc = ~Crc;
  for (unsigned char C : S) {
    Crc ^= C;
    for (int k = 0; k < 8; ++k) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  return ~Crc;
#endif
}

struct InflateRun {
  std::string Output;
  uint32_t Checksum = 0;
  std::string Error;  // the EZpInflateError message, empty on success
  int64_t SourcePos = 0;
  int64_t NormalSize = -7;
  int64_t CompressedSize = -7;
};

inline InflateRun RunInflate(const std::string& Input, int32_t Options = Plain, int64_t PartialSize = 0) {
  MemSource Src(Input);
  TMemoryStream Dst;
  TZpDeflateHelper Helper;
  Helper.SetOptions(Options);
  Helper.SetPartialSize(PartialSize);
  Helper.SetNormalSize(-7);
  Helper.SetCompressedSize(-7);
  InflateRun R;
  try {
    R.Checksum = static_cast<uint32_t>(Inflate(&Src, &Dst, &Helper));
  } catch (const EZpInflateError& E) {
    R.Error = StringToUtf8(E.Message());
  }
  R.Output = Contents(Dst);
  R.SourcePos = Src.Position();
  R.NormalSize = Helper.NormalSize();
  R.CompressedSize = Helper.CompressedSize();
  return R;
}

// Every plain Deflate stream a test writes by hand is also decoded by zlib, natively, so that a
// wrong fixture cannot pass.
inline void ExpectZlibDecodes(const std::string& Stream, const std::string& Data) {
#ifdef ZP_TEST_HAVE_ZLIB
  const ZlibRun Z = ZlibInflateRaw(Stream);
  EXPECT_TRUE(Z.Ok);
  EXPECT_TRUE(Z.Output == Data);
#else
  (void)Stream;
  (void)Data;
#endif
}

// Decodes Stream (plain Deflate) as zlib does: same bytes, same end, CRC-32 of zlib.
inline void ExpectDecodesAsZlib(const std::string& Stream, const std::string& Expected) {
  ExpectZlibDecodes(Stream, Expected);
  const InflateRun R = RunInflate(Stream + "junk", Plain);
  EXPECT_EQ(R.Error, "");
  EXPECT_TRUE(R.Output == Expected) << "output differs (" << R.Output.size() << " bytes, " << Expected.size() << " expected)";
  EXPECT_EQ(R.Checksum, RefCrc32(Expected));
  EXPECT_EQ(R.CompressedSize, static_cast<int64_t>(Stream.size()));
}

inline std::string Repeat(const std::string& S, size_t Times) {
  std::string R;
  for (size_t i = 0; i < Times; ++i) R += S;
  return R;
}

inline std::string PseudoRandom(size_t Size, uint32_t Seed, int Alphabet = 256) {
  std::mt19937 G(Seed);
  std::string S(Size, '\0');
  for (auto& C : S) C = static_cast<char>(G() % static_cast<uint32_t>(Alphabet));
  return S;
}

// The output a list of literals and (length, distance) copies stands for, by the meaning of LZ77
// one byte at a time.
inline void AppendCopy(std::string& Out, uint32_t Length, uint32_t Distance) {
  for (uint32_t i = 0; i < Length; ++i) Out.push_back(Out[Out.size() - Distance]);
}

inline std::string StoredBlock(const std::string& Data, bool Final = true) {
  DeflateBitWriter W;
  W.Put(Final ? 1 : 0, 1);                                 // BFINAL
  W.Put(0, 2);                                             // BTYPE: stored
  W.Align();                                               // skip to the byte boundary
  W.Put(static_cast<uint32_t>(Data.size()), 16);           // LEN
  W.Put(static_cast<uint32_t>(Data.size()) ^ 0xFFFF, 16);  // NLEN
  W.Bytes(Data);
  return W.Data();
}

// Stored blocks of at most 65535 bytes each; Final marks the last.
inline std::string StoredBlocks(const std::string& Data, bool Final = true) {
  std::string S;
  for (size_t At = 0; At < Data.size() || At == 0; At += 65535)
    S += StoredBlock(Data.substr(At, 65535), Final && At + 65535 >= Data.size());
  return S;
}

// A stream of two blocks: the first half of Data as fixed-code literals, the rest stored.
inline std::string MixedStream(const std::string& Data) {
  DeflateBitWriter W;
  const size_t Half = Data.size() / 2;
  W.Put(0, 1).Put(1, 2);  // BFINAL 0, BTYPE: fixed
  for (size_t i = 0; i < Half; ++i) W.FixedLitLen(static_cast<uint8_t>(Data[i]));
  W.FixedLitLen(256);     // end of block
  for (size_t At = Half; At < Data.size() || At == Half; At += 65535) {
    const std::string Piece = Data.substr(At, 65535);
    W.Put(At + 65535 >= Data.size() ? 1 : 0, 1).Put(0, 2);  // BFINAL, BTYPE: stored
    W.Align();
    W.Put(static_cast<uint32_t>(Piece.size()), 16);           // LEN
    W.Put(static_cast<uint32_t>(Piece.size()) ^ 0xFFFF, 16);  // NLEN
    W.Bytes(Piece);
  }
  return W.Data();
}

// A symbol with the extra bits that follow it.
struct SymbolCode {
  uint32_t Symbol;
  uint32_t Extra;
  int ExtraBits;
};

// The length symbol (257..285) and extra bits of Length, derived from the rule of RFC 1951
// section 3.2.5: four codes per extra-bit count from 1 on, each range starting where the last ends;
// 285 is 258 in plain Deflate and 3 + 16 extra bits in Deflate64.
inline SymbolCode LengthCode(uint32_t Length, bool Deflate64 = false) {
  if (Deflate64 && Length > 257) return {285, Length - 3, 16};
  if (!Deflate64 && Length == 258) return {285, 0, 0};
  uint32_t Base = 3;
  for (uint32_t Idx = 0; Idx < 28; ++Idx) {
    const int Extra = Idx < 8 ? 0 : static_cast<int>(Idx - 4) / 4;
    if (Length < Base + (1u << Extra)) return {257 + Idx, Length - Base, Extra};
    Base += 1u << Extra;
  }
  ADD_FAILURE() << "no length code for " << Length;
  return {0, 0, 0};
}

// The distance symbol (0..31) and extra bits of Distance: two codes per extra-bit count from 1 on.
inline SymbolCode DistanceCode(uint32_t Distance) {
  uint32_t Base = 1;
  for (uint32_t Idx = 0; Idx < 32; ++Idx) {
    const int Extra = Idx < 4 ? 0 : static_cast<int>(Idx - 2) / 2;
    if (Distance < Base + (1u << Extra)) return {Idx, Distance - Base, Extra};
    Base += 1u << Extra;
  }
  ADD_FAILURE() << "no distance code for " << Distance;
  return {0, 0, 0};
}

// A copy in a fixed block.
inline DeflateBitWriter& FixedCopy(DeflateBitWriter& W, uint32_t Length, uint32_t Distance, bool Deflate64 = false) {
  const SymbolCode L = LengthCode(Length, Deflate64);
  const SymbolCode D = DistanceCode(Distance);
  return W.FixedLitLen(L.Symbol).Put(L.Extra, L.ExtraBits).FixedDistance(D.Symbol).Put(D.Extra, D.ExtraBits);
}

// Canonical codes of RFC 1951 section 3.2.2 for a list of lengths (test-side, for the writer).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& Lengths) {
  std::array<uint32_t, 17> Count{}, Next{};
  for (int L : Lengths) ++Count[static_cast<size_t>(L)];
  Count[0] = 0;
  uint32_t Code = 0;
  for (int Bits = 1; Bits <= 16; ++Bits) {
    Code = (Code + Count[static_cast<size_t>(Bits - 1)]) << 1;
    Next[static_cast<size_t>(Bits)] = Code;
  }
  std::vector<uint32_t> Codes(Lengths.size());
  for (size_t i = 0; i < Lengths.size(); ++i)
    if (Lengths[i] != 0) Codes[i] = Next[static_cast<size_t>(Lengths[i])]++;
  return Codes;
}

// The order of the code-length code's lengths in a dynamic block header (RFC 1951 section 3.2.7).
inline constexpr std::array<uint8_t, 19> HeaderCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                                  11, 4, 12, 3, 13, 2, 14, 1, 15};

// One dynamic block's header. The code-length code gives symbols 0..15 four bits each (complete),
// so each code length is written as its own value in four bits. Returns the literal/length and
// distance codes for writing the data.
struct DynamicCodes {
  std::vector<int> LitLens, DistLens;
  std::vector<uint32_t> Lit, Dist;
  void Literal(DeflateBitWriter& W, uint32_t Sym) const { W.Code(Lit[Sym], LitLens[Sym]); }
  void Distance(DeflateBitWriter& W, uint32_t Sym) const { W.Code(Dist[Sym], DistLens[Sym]); }
  void Copy(DeflateBitWriter& W, uint32_t Length, uint32_t Dist_, bool Deflate64 = false) const {
    const SymbolCode L = LengthCode(Length, Deflate64);
    const SymbolCode D = DistanceCode(Dist_);
    Literal(W, L.Symbol);
    W.Put(L.Extra, L.ExtraBits);
    Distance(W, D.Symbol);
    W.Put(D.Extra, D.ExtraBits);
  }
};

inline DynamicCodes WriteDynamicHeader(DeflateBitWriter& W, bool Final, std::vector<int> LitLens, std::vector<int> DistLens) {
  W.Put(Final ? 1 : 0, 1);                                     // BFINAL
  W.Put(2, 2);                                                 // BTYPE: dynamic
  W.Put(static_cast<uint32_t>(LitLens.size() - 257), 5);       // HLIT
  W.Put(static_cast<uint32_t>(DistLens.size() - 1), 5);        // HDIST
  W.Put(15, 4);                                                // HCLEN: all 19 code-length codes
  for (uint8_t Sym : HeaderCodeLengthOrder) W.Put(Sym <= 15 ? 4 : 0, 3);  // code-length code lengths
  for (int L : LitLens) W.Code(static_cast<uint32_t>(L), 4);              // literal/length code lengths
  for (int L : DistLens) W.Code(static_cast<uint32_t>(L), 4);             // distance code lengths
  return DynamicCodes{LitLens, DistLens, CanonicalCodes(LitLens), CanonicalCodes(DistLens)};
}

// A complete literal/length code over 286 symbols: the fixed code's lengths with 284 and 285
// shortened to 7 bits to fill the two missing code points.
inline std::vector<int> CompleteLitLens() {
  std::vector<int> L(286);
  for (int i = 0; i < 286; ++i) L[static_cast<size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  L[284] = L[285] = 7;
  return L;
}
// Complete distance codes: 30 symbols (two of 4 bits, 28 of 5) or 32 symbols of 5 bits.
inline std::vector<int> CompleteDistLens(size_t Count) {
  std::vector<int> L(Count, 5);
  if (Count == 30) L[0] = L[1] = 4;
  return L;
}

}  // namespace zp::test
