// Tests of the entry data streams: the bounded input window, the checking output stream and the
// discarding test sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/utils.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/test_support.h"
#include "unzip/bit_bucket.h"
#include "unzip/unzip_streams.h"

namespace zp {
namespace {

// Each byte is bits 16 to 23 of a linear congruential state advanced once per byte, so a given
// Seed always yields the same bytes and a test can compare what it reads against a second copy.
std::vector<uint8_t> Pattern(size_t Count, uint32_t Seed = 1) {
  std::vector<uint8_t> Out(Count);
  uint32_t X = Seed;
  for (auto& B : Out) {
    X = X * 1103515245u + 12345u;
    B = static_cast<uint8_t>(X >> 16);
  }
  return Out;
}

// The bytes are written and then the position is set back to 0, so a read starts at the first
// byte; tests that want a window further in move the position afterwards.
std::unique_ptr<TMemoryStream> MemoryOf(const std::vector<uint8_t>& Bytes) {
  auto M = std::make_unique<TMemoryStream>();
  M->WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  M->SetPosition(0);
  return M;
}

// Counts the calls that reach the stream it wraps, to prove who reads how often.
class TCountingStream : public TStream {
public:
  explicit TCountingStream(TStream& aInner) : FInner(aInner) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    ++Reads;
    return FInner.Read(Buffer, Count);
  }
  int32_t Write(const void* Buffer, int32_t Count) override { return FInner.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // A zero move from the current position, as a position query makes, is not counted, so Moves
    // counts only real repositioning of the inner stream.
    if (!(Offset == 0 && Origin == soCurrent)) ++Moves;
    return FInner.Seek(Offset, Origin);
  }
  int Reads = 0;
  int Moves = 0;

private:
  TStream& FInner;
};

// A stream of 6 GiB whose byte at position p is p mod 251: tests 64-bit windows without the memory.
class TVirtualBigStream : public TStream {
public:
  static constexpr int64_t kSize = int64_t{6} << 30;
  int32_t Read(void* Buffer, int32_t Count) override {
    // N is the bytes left, clamped to between 0 and Count: at or past kSize a read returns 0, and
    // a read that crosses the end returns only what is left.
    const int32_t N = static_cast<int32_t>(std::clamp<int64_t>(kSize - FPos, 0, Count));
    auto* Out = static_cast<uint8_t*>(Buffer);
    // The position arithmetic is 64-bit, so bytes beyond 2 GiB still get their own value of
    // position mod 251, and a test can work out any byte from its absolute position.
    for (int32_t I = 0; I < N; ++I) Out[I] = static_cast<uint8_t>((FPos + I) % 251);
    FPos += N;
    return N;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Any origin other than soBeginning or soCurrent counts from kSize, and there is no bounds
    // check, so a later read past the end returns 0.
    FPos = (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : kSize) + Offset;
    return FPos;
  }
  int64_t FPos = 0;
};

// Accepts at most Limit bytes in all, like a full disk.
class TLimitedSink : public TStream {
public:
  explicit TLimitedSink(int32_t aLimit) : Limit(aLimit) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    // N is what room is left: with Limit 4, a 6-byte write takes 4 and returns 4, and every write
    // after that takes 0.
    const int32_t N = std::min(Count, Limit - static_cast<int32_t>(Data.size()));
    Data.append(static_cast<const char*>(Buffer), static_cast<size_t>(N));
    return N;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    LastSeek = {Offset, Origin};
    // The fixed result 4242 and the recorded arguments let a test see that a seek reached the sink
    // and that its answer came back unchanged.
    return 4242;
  }
  int32_t Limit;
  std::string Data;
  std::pair<int64_t, TSeekOrigin> LastSeek{-1, soBeginning};
};

// ---- the bounded input window ----

