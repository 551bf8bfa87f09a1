// Tests of Deflate64 in Inflate: what it adds to Deflate (length symbol 285 with 16 extra bits,
// distance symbols 30 and 31, 32 distance codes) on hand-written streams whose output the test
// works out itself, and archives made by 7-Zip and other tools, checked against their CRC-32s.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tests/deflate_bit_writer.h"
#include "tests/inflate_test_support.h"
#include "tests/test_support.h"
#include "unzip/inflate_options.h"

namespace zp {
namespace {

using namespace test;

struct Deflate64Case {
  const char* Name;
  std::function<std::string()> Make;
  int32_t Options;
  std::string Expected;  // output (before the fault, when there is one)
  std::string Cause;     // internal cause on failure, empty for success
};

const std::vector<Deflate64Case>& Deflate64Cases() {
  static const std::vector<Deflate64Case> Cases = {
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
       D64, "A", "distance reaches before the first byte of output [DecodeData]"},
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
       D64, std::string(1004, 'x'), ""},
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
       D64, std::string(65539, 'y'), ""},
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
       ""},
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
       ""},
  };
  return Cases;
}

class Deflate64Stream : public ::testing::TestWithParam<size_t> {};

TEST_P(Deflate64Stream, DecodesOrFailsAsTheRulesSay) {
  const Deflate64Case& C = Deflate64Cases()[GetParam()];
  const InflateRun R = RunInflate(C.Make(), C.Options);
  EXPECT_EQ(R.Error, C.Cause.empty() ? "" : InflateMessage(C.Cause));
  EXPECT_TRUE(R.Output == C.Expected);
  if (C.Cause.empty()) {
    EXPECT_EQ(R.Checksum, RefCrc32(C.Expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Deflate64, Deflate64Stream, ::testing::Range<size_t>(0, Deflate64Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& I) { return Deflate64Cases()[I.param].Name; });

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
  const auto* Z = reinterpret_cast<const uint8_t*>(Zip.data());
  while (At + 30 <= Zip.size() && LoadLE32(Z + At) == 0x04034B50u) {
    LocalEntry E;
    E.Flags = LoadLE16(Z + At + 6);
    E.Method = LoadLE16(Z + At + 8);
    E.Crc = LoadLE32(Z + At + 14);
    E.CompSize = LoadLE32(Z + At + 18);
    E.Size = LoadLE32(Z + At + 22);
    const size_t N = LoadLE16(Z + At + 26), M = LoadLE16(Z + At + 28);
    E.Name = Zip.substr(At + 30, N);
    E.DataAt = At + 30 + N + M;
    if ((E.Flags & 8) != 0 || E.DataAt + E.CompSize > Zip.size()) break;
    R.push_back(E);
    At = E.DataAt + E.CompSize;
  }
  return R;
}

TEST(Deflate64, ArchiveMadeBy7Zip) {
  const auto Dir = test::BuiltFixtures() / "inflate";
  const std::string Zip = ReadFileBytes(Dir / "deflate64.zip");
  if (Zip.empty()) GTEST_SKIP() << "7zz was not available at build time; no Deflate64 fixture";
  const std::string Original = ReadFileBytes(Dir / "deflate64-input.txt");
  const std::vector<LocalEntry> Entries = LocalEntries(Zip);
  ASSERT_EQ(Entries.size(), 1u);
  const LocalEntry& E = Entries[0];
  EXPECT_EQ(E.Method, 9);
  const std::string Raw = Zip.substr(E.DataAt, E.CompSize);
  const InflateRun R = RunInflate(Raw + "after", D64);
  EXPECT_EQ(R.Error, "");
  EXPECT_TRUE(R.Output == Original);
  EXPECT_EQ(R.Checksum, E.Crc);
  EXPECT_EQ(R.Checksum, RefCrc32(Original));
  EXPECT_EQ(R.CompressedSize, static_cast<int64_t>(E.CompSize));
}

TEST(Deflate64, ThirdPartyArchives) {
  ZP_REQUIRE_SHARED_FIXTURES();
  int Checked = 0;
  for (const char* Name : {"methods/7zip-deflate64.zip", "methods/lorem-ipsum-deflate64.zip"}) {
    const std::string Zip = ReadFileBytes(test::SharedFixtures() / Name);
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

}  // namespace
}  // namespace zp
