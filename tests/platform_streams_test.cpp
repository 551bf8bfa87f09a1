// The stream contract, checked once for every stream class over one table of factories, plus what
// only one class does (memory stream before 0, handle stream refusing a negative seek, file errors).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "tests/test_support.h"

namespace zp {
namespace {

std::vector<uint8_t> Pattern(size_t N) {
  std::vector<uint8_t> V(N);
  for (size_t I = 0; I < N; ++I) V[I] = static_cast<uint8_t>((I * 7 + I / 251) & 0xFF);
  return V;
}

// A handle stream does not own its handle; the factory closes it when the stream is done.
class OwnedHandleStream : public THandleStream {
public:
  explicit OwnedHandleStream(THandle H) : THandleStream(H) {}
  ~OwnedHandleStream() override { FileClose(FHandle); }
};

struct Factory {
  const char* name;
  std::function<std::unique_ptr<TStream>(const test::TempDir&)> make;
};

const Factory Factories[] = {
    {"TMemoryStream", [](const test::TempDir&) -> std::unique_ptr<TStream> { return std::make_unique<TMemoryStream>(); }},
    {"TFileStream",
     [](const test::TempDir& Dir) -> std::unique_ptr<TStream> {
       return std::make_unique<TFileStream>(Dir.Lib("stream.bin"), fmCreate);
     }},
    {"THandleStream",
     [](const test::TempDir& Dir) -> std::unique_ptr<TStream> {
       const THandle H = FileCreate(Dir.Lib("handle.bin"));
       if (H == INVALID_FILE_HANDLE) throw EFCreateError(u"test: cannot create handle.bin");
       return std::make_unique<OwnedHandleStream>(H);
     }},
};

class StreamContract : public ::testing::TestWithParam<Factory> {
protected:
  void SetUp() override { S = GetParam().make(Dir); }
  test::TempDir Dir;
  std::unique_ptr<TStream> S;
};

TEST_P(StreamContract, WritesReadBackAndEndAnswersZero) {
  const auto Data = Pattern(10000);
  S->WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
  EXPECT_EQ(S->Position(), 10000);
  EXPECT_EQ(S->Size(), 10000);
  EXPECT_EQ(S->Position(), 10000) << "Size must restore the position";
  uint8_t Byte = 0;
  EXPECT_EQ(S->Read(&Byte, 1), 0) << "read at the end";
  S->SetPosition(0);
  std::vector<uint8_t> Back(Data.size());
  S->ReadBuffer(Back.data(), static_cast<int32_t>(Back.size()));
  EXPECT_EQ(Back, Data);
  EXPECT_EQ(S->Read(&Byte, 1), 0);
  S->SetPosition(20000);
  EXPECT_EQ(S->Read(&Byte, 1), 0) << "read past the end";
}

TEST_P(StreamContract, SeeksFromEachOrigin) {
  const auto Data = Pattern(1000);
  S->WriteBuffer(Data.data(), 1000);
  EXPECT_EQ(S->Seek(100, soBeginning), 100);
  EXPECT_EQ(S->Seek(-10, soCurrent), 90);
  EXPECT_EQ(S->Seek(5, soCurrent), 95);
  uint8_t Byte = 0;
  S->ReadBuffer(&Byte, 1);
  EXPECT_EQ(Byte, Data[95]);
  EXPECT_EQ(S->Seek(-1, soEnd), 999);
  S->ReadBuffer(&Byte, 1);
  EXPECT_EQ(Byte, Data[999]);
  EXPECT_EQ(S->Seek(0, soEnd), 1000);
}

TEST_P(StreamContract, SetSizeShrinksAndGrowsWithZeros) {
  const auto Data = Pattern(300);
  S->WriteBuffer(Data.data(), 300);
  S->SetSize(50);
  EXPECT_EQ(S->Size(), 50);
  S->SetSize(200);
  EXPECT_EQ(S->Size(), 200);
  std::vector<uint8_t> Back(200);
  S->SetPosition(0);
  S->ReadBuffer(Back.data(), 200);
  EXPECT_TRUE(std::equal(Back.begin(), Back.begin() + 50, Data.begin()));
  EXPECT_TRUE(std::all_of(Back.begin() + 50, Back.end(), [](uint8_t B) { return B == 0; }));
}

TEST_P(StreamContract, ShortReadBufferRaisesReadError) {
  const auto Data = Pattern(10);
  S->WriteBuffer(Data.data(), 10);
  S->SetPosition(7);
  uint8_t Buffer[10];
  try {
    S->ReadBuffer(Buffer, 10);
    FAIL() << "no exception";
  } catch (const EReadError& E) {
    EXPECT_EQ(E.Message(), u"Stream read error");
    EXPECT_NE(dynamic_cast<const EFilerError*>(&E), nullptr);
  }
  S->ReadBuffer(Buffer, 0);  // nothing asked, nothing raised
}

TEST_P(StreamContract, CopyFromWholeSourceAndCount) {
  // Larger than one copy chunk, so the loop crosses chunk boundaries.
  const auto Data = Pattern(2'500'000);
  TMemoryStream Source;
  Source.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
  // Count 0 takes the whole source from its start, wherever its position was.
  EXPECT_EQ(S->CopyFrom(Source, 0), static_cast<int64_t>(Data.size()));
  EXPECT_EQ(S->Size(), static_cast<int64_t>(Data.size()));
  // A count copies from the source's current position.
  Source.SetPosition(10);
  S->SetPosition(0);
  EXPECT_EQ(S->CopyFrom(Source, 5), 5);
  EXPECT_EQ(Source.Position(), 15);
  std::vector<uint8_t> Back(Data.size());
  S->SetPosition(0);
  S->ReadBuffer(Back.data(), static_cast<int32_t>(Back.size()));
  EXPECT_TRUE(std::equal(Back.begin(), Back.begin() + 5, Data.begin() + 10));
  EXPECT_TRUE(std::equal(Back.begin() + 5, Back.end(), Data.begin() + 5));
  // A source that runs short raises the read error instead of copying less in silence.
  Source.SetPosition(static_cast<int64_t>(Data.size()) - 3);
  EXPECT_THROW(S->CopyFrom(Source, 10), EReadError);
}

INSTANTIATE_TEST_SUITE_P(AllStreams, StreamContract, ::testing::ValuesIn(Factories),
                         [](const ::testing::TestParamInfo<Factory>& Info) { return std::string(Info.param.name); });

TEST(TMemoryStreamTest, PositionBeforeZeroAndGapsPastTheEnd) {
  TMemoryStream S;
  EXPECT_EQ(S.Seek(-5, soBeginning), -5);
  uint8_t Byte = 0xAA;
  EXPECT_EQ(S.Read(&Byte, 1), 0);
  EXPECT_EQ(S.Write(&Byte, 1), 0);
  EXPECT_EQ(S.Size(), 0);
  EXPECT_EQ(S.Seek(10, soBeginning), 10);
  EXPECT_EQ(S.Write(&Byte, 1), 1);
  ASSERT_EQ(S.Size(), 11);
  for (int I = 0; I < 10; ++I) EXPECT_EQ(S.Memory()[I], 0) << I;
  EXPECT_EQ(S.Memory()[10], 0xAA);
  S.SetSize(4);
  EXPECT_EQ(S.Position(), 4) << "a shrink pulls the position back to the end";
  EXPECT_THROW(S.SetSize(-1), EStreamError);
}

TEST(TMemoryStreamTest, SavesAndLoadsFiles) {
  test::TempDir Dir;
  const auto Data = Pattern(5000);
  TMemoryStream A;
  A.WriteBuffer(Data.data(), 5000);
  A.SaveToFile(Dir.Lib("m.bin"));
  TMemoryStream B;
  B.LoadFromFile(Dir.Lib("m.bin"));
  EXPECT_EQ(B.Data(), Data);
  EXPECT_EQ(B.Position(), 0);
}

TEST(THandleStreamTest, NegativeSeekFromEndAnswersMinusOne) {
  test::TempDir Dir;
  TFileStream S(Dir.Lib("h.bin"), fmCreate);
  const auto Data = Pattern(100);
  S.WriteBuffer(Data.data(), 100);
  S.SetPosition(40);
  EXPECT_EQ(S.Seek(-101, soEnd), -1);
  EXPECT_EQ(S.Seek(-1, soBeginning), -1);
  EXPECT_EQ(S.Position(), 40) << "a refused seek leaves the position alone";
  EXPECT_EQ(S.Seek(-100, soEnd), 0);
}

// A file that stops growing in the middle of a write (a volume filling up) takes part of it and
// refuses the rest only when offered again: the stream offers it again, answers what was taken and
// keeps the system's reason, which the extraction turns into its report. The process's file size
// limit stands in for the volume here.
TEST(THandleStreamTest, AWriteTheFileTakesOnlyInPartKeepsTheSystemsReason) {
#ifdef _WIN32
  GTEST_SKIP() << "no file size limit to set here; the install tests fill a small drive instead";
#else
  test::TempDir Dir;
  TFileStream S(Dir.Lib("limit.bin"), fmCreate);
  const auto Data = Pattern(10000);
  rlimit Old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
  rlimit Limited = Old;
  Limited.rlim_cur = 6001;
  const auto OldSignal = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Limited), 0);
  const int32_t Taken = S.Write(Data.data(), 10000);
  setrlimit(RLIMIT_FSIZE, &Old);
  std::signal(SIGXFSZ, OldSignal);
  EXPECT_EQ(Taken, 6001);
  EXPECT_NE(S.WriteError(), 0u) << "the refusal of the rest is kept";
  EXPECT_EQ(test::ReadFileBytes(Dir.Path() / "limit.bin"),
            std::string(reinterpret_cast<const char*>(Data.data()), 6001));
#endif
}

