// Tests of the output window of Inflate, through Inflate itself: copies of every period (the wide
// and the short steps of the match copy), checksums against known values and zlib, copies from the
// farthest distance across a slide, the longest Deflate64 copies at the write point, the cap of
// the partial size, and entries in a row that share the reused buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/deflate_bit_writer.h"
#include "tests/inflate_test_support.h"
#include "unzip/inflate_options.h"
#include "unzip/output_window.h"

namespace zp {
namespace {

using namespace test;

TEST(OutputWindow, CopiesOfEveryPeriod) {
  DeflateBitWriter W;
  W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
  std::string Expected;
  for (char C : std::string("0123456789abcdefghijk")) {
    W.FixedLitLen(static_cast<uint8_t>(C));
    Expected += C;
  }
  for (uint32_t Dist = 1; Dist <= 21; ++Dist)
    for (uint32_t Len : {3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 258u}) {
      FixedCopy(W, Len, Dist);
      AppendCopy(Expected, Len, Dist);
      W.FixedLitLen('#');  // a literal right behind each copy: the copy's overrun must not show
      Expected += '#';
    }
  W.FixedLitLen(256);
  ExpectDecodesAsZlib(W.Data(), Expected);
}

TEST(OutputWindow, ChecksumsAgainstKnownValuesAndZlib) {
  struct Case {
    const char* Name;
    std::string Stream;
    int32_t Options;
    uint32_t Expected;
  } Cases[] = {
      {"CRC-32 of abc", StoredBlock("abc"), Plain, 0x352441C2u},
      {"Adler-32 of abc", StoredBlock("abc"), Plain | ZpDfOptionAdler32, 0x024D0127u},
      {"CRC-32 of nothing", std::string("\x03\x00", 2), Plain, 0u},
      {"Adler-32 of nothing", std::string("\x03\x00", 2), Plain | ZpDfOptionAdler32, 1u},
  };
  for (const Case& C : Cases) EXPECT_EQ(RunInflate(C.Stream, C.Options).Checksum, C.Expected) << C.Name;
#ifdef ZP_TEST_HAVE_ZLIB
  // Past the run after which Adler-32 must reduce its sums (5552 bytes), and across slides.
  const std::string Big = PseudoRandom(600000, 3);
  const InflateRun A = RunInflate(StoredBlocks(Big), Plain | ZpDfOptionAdler32);
  EXPECT_EQ(A.Checksum, static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(Big.data()), static_cast<uInt>(Big.size()))));
  EXPECT_EQ(RunInflate(StoredBlocks(Big), Plain).Checksum, RefCrc32(Big));
#endif
}

// The window and the bit reader's block are handed from one entry to the next on a thread: after
// an entry that filled both with other bytes, a copy from before the first byte is still refused
// and an input that ends early still ends in zero bits, never in what the last entry left there.
TEST(OutputWindow, AnEntryNeverSeesWhatTheLastOneLeft) {
  const std::string Big = PseudoRandom(300000, 5);
  DeflateBitWriter Before;
  Before.Put(1, 1).Put(1, 2).FixedLitLen('a').FixedLitLen(257).FixedDistance(1).FixedLitLen(256);
  DeflateBitWriter Short;
  Short.Put(1, 1).Put(1, 2);
  for (char C : std::string("truncated text!")) Short.FixedLitLen(static_cast<uint8_t>(C));
  for (int32_t Options : {Plain, Plain | ZpDfOptionDeflate64}) {
    SCOPED_TRACE(Options);
    ASSERT_TRUE(RunInflate(StoredBlocks(Big), Options).Output == Big);
    InflateRun R = RunInflate(Before.Data(), Options);
    EXPECT_EQ(R.Output, "a");
    EXPECT_EQ(R.Error, InflateMessage("distance reaches before the first byte of output [DecodeData]"));
    ASSERT_TRUE(RunInflate(StoredBlocks(Big), Options).Output == Big);
    R = RunInflate(Short.Data(), Options);
    EXPECT_EQ(R.Output, "truncated text!");
    EXPECT_EQ(R.Error, InflateMessage("no more compressed data in stream [TZpDfInBitStream.DiscardBits]"));
  }
}

