// Tests of Inflate: crafted raw streams for every rule and limit, zlib-made streams of many shapes,
// the bit reader and decode tables, the output window, Deflate64 archives made by 7-Zip, and the
// inputs the fuzzer once found.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/exceptions.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/deflate_bit_writer.h"
#include "tests/test_support.h"
#include "unzip/bit_reader.h"
#include "unzip/huffman.h"
#include "unzip/inflate.h"
#include "unzip/deflate_tables.h"
#include "unzip/inflate_errors.h"
#include "unzip/inflate_options.h"
#include "unzip/output_window.h"
#include "unzip/unzip_streams.h"

#if __has_include(<zlib.h>) && !defined(_WIN32)
#include <zlib.h>
#define ZP_TEST_HAVE_ZLIB 1
#endif

namespace zp {
namespace {

using test::DeflateBitWriter;

constexpr int32_t Plain = 0x0F;  // the helper's default options
constexpr int32_t D64 = Plain | ZpDfOptionDeflate64;

std::string Utf8(const String& S) { return StringToUtf8(S); }

std::string InflateMessage(const std::string& Cause) {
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

std::string Contents(TMemoryStream& M) { return std::string(M.Data().begin(), M.Data().end()); }

uint32_t Crc32Of(const std::string& S) {
  uint32_t C = 0xFFFFFFFFu;
  DfUpdateCrc32(C, S.data(), static_cast<int32_t>(S.size()));
  return ~C;
}

struct InflateRun {
  std::string Output;
  uint32_t Checksum = 0;
  std::string Error;  // the EZpInflateError message, empty on success
  int64_t SourcePos = 0;
  int64_t NormalSize = -7;
  int64_t CompressedSize = -7;
};

InflateRun RunInflate(const std::string& Input, int32_t Options = Plain, int64_t PartialSize = 0) {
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
    R.Error = Utf8(E.Message());
  }
  R.Output = Contents(Dst);
  R.SourcePos = Src.Position();
  R.NormalSize = Helper.NormalSize();
  R.CompressedSize = Helper.CompressedSize();
  return R;
}

#ifdef ZP_TEST_HAVE_ZLIB
struct ZRun {
  bool Ok = false;
  std::string Output;
  size_t Consumed = 0;
};

// zlib's raw inflate over the whole input; Ok only when it reaches the end of the stream.
ZRun ZlibInflate(const std::string& In) {
  ZRun R;
  z_stream Z{};
  if (inflateInit2(&Z, -15) != Z_OK) return R;
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = static_cast<uInt>(In.size());
  std::vector<unsigned char> Buf(1 << 16);
  int Rc;
  do {
    Z.next_out = Buf.data();
    Z.avail_out = static_cast<uInt>(Buf.size());
    Rc = inflate(&Z, Z_NO_FLUSH);
    R.Output.append(reinterpret_cast<char*>(Buf.data()), Buf.size() - Z.avail_out);
  } while (Rc == Z_OK && (Z.avail_in > 0 || Z.avail_out == 0));
  R.Ok = Rc == Z_STREAM_END;
  R.Consumed = In.size() - Z.avail_in;
  inflateEnd(&Z);
  return R;
}

std::string ZlibDeflate(const std::string& In, int Level, int Strategy, int WindowBits = -15, int MemLevel = 8) {
  z_stream Z{};
  EXPECT_EQ(deflateInit2(&Z, Level, Z_DEFLATED, WindowBits, MemLevel, Strategy), Z_OK);
  std::string Out(deflateBound(&Z, static_cast<uLong>(In.size())) + 16, '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = static_cast<uInt>(In.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  EXPECT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}
#endif

// Every stream a test builds is also checked by zlib, natively, so a wrong fixture cannot pass.
void ExpectZlibDecodes(const std::string& Stream, const std::string& Data) {
#ifdef ZP_TEST_HAVE_ZLIB
  const ZRun Z = ZlibInflate(Stream);
  EXPECT_TRUE(Z.Ok);
  EXPECT_TRUE(Z.Output == Data);
#else
  (void)Stream;
  (void)Data;
#endif
}

// Canonical codes of RFC 1951 section 3.2.2 for a list of lengths (test-side, for the writer).
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& Lengths) {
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

// One dynamic block's header. The code-length code gives symbols 0..15 four bits each (complete),
// so each code length is written as its own value in four bits. Returns the literal/length and
// distance codes for writing the data.
struct DynamicCodes {
  std::vector<int> LitLens, DistLens;
  std::vector<uint32_t> Lit, Dist;
  void Literal(DeflateBitWriter& W, int Sym) const { W.Code(Lit[static_cast<size_t>(Sym)], LitLens[static_cast<size_t>(Sym)]); }
  void Distance(DeflateBitWriter& W, int Sym) const { W.Code(Dist[static_cast<size_t>(Sym)], DistLens[static_cast<size_t>(Sym)]); }
};

DynamicCodes WriteDynamicHeader(DeflateBitWriter& W, bool Final, std::vector<int> LitLens, std::vector<int> DistLens) {
  W.Put(Final ? 1 : 0, 1);                                   // BFINAL
  W.Put(2, 2);                                               // BTYPE: dynamic
  W.Put(static_cast<uint32_t>(LitLens.size() - 257), 5);     // HLIT
  W.Put(static_cast<uint32_t>(DistLens.size() - 1), 5);      // HDIST
  W.Put(15, 4);                                              // HCLEN: all 19 code-length codes
  for (uint8_t Sym : CodeLengthOrder) W.Put(Sym <= 15 ? 4 : 0, 3);  // code-length code lengths
  for (int L : LitLens) W.Code(static_cast<uint32_t>(L), 4);        // literal/length code lengths
  for (int L : DistLens) W.Code(static_cast<uint32_t>(L), 4);       // distance code lengths
  DynamicCodes C{LitLens, DistLens, CanonicalCodes(LitLens), CanonicalCodes(DistLens)};
  return C;
}

// A complete literal/length code over 286 symbols: the fixed code's lengths with 284 and 285
// shortened to 7 bits to fill the two missing code points.
std::vector<int> CompleteLitLens() {
  std::vector<int> L(286);
  for (int i = 0; i < 286; ++i) L[static_cast<size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  L[284] = L[285] = 7;
  return L;
}
// Complete distance codes: 30 symbols (two of 4 bits, 28 of 5) or 32 symbols of 5 bits.
std::vector<int> CompleteDistLens(size_t Count) {
  std::vector<int> L(Count, 5);
  if (Count == 30) L[0] = L[1] = 4;
  return L;
}

[[maybe_unused]] std::string Repeat(const std::string& S, size_t Times) {
  std::string R;
  for (size_t i = 0; i < Times; ++i) R += S;
  return R;
}

std::string PseudoRandom(size_t Size, uint32_t Seed, int Alphabet = 256) {
  std::mt19937 G(Seed);
  std::string S(Size, '\0');
  for (auto& C : S) C = static_cast<char>(G() % static_cast<uint32_t>(Alphabet));
  return S;
}

// ---- Crafted streams ----------------------------------------------------------------------------

struct CraftedCase {
  const char* Name;
  std::function<std::string()> Make;
  int32_t Options;
  std::string Expected;  // output on success
  std::string Cause;     // internal cause on failure, empty for success
  bool ZlibAccepts;      // zlib's verdict on the same bytes (plain Deflate cases only)
};

std::string StoredBlock(const std::string& Data, bool Final = true) {
  DeflateBitWriter W;
  W.Put(Final ? 1 : 0, 1);                               // BFINAL
  W.Put(0, 2);                                           // BTYPE: stored
  W.Align();                                             // skip to the byte boundary
  W.Put(static_cast<uint32_t>(Data.size()), 16);         // LEN
  W.Put(static_cast<uint32_t>(Data.size()) ^ 0xFFFF, 16);  // NLEN
  W.Bytes(Data);
  return W.Data();
}

// A dynamic block whose code lengths end with a run of zeros: written as a repeat code 18 that
// runs ten entries past HLIT + HDIST (Overrun) or as a single length 0.
std::string RepeatStream(bool Overrun) {
  // Code-length code: 18 gets one bit, 0..15 five bits each (complete).
  std::vector<int> ClLens(19, 0);
  ClLens[18] = 1;
  for (int i = 0; i <= 15; ++i) ClLens[static_cast<size_t>(i)] = 5;
  const std::vector<uint32_t> Cl = CanonicalCodes(ClLens);
  DeflateBitWriter W;
  W.Put(1, 1).Put(2, 2);  // BFINAL, BTYPE: dynamic
  W.Put(0, 5);            // HLIT: 257
  W.Put(1, 5);            // HDIST: 2
  W.Put(15, 4);           // HCLEN: 19
  for (uint8_t Sym : CodeLengthOrder) W.Put(static_cast<uint32_t>(ClLens[Sym]), 3);  // code-length code
  W.Code(Cl[1], 5);                // literal 0: length 1
  W.Code(Cl[18], 1).Put(127, 7);   // literals 1..138: 138 zeros
  W.Code(Cl[18], 1).Put(106, 7);   // literals 139..255: 117 zeros
  W.Code(Cl[1], 5);                // end of block: length 1
  W.Code(Cl[1], 5);                // distance 0: length 1 (a lone one-bit code)
  if (Overrun)
    W.Code(Cl[18], 1).Put(0, 7);   // distance 1 and ten entries beyond: 11 zeros
  else
    W.Code(Cl[0], 5);              // distance 1: length 0
  W.Code(0, 1);                    // literal 0
  W.Code(1, 1);                    // end of block
  return W.Data();
}

// Stored blocks of at most 65535 bytes each.
std::string StoredBlocks(const std::string& Data) {
  std::string S;
  for (size_t At = 0; At < Data.size(); At += 65535)
    S += StoredBlock(Data.substr(At, 65535), At + 65535 >= Data.size());
  return S;
}

const std::vector<CraftedCase>& CraftedCases() {
  static const std::vector<CraftedCase> Cases = {
      {"EmptyFixedBlock", [] { return std::string("\x03\x00", 2); }, Plain, "", "", true},
      {"StoredEmpty", [] { return StoredBlock(""); }, Plain, "", "", true},
      {"StoredNlenEqualsLen",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(0, 2).Align();  // BFINAL, BTYPE: stored
         W.Put(5, 16);                   // LEN
         W.Put(5, 16);                   // NLEN: not the complement
         W.Bytes("hello");
         return W.Data();
       },
       Plain, "", "invalid stored block (length and NOT length do not match) [InflateStoredBlock]", false},
      {"Stored40000", [] { return StoredBlock(PseudoRandom(40000, 1)); }, Plain, PseudoRandom(40000, 1), "", true},
      {"StoredTruncated", [] { return StoredBlock(PseudoRandom(40000, 1)).substr(0, 30000); }, Plain,
       PseudoRandom(16384, 1), "no more compressed data in stream [TZpDfInBitStream.ReadBuffer]", false},
      {"BlockType3",
       [] { return DeflateBitWriter().Put(1, 1).Put(3, 2).Data(); },  // BFINAL, BTYPE: reserved
       Plain, "", "starting new block, but invalid block type [Inflate]", false},
      {"Hlit30",
       [] {
         // BFINAL, BTYPE: dynamic, HLIT field 30 (287 codes), HDIST, HCLEN
         return DeflateBitWriter().Put(1, 1).Put(2, 2).Put(30, 5).Put(0, 5).Put(0, 4).Data();
       },
       Plain, "", "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]", false},
      {"Hlit31",
       [] { return DeflateBitWriter().Put(1, 1).Put(2, 2).Put(31, 5).Put(0, 5).Put(0, 4).Data(); }, D64, "",
       "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]", false},
      {"Hdist30",
       [] { return DeflateBitWriter().Put(1, 1).Put(2, 2).Put(0, 5).Put(30, 5).Put(0, 4).Data(); }, Plain, "",
       "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]", false},
      {"Hdist31",
       [] { return DeflateBitWriter().Put(1, 1).Put(2, 2).Put(0, 5).Put(31, 5).Put(0, 4).Data(); }, Plain, "",
       "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]", false},
      {"Hdist32AcceptedWithDeflate64",
       [] {
         DeflateBitWriter W;
         DynamicCodes C = WriteDynamicHeader(W, true, CompleteLitLens(), CompleteDistLens(32));
         C.Literal(W, 'A');   // literal A
         C.Literal(W, 257);   // length 3
         C.Distance(W, 31);   // distance symbol 31: 49153 + 14 extra bits
         W.Put(0, 14);        // (too far: only checks that symbol 31 is taken)
         return W.Data();
       },
       D64, "A", "distance reaches before the first byte of output [DecodeData]", false},
      {"DynamicWith30DistanceCodes",
       [] {
         DeflateBitWriter W;
         DynamicCodes C = WriteDynamicHeader(W, true, CompleteLitLens(), CompleteDistLens(30));
         C.Literal(W, 'A');  // literal A
         C.Literal(W, 258);  // length 4
         C.Distance(W, 0);   // distance 1
         C.Literal(W, 256);  // end of block
         return W.Data();
       },
       Plain, "AAAAA", "", true},
      {"Symbol285Plain",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
         W.FixedLitLen('x');     // literal x
         W.FixedLitLen(285);     // length 258, no extra bits
         W.FixedDistance(0);     // distance 1
         W.FixedLitLen(256);     // end of block
         return W.Data();
       },
       Plain, std::string(259, 'x'), "", true},
      {"Symbol285Deflate64",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
         W.FixedLitLen('x');     // literal x
         W.FixedLitLen(285);     // length 3 + 16 extra bits
         W.Put(1000, 16);        // extra: 1000, so length 1003
         W.FixedDistance(0);     // distance 1
         W.FixedLitLen(256);     // end of block
         return W.Data();
       },
       D64, std::string(1004, 'x'), "", false},
      {"Symbol285Deflate64Longest",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
         W.FixedLitLen('y');     // literal y
         W.FixedLitLen(285);     // length 3 + 16 extra bits
         W.Put(65535, 16);       // extra: 65535, so length 65538
         W.FixedDistance(0);     // distance 1
         W.FixedLitLen(256);     // end of block
         return W.Data();
       },
       D64, std::string(65539, 'y'), "", false},
      {"DistanceSymbol30Plain",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
         W.FixedLitLen('a');     // literal a
         W.FixedLitLen(257);     // length 3
         W.FixedDistance(30);    // distance symbol 30: not in plain Deflate
         W.Put(0, 14);
         return W.Data();
       },
       Plain, "a", "decoded an invalid distance symbol: greater than 29 [DecodeData]", false},
      {"DistanceSymbol31Plain",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2).FixedLitLen('a').FixedLitLen(257).FixedDistance(31).Put(0, 14);
         return W.Data();
       },
       Plain, "a", "decoded an invalid distance symbol: greater than 29 [DecodeData]", false},
      {"DistanceSymbol30Deflate64",
       [] {
         std::string S = StoredBlock(PseudoRandom(40000, 2), false);
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
         W.FixedLitLen(257);     // length 3
         W.FixedDistance(30);    // distance 32769 + extra
         W.Put(5, 14);           // extra: 5, so distance 32774
         W.FixedLitLen(256);     // end of block
         return S + W.Data();
       },
       D64,
       [] {
         std::string S = PseudoRandom(40000, 2);
         return S + S.substr(40000 - 32774, 3);
       }(),
       "", false},
      {"DistanceSymbol31Deflate64Farthest",
       [] {
         std::string S = StoredBlock(PseudoRandom(65535, 3), false) + StoredBlock(PseudoRandom(5000, 4), false);
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
         W.FixedLitLen(265);     // length 11 + 1 extra bit
         W.Put(1, 1);            // extra: 1, so length 12
         W.FixedDistance(31);    // distance 49153 + 14 extra bits
         W.Put(16383, 14);       // extra: 16383, so distance 65536
         W.FixedLitLen(256);     // end of block
         return S + W.Data();
       },
       D64,
       [] {
         std::string S = PseudoRandom(65535, 3) + PseudoRandom(5000, 4);
         return S + S.substr(S.size() - 65536, 12);
       }(),
       "", false},
      {"Literal286Fixed",
       [] { return DeflateBitWriter().Put(1, 1).Put(1, 2).FixedLitLen('q').FixedLitLen(286).Data(); }, Plain, "q",
       "decoded an invalid length symbol: greater than 285 [DecodeData]", false},
      {"DistanceBeforeFirstByte",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
         W.FixedLitLen('a');     // literal a
         W.FixedLitLen(257);     // length 3
         W.FixedDistance(1);     // distance 2: one byte more than produced
         W.FixedLitLen(256);
         return W.Data();
       },
       Plain, "a", "distance reaches before the first byte of output [DecodeData]", false},
      {"TruncatedInsideBlock",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
         // 15 literals: 123 bits in 16 bytes, so the input ends 5 zero bits after the last literal,
         // too few for the 7-bit end of block that they begin.
         for (char C : std::string("truncated text!")) W.FixedLitLen(static_cast<uint8_t>(C));
         return W.Data();
       },
       Plain, "truncated text!", "no more compressed data in stream [TZpDfInBitStream.DiscardBits]", false},
      {"EmptyInput", [] { return std::string(); }, Plain, "", "no more compressed data in stream [TZpDfInBitStream.ReadBit]",
       false},
      {"RepeatOverrunningWanted", [] { return RepeatStream(true); }, Plain, std::string(1, '\0'), "", false},
      {"RepeatEndingOnWanted", [] { return RepeatStream(false); }, Plain, std::string(1, '\0'), "", true},
      {"RepeatPreviousAtStart",
       [] {
         std::vector<int> ClLens(19, 0);
         ClLens[16] = 1;
         for (int i = 0; i <= 15; ++i) ClLens[static_cast<size_t>(i)] = 5;
         std::vector<uint32_t> Cl = CanonicalCodes(ClLens);
         DeflateBitWriter W;
         W.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(15, 4);
         for (uint8_t Sym : CodeLengthOrder) W.Put(static_cast<uint32_t>(ClLens[Sym]), 3);
         W.Code(Cl[16], 1).Put(0, 2);  // repeat the previous length: there is none
         return W.Data();
       },
       Plain, "", "repeat of the previous code length before any length {ReadLitDistCodeLengths}", false},
      {"IncompleteCodeLengthCode",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(0, 4);  // BFINAL, dynamic, HLIT 257, HDIST 1, HCLEN 4
         W.Put(0, 3).Put(0, 3).Put(1, 3).Put(0, 3);  // 16: 0, 17: 0, 18: 1 bit, 0: 0
         W.Code(1, 1);                                // the one-bit pattern that has no symbol
         return W.Data();
       },
       Plain, "", "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}", false},
      {"LoneOneBitDistanceCode",
       [] {
         std::vector<int> Lit = CompleteLitLens();
         std::vector<int> Dist(1, 1);  // one distance code of one bit; the other pattern is empty
         DeflateBitWriter W;
         DynamicCodes C = WriteDynamicHeader(W, true, Lit, Dist);
         C.Literal(W, 'z');   // literal z
         C.Literal(W, 257);   // length 3
         C.Distance(W, 0);    // the lone code: distance 1
         C.Literal(W, 256);   // end of block
         return W.Data();
       },
       Plain, "zzzz", "", true},
      {"LoneOneBitDistanceCodeOtherPattern",
       [] {
         DeflateBitWriter W;
         DynamicCodes C = WriteDynamicHeader(W, true, CompleteLitLens(), std::vector<int>(1, 1));
         C.Literal(W, 'z');  // literal z
         C.Literal(W, 257);  // length 3
         W.Code(1, 1);       // the empty one-bit pattern
         return W.Data();
       },
       Plain, "z", "decoded an invalid distance symbol: greater than 29 [DecodeData]", false},
  };
  return Cases;
}