TEST(UnzipSubsetStream, EmptyWindowReadsNothingAndNeverTouchesTheInnerStream) {
  // The inner stream starts at 10 so that the last check can show a window of length 0 leaves it
  // there.
  auto Mem = MemoryOf(Pattern(64));
  Mem->SetPosition(10);
  TCountingStream Counting(*Mem);
  TZpUnzipSubsetStream Window(Counting, 0);
  uint8_t Buf[16];
  EXPECT_EQ(Window.Read(Buf, sizeof Buf), 0);
  EXPECT_EQ(Window.Size(), 0);
  EXPECT_EQ(Counting.Reads, 0);
  EXPECT_EQ(Mem->Position(), 10);
}

TEST(UnzipSubsetStream, NegativeLengthMakesAnEmptyWindow) {
  auto Mem = MemoryOf(Pattern(64));
  TZpUnzipSubsetStream Window(*Mem, -5);
  uint8_t Buf[4];
  EXPECT_EQ(Window.Read(Buf, sizeof Buf), 0);
  EXPECT_EQ(Window.Size(), 0);
  // With a length of -5 the window is empty, so a seek to 3 is clamped to its end, 0.
  EXPECT_EQ(Window.Seek(3, soBeginning), 0);
}

// Windows of these lengths, at an odd start inside a bigger stream, read in blocks of varied size:
// every byte of the window arrives, nothing past its end is read, and each request costs one read.
TEST(UnzipSubsetStream, ReadsExactlyTheWindowOutOfABiggerStream) {
  const auto Source = Pattern(100000);
  constexpr int64_t kStart = 777;
  // Lengths of a few bytes and lengths just past 16384 are paired with blocks from 1 byte to
  // 65536, so requests fall both below and above what is left in the window.
  for (const int64_t Length : {1, 2, 3, 16385, 16386, 16387}) {
    for (const int32_t Block : {1, 7, 4096, 65536}) {
      SCOPED_TRACE("length " + std::to_string(Length) + ", block " + std::to_string(Block));
      auto Mem = MemoryOf(Source);
      Mem->SetPosition(kStart);
      TCountingStream Counting(*Mem);
      TZpUnzipSubsetStream Window(Counting, Length);
      std::vector<uint8_t> Got;
      std::vector<uint8_t> Buf(static_cast<size_t>(Block));
      int Requests = 0;
      for (;;) {
        const int32_t N = Window.Read(Buf.data(), Block);
        if (N == 0) break;
        ++Requests;
        Got.insert(Got.end(), Buf.begin(), Buf.begin() + N);
      }
      // The window is the Length bytes of Source starting at offset 777.
      EXPECT_EQ(Got, std::vector<uint8_t>(Source.begin() + kStart, Source.begin() + kStart + Length));
      // Requests counts only the reads that returned data, so each of them must have cost exactly
      // one inner read.
      EXPECT_EQ(Counting.Reads, Requests);  // the last, empty request did not reach the inner stream
      EXPECT_EQ(Mem->Position(), kStart + Length);
      EXPECT_EQ(Window.Position(), Length);
      // Forward reads alone must never reposition the inner stream.
      EXPECT_EQ(Counting.Moves, 0);
    }
  }
}