TEST(TFileStreamTest, OpenAndCreateFailuresAreFileStreamErrorsNotFilerErrors) {
  test::TempDir Dir;
  const String Missing = Dir.Lib("missing.bin");
  try {
    TFileStream S(Missing, fmOpenRead | fmShareDenyWrite);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& E) {
    EXPECT_EQ(E.Message().rfind(u"Cannot open file \"" + Missing + u"\". ", 0), 0u) << E.what();
    EXPECT_GT(E.Message().size(), Missing.size() + 20) << "the system's reason follows";
    EXPECT_EQ(dynamic_cast<const EFilerError*>(&E), nullptr);
    EXPECT_NE(dynamic_cast<const EFileStreamError*>(&E), nullptr);
  }
  const String InMissingFolder = Dir.Lib("no-such-folder/new.bin");
  try {
    TFileStream S(InMissingFolder, fmCreate);
    FAIL() << "created a file in a missing folder";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(E.Message().rfind(u"Cannot create file \"" + InMissingFolder + u"\". ", 0), 0u) << E.what();
    EXPECT_EQ(dynamic_cast<const EFilerError*>(&E), nullptr);
  }
  // A folder is not a file, on every host.
  EXPECT_THROW(TFileStream(Dir.Lib(), fmOpenRead), EFOpenError);
}