class CraftedStream : public ::testing::TestWithParam<size_t> {};

TEST_P(CraftedStream, DecodesOrFailsAsTheRulesSay) {
  const CraftedCase& C = CraftedCases()[GetParam()];
  const std::string Input = C.Make();
  const InflateRun R = RunInflate(Input, C.Options);
  if (C.Cause.empty()) {
    EXPECT_EQ(R.Error, "");
    EXPECT_EQ(R.Output, C.Expected);
    EXPECT_EQ(R.Checksum, Crc32Of(C.Expected));
  } else {
    EXPECT_EQ(R.Error, InflateMessage(C.Cause));
    EXPECT_EQ(R.Output, C.Expected) << "the bytes decoded before the fault stay written";
    EXPECT_EQ(R.NormalSize, -7) << "results are not written back after an error";
  }
#ifdef ZP_TEST_HAVE_ZLIB
  if ((C.Options & ZpDfOptionDeflate64) == 0) {
    const ZRun Z = ZlibInflate(Input);
    EXPECT_EQ(Z.Ok, C.ZlibAccepts) << "zlib's verdict on the fixture";
    if (Z.Ok) {
      EXPECT_EQ(Z.Output, C.Expected);
      EXPECT_EQ(static_cast<int64_t>(Z.Consumed), R.CompressedSize);
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Inflate, CraftedStream, ::testing::Range<size_t>(0, CraftedCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& I) { return CraftedCases()[I.param].Name; });

TEST(Inflate, EmptyFixedBlockChecksums) {
  EXPECT_EQ(RunInflate(std::string("\x03\x00", 2), Plain).Checksum, 0u);
  EXPECT_EQ(RunInflate(std::string("\x03\x00", 2), Plain | ZpDfOptionAdler32).Checksum, 1u);
}

TEST(Inflate, TrailingBytesAreNotConsumed) {
  const std::string Stream = DeflateBitWriter().Put(1, 1).Put(1, 2).FixedLitLen('k').FixedLitLen(256).Data();
  const InflateRun R = RunInflate(Stream + "TRAILING", Plain);
  EXPECT_EQ(R.Output, "k");
  EXPECT_EQ(R.CompressedSize, static_cast<int64_t>(Stream.size()));
  EXPECT_EQ(R.SourcePos, static_cast<int64_t>(Stream.size()));
  EXPECT_EQ(R.NormalSize, 1);
  // Stored blocks end on a byte: the source stands right behind the last data byte.
  const std::string Stored = StoredBlock("abc", false) + StoredBlock("de");
  const InflateRun S = RunInflate(Stored + "zz", Plain);
  EXPECT_EQ(S.Output, "abcde");
  EXPECT_EQ(S.SourcePos, static_cast<int64_t>(Stored.size()));
}

TEST(Inflate, ZeroPaddingOfTheLastWordCountsAsInput) {
  // "03" lacks the second byte of an empty fixed block; its missing bits are zeros, which the
  // padding of the input supplies. The source still ends where it ends.
  const InflateRun R = RunInflate(std::string("\x03", 1), Plain);
  EXPECT_EQ(R.Error, "");
  EXPECT_EQ(R.CompressedSize, 1);
  EXPECT_EQ(R.SourcePos, 1);
}

// Stored data cut 1 to 3 bytes short (or its header cut) must fail, never end in the zero bytes
// that pad the input to a whole word (each cut below leaves at least as many of those as it
// removed); zlib, the oracle, refuses every one of these too.
TEST(Inflate, StoredDataNeverTakesTheZeroPaddingOfTheEnd) {
  const std::string Long = PseudoRandom(16390, 41);
  // A fixed block, then a final stored block that starts in the fixed block's last byte.
  const std::string FixedThenStored = DeflateBitWriter()
                                          .Put(0, 1).Put(1, 2).FixedLitLen('x').FixedLitLen(256)
                                          .Put(1, 1).Put(0, 2).Align().Put(7, 16).Put(7 ^ 0xFFFF, 16)
                                          .Bytes("stored!")
                                          .Data();
  struct Cut {
    const char* Name;
    std::string Whole;   // a complete stream
    std::string Output;  // what it decodes to
    size_t Missing;      // bytes cut off its end
    std::string Before;  // output written before the fault
  };
  const std::vector<Cut> Cuts = {
      {"ab of abc", std::string("\x01\x03\x00\xFC\xFF" "abc", 8), "abc", 1, ""},
      {"one byte short", StoredBlock("abcdefg"), "abcdefg", 1, ""},
      {"two bytes short", StoredBlock("abcdefg"), "abcdefg", 2, ""},
      {"three bytes short", StoredBlock("abcdefghijk"), "abcdefghijk", 3, ""},
      {"header cut", StoredBlock("abcdefgh"), "abcdefgh", 10, ""},
      {"after a fixed block", FixedThenStored, "xstored!", 1, "x"},
      {"after a stored block", StoredBlock("first", false) + StoredBlock("second!"), "firstsecond!", 1, "first"},
      {"second piece", StoredBlock(Long), Long, 1, Long.substr(0, 16384)},
  };
  for (const Cut& C : Cuts) {
    SCOPED_TRACE(C.Name);
    ExpectZlibDecodes(C.Whole, C.Output);
    const std::string Input = C.Whole.substr(0, C.Whole.size() - C.Missing);
    const InflateRun R = RunInflate(Input, Plain);
    EXPECT_EQ(R.Error, InflateMessage("no more compressed data in stream [TZpDfInBitStream.ReadBuffer]"));
    EXPECT_TRUE(R.Output == C.Before);
#ifdef ZP_TEST_HAVE_ZLIB
    EXPECT_FALSE(ZlibInflate(Input).Ok);
#endif
  }
}

TEST(Inflate, SourceAndDestinationStartWhereTheyStand) {
  const std::string Stream = DeflateBitWriter().Put(1, 1).Put(1, 2).FixedLitLen('m').FixedLitLen(256).Data();
  MemSource Src("PREFIX" + Stream + "tail");
  Src.SetPosition(6);
  MemSource Dst("head:");
  Dst.Seek(0, soEnd);
  TZpDeflateHelper H;
  Inflate(&Src, &Dst, &H);
  EXPECT_EQ(Contents(Dst), "head:m");
  EXPECT_EQ(H.NormalSize(), 1);
  EXPECT_EQ(H.CompressedSize(), static_cast<int64_t>(Stream.size()));
  EXPECT_EQ(Src.Position(), 6 + static_cast<int64_t>(Stream.size()));
}

TEST(Inflate, NilStreamsAreAssertionFailures) {
  TMemoryStream M;
  try {
    Inflate(nullptr, &M, nullptr);
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(Utf8(E.Message()), "Deflate: aSource stream cannot be nil");
  }
  try {
    Inflate(&M, nullptr, nullptr);
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(Utf8(E.Message()), "Deflate: aDest stream cannot be nil");
  }
}

TEST(Inflate, NilOptionsMeanPlainDeflateWithCrc32) {
  MemSource Src(StoredBlock("abc"));
  TMemoryStream Dst;
  EXPECT_EQ(static_cast<uint32_t>(Inflate(&Src, &Dst, nullptr)), 0x352441C2u);
  EXPECT_EQ(Contents(Dst), "abc");
}

// A stream of two blocks: the first half of Data as fixed-code literals, the rest stored.
std::string MixedStream(const std::string& Data) {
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

TEST(Inflate, PartialSizeStopsAtTheFirstAdditionReachingIt) {
  const std::string Data = PseudoRandom(1000, 9);
  const std::string Stream = MixedStream(Data);
  ExpectZlibDecodes(Stream, Data);
  const InflateRun R = RunInflate(Stream, Plain, 100);
  EXPECT_EQ(R.Error, "");
  EXPECT_EQ(R.Checksum, 0u);
  EXPECT_EQ(R.Output, Data.substr(0, 100));
  EXPECT_EQ(R.NormalSize, 100);
  EXPECT_LT(R.CompressedSize, static_cast<int64_t>(Stream.size()));
  EXPECT_EQ(R.SourcePos, R.CompressedSize);
  // A match that carries past the partial size is written whole.
  const std::string Match = DeflateBitWriter().Put(1, 1).Put(1, 2).FixedLitLen('r').FixedLitLen(264).FixedDistance(0)
                                .FixedLitLen(256).Data();  // r, then length 10 at distance 1
  EXPECT_EQ(RunInflate(Match, Plain, 5).Output, std::string(11, 'r'));
  // Stored data are not tested against it, and a size beyond the whole output changes nothing.
  EXPECT_EQ(RunInflate(StoredBlock("stored data"), Plain, 3).Output, "stored data");
  const InflateRun Whole = RunInflate(Stream, Plain, 5000000000LL);
  EXPECT_EQ(Whole.Output, Data);
  EXPECT_EQ(Whole.Checksum, Crc32Of(Data));
}

TEST(Inflate, TestOnlyWritesNothingAndCountsTheOutput) {
  const std::string Data = PseudoRandom(70000, 5, 7);
  const std::string Stream = MixedStream(Data);
  ExpectZlibDecodes(Stream, Data);
  const InflateRun R = RunInflate(Stream, Plain | ZpDfOptionTestOnly);
  EXPECT_EQ(R.Output, "");
  EXPECT_EQ(R.Checksum, Crc32Of(Data));
  EXPECT_EQ(R.NormalSize, 70000);
  EXPECT_EQ(R.CompressedSize, static_cast<int64_t>(Stream.size()));
}

TEST(Inflate, ProgressReportsPercentOfTheSourceAndAbortStops) {
  const std::string Data = PseudoRandom(300000, 6);
  const std::string Stream = StoredBlocks(Data);
  std::vector<int32_t> Seen;
  TZpDeflateHelper H;
  H.SetStreamSize(-1);
  H.SetOnProgressStep([&](int32_t P) { Seen.push_back(P); });
  MemSource Src(Stream);
  TMemoryStream Dst;
  Inflate(&Src, &Dst, &H);
  ASSERT_FALSE(Seen.empty());
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
  EXPECT_EQ(Seen.back(), 100);
  EXPECT_EQ(H.StreamSize(), -1) << "the caller's options are not changed";

  TZpDeflateHelper A;
  A.SetStreamSize(static_cast<int64_t>(Stream.size()));
  A.SetOnProgressStep([](int32_t) { throw EZpAbortProgress(u"stop"); });
  MemSource Src2(Stream);
  TMemoryStream Dst2;
  EXPECT_EQ(Inflate(&Src2, &Dst2, &A), 0);
  EXPECT_EQ(A.NormalSize(), 0);
}

TEST(Inflate, LogRecordsTheRunAndTheInternalCause) {
  test::TempDir Dir;
  TZpDeflateHelper H;
  H.SetLogFile(Dir.Lib("inflate.log"));
  MemSource Src(DeflateBitWriter().Put(1, 1).Put(3, 2).Data());
  TMemoryStream Dst;
  EXPECT_THROW(Inflate(&Src, &Dst, &H), EZpInflateError);
  std::ifstream F(Dir.Path() / "inflate.log", std::ios::binary);
  const std::string Log((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Log,
            "INFLATING STREAM...\r\nNeed to recompile the app with UseLogging turned on\r\n"
            "Internal exception raised: starting new block, but invalid block type [Inflate]\r\n");
}

// A destination that fails after a number of bytes, as a full disk does.
class FailingStream : public TMemoryStream {
public:
  explicit FailingStream(int64_t aRoom) : FRoom(aRoom) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Size() + Count > FRoom) throw EWriteError(SWriteError);
    return TMemoryStream::Write(Buffer, Count);
  }

private:
  int64_t FRoom;
};

TEST(Inflate, DestinationFailuresPassThroughUnchanged) {
  MemSource Src(StoredBlock(PseudoRandom(50000, 8)));
  FailingStream Dst(1000);
  EXPECT_THROW(Inflate(&Src, &Dst, nullptr), EWriteError);
}

// ---- zlib-made streams --------------------------------------------------------------------------

#ifdef ZP_TEST_HAVE_ZLIB
std::vector<std::pair<std::string, std::string>> Shapes() {
  std::vector<std::pair<std::string, std::string>> S;
  S.emplace_back("empty", "");
  S.emplace_back("one", "x");
  S.emplace_back("zeros", std::string(200000, '\0'));
  S.emplace_back("random", PseudoRandom(150000, 11));
  S.emplace_back("small-alphabet", PseudoRandom(200000, 12, 4));
  std::string Text;
  std::mt19937 G(13);
  static const char* Words[] = {"the ", "archive ", "entry ", "inflate ", "window ", "of ", "a ", "stream\n", "data, "};
  while (Text.size() < 250000) Text += Words[G() % 9];
  S.emplace_back("text", Text);
  for (int Period : {2, 3, 5, 7, 9, 15, 17, 31, 250}) S.emplace_back("period" + std::to_string(Period), Repeat(PseudoRandom(static_cast<size_t>(Period), static_cast<uint32_t>(Period)), 60000 / static_cast<size_t>(Period)));
  std::string Mixed;
  for (int i = 0; i < 40; ++i) Mixed += (i % 3 == 0) ? PseudoRandom(3000, static_cast<uint32_t>(i)) : Repeat("abcabcabd", 400) + Text.substr(static_cast<size_t>(i) * 1000, 5000);
  S.emplace_back("mixed", Mixed);
  return S;
}

TEST(InflateDifferential, MatchesZlibOnEveryLevelAndStrategy) {
  const int Strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const auto& [Name, Data] : Shapes()) {
    for (int Level = 0; Level <= 9; ++Level) {
      for (int Strategy : Strategies) {
        if (Level == 0 && Strategy != Z_DEFAULT_STRATEGY) continue;
        const std::string Stream = ZlibDeflate(Data, Level, Strategy, Level == 5 ? -9 : -15, Level == 7 ? 1 : 8);
        SCOPED_TRACE(Name + " level " + std::to_string(Level) + " strategy " + std::to_string(Strategy));
        const InflateRun R = RunInflate(Stream + "junk", Plain);
        ASSERT_EQ(R.Error, "");
        ASSERT_EQ(R.Output.size(), Data.size());
        ASSERT_TRUE(R.Output == Data);
        EXPECT_EQ(R.Checksum, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(Data.data()), static_cast<uInt>(Data.size()))));
        EXPECT_EQ(R.CompressedSize, static_cast<int64_t>(Stream.size()));
        EXPECT_EQ(R.NormalSize, static_cast<int64_t>(Data.size()));
        if (Level == 6) {
          const InflateRun A = RunInflate(Stream, Plain | ZpDfOptionAdler32);
          EXPECT_EQ(A.Checksum, static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(Data.data()), static_cast<uInt>(Data.size()))));
        }
      }
    }
  }
}