TEST(UnzipSubsetStream, SeeksAreRelativeToTheWindowAndClampedToItsEnds) {
  auto Mem = MemoryOf(Pattern(200));
  Mem->SetPosition(5);
  TZpUnzipSubsetStream Window(*Mem, 100);
  struct Case {
    const char* Name;
    int64_t Offset;
    TSeekOrigin Origin;
    int64_t Expected;
  };
  // The cases run in order on one window, each starting where the last left off: after "back from
  // the end" puts it at 70, "forward from the current" adds 20 for 90; -120 from 90 is clamped to
  // 0; the int64 extremes added to 42 and then 100 clamp to the ends without overflowing; and the
  // unknown origin leaves the 0 the previous case set.
  const Case Cases[] = {
      {"before the start", -5, soBeginning, 0},
      {"past the end from the end", 10, soEnd, 100},
      {"back from the end", -30, soEnd, 70},
      {"forward from the current", 20, soCurrent, 90},
      {"back past the start from the current", -120, soCurrent, 0},
      {"inside from the start", 42, soBeginning, 42},
      {"far past the end", std::numeric_limits<int64_t>::max(), soCurrent, 100},
      {"far before the start", std::numeric_limits<int64_t>::min(), soCurrent, 0},
      {"unknown origin leaves the position", 7, static_cast<TSeekOrigin>(9), 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Window.Seek(C.Offset, C.Origin), C.Expected);
    // The inner stream always sits at the window's start, 5, plus the window position, so every
    // clamped seek is passed on to it.
    EXPECT_EQ(Mem->Position(), 5 + C.Expected);
  }
  EXPECT_EQ(Window.Size(), 100);
  EXPECT_EQ(Window.Position(), 0);
}

TEST(UnzipSubsetStream, SeekBackAfterReadingRepositionsTheInnerStream) {
  const auto Source = Pattern(200);
  auto Mem = MemoryOf(Source);
  Mem->SetPosition(5);
  TZpUnzipSubsetStream Window(*Mem, 100);
  uint8_t Buf[10];
  ASSERT_EQ(Window.Read(Buf, 10), 10);
  // 10 - 12 is -2, clamped to 0, which puts the inner stream back at 5.
  EXPECT_EQ(Window.Seek(-12, soCurrent), 0);
  EXPECT_EQ(Mem->Position(), 5);
  ASSERT_EQ(Window.Read(Buf, 10), 10);
  EXPECT_EQ(0, std::memcmp(Buf, Source.data() + 5, 10));
  // A read asking for more than is left is clipped at the window's end.
  Window.Seek(-3, soEnd);
  // -3 from the end is position 97, so of 10 bytes asked only 3 come back: Source bytes 102 to
  // 104, leaving the inner stream at 5 + 100.
  EXPECT_EQ(Window.Read(Buf, 10), 3);
  EXPECT_EQ(0, std::memcmp(Buf, Source.data() + 102, 3));
  EXPECT_EQ(Mem->Position(), 105);
}

TEST(UnzipSubsetStream, InnerStreamEndingEarlyGivesAShortRead) {
  auto Mem = MemoryOf(Pattern(50));
  Mem->SetPosition(30);
  TZpUnzipSubsetStream Window(*Mem, 100);
  uint8_t Buf[100];
  // The inner stream holds only 50 - 30 = 20 bytes, so the 100-byte window gives 20, and the
  // window's position advances by what arrived rather than by what was asked.
  EXPECT_EQ(Window.Read(Buf, 100), 20);
  EXPECT_EQ(Window.Position(), 20);
  EXPECT_EQ(Window.Read(Buf, 100), 0);
  EXPECT_EQ(Window.Position(), 20);
}

TEST(UnzipSubsetStream, WindowsBeyondTwoGigabytes) {
  TVirtualBigStream Big;
  Big.SetPosition(int64_t{3} << 30);
  // The window runs from 3 GiB to 5.5 GiB, inside the 6 GiB stream, so both its start and its
  // length exceed 32 bits.
  const int64_t Length = (int64_t{5} << 29);  // 2.5 GiB
  TZpUnzipSubsetStream Window(Big, Length);
  EXPECT_EQ(Window.Size(), Length);
  EXPECT_EQ(Window.Seek(-10, soEnd), Length - 10);
  uint8_t Buf[100];
  ASSERT_EQ(Window.Read(Buf, 100), 10);
  // Inner is the absolute position of the window's position Length - 10, which fixes the value
  // each byte must have.
  const int64_t Inner = (int64_t{3} << 30) + Length - 10;
  for (int I = 0; I < 10; ++I) EXPECT_EQ(Buf[I], static_cast<uint8_t>((Inner + I) % 251)) << I;
}