// Copies from the farthest distance right after the window slid (the write point filled exactly,
// then one byte more), and a copy long enough to cross the write point itself.
TEST(OutputWindow, FarthestDistanceAcrossASlide) {
  constexpr uint32_t WritePoint = TZpDfOutputWindow::WritePointSize;
  for (const bool Deflate64 : {false, true}) {
    SCOPED_TRACE(Deflate64 ? "Deflate64" : "Deflate");
    const uint32_t Farthest = Deflate64 ? 65536 : 32768;
    for (const uint32_t Fill : {WritePoint, WritePoint - 1, WritePoint - 100}) {
      SCOPED_TRACE(Fill);
      std::string Expected = PseudoRandom(Fill, Fill);
      DeflateBitWriter W;
      W.Put(1, 1).Put(1, 2);
      W.FixedLitLen('x');
      Expected += 'x';
      for (uint32_t Len : {3u, 258u, 200u}) {
        FixedCopy(W, Len, Farthest, Deflate64);
        AppendCopy(Expected, Len, Farthest);
      }
      W.FixedLitLen(256);
      const std::string Stream = StoredBlocks(Expected.substr(0, Fill), false) + W.Data();
      if (!Deflate64) ExpectZlibDecodes(Stream, Expected);
      const InflateRun R = RunInflate(Stream, Deflate64 ? D64 : Plain);
      EXPECT_EQ(R.Error, "");
      EXPECT_TRUE(R.Output == Expected);
      EXPECT_EQ(R.Checksum, RefCrc32(Expected));
    }
  }
}

// The longest Deflate64 copies (65538 bytes) from the farthest distance and from a short one, begun
// just before the write point, far before it and where a copy's overrun reaches past it.
TEST(OutputWindow, LongestDeflate64CopiesAtTheWritePoint) {
  constexpr uint32_t WritePoint = TZpDfOutputWindow::WritePointSize;
  for (const uint32_t Fill : {WritePoint - 1, WritePoint - 65538, WritePoint - 304}) {
    SCOPED_TRACE(Fill);
    std::string Expected = PseudoRandom(Fill, 7);
    DeflateBitWriter W;
    W.Put(1, 1).Put(1, 2);
    for (auto [Len, Dist] : {std::pair{65538u, 65536u}, std::pair{300u, 65536u}, std::pair{65538u, 3u}}) {
      FixedCopy(W, Len, Dist, true);
      AppendCopy(Expected, Len, Dist);
    }
    W.FixedLitLen(256);
    const InflateRun R = RunInflate(StoredBlocks(Expected.substr(0, Fill), false) + W.Data(), D64);
    EXPECT_EQ(R.Error, "");
    EXPECT_TRUE(R.Output == Expected);
    EXPECT_EQ(R.Checksum, RefCrc32(Expected));
  }
}

// The partial size stops the run at the first addition that reaches it, but never later than the
// bytes produced before the first slide (64 KiB, Deflate64 96 KiB); zero and below mean none.
TEST(OutputWindow, PartialSizeAndItsCap) {
  const std::string Data = PseudoRandom(120000, 12);
  DeflateBitWriter W;
  W.Put(1, 1).Put(1, 2);
  for (char C : Data) W.FixedLitLen(static_cast<uint8_t>(C));
  W.FixedLitLen(256);
  const std::string Stream = W.Data();
  ExpectZlibDecodes(Stream, Data);
  struct Case {
    int32_t Options;
    int64_t PartSize;
    size_t Output;
  } Cases[] = {{Plain, 100, 100},       {Plain, 200000, 65536}, {D64, 200000, 98304},
               {Plain, 0, Data.size()}, {Plain, -5, Data.size()}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.PartSize);
    const InflateRun R = RunInflate(Stream, C.Options, C.PartSize);
    EXPECT_EQ(R.Error, "");
    EXPECT_TRUE(R.Output == Data.substr(0, C.Output));
    EXPECT_EQ(R.NormalSize, static_cast<int64_t>(C.Output));
  }
}

}  // namespace
}  // namespace zp