TEST(InflateDifferential, TruncatedAndDamagedStreamsNeverPassWhereZlibFails) {
  const std::string Data = Shapes()[5].second.substr(0, 60000);
  const std::string Stream = ZlibDeflate(Data, 6, Z_DEFAULT_STRATEGY);
  std::mt19937 G(99);
  for (int i = 0; i < 300; ++i) {
    std::string Bad = Stream;
    if (i % 2 == 0) {
      Bad.resize(G() % Stream.size());
    } else {
      for (int k = 0; k < 3; ++k) Bad[G() % Bad.size()] ^= static_cast<char>(1u << (G() % 8));
    }
    const InflateRun R = RunInflate(Bad, Plain);
    const ZRun Z = ZlibInflate(Bad);
    if (Z.Ok) {
      EXPECT_EQ(R.Error, "");
      EXPECT_TRUE(R.Output == Z.Output);
      EXPECT_EQ(R.CompressedSize, static_cast<int64_t>(Z.Consumed));
    } else if (R.Error.empty()) {
      // Accepted by us only through the zero padding of the last word: zlib saw the same output.
      EXPECT_TRUE(Z.Output.size() <= R.Output.size() && R.Output.compare(0, Z.Output.size(), Z.Output) == 0);
    }
  }
}
#endif