TEST(UnzipSubsetStream, WriteIsRefused) {
  auto Mem = MemoryOf(Pattern(10));
  TZpUnzipSubsetStream Window(*Mem, 10);
  try {
    Window.Write("x", 1);
    FAIL() << "no exception";
  } catch (const EZpException& E) {
    EXPECT_STREQ(E.what(), "TZpUnzipSubsetStream.Write not supported");
    EXPECT_EQ(E.ErrorCode, 0);
  }
  // The refused write must leave the inner stream's bytes as they were.
  EXPECT_EQ(Mem->Data(), Pattern(10));
}

// ---- the output stream ----

TEST(UnzipOutputStream, KeepsTheCrcAndCountOfWhatPassesThrough) {
  TMemoryStream Target;
  TZpUnzipOutputStream Out(Target);
  // The size is set before any write, since it bounds what is taken and is the base of the
  // percentages.
  Out.SetUncompressedSize(3);
  EXPECT_EQ(Out.CRC32(), 0);  // nothing written: the inverted preset
  EXPECT_EQ(Out.Write("abc", 3), 3);
  // 0x352441C2 is the standard CRC-32 of "abc".
  EXPECT_EQ(static_cast<uint32_t>(Out.CRC32()), 0x352441C2u);
  EXPECT_EQ(Out.BytesWritten(), 3);
  EXPECT_EQ(std::string(Target.Data().begin(), Target.Data().end()), "abc");

  // Pieces of any size give the CRC of the whole.
  const auto Data = Pattern(300000);
  TMemoryStream Target2;
  TZpUnzipOutputStream Out2(Target2);
  Out2.SetUncompressedSize(300000);
  size_t Done = 0;
  // The pieces include a write of 0 bytes; the 134460 bytes left after them go in one last write.
  for (const size_t Piece : {1u, 0u, 65536u, 3u, 100000u}) {
    Out2.Write(Data.data() + Done, static_cast<int32_t>(Piece));
    Done += Piece;
  }
  Out2.Write(Data.data() + Done, static_cast<int32_t>(Data.size() - Done));
  EXPECT_EQ(static_cast<uint32_t>(Out2.CRC32()),
            Crc32OfBytes(std::string_view(reinterpret_cast<const char*>(Data.data()), Data.size())));
  EXPECT_EQ(Out2.BytesWritten(), 300000);
  EXPECT_EQ(Target2.Data(), Data);
}

TEST(UnzipOutputStream, ReportsEachPercentageOnceAndNeverZero) {
  TMemoryStream Target;
  TZpUnzipOutputStream Out(Target);
  // With 200 bytes written one at a time the percentage rises by one every second byte, so the
  // report for P comes at byte 2P; the first byte is half a percent and reports nothing.
  Out.SetUncompressedSize(200);
  std::vector<std::pair<int, int>> Events;  // (bytes written so far, percentage)
  int Written = 0;
  Out.SetOnProgress([&](uint8_t Progress, bool& Abort) {
    EXPECT_FALSE(Abort);
    Events.emplace_back(Written, Progress);
  });
  for (int I = 0; I < 200; ++I) {
    ++Written;
    Out.Write("z", 1);
  }
  ASSERT_EQ(Events.size(), 100u);
  for (int P = 1; P <= 100; ++P) EXPECT_EQ(Events[P - 1], std::make_pair(2 * P, P));
  // A write past the expected size is refused and reports nothing more.
  EXPECT_THROW(Out.Write("zz", 2), EZpZipCorruptData);
  EXPECT_EQ(Events.size(), 100u);
  EXPECT_EQ(Target.Size(), 200);
}

