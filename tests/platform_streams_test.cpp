// The stream contract, checked once for every stream class over one table of factories, plus what
// only one class does (memory stream before 0, handle stream refusing a negative seek, file errors).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "tests/open_files.h"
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
    {"TFileStreamCreateUnique",
     [](const test::TempDir& Dir) -> std::unique_ptr<TStream> { return TFileStream::CreateUnique(Dir.Lib(), u"VMS"); }},
    {"TTemporaryFileStream",
     [](const test::TempDir& Dir) -> std::unique_ptr<TStream> { return std::make_unique<TTemporaryFileStream>(Dir.Lib(), u"VMS"); }},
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
  // SetPosition never returns elsewhere than where it was asked to go: a refused seek raises.
  S.SetPosition(40);
  for (const int64_t Pos : {int64_t{-1}, static_cast<int64_t>(0x8000000000000005ull)}) {
    try {
      S.SetPosition(Pos);
      ADD_FAILURE() << Pos << ": accepted";
    } catch (const EStreamError& E) {
      EXPECT_EQ(E.Message(), Format(u"TFileStream.SetPosition: position %d cannot be reached", {Pos}));
    }
    EXPECT_EQ(S.Position(), 40);
  }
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

// --- New files of a stream's own: private from the call that makes them, under names nobody can
// guess, and a failure that says where and why. ---

#ifndef _WIN32
uint32_t ModeOf(THandle Handle) {
  struct stat St {};
  return ::fstat(static_cast<int>(Handle), &St) == 0 ? static_cast<uint32_t>(St.st_mode & 07777) : 0xFFFFFFFF;
}
#endif

struct NewFileCase {
  const char* Name;
  THandle (*Create)(const String& Dir, const String& Prefix, String& Name);
  bool Shows;  // whether the file shows in the folder under its name while it is open
  bool Stays;  // whether it is still there once its handle closed
};

#ifdef _WIN32
constexpr bool TemporaryFilesShow = true;  // until the handle closes
#else
constexpr bool TemporaryFilesShow = false;
#endif

const NewFileCase NewFileCases[] = {
    {"FileCreateUnique", FileCreateUnique, true, true},
    {"FileCreateTemporary", FileCreateTemporary, TemporaryFilesShow, false},
};

TEST(NewFiles, ArePrivateFromTheCallThatMakesThemAndNamedByChance) {
#ifndef _WIN32
  const test::TNoUmask Unmasked;
#endif
  const std::regex Drawn("VMS[0-9a-f]{16}\\.tmp");
  for (const NewFileCase& C : NewFileCases) {
    SCOPED_TRACE(C.Name);
    test::TempDir Dir;
    std::set<String> Names;
    std::vector<THandle> Handles;
    for (int I = 0; I < 20; ++I) {
      String Name;
      const THandle H = C.Create(Dir.Lib(), u"VMSX", Name);
      ASSERT_NE(H, INVALID_FILE_HANDLE);
      Handles.push_back(H);
#ifndef _WIN32
      EXPECT_EQ(ModeOf(H), 0600u) << "the mode the file has the moment it exists";
#endif
      if (!Name.empty()) {
        EXPECT_EQ(Name.rfind(Dir.Lib() + u"\\", 0), 0u) << StringToUtf8(Name);
        EXPECT_TRUE(std::regex_match(StringToUtf8(Name.substr(Dir.Lib().size() + 1)), Drawn)) << StringToUtf8(Name);
        Names.insert(Name);
      }
      EXPECT_EQ(FileExists(Name), C.Shows) << StringToUtf8(Name);
    }
    if (C.Shows) {
      EXPECT_EQ(Names.size(), 20u) << "every name drawn anew";
    }
    EXPECT_EQ(test::OpenFilesIn(Dir.Path()).size(), 20u);
#ifdef _WIN32
    // Shared with no one while it is open.
    for (const String& Name : Names) EXPECT_EQ(FileOpen(Name, fmOpenRead | fmShareDenyNone), INVALID_FILE_HANDLE);
#endif
    for (const THandle H : Handles) FileClose(H);
    // Closed; Windows shows the files of the folder as the open ones, so the kept ones still show.
    EXPECT_EQ(test::OpenFilesIn(Dir.Path()).size(), C.Stays && TemporaryFilesShow ? 20u : 0u);
    EXPECT_EQ(std::filesystem::is_empty(Dir.Path()), !C.Stays);
  }
}

// A folder that cannot take the file: the streams name it and give the system's reason.
TEST(NewFiles, AFailureNamesTheFolderAndTheReason) {
  test::TempDir Dir;
  const String Missing = Dir.Lib("no-such-folder");
  for (const NewFileCase& C : NewFileCases) {
    SCOPED_TRACE(C.Name);
    String Name = u"stale";
    EXPECT_EQ(C.Create(Missing, u"VMS", Name), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetLastOSError(), 3u);  // ERROR_PATH_NOT_FOUND
    EXPECT_TRUE(Name.empty());
  }
  const String Expected = u"Cannot create a file in \"" + Missing + u"\". " + SysErrorMessage(3);
  try {
    TFileStream::CreateUnique(Missing, u"VMS");
    ADD_FAILURE() << "created";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(E.Message(), Expected);
  }
  try {
    TTemporaryFileStream S(Missing, u"VMS");
    ADD_FAILURE() << "created";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(E.Message(), Expected);
  }
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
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