// ---- Sources through the bounded input window ---------------------------------------------------

TEST(Inflate, SourcesEndingAroundAReadBlockThroughTheEntryWindow) {
  // A stored stream of exactly 16386 bytes, followed by bytes the window must keep away.
  const std::string Data = PseudoRandom(16381, 21);
  const std::string Stream = StoredBlock(Data);
  ASSERT_EQ(Stream.size(), 16386u);
  ExpectZlibDecodes(Stream, Data);
  TMemoryStream Archive;
  const std::string Bytes = Stream + std::string(100, '\xFF');
  Archive.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  for (int64_t Size : {1, 2, 3, 16385, 16386, 16387}) {
    SCOPED_TRACE(Size);
    Archive.SetPosition(0);
    TZpUnzipSubsetStream Window(Archive, Size);
    TMemoryStream Dst;
    TZpDeflateHelper H;
    if (Size <= 3) {
      EXPECT_THROW(Inflate(&Window, &Dst, &H), EZpInflateError);
      EXPECT_LE(Window.Position(), Size);
    } else if (Size == 16385) {
      // The input ends one byte short: the zero bytes that pad it never stand in for stored data.
      EXPECT_THROW(Inflate(&Window, &Dst, &H), EZpInflateError);
      EXPECT_EQ(Contents(Dst), "");
      EXPECT_LE(Window.Position(), Size);
    } else {
      EXPECT_EQ(static_cast<uint32_t>(Inflate(&Window, &Dst, &H)), Crc32Of(Data));
      EXPECT_EQ(H.CompressedSize(), 16386);
      EXPECT_EQ(Window.Position(), 16386);
      EXPECT_TRUE(Contents(Dst) == Data);
    }
  }
}