// The entry's size bounds what reaches the target: the write that would pass it is refused whole,
// before its bytes reach the CRC-32, the target or the progress.
TEST(UnzipOutputStream, TakesNoByteBeyondTheEntrySize) {
  struct Case {
    const char* Name;
    int64_t Size;
    std::vector<int32_t> Writes;  // the last one is refused
    int64_t Kept;
  } const Cases[] = {
      {"one write too long", 5, {6}, 0},
      {"the size reached, then one byte more", 5, {3, 2, 1}, 5},
      {"a write that crosses the size", 5, {3, 3}, 3},
      {"an empty entry", 0, {1}, 0},
      {"a size below 0", -1, {1}, 0},
  };
  const auto Data = Pattern(16);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemoryStream Target;
    TZpUnzipOutputStream Out(Target);
    Out.SetUncompressedSize(C.Size);
    int Calls = 0;
    Out.SetOnProgress([&](uint8_t, bool&) { ++Calls; });
    size_t Done = 0;
    // Every write but the last must be taken whole.
    for (size_t I = 0; I + 1 < C.Writes.size(); ++I) {
      EXPECT_EQ(Out.Write(Data.data() + Done, C.Writes[I]), C.Writes[I]);
      Done += static_cast<size_t>(C.Writes[I]);
    }
    const int CallsBefore = Calls;
    try {
      Out.Write(Data.data() + Done, C.Writes.back());
      ADD_FAILURE() << "no exception";
    } catch (const EZpZipCorruptData& E) {
      EXPECT_EQ(E.ErrorCode, 30);
      EXPECT_STREQ(E.what(), "Cannot extract file - corrupt compressed data: the data go on past the entry's size");
    }
    EXPECT_EQ(Calls, CallsBefore);
    EXPECT_EQ(Out.BytesWritten(), C.Kept);
    EXPECT_EQ(Target.Size(), C.Kept);
    // The CRC-32 covers only the kept bytes, proving the refused write never reached it.
    EXPECT_EQ(static_cast<uint32_t>(Out.CRC32()),
              Crc32OfBytes(std::string_view(reinterpret_cast<const char*>(Data.data()), static_cast<size_t>(C.Kept))));
  }
}

TEST(UnzipOutputStream, AbortRaisesAfterTheBytesOfThatWrite) {
  TMemoryStream Target;
  TZpUnzipOutputStream Out(Target);
  Out.SetUncompressedSize(1000);
  // Abort is raised once a report reaches 50 percent.
  Out.SetOnProgress([](uint8_t Progress, bool& Abort) { Abort = Progress >= 50; });
  const auto Data = Pattern(1000);
  // 300 of 1000 bytes is 30 percent, below the abort threshold.
  EXPECT_EQ(Out.Write(Data.data(), 300), 300);  // 30 %
  try {
    Out.Write(Data.data() + 300, 250);  // reaches 55 %
    FAIL() << "no exception";
  } catch (const EZpUserAbort& E) {
    EXPECT_EQ(E.ErrorCode, 9);
    EXPECT_STREQ(E.what(), "Process aborted by user");
  }
  // The 250 bytes of the aborting write have already reached the target and the count before the
  // exception, 300 + 250 = 550.
  EXPECT_EQ(Out.BytesWritten(), 550);
  EXPECT_EQ(Target.Size(), 550);
  EXPECT_EQ(static_cast<uint32_t>(Out.CRC32()),
            Crc32OfBytes(std::string_view(reinterpret_cast<const char*>(Data.data()), 550)));
}

TEST(UnzipOutputStream, ShortTargetWriteRaisesTheWriteErrorAfterCountingWhatWasTaken) {
  // The sink takes 4 of the 6 bytes the write will offer.
  TLimitedSink Sink(4);
  TZpUnzipOutputStream Out(Sink);
  Out.SetUncompressedSize(6);
  int Calls = 0;
  Out.SetOnProgress([&](uint8_t, bool&) { ++Calls; });
  try {
    Out.Write("abcdef", 6);
    FAIL() << "no exception";
  } catch (const EWriteError& E) {
    EXPECT_STREQ(E.what(), "Stream write error");
  }
  // The count holds only the 4 bytes the target took and no progress is reported, yet the CRC-32
  // covers all 6 bytes offered.
  EXPECT_EQ(Out.BytesWritten(), 4);
  EXPECT_EQ(Calls, 0);
  EXPECT_EQ(static_cast<uint32_t>(Out.CRC32()), Crc32OfBytes("abcdef"));
  EXPECT_EQ(Sink.Data, "abcd");
}

