// Tests of the Inflate driver: hand-written streams that decode or fail as the format says (each
// also given to zlib), the options and results of a run, zlib-made streams of every level and
// strategy, output beyond 2 GiB and the inputs the fuzzer kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive/exceptions.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/strings.h"
#include "tests/deflate_bit_writer.h"
#include "tests/inflate_test_support.h"
#include "tests/test_support.h"
#include "unzip/inflate.h"
#include "unzip/inflate_errors.h"
#include "unzip/inflate_options.h"

namespace zp {
namespace {

using namespace test;

// ---- Crafted streams ----------------------------------------------------------------------------

struct CraftedCase {
  const char* Name;
  std::function<std::string()> Make;
  int32_t Options;
  std::string Expected;  // output on success
  std::string Cause;     // internal cause on failure, empty for success
  bool ZlibAccepts;      // zlib's verdict on the same bytes (plain Deflate cases only)
};

// A dynamic block whose code lengths end with a run of zeros: written as a repeat code 18 that
// runs ten entries past HLIT + HDIST (Overrun) or as a single length 0.
std::string RepeatStream(bool Overrun) {
  // Code-length code: 18 gets one bit, 0..15 five bits each (complete).
  std::vector<int> ClLens(19, 0);
  // The code-length code is complete: symbol 18 takes half the code space with one bit, and
  // sixteen five-bit codes take 16 × 1/32, the other half.
  ClLens[18] = 1;
  for (int i = 0; i <= 15; ++i) ClLens[static_cast<size_t>(i)] = 5;
  const std::vector<uint32_t> Cl = CanonicalCodes(ClLens);
  DeflateBitWriter W;
  W.Put(1, 1).Put(2, 2);  // BFINAL, BTYPE: dynamic
  W.Put(0, 5);            // HLIT: 257
  W.Put(1, 5);            // HDIST: 2
  W.Put(15, 4);           // HCLEN: 19
  // HCLEN 15 means 15 + 4 = 19 entries, each written as three bits in the order the header uses,
  // not in symbol order.
  for (uint8_t Sym : HeaderCodeLengthOrder) W.Put(static_cast<uint32_t>(ClLens[Sym]), 3);  // code-length code
  W.Code(Cl[1], 5);                // literal 0: length 1
  // Code 18 repeats zero 11 plus its seven extra bits times, so 11 + 127 = 138 entries.
  W.Code(Cl[18], 1).Put(127, 7);   // literals 1..138: 138 zeros
  // Here 11 + 106 = 117 zeros cover literals 139 to 255. With the two single lengths, that gives 1
  // + 138 + 117 + 1 = 257 entries, which is HLIT.
  W.Code(Cl[18], 1).Put(106, 7);   // literals 139..255: 117 zeros
  W.Code(Cl[1], 5);                // end of block: length 1
  W.Code(Cl[1], 5);                // distance 0: length 1 (a lone one-bit code)
  // HLIT + HDIST asks for 257 + 2 = 259 lengths, and 258 are written. An extra-bits value of 0
  // gives the minimum run of 11, which is ten more than the single entry left.
  if (Overrun)
    W.Code(Cl[18], 1).Put(0, 7);   // distance 1 and ten entries beyond: 11 zeros
  else
    W.Code(Cl[0], 5);              // distance 1: length 0
  // Only literal 0 and end of block have length 1, so canonically literal 0 gets the pattern 0 and
  // symbol 256 gets 1.
  W.Code(0, 1);                    // literal 0
  W.Code(1, 1);                    // end of block
  return W.Data();
}

// The table is built once, on the first call. The test, the parameter range and the name generator
// all index the same vector, so an index always names the same case.
const std::vector<CraftedCase>& CraftedCases() {
  static const std::vector<CraftedCase> Cases = {
      {"EmptyFixedBlock", [] { return std::string("\x03\x00", 2); }, Plain, "", "", true},
      {"StoredEmpty", [] { return StoredBlock(""); }, Plain, "", "", true},
      {"StoredNlenEqualsLen",
       [] {
         DeflateBitWriter W;
         // Align pads to the byte boundary, where a stored block's LEN field must start.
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
      {"DynamicWith30DistanceCodes",
       [] {
         // Thirty distance lengths means the HDIST field is 29, the highest plain Deflate allows.
         DeflateBitWriter W;
         DynamicCodes C = WriteDynamicHeader(W, true, CompleteLitLens(), CompleteDistLens(30));
         C.Literal(W, 'A');  // literal A
         // Symbols 257 to 264 stand for lengths 3 to 10, so 258 copies four bytes. Together with
         // the literal that makes the five A's expected.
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
         // The 258-byte copy at distance 1 plus the literal gives 259 x's.
         W.FixedLitLen(285);     // length 258, no extra bits
         W.FixedDistance(0);     // distance 1
         W.FixedLitLen(256);     // end of block
         return W.Data();
       },
       Plain, std::string(259, 'x'), "", true},
      {"DistanceSymbol30Plain",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
         W.FixedLitLen('a');     // literal a
         W.FixedLitLen(257);     // length 3
         W.FixedDistance(30);    // distance symbol 30: not in plain Deflate
         // Fourteen zero bits follow, as many extra bits as Deflate64 gives symbols 30 and 31, so
         // the input does not simply run out at the symbol.
         W.Put(0, 14);
         return W.Data();
       },
       Plain, "a", "decoded an invalid distance symbol: greater than 29 [DecodeData]", false},
      {"DistanceSymbol31Plain",
       [] {
         DeflateBitWriter W;
         // This is the same chain as the symbol-30 case in one expression, with symbol 31.
         W.Put(1, 1).Put(1, 2).FixedLitLen('a').FixedLitLen(257).FixedDistance(31).Put(0, 14);
         return W.Data();
       },
       Plain, "a", "decoded an invalid distance symbol: greater than 29 [DecodeData]", false},
      {"Literal286Fixed",
       [] { return DeflateBitWriter().Put(1, 1).Put(1, 2).FixedLitLen('q').FixedLitLen(286).Data(); }, Plain, "q",
       "decoded an invalid length symbol: greater than 285 [DecodeData]", false},
      {"DistanceBeforeFirstByte",
       [] {
         DeflateBitWriter W;
         W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
         W.FixedLitLen('a');     // literal a
         W.FixedLitLen(257);     // length 3
         // Only one byte exists when the copy is decoded, so distance 2 points one byte before the
         // output.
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
         // These are BFINAL, dynamic, HLIT 257, HDIST 1 and HCLEN 19. The code-length code gives
         // 16 one bit and 0..15 five bits each.
         W.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(15, 4);
         for (uint8_t Sym : HeaderCodeLengthOrder) W.Put(static_cast<uint32_t>(ClLens[Sym]), 3);
         // Code 16 takes two extra bits for a repeat count of 3 to 6. Here it is the very first
         // length, with nothing to repeat.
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
         // A single distance code of one bit is an incomplete code that the format still allows
         // for the distance tree, and zlib accepts it too.
         std::vector<int> Dist(1, 1);  // one distance code of one bit; the other pattern is empty
         DeflateBitWriter W;
         DynamicCodes C = WriteDynamicHeader(W, true, Lit, Dist);
         C.Literal(W, 'z');   // literal z
         // Length 3 at distance 1 after one z yields the four z's expected.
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
         // The decoder reports the unassigned pattern with the same message as a distance symbol
         // above 29, after the z it already wrote.
         W.Code(1, 1);       // the empty one-bit pattern
         return W.Data();
       },
       Plain, "z", "decoded an invalid distance symbol: greater than 29 [DecodeData]", false},
  };
  return Cases;
}

// The parameter is an index into CraftedCases(), not the case itself, so each case gets its own
// named test.
class CraftedStream : public ::testing::TestWithParam<size_t> {};

TEST_P(CraftedStream, DecodesOrFailsAsTheRulesSay) {
  const CraftedCase& C = CraftedCases()[GetParam()];
  const std::string Input = C.Make();
  // Make runs for every test, so each test gets fresh bytes.
  const InflateRun R = RunInflate(Input, C.Options);
  if (C.Cause.empty()) {
    EXPECT_EQ(R.Error, "");
    EXPECT_EQ(R.Output, C.Expected);
    // Under Plain options the checksum is CRC-32, compared against the reference implementation.
    EXPECT_EQ(R.Checksum, RefCrc32(C.Expected));
  } else {
    // The expected error text is built from the internal cause by InflateMessage.
    EXPECT_EQ(R.Error, InflateMessage(C.Cause));
    EXPECT_EQ(R.Output, C.Expected) << "the bytes decoded before the fault stay written";
    EXPECT_EQ(R.NormalSize, -7) << "results are not written back after an error";
  }
#ifdef ZP_TEST_HAVE_ZLIB
  // Cases with the Deflate64 option are left out of the zlib check, since zlib decodes only plain
  // Deflate.
  if ((C.Options & ZpDfOptionDeflate64) == 0) {
    const ZlibRun Z = ZlibInflateRaw(Input);
    EXPECT_EQ(Z.Ok, C.ZlibAccepts) << "zlib's verdict on the fixture";
    if (Z.Ok) {
      EXPECT_EQ(Z.Output, C.Expected);
      // Both decoders must stop after the same last byte of the stream.
      EXPECT_EQ(static_cast<int64_t>(Z.Consumed), R.CompressedSize);
    }
  }
#endif
}

// The range runs over every index in the table, and the lambda turns each index into that case's
// Name. The names must therefore stay unique and made of letters, digits and underscores, as gtest
// requires.
INSTANTIATE_TEST_SUITE_P(Inflate, CraftedStream, ::testing::Range<size_t>(0, CraftedCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& I) { return CraftedCases()[I.param].Name; });

TEST(Inflate, EmptyFixedBlockChecksums) {
  // For empty output CRC-32 stays at its start value 0 and Adler-32 at its start value 1.
  EXPECT_EQ(RunInflate(std::string("\x03\x00", 2), Plain).Checksum, 0u);
  EXPECT_EQ(RunInflate(std::string("\x03\x00", 2), Plain | ZpDfOptionAdler32).Checksum, 1u);
}

TEST(Inflate, SourceAndDestinationStartWhereTheyStand) {
  const std::string Stream = DeflateBitWriter().Put(1, 1).Put(1, 2).FixedLitLen('m').FixedLitLen(256).Data();
  MemSource Src("PREFIX" + Stream + "tail");
  // Decoding starts at offset 6, just past "PREFIX", not at the stream's start.
  Src.SetPosition(6);
  MemSource Dst("head:");
  // The destination is positioned at its end, so the decoded byte is appended after "head:" rather
  // than overwriting it.
  Dst.Seek(0, soEnd);
  TZpDeflateHelper H;
  Inflate(&Src, &Dst, &H);
  EXPECT_EQ(Contents(Dst), "head:m");
  EXPECT_EQ(H.NormalSize(), 1);
  EXPECT_EQ(H.CompressedSize(), static_cast<int64_t>(Stream.size()));
  // The source ends exactly after the Deflate stream, leaving the four bytes of "tail" unread for
  // the caller.
  EXPECT_EQ(Src.Position(), 6 + static_cast<int64_t>(Stream.size()));
}

TEST(Inflate, NilStreamsAreAssertionFailures) {
  TMemoryStream M;
  try {
    // The helper is also null here, but the source check fires first.
    Inflate(nullptr, &M, nullptr);
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(StringToUtf8(E.Message()), "Deflate: aSource stream cannot be nil");
  }
  try {
    Inflate(&M, nullptr, nullptr);
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(StringToUtf8(E.Message()), "Deflate: aDest stream cannot be nil");
  }
}

TEST(Inflate, NilOptionsMeanPlainDeflateWithCrc32) {
  MemSource Src(StoredBlock("abc"));
  TMemoryStream Dst;
  // The return value of Inflate is the checksum. 0x352441C2 is the standard CRC-32 of "abc", so a
  // null helper selects CRC-32.
  EXPECT_EQ(static_cast<uint32_t>(Inflate(&Src, &Dst, nullptr)), 0x352441C2u);
  EXPECT_EQ(Contents(Dst), "abc");
}

TEST(Inflate, PartialSizeStopsAtTheFirstAdditionReachingIt) {
  const std::string Data = PseudoRandom(1000, 9);
  const std::string Stream = MixedStream(Data);
  ExpectZlibDecodes(Stream, Data);
  const InflateRun R = RunInflate(Stream, Plain, 100);
  EXPECT_EQ(R.Error, "");
  // A run cut short by the partial size reports a checksum of 0.
  EXPECT_EQ(R.Checksum, 0u);
  EXPECT_EQ(R.Output, Data.substr(0, 100));
  EXPECT_EQ(R.NormalSize, 100);
  EXPECT_LT(R.CompressedSize, static_cast<int64_t>(Stream.size()));
  // The source is left right after the last byte consumed, so a partial run does not drain the
  // input.
  EXPECT_EQ(R.SourcePos, R.CompressedSize);
  // A match that carries past the partial size is written whole.
  const std::string Match = DeflateBitWriter().Put(1, 1).Put(1, 2).FixedLitLen('r').FixedLitLen(264).FixedDistance(0)
                                .FixedLitLen(256).Data();  // r, then length 10 at distance 1
  // Symbol 264 is length 10. The copy reaches size 5 partway through but is written whole: 1 + 10
  // = 11 bytes.
  EXPECT_EQ(RunInflate(Match, Plain, 5).Output, std::string(11, 'r'));
  // Stored data are not tested against it, and a size beyond the whole output changes nothing.
  EXPECT_EQ(RunInflate(StoredBlock("stored data"), Plain, 3).Output, "stored data");
  // This is a partial size above the 32-bit range.
  const InflateRun Whole = RunInflate(Stream, Plain, 5000000000LL);
  EXPECT_EQ(Whole.Output, Data);
  EXPECT_EQ(Whole.Checksum, RefCrc32(Data));
}

TEST(Inflate, TestOnlyWritesNothingAndCountsTheOutput) {
  const std::string Data = PseudoRandom(70000, 5, 7);
  const std::string Stream = MixedStream(Data);
  ExpectZlibDecodes(Stream, Data);
  // With ZpDfOptionTestOnly nothing reaches the destination, yet the checksum and both sizes cover
  // the full 70000 bytes.
  const InflateRun R = RunInflate(Stream, Plain | ZpDfOptionTestOnly);
  EXPECT_EQ(R.Output, "");
  EXPECT_EQ(R.Checksum, RefCrc32(Data));
  EXPECT_EQ(R.NormalSize, 70000);
  EXPECT_EQ(R.CompressedSize, static_cast<int64_t>(Stream.size()));
}

TEST(Inflate, ProgressReportsPercentOfTheSourceAndAbortStops) {
  const std::string Data = PseudoRandom(300000, 6);
  const std::string Stream = StoredBlocks(Data);
  std::vector<int32_t> Seen;
  TZpDeflateHelper H;
  H.SetStreamSize(-1);
  // Every progress step the run reports is recorded, so their order and the final 100 can be
  // checked.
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
  // Throwing EZpAbortProgress from the callback ends the run without an exception reaching the
  // caller. Inflate returns 0 and the helper's sizes stay 0.
  A.SetOnProgressStep([](int32_t) { throw EZpAbortProgress(u"stop"); });
  MemSource Src2(Stream);
  TMemoryStream Dst2;
  EXPECT_EQ(Inflate(&Src2, &Dst2, &A), 0);
  EXPECT_EQ(A.NormalSize(), 0);
}

TEST(Inflate, LogRecordsTheRunAndTheInternalCause) {
  test::TempDir Dir;
  TZpDeflateHelper H;
  // The log path is set through the helper, so the run writes its log beside the temporary
  // directory's other files.
  H.SetLogFile(Dir.Lib("inflate.log"));
  MemSource Src(DeflateBitWriter().Put(1, 1).Put(3, 2).Data());
  TMemoryStream Dst;
  // The reserved block type 3 makes the run fail, and the log is read back after the failure.
  EXPECT_THROW(Inflate(&Src, &Dst, &H), EZpInflateError);
  std::ifstream F(Dir.Path() / "inflate.log", std::ios::binary);
  const std::string Log((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
  // Each log line ends in CR LF, and the internal cause appears verbatim after its prefix.
  EXPECT_EQ(Log,
            "INFLATING STREAM...\r\nNeed to recompile the app with UseLogging turned on\r\n"
            "Internal exception raised: starting new block, but invalid block type [Inflate]\r\n");
}

// A destination that fails after a number of bytes, as a full disk does.
class FailingStream : public TMemoryStream {
public:
  explicit FailingStream(int64_t aRoom) : FRoom(aRoom) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    // A write that would push the size past FRoom throws before anything of it is stored, so at
    // most FRoom bytes are ever kept.
    if (Size() + Count > FRoom) throw EWriteError(SWriteError);
    return TMemoryStream::Write(Buffer, Count);
  }

private:
  int64_t FRoom;
};

TEST(Inflate, DestinationFailuresPassThroughUnchanged) {
  MemSource Src(StoredBlock(PseudoRandom(50000, 8)));
  FailingStream Dst(1000);
  // The 50000 stored bytes overflow the 1000 bytes of room. The destination's own EWriteError must
  // escape unchanged, not turned into EZpInflateError.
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
  // Each period's pattern is repeated 60000 / Period times, so every period shape is at most 60000
  // bytes.
  for (int Period : {2, 3, 5, 7, 9, 15, 17, 31, 250}) S.emplace_back("period" + std::to_string(Period), Repeat(PseudoRandom(static_cast<size_t>(Period), static_cast<uint32_t>(Period)), 60000 / static_cast<size_t>(Period)));
  std::string Mixed;
  // Every third chunk is 3000 random bytes. The others repeat a nine-byte pattern and add a text
  // slice starting at up to 39 × 1000, whose end at 44000 stays well inside the 250000 bytes of
  // Text.
  for (int i = 0; i < 40; ++i) Mixed += (i % 3 == 0) ? PseudoRandom(3000, static_cast<uint32_t>(i)) : Repeat("abcabcabd", 400) + Text.substr(static_cast<size_t>(i) * 1000, 5000);
  S.emplace_back("mixed", Mixed);
  return S;
}

TEST(InflateDifferential, MatchesZlibOnEveryLevelAndStrategy) {
  const int Strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const auto& [Name, Data] : Shapes()) {
    for (int Level = 0; Level <= 9; ++Level) {
      for (int Strategy : Strategies) {
        // Level 0 only stores data, so other strategies would repeat the same stream.
        if (Level == 0 && Strategy != Z_DEFAULT_STRATEGY) continue;
        // Level 5 passes -9 instead of -15 and level 7 passes 1 instead of 8, so those two levels
        // run with other compressor settings than the rest.
        const std::string Stream = ZlibDeflate(Data, Level, Strategy, Level == 5 ? -9 : -15, Level == 7 ? 1 : 8);
        SCOPED_TRACE(Name + " level " + std::to_string(Level) + " strategy " + std::to_string(Strategy));
        // The trailing "junk" checks that decoding stops at the end-of-stream block.
        // CompressedSize must then equal the stream alone.
        const InflateRun R = RunInflate(Stream + "junk", Plain);
        ASSERT_EQ(R.Error, "");
        ASSERT_EQ(R.Output.size(), Data.size());
        // ASSERT_TRUE on == keeps gtest from printing outputs hundreds of kilobytes long when they
        // differ.
        ASSERT_TRUE(R.Output == Data);
        EXPECT_EQ(R.Checksum, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(Data.data()), static_cast<uInt>(Data.size()))));
        EXPECT_EQ(R.CompressedSize, static_cast<int64_t>(Stream.size()));
        EXPECT_EQ(R.NormalSize, static_cast<int64_t>(Data.size()));
        if (Level == 6) {
          // The Adler-32 option is checked once per shape and strategy. Adler-32 starts from 1.
          const InflateRun A = RunInflate(Stream, Plain | ZpDfOptionAdler32);
          EXPECT_EQ(A.Checksum, static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(Data.data()), static_cast<uInt>(Data.size()))));
        }
      }
    }
  }
}