// A source that hands out at most a few bytes per read, as a pipe does.
class TrickleStream : public TMemoryStream {
public:
  int32_t Read(void* Buffer, int32_t Count) override { return TMemoryStream::Read(Buffer, std::min(Count, 3)); }
};

TEST(Inflate, ShortReadsOfTheSourceChangeNothing) {
  const std::string Data = PseudoRandom(20000, 31, 16);
  const std::string Stream = MixedStream(Data);
  ExpectZlibDecodes(Stream, Data);
  TrickleStream Src;
  Src.Write(Stream.data(), static_cast<int32_t>(Stream.size()));
  Src.SetPosition(0);
  TMemoryStream Dst;
  EXPECT_EQ(static_cast<uint32_t>(Inflate(&Src, &Dst, nullptr)), Crc32Of(Data));
  EXPECT_TRUE(Contents(Dst) == Data);
}

// A source that makes, on the fly, a stream of more than 2 GiB of output: a stored "z", then one
// fixed block of matches of 258 at distance 1 (13 bits each, so eight make 13 bytes).
class HugeStream : public TStream {
public:
  explicit HugeStream(int64_t aGroups) : FGroups(aGroups) {
    FHead = StoredBlockBytes() + DeflateBitWriter().Put(1, 1).Put(1, 2).FixedLitLen(285).FixedDistance(0).Data();
    DeflateBitWriter G;
    for (int i = 0; i < 8; ++i) G.FixedLitLen(285).FixedDistance(0);  // length 258, distance 1
    FGroup = G.Data();
    FTail = DeflateBitWriter().FixedLitLen(256).Data();                // end of block
  }
  int64_t Length() const { return static_cast<int64_t>(FHead.size()) + FGroups * 13 + static_cast<int64_t>(FTail.size()); }
  int32_t Read(void* Buffer, int32_t Count) override {
    auto* P = static_cast<char*>(Buffer);
    int32_t Done = 0;
    while (Done < Count && FPos < Length()) {
      const int64_t GroupsEnd = static_cast<int64_t>(FHead.size()) + FGroups * 13;
      if (FPos < static_cast<int64_t>(FHead.size()))
        P[Done] = FHead[static_cast<size_t>(FPos)];
      else if (FPos < GroupsEnd)
        P[Done] = FGroup[static_cast<size_t>((FPos - static_cast<int64_t>(FHead.size())) % 13)];
      else
        P[Done] = FTail[static_cast<size_t>(FPos - GroupsEnd)];
      ++Done;
      ++FPos;
    }
    return Done;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPos = (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : Length()) + Offset;
    return FPos;
  }

private:
  static std::string StoredBlockBytes() {
    DeflateBitWriter W;
    W.Put(0, 1).Put(0, 2).Align();   // BFINAL 0, BTYPE: stored
    W.Put(1, 16).Put(0xFFFE, 16);    // LEN 1, NLEN
    W.Bytes("z");
    return W.Data();
  }
  int64_t FGroups;
  int64_t FPos = 0;
  std::string FHead, FGroup, FTail;
};