TEST(UnzipOutputStream, SeekPassesThroughAndReadIsRefused) {
  TLimitedSink Sink(10);
  TZpUnzipOutputStream Out(Sink);
  // The seek reaches the sink and its answer, 4242, is returned as it is.
  EXPECT_EQ(Out.Seek(-3, soEnd), 4242);
  EXPECT_EQ(Sink.LastSeek, std::make_pair(int64_t{-3}, soEnd));
  char Buf[4];
  try {
    Out.Read(Buf, 4);
    FAIL() << "no exception";
  } catch (const EZpException& E) {
    EXPECT_STREQ(E.what(), "TZpUnzipOutputStream.Read not supported");
    EXPECT_EQ(E.ErrorCode, 0);
  }
}

// ---- the test sink ----

TEST(BitBucketStream, CapacityFollowsTheRequestedSize) {
  struct Case {
    uint32_t Requested;
    int32_t Capacity;
  };
  // 4096 and 8192 give their size plus 1024, while 0, 1000, 32768 and 65536 all give 33792.
  for (const Case C : {Case{0, 33792}, Case{1000, 33792}, Case{4096, 5120}, Case{8192, 9216},
                       Case{32768, 33792}, Case{65536, 33792}}) {
    TZpBitBucketStream Sink(C.Requested);
    EXPECT_EQ(Sink.BufSize(), C.Capacity) << C.Requested;
  }
}

TEST(BitBucketStream, KeepsTheLastBytesOfABigWrite) {
  const auto Data = Pattern(100000);
  TZpBitBucketStream Sink(0);
  // With requested size 0 the ring holds 33792 bytes, so of the 100000 written only the last 33791
  // stay readable: positions 66209 to 99999.
  EXPECT_EQ(Sink.Write(Data.data(), 100000), 100000);
  EXPECT_EQ(Sink.Seek(0, soEnd), 100000);
  EXPECT_EQ(Sink.Size(), 100000);
  EXPECT_EQ(Sink.Seek(66209, soBeginning), 66209);  // 33,791 back: the farthest allowed
  EXPECT_THROW(Sink.Seek(66208, soBeginning), EZpBBSSeekOutsideBuffer);
  EXPECT_THROW(Sink.Seek(100001, soBeginning), EZpBBSSeekOutsideBuffer);
  EXPECT_EQ(Sink.Position(), 66209);  // refused seeks left it where it was

  std::vector<uint8_t> Buf(33791);
  ASSERT_EQ(Sink.Read(Buf.data(), 33791), 33791);
  EXPECT_TRUE(std::equal(Buf.begin(), Buf.end(), Data.begin() + 66209));

  EXPECT_EQ(Sink.Seek(-10, soEnd), 99990);
  uint8_t Last[10];
  EXPECT_EQ(Sink.Read(Last, 10), 10);
  EXPECT_EQ(0, std::memcmp(Last, Data.data() + 99990, 10));
  // Nothing is left past the end, so even a 1-byte read is refused with code 40 and the count in
  // the message.
  try {
    Sink.Read(Last, 1);
    FAIL() << "no exception";
  } catch (const EZpBBSReadTooManyBytes& E) {
    EXPECT_EQ(E.ErrorCode, 40);
    EXPECT_STREQ(E.what(), "BBS: request to read too many bytes [1]");
  }
  EXPECT_EQ(Sink.Position(), 100000);
}