TEST(TFileStreamTest, OpenModesAllowWhatTheyName) {
  test::TempDir Dir;
  const String Name = Dir.Lib("modes.bin");
  { TFileStream C(Name, fmCreate); C.WriteBuffer("abc", 3); }
  {
    TFileStream R(Name, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(R.Size(), 3);
    EXPECT_EQ(R.Write("x", 1), 0) << "a read-only stream writes nothing";
  }
  {
    TFileStream W(Name, fmOpenReadWrite | fmShareExclusive);
    W.Seek(0, soEnd);
    W.WriteBuffer("d", 1);
  }
  TMemoryStream M;
  M.LoadFromFile(Name);
  EXPECT_EQ(std::string(M.Data().begin(), M.Data().end()), "abcd");
}

#ifdef _WIN32
TEST(TFileStreamTest, ShareModesAreEnforced) {
  test::TempDir Dir;
  const String Name = Dir.Lib("shared.bin");
  { TFileStream C(Name, fmCreate); C.WriteBuffer("abc", 3); }
  TFileStream First(Name, fmOpenRead | fmShareDenyWrite);
  EXPECT_THROW(TFileStream(Name, fmOpenReadWrite | fmShareDenyNone), EFOpenError);
  EXPECT_THROW(TFileStream(Name, fmOpenWrite | fmShareDenyNone), EFOpenError);
  TFileStream Reader(Name, fmOpenRead | fmShareDenyNone);  // reading alongside is allowed
  EXPECT_EQ(Reader.Size(), 3);
  // An exclusive opener keeps everyone else out.
  EXPECT_THROW(TFileStream(Name, fmOpenRead | fmShareExclusive), EFOpenError);
}
#endif

}  // namespace
}  // namespace zp