TEST(InflateDifferential, TruncatedAndDamagedStreamsNeverPassWhereZlibFails) {
  // Index 5 is the "text" shape, cut to its first 60000 bytes.
  const std::string Data = Shapes()[5].second.substr(0, 60000);
  const std::string Stream = ZlibDeflate(Data, 6, Z_DEFAULT_STRATEGY);
  std::mt19937 G(99);
  for (int i = 0; i < 300; ++i) {
    std::string Bad = Stream;
    if (i % 2 == 0) {
      // Even rounds truncate the stream at a random length, which may be zero.
      Bad.resize(G() % Stream.size());
    } else {
      // Odd rounds flip three random bits anywhere in the full stream.
      for (int k = 0; k < 3; ++k) Bad[G() % Bad.size()] ^= static_cast<char>(1u << (G() % 8));
    }
    const InflateRun R = RunInflate(Bad, Plain);
    const ZlibRun Z = ZlibInflateRaw(Bad);
    // Where zlib succeeds, the decoder must agree on the output and on where the stream ends.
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

// ---- Output beyond 2 GiB ------------------------------------------------------------------------

// A source that makes, on the fly, a stream of more than 2 GiB of output: a stored "z", then one
// fixed block of matches of 258 at distance 1 (13 bits each, so eight make 13 bytes).
class HugeStream : public TStream {
public:
  explicit HugeStream(int64_t aGroups) : FGroups(aGroups) {
    // After the stored "z", the fixed header, 285 and distance 0 take 3 + 8 + 5 = 16 bits. The
    // groups therefore start on a byte boundary.
    FHead = StoredBlockBytes() + DeflateBitWriter().Put(1, 1).Put(1, 2).FixedLitLen(285).FixedDistance(0).Data();
    DeflateBitWriter G;
    // Eight matches of 8 + 5 bits each make 104 bits, exactly 13 bytes, so the group repeats byte
    // for byte.
    for (int i = 0; i < 8; ++i) G.FixedLitLen(285).FixedDistance(0);  // length 258, distance 1
    FGroup = G.Data();
    // The seven-bit end-of-block code is padded out to one byte.
    FTail = DeflateBitWriter().FixedLitLen(256).Data();                // end of block
  }
  // The length is the whole generated stream: head, FGroups copies of the 13-byte group, and tail.
  int64_t Length() const { return static_cast<int64_t>(FHead.size()) + FGroups * 13 + static_cast<int64_t>(FTail.size()); }
  int32_t Read(void* Buffer, int32_t Count) override {
    auto* P = static_cast<char*>(Buffer);
    int32_t Done = 0;
    // Bytes are produced one at a time from the current position: from the head, from the group at
    // the position modulo 13, or from the tail. Reads stop at Length().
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
  // Writes are dropped, as the source is only read.
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Seeking only moves FPos, measured from the start, the current position or Length().
    FPos = (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : Length()) + Offset;
    return FPos;
  }

private:
  static std::string StoredBlockBytes() {
    DeflateBitWriter W;
    W.Put(0, 1).Put(0, 2).Align();   // BFINAL 0, BTYPE: stored
    // 0xFFFE is the 16-bit complement of LEN 1, which a stored block needs.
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
  // That is 1 stored byte plus 258 for the head's match and 258 for each of the 8 matches per
  // group. For 1100000 groups this gives 2270400259, above 2^31 = 2147483648.
  const int64_t Expected = 1 + 258 * (1 + 8 * Groups);
  ASSERT_GT(Expected, int64_t{1} << 31);
  HugeStream Src(Groups);
  TMemoryStream Dst;
  TZpDeflateHelper H;
  // With ZpDfOptionTestOnly nothing is kept in the memory stream, so over 2 GiB of output needs no
  // memory.
  H.SetOptions(Plain | ZpDfOptionTestOnly);
  const auto Crc = static_cast<uint32_t>(Inflate(&Src, &Dst, &H));
  EXPECT_EQ(H.NormalSize(), Expected);
  EXPECT_EQ(H.CompressedSize(), Src.Length());
#ifdef ZP_TEST_HAVE_ZLIB
  const std::string Zs(1 << 20, 'z');
  uint32_t Ref = 0;
  // Every output byte is 'z', so the reference CRC chains 1 MiB runs of 'z', the last one cut to
  // what is left.
  for (int64_t Left = Expected; Left > 0; Left -= static_cast<int64_t>(Zs.size()))
    Ref = RefCrc32(Zs.substr(0, static_cast<size_t>(std::min<int64_t>(Left, static_cast<int64_t>(Zs.size())))), Ref);
  EXPECT_EQ(Crc, Ref);
#else
  (void)Crc;
#endif
}

// ---- Inputs the fuzzer found --------------------------------------------------------------------

TEST(InflateRegressions, EveryKeptInputSucceedsOrFailsCleanly) {
  const std::filesystem::path Dir(ZP_INFLATE_REGRESSIONS);
  // Without the directory the test is skipped, not failed.
  if (!std::filesystem::is_directory(Dir)) GTEST_SKIP() << "no regression inputs at " << Dir;
  for (const auto& F : std::filesystem::directory_iterator(Dir)) {
    if (F.path().extension() == ".md") continue;
    const std::string Input = ReadFileBytes(F.path());
    // Empty files are skipped, since the first byte is needed for the options.
    if (Input.empty()) continue;
    SCOPED_TRACE(F.path().filename().string());
    // The fuzzer's layout: the first byte's low bit picks Deflate64, the rest is the stream.
    MemSource Src(Input.substr(1));
    TMemoryStream Dst;
    TZpDeflateHelper H;
    H.SetOptions((static_cast<uint8_t>(Input[0]) & 1) != 0 ? D64 : Plain);
    // The 1 MiB partial size bounds how much a kept input can make a run produce.
    H.SetPartialSize(1 << 20);
    try {
      // An EZpInflateError counts as a clean failure. Any other exception escapes and fails the
      // test.
      Inflate(&Src, &Dst, &H);
    } catch (const EZpInflateError&) {
    }
    // Success or failure, the source position must stay within the stream's bytes, that is the
    // input minus its option byte.
    EXPECT_LE(Src.Position(), static_cast<int64_t>(Input.size() - 1));
  }
}

}  // namespace
}  // namespace zp