TEST(Inflate, OutputBeyondTwoGigabytes) {
  const int64_t Groups = 1100000;
  const int64_t Expected = 1 + 258 * (1 + 8 * Groups);
  ASSERT_GT(Expected, int64_t{1} << 31);
  HugeStream Src(Groups);
  TMemoryStream Dst;
  TZpDeflateHelper H;
  H.SetOptions(Plain | ZpDfOptionTestOnly);
  const auto Crc = static_cast<uint32_t>(Inflate(&Src, &Dst, &H));
  EXPECT_EQ(H.NormalSize(), Expected);
  EXPECT_EQ(H.CompressedSize(), Src.Length());
  const std::string Zs(1 << 20, 'z');
  uint32_t Ref = 0xFFFFFFFFu;
  for (int64_t Left = Expected; Left > 0; Left -= static_cast<int64_t>(Zs.size()))
    DfUpdateCrc32(Ref, Zs.data(), static_cast<int32_t>(std::min<int64_t>(Left, static_cast<int64_t>(Zs.size()))));
  EXPECT_EQ(Crc, ~Ref);
}

// ---- Bit reader ---------------------------------------------------------------------------------

std::string CauseOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EZpInternalInflateError& E) {
    return Utf8(E.Message());
  } catch (const EAssertionFailed& E) {
    return "assert: " + Utf8(E.Message());
  }
  return "";
}

TEST(BitReader, FiveByteSourceIsPaddedToTwoWords) {
  MemSource Src("\x01\x02\x03\x04\x05");
  TZpDfInBitStream In(&Src, nullptr, 0);
  EXPECT_EQ(In.ReadBits(16), 0x0201);
  EXPECT_EQ(In.ReadBits(16), 0x0403);
  EXPECT_EQ(In.FakeCount(), 3);
  EXPECT_EQ(In.PeekBits(32), 0x05);  // past the end only zeros
  In.DiscardBits(32);                // the padding counts as input
  EXPECT_EQ(CauseOf([&] { In.ReadBit(); }), "no more compressed data in stream [TZpDfInBitStream.ReadBit]");
}

TEST(BitReader, PeekPastTheEndAndDiscardLimits) {
  MemSource Src(std::string("\xFF\xFF\xFF\xFF", 4));
  TZpDfInBitStream In(&Src, nullptr, 0);
  EXPECT_EQ(In.ReadBits(15), 0x7FFF);
  EXPECT_EQ(In.ReadBits(15), 0x7FFF);
  EXPECT_EQ(In.PeekBits(9), 3);  // two bits left, the rest zeros
  In.DiscardBits(2);
  EXPECT_EQ(In.PeekBits(9), 0);
  EXPECT_EQ(CauseOf([&] { In.DiscardBits(3); }), "no more compressed data in stream [TZpDfInBitStream.DiscardBits]");
  EXPECT_EQ(CauseOf([&] { In.ReadBits(17); }), "count of bits must be between 1 and 16 inclusive [TZpDfInBitStream.ReadBits]");
  EXPECT_EQ(CauseOf([&] { In.ReadBits(0); }), "count of bits must be between 1 and 16 inclusive [TZpDfInBitStream.ReadBits]");
  EXPECT_EQ(CauseOf([&] { In.DiscardBits(33); }), "count of bits must be between 1 and 32 inclusive [TZpDfInBitStream.DiscardBits]");
  EXPECT_EQ(CauseOf([&] { In.PeekBits(33); }), "assert: TZpDfInBitStream.PeekBits: count of bits must be between 1 and 32 inclusive");
  In.PeekBits(4);
  EXPECT_EQ(CauseOf([&] { In.DiscardBits(5); }), "assert: TZpDfInBitStream.DiscardBits: discarding more bits than peeked");
}

TEST(BitReader, AlignedReadBufferAndFinishPosition) {
  MemSource Src("\xAB\x11\x22\x33\x44\x55\x66\x77\x88");
  TZpDfInBitStream In(&Src, nullptr, 0);
  EXPECT_EQ(In.ReadBits(3), 0x3);
  EXPECT_EQ(CauseOf([&] { char B[2]; In.ReadBuffer(B, 2); }),
            "assert: TZpDfInBitStream.ReadBuffer. cannot read a buffer unless the stream is byte-aligned");
  In.AlignToByte();
  char B[4];
  In.ReadBuffer(B, 4);
  EXPECT_EQ(std::string(B, 4), "\x11\x22\x33\x44");
  EXPECT_EQ(In.BitsLeft(), 0);
  EXPECT_EQ(In.ReadBits(8), 0x55);
  In.Finish();
  EXPECT_EQ(Src.Position(), 6);

  MemSource Five("\x01\x02\x03\x04\x05");
  TZpDfInBitStream R(&Five, nullptr, 0);
  R.ReadBits(10);
  R.ReadBits(10);  // 20 bits: the third byte is partly consumed
  R.Finish();
  EXPECT_EQ(Five.Position(), 3);
  EXPECT_EQ(CauseOf([] { TZpDfInBitStream X(nullptr, nullptr, 0); }),
            "assert: TZpDfInBitStream.Create: Cannot create a bit stream wrapping a nil stream");
}

// ---- Huffman tables -----------------------------------------------------------------------------

TEST(HuffmanTree, WorkedExampleOfTheRfc) {
  TZpDfDecodeHuffmanTree T(8, 15, huBoth);
  const std::vector<int32_t> L = {3, 3, 3, 3, 3, 2, 4, 4};
  T.Build(L, 0, 8, std::vector<uint8_t>{}, 1000);
  EXPECT_EQ(T.LookupBitLength(), 4);
  const int Symbols[16] = {5, 2, 0, 4, 5, 3, 1, 6, 5, 2, 0, 4, 5, 3, 1, 7};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(T.Decode(i) & 0xFFFF, Symbols[i]) << i;
  EXPECT_EQ(T.Decode(7), 6 + (4 << 16));
  EXPECT_EQ(T.Decode(2), 0 + (3 << 16));
  EXPECT_EQ(T.Encode(5), (2 << 16) + 0);  // code 00
  EXPECT_EQ(T.Encode(6), (4 << 16) + 7);  // code 1110 reversed: 0111
  EXPECT_EQ(CauseOf([&] { T.Decode(16); }),
            "assert: TZpDfDecodeHuffmanTree.Decode: trying to decode too many bits, use LookupBitLength property");
}

TEST(HuffmanTree, OddLengthSets) {
  TZpDfDecodeHuffmanTree Over(3, 15, huDecoding);
  Over.Build(std::vector<int32_t>{1, 1, 1}, 0, 3, std::vector<uint8_t>{}, 1000);
  EXPECT_EQ(Over.Decodes(), (std::vector<int32_t>{2 + (1 << 16), 1 + (1 << 16)}));
  TZpDfDecodeHuffmanTree None(3, 15, huDecoding);
  None.Build(std::vector<int32_t>{0, 0, 0}, 0, 3, std::vector<uint8_t>{}, 1000);
  EXPECT_EQ(None.LookupBitLength(), 0);
  EXPECT_EQ(None.Decodes(), std::vector<int32_t>{-1});
  TZpDfDecodeHuffmanTree One(2, 15, huBoth);
  One.Build(std::vector<int32_t>{1, 0}, 0, 2, std::vector<uint8_t>{}, 1000);
  EXPECT_EQ(One.Decodes(), (std::vector<int32_t>{0 + (1 << 16), -1}));
  EXPECT_EQ(CauseOf([&] { One.Encode(1); }), "assert: TZpDfDecodeHuffmanTree.Encode: trying to encode a symbol that was not used");
  EXPECT_EQ(CauseOf([&] { One.Encode(2); }), "assert: TZpDfDecodeHuffmanTree.Encode: trying to encode a symbol that is not in the alphabet");
  EXPECT_EQ(CauseOf([] { TZpDfDecodeHuffmanTree T(1, 15, huBoth); }),
            "assert: TZpDfDecodeHuffmanTree.Create: a huffman tree must be for at least two symbols");
  EXPECT_EQ(CauseOf([] {
              TZpDfDecodeHuffmanTree T(2, 7, huDecoding);
              T.Build(std::vector<int32_t>{8, 1}, 0, 2, std::vector<uint8_t>{}, 1000);
            }),
            "assert: TZpDfDecodeHuffmanTree.Build: a code length is greater than 7");
}