// Random write sizes, some bigger than the ring: after each write every byte still held (the last
// BufSize() - 1) reads back right, from any start, across the ring's wrap.
TEST(BitBucketStream, RingReadsBackWhatWasWrittenAcrossWraps) {
  const auto Source = Pattern(200000, 7);
  TZpBitBucketStream Sink(4096);
  // For a requested 4096 the ring holds 5120 bytes, and Held below is capped at one less.
  const int32_t Cap = Sink.BufSize();
  size_t Done = 0;
  uint32_t X = 99;
  std::vector<uint8_t> Buf(static_cast<size_t>(Cap));
  while (Done < Source.size()) {
    X = X * 1103515245u + 12345u;
    // Pieces range from 0 to 11999 bytes, so many exceed the ring and some are empty.
    const size_t Piece = std::min<size_t>(Source.size() - Done, (X >> 8) % 12000);
    ASSERT_EQ(Sink.Write(Source.data() + Done, static_cast<int32_t>(Piece)), static_cast<int32_t>(Piece));
    Done += Piece;
    ASSERT_EQ(Sink.Position(), static_cast<int64_t>(Done));
    const int64_t Held = std::min<int64_t>(static_cast<int64_t>(Done), Cap - 1);
    for (const int64_t Back : {Held, Held / 2, int64_t{1}}) {
      // Back is 0 when nothing has been written yet or when Held is 1 and Held / 2 is 0; a read of
      // 0 bytes would prove nothing.
      if (Back == 0) continue;
      const int64_t Pos = static_cast<int64_t>(Done) - Back;
      ASSERT_EQ(Sink.Seek(Pos, soBeginning), Pos);
      ASSERT_EQ(Sink.Read(Buf.data(), static_cast<int32_t>(Back)), Back);
      ASSERT_TRUE(std::equal(Buf.begin(), Buf.begin() + Back, Source.begin() + Pos)) << "at " << Pos;
      // Reading up to the end leaves the position at Done, so the next write appends there.
      ASSERT_EQ(Sink.Position(), static_cast<int64_t>(Done));
    }
  }
}

TEST(BitBucketStream, PositionsBeforeTheFirstWrittenByteAreRefused) {
  const auto Data = Pattern(100);
  TZpBitBucketStream Sink(8192);
  Sink.Write(Data.data(), 100);
  // Only 100 bytes were written, so position 0 is the farthest back: -1 from the start and -101
  // from the end are both refused.
  EXPECT_THROW(Sink.Seek(-1, soBeginning), EZpBBSSeekOutsideBuffer);
  EXPECT_THROW(Sink.Seek(-101, soEnd), EZpBBSSeekOutsideBuffer);
  EXPECT_EQ(Sink.Seek(-100, soEnd), 0);
  uint8_t Buf[100];
  EXPECT_EQ(Sink.Read(Buf, 100), 100);
  EXPECT_EQ(0, std::memcmp(Buf, Data.data(), 100));
}

TEST(BitBucketStream, ReadsAreBoundedByTheRingAndTheEnd) {
  TZpBitBucketStream Sink(4096);
  const auto Data = Pattern(20000);
  Sink.Write(Data.data(), 20000);
  std::vector<uint8_t> Buf(8000);
  Sink.Seek(-100, soEnd);
  try {
    // 5121 is more than the 5120-byte ring, so the read is refused though 20000 bytes were
    // written.
    Sink.Read(Buf.data(), 5121);  // more than the ring holds at all
    FAIL() << "no exception";
  } catch (const EZpBBSReadTooManyBytes& E) {
    EXPECT_STREQ(E.what(), "BBS: request to read too many bytes [5121]");
  }
  // From 19900 a 101-byte read would pass the end at 20000.
  EXPECT_THROW(Sink.Read(Buf.data(), 101), EZpBBSReadTooManyBytes);  // past the end
  // Neither refused read moved the position.
  EXPECT_EQ(Sink.Position(), 19900);
  EXPECT_EQ(Sink.Read(Buf.data(), 0), 0);
  EXPECT_EQ(Sink.Read(Buf.data(), 100), 100);
}

