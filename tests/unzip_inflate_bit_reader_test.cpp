// Tests of the bit reader of Inflate: its own operations, and through Inflate how the input ends:
// the zero padding of the last word, stored data cut short, short reads and bounded sources, and
// where the source stands afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/strings.h"
#include "tests/deflate_bit_writer.h"
#include "tests/inflate_test_support.h"
#include "unzip/bit_reader.h"
#include "unzip/inflate.h"
#include "unzip/inflate_errors.h"
#include "unzip/inflate_options.h"
#include "unzip/unzip_streams.h"

namespace zp {
namespace {

using namespace test;

std::string CauseOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EZpInternalInflateError& E) {
    return StringToUtf8(E.Message());
  } catch (const EAssertionFailed& E) {
    return "assert: " + StringToUtf8(E.Message());
  }
  return "";
}

TEST(BitReader, FiveByteSourceIsPaddedToTwoWords) {
  MemSource Src("\x01\x02\x03\x04\x05");
  TZpDfInBitStream In(&Src, nullptr, 0);
  EXPECT_EQ(In.ReadBits(16), 0x0201);
  EXPECT_EQ(In.ReadBits(16), 0x0403);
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

TEST(BitReader, TrailingBytesAreNotConsumed) {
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

TEST(BitReader, ZeroPaddingOfTheLastWordCountsAsInput) {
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
TEST(BitReader, StoredDataNeverTakesTheZeroPaddingOfTheEnd) {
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
    EXPECT_FALSE(ZlibInflateRaw(Input).Ok);
#endif
  }
}

TEST(BitReader, SourcesEndingAroundAReadBlockThroughTheEntryWindow) {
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
      EXPECT_EQ(static_cast<uint32_t>(Inflate(&Window, &Dst, &H)), RefCrc32(Data));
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

TEST(BitReader, ShortReadsOfTheSourceChangeNothing) {
  const std::string Data = PseudoRandom(20000, 31, 16);
  const std::string Stream = MixedStream(Data);
  ExpectZlibDecodes(Stream, Data);
  TrickleStream Src;
  Src.Write(Stream.data(), static_cast<int32_t>(Stream.size()));
  Src.SetPosition(0);
  TMemoryStream Dst;
  EXPECT_EQ(static_cast<uint32_t>(Inflate(&Src, &Dst, nullptr)), RefCrc32(Data));
  EXPECT_TRUE(Contents(Dst) == Data);
}

}  // namespace
}  // namespace zp