TEST(HuffmanTree, FixedTrees) {
  const TZpDfDecodeHuffmanTree& L = StaticLiteralTree();
  EXPECT_EQ(L.LookupBitLength(), 9);
  EXPECT_EQ(L.Decode(0) & 0xFFFF, 256);  // 0000000
  EXPECT_EQ(L.Decode(0b111111111), 255 + (9 << 16));  // 111111111 is 255 (symmetric)
  EXPECT_EQ(L.Decode(0b000010011) & 0xFFFF, 144);     // 110010000 read first bit first
  EXPECT_EQ(L.Decode(0x63), 286 + (8 << 16) + (99 << 24));  // 11000110, first bit first
  EXPECT_EQ(StaticDistanceTree().LookupBitLength(), 5);
  EXPECT_EQ(StaticDistanceTree().Decode(0b11111), 31 + (5 << 16) + (14 << 24));
}

// The two-level tables must decode every bit pattern as the full-width table does, also for
// incomplete and over-subscribed sets.
TEST(HuffmanTree, TwoLevelTableAgreesWithFullTable) {
  std::mt19937 G(5);
  for (int Round = 0; Round < 400; ++Round) {
    const int Count = 257 + static_cast<int>(G() % 30);
    std::vector<int32_t> L(static_cast<size_t>(Count), 0);
    const int Style = Round % 4;
    for (auto& X : L) {
      if (Style == 0) X = static_cast<int32_t>(G() % 16);
      else if (Style == 1) X = (G() % 4 == 0) ? static_cast<int32_t>(9 + G() % 7) : 0;
      else if (Style == 2) X = (G() % 50 == 0) ? static_cast<int32_t>(1 + G() % 15) : 0;
      else X = static_cast<int32_t>(8 + G() % 8);
    }
    TZpDfDecodeHuffmanTree Full(286, 15, huDecoding);
    Full.Build(L, 0, Count, LengthExtraBits, 257);
    TZpDfDecodeTable Fast;
    Fast.Build(L.data(), Count, tkLiteralLength);
    ASSERT_EQ(Fast.MaxCodeLen(), Full.LookupBitLength());
    const uint32_t Width = static_cast<uint32_t>(Full.LookupBitLength());
    for (uint32_t Bits = 0; Bits < (1u << Width); ++Bits) {
      const auto F = static_cast<uint32_t>(Full.Decode(static_cast<int32_t>(Bits)));
      const uint32_t E = Fast.Lookup(Bits);
      const uint32_t Sym = F & 0xFFFF;
      if (Sym > 285) {
        ASSERT_TRUE((E & dfentry::Exceptional) && dfentry::Value(E) == dfBadLengthSymbol) << Bits;
        continue;
      }
      ASSERT_EQ(dfentry::CodeLen(E), (F >> 16) & 0xFF) << Bits;
      if (Sym < 256) {
        ASSERT_TRUE(E & dfentry::Literal);
        ASSERT_EQ(dfentry::Value(E), Sym);
      } else if (Sym == 256) {
        ASSERT_EQ(dfentry::Value(E), static_cast<uint32_t>(dfEndOfBlock));
      } else {
        ASSERT_EQ(dfentry::Value(E), Sym == 285 ? 258u : LengthBase[Sym - 257]);
      }
    }
  }
}

// ---- Output window ------------------------------------------------------------------------------

TEST(OutputWindow, CopiesWithOverlap) {
  TMemoryStream Dst;
  {
    TZpDfOutputWindow W(&Dst, false, true, 0, false, nullptr);
    W.AddLiteral('a');
    W.AddLenDist(5, 1);
    W.AddLiteral('a');
    W.AddLiteral('b');
    W.AddLenDist(4, 2);
    W.Close();
  }
  EXPECT_EQ(Contents(Dst), "aaaaaaababab");
}

TEST(OutputWindow, ChecksumsOfAbcAndOfNothing) {
  struct Case {
    bool Crc;
    std::string Data;
    uint32_t Expected;
  } Cases[] = {{true, "abc", 0x352441C2u}, {false, "abc", 0x024D0127u}, {true, "", 0u}, {false, "", 1u}};
  for (const Case& C : Cases) {
    TMemoryStream Dst;
    TZpDfOutputWindow W(&Dst, false, C.Crc, 0, false, nullptr);
    W.AddBuffer(C.Data.data(), static_cast<int32_t>(C.Data.size()));
    EXPECT_EQ(W.Checksum(), C.Expected);
  }
  uint32_t Adler = 1;
  const std::string Big = PseudoRandom(100000, 3);
  DfUpdateAdler32(Adler, Big.data(), 60000);
  DfUpdateAdler32(Adler, Big.data() + 60000, 0);
  DfUpdateAdler32(Adler, Big.data() + 60000, 40000);
#ifdef ZP_TEST_HAVE_ZLIB
  EXPECT_EQ(Adler, static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(Big.data()), 100000)));
#endif
}

TEST(OutputWindow, SlidePoints) {
  constexpr int32_t WritePoint = TZpDfOutputWindow::WritePointSize;
  for (const bool Deflate64 : {false, true}) {
    SCOPED_TRACE(Deflate64);
    const int32_t History = Deflate64 ? 65536 : 32768;  // the largest distance stays
    const std::string Data = PseudoRandom(static_cast<size_t>(WritePoint) + 1, 4);
    TMemoryStream Dst;
    TZpDfOutputWindow W(&Dst, Deflate64, true, 0, false, nullptr);
    W.AddBuffer(Data.data(), WritePoint);
    EXPECT_EQ(Dst.Size(), 0) << "filled exactly to the write point without a slide";
    W.AddLiteral(static_cast<uint8_t>(Data.back()));
    EXPECT_EQ(Dst.Size(), WritePoint - History);
    EXPECT_EQ(W.Current() - W.Base(), History + 1);
    W.AddLenDist(3, History + 1);  // the first byte still held
    W.AddBuffer(Data.data(), 0);
    EXPECT_EQ(W.Checksum(), Crc32Of(Data + Data.substr(static_cast<size_t>(WritePoint - History), 3)));
    EXPECT_TRUE(Contents(Dst) == Data + Data.substr(static_cast<size_t>(WritePoint - History), 3));
  }
  // A stored piece that arrives on the write point slides first.
  TMemoryStream Dst;
  TZpDfOutputWindow W(&Dst, false, true, 0, false, nullptr);
  const std::string A = PseudoRandom(WritePoint, 1);
  W.AddBuffer(A.data(), WritePoint);
  W.AddBuffer("xy", 2);
  EXPECT_EQ(Dst.Size(), WritePoint - 32768);
  W.Close();
  EXPECT_TRUE(Contents(Dst) == A + "xy");
}