TEST(BitBucketStream, SeekOrigins) {
  TZpBitBucketStream Sink(0);
  const auto Data = Pattern(50000);
  Sink.Write(Data.data(), 50000);
  EXPECT_EQ(Sink.Seek(-1000, soEnd), 49000);
  EXPECT_EQ(Sink.Seek(-500, soCurrent), 48500);
  EXPECT_EQ(Sink.Seek(0, soCurrent), 48500);
  EXPECT_EQ(Sink.Seek(49999, soBeginning), 49999);
  EXPECT_EQ(Sink.Seek(0, soEnd), 50000);
  // Any position past the end is refused, and the int64 extremes are refused rather than wrapping
  // round to a valid position.
  EXPECT_THROW(Sink.Seek(1, soCurrent), EZpBBSSeekOutsideBuffer);
  EXPECT_THROW(Sink.Seek(std::numeric_limits<int64_t>::max(), soCurrent), EZpBBSSeekOutsideBuffer);
  EXPECT_THROW(Sink.Seek(std::numeric_limits<int64_t>::min(), soEnd), EZpBBSSeekOutsideBuffer);
  try {
    Sink.Seek(0, static_cast<TSeekOrigin>(3));
    FAIL() << "no exception";
  } catch (const EZpBBSInvalidOrigin& E) {
    EXPECT_EQ(E.ErrorCode, 42);
    EXPECT_STREQ(E.what(), "BBS: Invalid Origin value");
  }
  try {
    Sink.Seek(50001, soBeginning);
    FAIL() << "no exception";
  } catch (const EZpBBSSeekOutsideBuffer& E) {
    EXPECT_EQ(E.ErrorCode, 41);
    EXPECT_STREQ(E.what(), "BBS: New position is outside the buffer");
  }
  // The platform's size query goes through seeks and puts the position back.
  Sink.Seek(49000, soBeginning);
  // The inherited size query seeks to the end and then back, so the position is still 49000
  // afterwards.
  EXPECT_EQ(Sink.TStream::Size(), 50000);
  EXPECT_EQ(Sink.Position(), 49000);
}

TEST(BitBucketStream, WriteAfterSeekBackAppendsAtTheEnd) {
  TZpBitBucketStream Sink(0);
  Sink.Write("0123456789", 10);
  // The write after this seek does not overwrite bytes 3 to 5; it appends, taking the position and
  // size to 13.
  Sink.Seek(3, soBeginning);
  EXPECT_EQ(Sink.Write("abc", 3), 3);
  EXPECT_EQ(Sink.Position(), 13);
  EXPECT_EQ(Sink.Size(), 13);
  Sink.Seek(0, soBeginning);
  char Buf[13];
  ASSERT_EQ(Sink.Read(Buf, 13), 13);
  EXPECT_EQ(std::string(Buf, 13), "0123456789abc");
}

TEST(BitBucketStream, TakesAStreamCopy) {
  // Testing an entry ends with the platform's copy routine writing into the sink.
  const auto Data = Pattern(250000);
  auto Mem = MemoryOf(Data);
  TZpBitBucketStream Sink(0);
  // With a count of 0 the copy takes the whole source, all 250000 bytes.
  EXPECT_EQ(Sink.CopyFrom(*Mem, 0), 250000);
  EXPECT_EQ(Sink.Size(), 250000);
  Sink.Seek(-4, soEnd);
  uint8_t Tail[4];
  // The last 4 bytes are still in the ring after the copy and read back equal to the source's
  // tail.
  Sink.ReadBuffer(Tail, 4);
  EXPECT_EQ(0, std::memcmp(Tail, Data.data() + Data.size() - 4, 4));
}

}  // namespace
}  // namespace zp