TEST(OutputWindow, LongestDeflate64CopyAtTheWritePoint) {
  constexpr int32_t WritePoint = TZpDfOutputWindow::WritePointSize;
  for (int32_t Fill : {WritePoint - 1, WritePoint - 65538, WritePoint - 304}) {
    SCOPED_TRACE(Fill);
    std::string Ref = PseudoRandom(static_cast<size_t>(Fill), 7);
    TMemoryStream Dst;
    TZpDfOutputWindow W(&Dst, true, true, 0, false, nullptr);
    W.AddBuffer(Ref.data(), Fill);
    // The longest copy from the farthest distance, then one from the farthest distance again.
    for (auto [Len, Dist] : {std::pair{65538, 65536}, std::pair{300, 65536}, std::pair{65538, 3}}) {
      if (Dist > static_cast<int32_t>(Ref.size())) continue;
      W.AddLenDist(Len, Dist);
      for (int32_t i = 0; i < Len; ++i) Ref.push_back(Ref[Ref.size() - static_cast<size_t>(Dist)]);
      EXPECT_LT(W.Current(), W.WritePoint());
    }
    EXPECT_EQ(W.Checksum(), Crc32Of(Ref));
    EXPECT_TRUE(Contents(Dst) == Ref);
  }
}

TEST(OutputWindow, PartialSizes) {
  struct Case {
    int64_t PartSize;
    int32_t StopsAfter;  // literals before the stop, 0 for none within 70000
  } Cases[] = {{100, 100}, {200000, 65536}, {0, 0}, {-5, 0}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.PartSize);
    TMemoryStream Dst;
    TZpDfOutputWindow W(&Dst, false, true, C.PartSize, false, nullptr);
    int32_t Added = 0;
    try {
      while (Added < 70000) {
        ++Added;
        W.AddLiteral(static_cast<uint8_t>(Added));
      }
      Added = 0;
    } catch (const EZpPartSizedInflate& E) {
      EXPECT_TRUE(E.Message().empty());
    }
    EXPECT_EQ(Added, C.StopsAfter);
    W.Close();
    EXPECT_EQ(Dst.Size(), C.StopsAfter == 0 ? 70000 : C.StopsAfter);
  }
  // The copy that crosses the partial size is kept whole.
  TMemoryStream Dst;
  TZpDfOutputWindow W(&Dst, false, true, 100, false, nullptr);
  for (int i = 0; i < 99; ++i) W.AddLiteral('p');
  EXPECT_THROW(W.AddLenDist(10, 1), EZpPartSizedInflate);
  W.Close();
  EXPECT_EQ(Dst.Size(), 109);
}

TEST(OutputWindow, TestOnlyCountsAndCloseAfterAnErrorStillWrites) {
  TMemoryStream Dst;
  TZpDfOutputWindow T(&Dst, false, true, 0, true, nullptr);
  const std::string Data = PseudoRandom(100000, 8);
  T.AddBuffer(Data.data(), 100000);
  EXPECT_EQ(T.Checksum(), Crc32Of(Data));
  EXPECT_EQ(T.Position(), 100000);
  EXPECT_EQ(Dst.Size(), 0);

  TMemoryStream Out;
  TZpDfOutputWindow W(&Out, false, true, 0, false, nullptr);
  W.AddLiteral('e');
  W.AddLiteral('r');
  EXPECT_THROW(W.AddLenDist(3, 3), EZpInternalInflateError);
  W.Close();
  EXPECT_EQ(Contents(Out), "er");
}

// ---- Deflate64 archives -------------------------------------------------------------------------

std::string ReadFile(const std::filesystem::path& P) {
  std::ifstream F(P, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
}

uint32_t Le(const std::string& S, size_t At, int Bytes) {
  uint32_t V = 0;
  for (int i = Bytes - 1; i >= 0; --i) V = (V << 8) | static_cast<uint8_t>(S[At + static_cast<size_t>(i)]);
  return V;
}

struct LocalEntry {
  std::string Name;
  uint16_t Method, Flags;
  uint32_t Crc, CompSize, Size;
  size_t DataAt;
};

// The local headers from the start of an archive, as long as their sizes are known up front.
std::vector<LocalEntry> LocalEntries(const std::string& Zip) {
  std::vector<LocalEntry> R;
  size_t At = 0;
  while (At + 30 <= Zip.size() && Le(Zip, At, 4) == 0x04034B50u) {
    LocalEntry E;
    E.Flags = static_cast<uint16_t>(Le(Zip, At + 6, 2));
    E.Method = static_cast<uint16_t>(Le(Zip, At + 8, 2));
    E.Crc = Le(Zip, At + 14, 4);
    E.CompSize = Le(Zip, At + 18, 4);
    E.Size = Le(Zip, At + 22, 4);
    const size_t N = Le(Zip, At + 26, 2), M = Le(Zip, At + 28, 2);
    E.Name = Zip.substr(At + 30, N);
    E.DataAt = At + 30 + N + M;
    if ((E.Flags & 8) != 0 || E.DataAt + E.CompSize > Zip.size()) break;
    R.push_back(E);
    At = E.DataAt + E.CompSize;
  }
  return R;
}

TEST(InflateDeflate64, ArchiveMadeBy7Zip) {
  const auto Dir = test::BuiltFixtures() / "inflate";
  const std::string Zip = ReadFile(Dir / "deflate64.zip");
  if (Zip.empty()) GTEST_SKIP() << "7zz was not available at build time; no Deflate64 fixture";
  const std::string Original = ReadFile(Dir / "deflate64-input.txt");
  const std::vector<LocalEntry> Entries = LocalEntries(Zip);
  ASSERT_EQ(Entries.size(), 1u);
  const LocalEntry& E = Entries[0];
  EXPECT_EQ(E.Method, 9);
  const std::string Raw = Zip.substr(E.DataAt, E.CompSize);
  const InflateRun R = RunInflate(Raw + "after", D64);
  EXPECT_EQ(R.Error, "");
  EXPECT_TRUE(R.Output == Original);
  EXPECT_EQ(R.Checksum, E.Crc);
  EXPECT_EQ(R.Checksum, Crc32Of(Original));
  EXPECT_EQ(R.CompressedSize, static_cast<int64_t>(E.CompSize));
}

TEST(InflateDeflate64, ThirdPartyArchives) {
  ZP_REQUIRE_SHARED_FIXTURES();
  int Checked = 0;
  for (const char* Name : {"methods/7zip-deflate64.zip", "methods/lorem-ipsum-deflate64.zip"}) {
    const std::string Zip = ReadFile(test::SharedFixtures() / Name);
    ASSERT_FALSE(Zip.empty()) << Name;
    for (const LocalEntry& E : LocalEntries(Zip)) {
      if (E.Method != 9) continue;
      SCOPED_TRACE(std::string(Name) + ": " + E.Name);
      const InflateRun R = RunInflate(Zip.substr(E.DataAt, E.CompSize), D64 | ZpDfOptionTestOnly);
      EXPECT_EQ(R.Error, "");
      EXPECT_EQ(R.Checksum, E.Crc);
      EXPECT_EQ(R.NormalSize, static_cast<int64_t>(E.Size));
      EXPECT_EQ(R.CompressedSize, static_cast<int64_t>(E.CompSize));
      ++Checked;
    }
  }
  EXPECT_GT(Checked, 0);
}

// ---- Inputs the fuzzer found --------------------------------------------------------------------

TEST(InflateRegressions, EveryKeptInputSucceedsOrFailsCleanly) {
  const std::filesystem::path Dir(ZP_INFLATE_REGRESSIONS);
  if (!std::filesystem::is_directory(Dir)) GTEST_SKIP() << "no regression inputs at " << Dir;
  for (const auto& F : std::filesystem::directory_iterator(Dir)) {
    if (F.path().extension() == ".md") continue;
    const std::string Input = ReadFile(F.path());
    if (Input.empty()) continue;
    SCOPED_TRACE(F.path().filename().string());
    // The fuzzer's layout: the first byte's low bit picks Deflate64, the rest is the stream.
    MemSource Src(Input.substr(1));
    TMemoryStream Dst;
    TZpDeflateHelper H;
    H.SetOptions((static_cast<uint8_t>(Input[0]) & 1) != 0 ? D64 : Plain);
    H.SetPartialSize(1 << 20);
    try {
      Inflate(&Src, &Dst, &H);
    } catch (const EZpInflateError&) {
    }
    EXPECT_LE(Src.Position(), static_cast<int64_t>(Input.size() - 1));
  }
}

}  // namespace
}  // namespace zp
