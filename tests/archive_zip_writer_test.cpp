// Changing and saving ZIP archives: the marking operations and their rules, the writer over kept,
// moved, deleted, added and stream-added entries, self-extracting stubs, Zip64 end records, split
// sets, progress and abort, failed insertions, and a save that runs out of disk. Every archive
// written here is listed by our reader against 7-Zip's listing of its source; natively, unzip -t,
// 7zz t and Python's testzip() check it too (under Wine those peers cannot run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/zip_archive.h"
#include "platform/codepages.h"
#include "platform/files.h"
#include "tests/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#endif

namespace zp {
namespace {

namespace fs = std::filesystem;
using test::LibPath;
using test::TempDir;

constexpr uint16_t ReadWriteMode = fmOpenReadWrite | fmShareDenyWrite;
constexpr int32_t AnyFile = 0xEF;  // every attribute but the folder
constexpr char Password[] = "pw4Test";

fs::path WriterFixture(const std::string& Name) { return test::HostFolder(ZP_WRITER_FIXTURES) / Name; }
fs::path ConformanceFixture(const std::string& Name) { return test::HostFolder(ZP_CONFORMANCE_FIXTURES) / Name; }
// 7-Zip's listing made beside a source: "x.zip.tsv" here, "x.tsv" among the conformance fixtures.
fs::path ListingOf(const fs::path& Source) {
  const fs::path Here = fs::path(Source).concat(".tsv");
  return fs::exists(Here) ? Here : fs::path(Source).replace_extension(".tsv");
}

#define ZP_REQUIRE_FIXTURE(Path)                                                     \
  do {                                                                               \
    if (!fs::exists(Path)) {                                                         \
      GTEST_SKIP() << (Path).string() << " not built (zip, 7zz or python3 missing)"; \
    }                                                                                \
  } while (0)

void WriteHost(const fs::path& P, const std::string& Bytes) {
  std::ofstream(P, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::vector<std::string> FilesIn(const fs::path& Dir) {
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(Dir)) Names.push_back(E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

size_t CountOf(const std::string& Haystack, const std::string& Needle) {
  size_t Count = 0;
  for (size_t P = Haystack.find(Needle); P != std::string::npos; P = Haystack.find(Needle, P + 1)) ++Count;
  return Count;
}

using test::Crc32;

// Text that names its own size, so that each test file is told apart by content.
std::string TextOf(const std::string& Seed, size_t Lines) {
  std::string S;
  for (size_t I = 0; I < Lines; ++I) S += Seed + " line " + std::to_string(I) + "\n";
  return S;
}

// --- Listings: name (folders without their trailing "/"), size, CRC-32. ---

struct Listed {
  std::string Name;
  int64_t Size = 0;
  uint32_t Crc = 0;
  auto operator<=>(const Listed&) const = default;
};
using Listing = std::vector<Listed>;

void PrintTo(const Listed& L, std::ostream* Os) { *Os << L.Name << " " << L.Size << " " << std::hex << L.Crc; }

std::string Bare(std::string Name) {
  if (!Name.empty() && Name.back() == '/') Name.pop_back();
  return Name;
}

// 7-Zip's listing of a source archive, made at build time: packed, size, CRC-32, name.
Listing ReadTsv(const fs::path& P) {
  std::ifstream In(P);
  Listing L;
  for (std::string Line; std::getline(In, Line);) {
    std::vector<std::string> F;
    size_t Start = 0;
    for (int I = 0; I < 3; ++I) {
      const size_t Tab = Line.find('\t', Start);
      F.push_back(Line.substr(Start, Tab - Start));
      Start = Tab + 1;
    }
    F.push_back(Line.substr(Start));
    L.push_back({Bare(F[3]), F[1].empty() ? 0 : std::stoll(F[1]), static_cast<uint32_t>(std::stoul(F[2], nullptr, 16))});
  }
  std::sort(L.begin(), L.end());
  return L;
}

Listing ListOurs(const fs::path& P) {
  TZpZipArchive A(LibPath(P), fmOpenRead | fmShareDenyNone);
  A.Load();
  Listing L;
  for (int32_t I = 0; I < A.Count(); ++I) {
    const TZpZipItem* Item = A.GetItem(I);
    L.push_back({Bare(StringToUtf8(Item->FileName())), Item->UncompressedSize(), static_cast<uint32_t>(Item->CRC32())});
  }
  std::sort(L.begin(), L.end());
  return L;
}

void Remove(Listing& L, const std::string& Name) {
  const auto It = std::find_if(L.begin(), L.end(), [&](const Listed& E) { return E.Name == Name; });
  ASSERT_NE(It, L.end()) << Name;
  L.erase(It);
}

void Rename(Listing& L, const std::string& From, const std::string& To) {
  const auto It = std::find_if(L.begin(), L.end(), [&](const Listed& E) { return E.Name == From; });
  ASSERT_NE(It, L.end()) << From;
  It->Name = To;
  std::sort(L.begin(), L.end());
}

void AddListed(Listing& L, const std::string& Name, const std::string& Data) {
  L.push_back({Name, static_cast<int64_t>(Data.size()), Crc32(Data)});
  std::sort(L.begin(), L.end());
}

#ifndef _WIN32
int RunShell(const std::string& Command) { return std::system(Command.c_str()); }

std::string Quoted(const fs::path& P) { return "'" + P.string() + "'"; }

// What Command writes to its standard output; Status, when given, gets its exit status.
std::string OutputOf(const std::string& Command, int* Status = nullptr) {
  std::string Out;
  int Result = -1;
  if (FILE* Pipe = ::popen(Command.c_str(), "r")) {
    char Buffer[4096];
    for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Out.append(Buffer, N);
    Result = ::pclose(Pipe);
  }
  if (Status != nullptr) *Status = Result;
  return Out;
}

// Python's zipfile checks every CRC-32 (testzip) and lists what it read: size, CRC-32, name.
constexpr char PythonCheck[] =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "z.setpassword(sys.argv[2].encode())\n"
    "bad = z.testzip()\n"
    "for i in z.infolist():\n"
    "    print('%d\\t%08x\\t%s' % (i.file_size, i.CRC, i.filename.rstrip('/')))\n"
    "sys.exit(0 if bad is None else 1)\n";

std::string PythonProgram() {
#ifdef ZP_PYTHON
  return ZP_PYTHON;
#else
  return "python3";
#endif
}

// Runs the check, answers its exit status and fills Listed with Python's listing.
int CheckWithPython(const fs::path& P, Listing& L) {
  int Status = -1;
  const std::string Out =
      OutputOf(PythonProgram() + " -S -c \"" + PythonCheck + "\" " + Quoted(P) + " " + Password, &Status);
  for (size_t Start = 0; Start < Out.size();) {
    const size_t End = std::min(Out.find('\n', Start), Out.size());
    const std::string Line = Out.substr(Start, End - Start);
    const size_t T1 = Line.find('\t');
    const size_t T2 = Line.find('\t', T1 + 1);
    L.push_back({Line.substr(T2 + 1), std::stoll(Line.substr(0, T1)),
                 static_cast<uint32_t>(std::stoul(Line.substr(T1 + 1, T2 - T1 - 1), nullptr, 16))});
    Start = End + 1;
  }
  std::sort(L.begin(), L.end());
  return Status;
}

// unzip -t, 7zz t and testzip() accept the archive, and Python lists what our reader lists.
void CheckWithPeers(const fs::path& P, const Listing& Ours) {
  const std::string Q = Quoted(P);
  const std::string Pw = Password;
  EXPECT_EQ(RunShell("unzip -tqq -P " + Pw + " " + Q + " > /dev/null 2>&1"), 0) << "unzip -t " << P;
  EXPECT_EQ(RunShell("7zz t -bso0 -bsp0 -p" + Pw + " " + Q + " > /dev/null 2>&1"), 0) << "7zz t " << P;
  Listing Python;
  EXPECT_EQ(CheckWithPython(P, Python), 0) << "testzip " << P;
  EXPECT_EQ(Python, Ours) << "Python's listing of " << P;
}
#endif

// --- The insert helpers a compressor would supply: stored data, optionally with the traditional
// encryption's 12-byte header in front (names beginning "secret"; "secret-dd" also announces a
// data descriptor, which makes the header's check byte the time's high byte). ---

constexpr uint16_t FixedDate = 0x58A1;  // 2024-05-01
constexpr uint16_t FixedTime = 0x6000;  // 12:00:00

void StoreEntry(TZpArchiveItem* aItem, TStream& Out, const std::string& Data) {
  auto& Item = *static_cast<TZpZipItem*>(aItem);
  const std::string Name = StringToUtf8(Item.FileName());
  const bool Encrypt = Name.rfind("secret", 0) == 0;
  const bool Descriptor = Name.rfind("secret-dd", 0) == 0;
  const uint32_t Crc = Crc32(Data);
  Item.SetLastModFileDate(FixedDate);
  Item.SetLastModFileTime(FixedTime);
  Item.SetCRC32(static_cast<int32_t>(Crc));
  Item.SetUncompressedSize(static_cast<int64_t>(Data.size()));
  Item.SetCompressionMethod(0);
  std::string Stored;
  if (Encrypt) {
    std::string Header = "0123456789a";
    Header += static_cast<char>(Descriptor ? FixedTime >> 8 : Crc >> 24);
    Stored = test::TraditionalCipher(Password).Encrypt(Header + Data);
  } else {
    Stored = Data;
  }
  Out.WriteBuffer(Stored.data(), static_cast<int32_t>(Stored.size()));
  Item.SetCompressedSize(static_cast<int64_t>(Stored.size()));
  const uint16_t Flags = (Item.GeneralPurposeBitFlag() & 0x0800) | (Encrypt ? 0x0001 : 0) | (Descriptor ? 0x0008 : 0);
  Item.SetGeneralPurposeBitFlag(Flags);
}

std::string ReadAll(TStream& S) {
  std::string Data(static_cast<size_t>(S.Size() - S.Position()), '\0');
  if (!Data.empty()) S.ReadBuffer(Data.data(), static_cast<int32_t>(Data.size()));
  return Data;
}

struct Failure {
  std::string Name;
  TZpProcessType ProcessType;
  TZpErrorClass ErrorClass;
  int32_t ErrorCode;
};

// Installs the helpers and records the failures reported.
void Equip(TZpZipArchive& A, std::vector<Failure>& Failures) {
  A.SetInsertHelper([](TZpArchive*, TZpArchiveItem* Item, TStream& Out) {
    TFileStream In(Item->DiskFileName(), fmOpenRead | fmShareDenyWrite);
    StoreEntry(Item, Out, ReadAll(In));
  });
  A.SetInsertFromStreamHelper([](TZpArchive*, TZpArchiveItem* Item, TStream& Out, TStream& In) {
    StoreEntry(Item, Out, ReadAll(In));
  });
  A.SetOnProcessItemFailure([&Failures](TZpArchive*, TZpArchiveItem* Item, TZpProcessType P, TZpErrorClass C, int32_t Code) {
    Failures.push_back({StringToUtf8(Item->FileName()), P, C, Code});
  });
}

// Loads the archive, makes Dir the folder its disk names are found in, and equips it.
void Prepare(TZpZipArchive& A, const TempDir& Dir, std::vector<Failure>& Failures) {
  A.Load();
  A.SetBaseDirectory(Dir.Lib());
  Equip(A, Failures);
}

TZpZipItem* ItemNamed(TZpZipArchive& A, const std::string& Name) {
  const int32_t I = A.FindFile(Utf8ToString(Name));
  return I < 0 ? nullptr : A.GetItem(I);
}

// A copy of a fixture in a fresh folder, opened for changing.
struct Opened {
  TempDir Dir;
  fs::path File;
  std::unique_ptr<TZpZipArchive> Archive;
  std::vector<Failure> Failures;
  Opened(const fs::path& Source, const std::string& Name) : File(Dir.Path() / Name) {
    fs::copy_file(Source, File);
    Archive = std::make_unique<TZpZipArchive>(LibPath(File), ReadWriteMode);
    Prepare(*Archive, Dir, Failures);
  }
};

// ---------------------------------------------------------------------------------------------
// Round trips: change, save, and have every reader agree.

struct RoundTrip {
  const char* Name;
  fs::path (*Source)();
  std::function<void(Opened&)> Change;
  std::function<void(Listing&)> Expect;
  size_t Failures = 0;
  int DataDescriptors = -1;  // expected count of descriptor signatures; -1: not checked
  std::function<void(Opened&)> Check = nullptr;
};

const std::string NewText = TextOf("new", 400);
const std::string SecretText = TextOf("secret", 300);
const std::string StreamText = TextOf("stream", 200);

void AddFromText(TZpZipArchive& A, const std::string& Name, const std::string& Text) {
  TMemoryStream S;
  S.WriteBuffer(Text.data(), static_cast<int32_t>(Text.size()));
  S.SetPosition(0);
  A.AddFromStream(Utf8ToString(Name), S);
}

// The bytes the fixture script put in front of the entries (<archive>.prefix) stand in front of
// them after the save too, and a local header follows at once: the offsets count them (the peers
// that check every saved archive would find entries elsewhere).
void ExpectBytesInFrontKept(const Opened& O, const std::string& Fixture) {
  const std::string InFront = test::ReadFileBytes(WriterFixture(Fixture + ".prefix"));
  ASSERT_FALSE(InFront.empty());
  const std::string Saved = test::ReadFileBytes(O.File);
  EXPECT_EQ(Saved.substr(0, InFront.size()), InFront);
  EXPECT_EQ(Saved.substr(InFront.size(), 4), std::string("PK\x03\x04"));
}

const RoundTrip RoundTrips[] = {
    {"DeleteAndRename", [] { return WriterFixture("infozip.zip"); },
     [](Opened& O) {
       O.Archive->DeleteFiles(u"random.bin");
       O.Archive->Move(ItemNamed(*O.Archive, "text.txt"), u"renamed\\text.txt");
       O.Archive->Save();
     },
     [](Listing& L) {
       Remove(L, "random.bin");
       Rename(L, "text.txt", "renamed/text.txt");
     },
     0, 0},
    // Entries Info-ZIP streamed to a pipe announce descriptors (deflated and stored): each keeps
    // exactly one.
    {"KeptDataDescriptors", [] { return WriterFixture("streamed.zip"); },
     [](Opened& O) {
       O.Archive->Move(ItemNamed(*O.Archive, "random.bin"), u"moved.bin");
       O.Archive->Save();
     },
     [](Listing& L) { Rename(L, "random.bin", "moved.bin"); }, 0, 2},
    {"SevenZipSource", [] { return WriterFixture("seven.zip"); },
     [](Opened& O) {
       O.Archive->Move(ItemNamed(*O.Archive, "piped-stored.txt"), u"moved-stored.txt");
       O.Archive->DeleteFiles(u"random.bin");
       O.Archive->Save();
     },
     [](Listing& L) {
       Remove(L, "random.bin");
       Rename(L, "piped-stored.txt", "moved-stored.txt");
     },
     0, 0},
    {"SelfExtracting", [] { return WriterFixture("sfx.sfx"); },
     [](Opened& O) {
       O.Archive->DeleteFiles(u"stored.txt");
       O.Archive->Save();
     },
     [](Listing& L) { Remove(L, "stored.txt"); }, 0, 0,
     [](Opened& O) {
       const std::string Stub = test::ReadFileBytes(WriterFixture("sfx.sfx")).substr(0, 4036);
       EXPECT_EQ(test::ReadFileBytes(O.File).substr(0, 4036), Stub);
       TZpZipArchive Again(LibPath(O.File), fmOpenRead | fmShareDenyNone);
       Again.Load();
       EXPECT_EQ(Again.StubSize(), 4036u);
     }},
    // No entry tells where the stub ends: the stub is what lies before the directory, not 4 GiB.
    {"SelfExtractingWithoutEntries", [] { return WriterFixture("sfx-empty.sfx"); },
     [](Opened& O) { AddFromText(*O.Archive, "added.txt", StreamText); },
     [](Listing& L) { AddListed(L, "added.txt", StreamText); }, 0, 0,
     [](Opened& O) {
       EXPECT_LT(fs::file_size(O.File), 4036u + StreamText.size() + 200);
       TZpZipArchive Again(LibPath(O.File), fmOpenRead | fmShareDenyNone);
       Again.Load();
       EXPECT_EQ(Again.StubSize(), 4036u);
     }},
    // Whatever else stands in front of the entries stays there too: a Python zip application's
    // "#!" line (the application still runs), a script whose archive zip -A adjusted, and text put
    // in front without adjusting the offsets (the saved archive has them right).
    {"PythonZipApplication", [] { return WriterFixture("app.pyz"); },
     [](Opened& O) { AddFromText(*O.Archive, "data/added.txt", StreamText); },
     [](Listing& L) { AddListed(L, "data/added.txt", StreamText); }, 0, 0,
     [](Opened& O) {
       ExpectBytesInFrontKept(O, "app.pyz");
#ifndef _WIN32
       int Status = -1;
       EXPECT_EQ(OutputOf(PythonProgram() + " " + Quoted(O.File), &Status), "ciao from zipapp\n");
       EXPECT_EQ(Status, 0);
#endif
     }},
    {"ScriptInFront", [] { return WriterFixture("script.zip"); },
     [](Opened& O) {
       O.Archive->DeleteFiles(u"random.bin");
       O.Archive->Save();
     },
     [](Listing& L) { Remove(L, "random.bin"); }, 0, 0, [](Opened& O) { ExpectBytesInFrontKept(O, "script.zip"); }},
    {"TextInFrontUnadjusted", [] { return WriterFixture("prefixed.zip"); },
     [](Opened& O) {
       O.Archive->Move(ItemNamed(*O.Archive, "stored.txt"), u"moved.txt");
       O.Archive->Save();
     },
     [](Listing& L) { Rename(L, "stored.txt", "moved.txt"); }, 0, 0,
     [](Opened& O) { ExpectBytesInFrontKept(O, "prefixed.zip"); }},
    {"ForcedZip64Records", [] { return WriterFixture("zip64-forced.zip"); },
     [](Opened& O) {
       O.Archive->Move(ItemNamed(*O.Archive, "random.bin"), u"zip64\\random.bin");
       O.Archive->Save();
     },
     [](Listing& L) { Rename(L, "random.bin", "zip64/random.bin"); }},
    // Added from a disk file, from a stream, and encrypted with and without a descriptor; the
    // stream add saves at once, so the disk adds are then kept entries of a second save.
    {"AddedStoredAndEncrypted", [] { return WriterFixture("infozip.zip"); },
     [](Opened& O) {
       WriteHost(O.Dir.Path() / "new.txt", NewText);
       WriteHost(O.Dir.Path() / "secret.txt", SecretText);
       WriteHost(O.Dir.Path() / "secret-dd.txt", SecretText);
       O.Archive->AddFiles(u"new.txt;secret.txt", AnyFile);
       AddFromText(*O.Archive, "from-stream.txt", StreamText);
       O.Archive->AddFiles(u"secret-dd.txt", AnyFile);
       O.Archive->Save();
     },
     [](Listing& L) {
       AddListed(L, "new.txt", NewText);
       AddListed(L, "secret.txt", SecretText);
       AddListed(L, "secret-dd.txt", SecretText);
       AddListed(L, "from-stream.txt", StreamText);
     },
     0, 1},
    // New data that cannot be read keeps the entry as it was; a new entry without data is dropped.
    {"UnreadableNewDataKeepsEntries", [] { return WriterFixture("infozip.zip"); },
     [](Opened& O) {
       O.Archive->Replace(ItemNamed(*O.Archive, "text.txt"));  // no text.txt in the base folder
       ASSERT_EQ(ItemNamed(*O.Archive, "text.txt")->Action(), aaReplace);
       O.Archive->Add(O.Archive->CreateItem(u"gone.txt"));
       O.Archive->Save();
       EXPECT_EQ(ItemNamed(*O.Archive, "gone.txt"), nullptr);
     },
     [](Listing&) {}, 2, 0},
    // 69,999 entries need the Zip64 end record and locator.
    {"Zip64EndRecords", [] { return ConformanceFixture("many-70000.zip"); },
     [](Opened& O) {
       O.Archive->DeleteFiles(u"many/00001.txt");
       O.Archive->Save();
       EXPECT_TRUE(O.Archive->Info().IsZip64());
     },
     [](Listing& L) { Remove(L, "many/00001.txt"); }},
};

class ZipWriterRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(ZipWriterRoundTrip, EveryReaderAgrees) {
  const RoundTrip& C = GetParam();
  const fs::path Source = C.Source();
  ZP_REQUIRE_FIXTURE(Source);
  Opened O(Source, "archive" + Source.extension().string());
  C.Change(O);
  EXPECT_EQ(O.Failures.size(), C.Failures);
  for (const Failure& F : O.Failures) {
    EXPECT_EQ(F.ProcessType, ptAdd) << F.Name;
    EXPECT_EQ(F.ErrorClass, ecFileOpenError) << F.Name;
    EXPECT_EQ(F.ErrorCode, 0) << F.Name;
  }
  EXPECT_FALSE(O.Archive->IsDirty());
  O.Archive.reset();

  Listing Expected = ReadTsv(ListingOf(Source));
  C.Expect(Expected);
  const Listing Ours = ListOurs(O.File);
  EXPECT_EQ(Ours, Expected);
  if (C.DataDescriptors >= 0) {
    EXPECT_EQ(CountOf(test::ReadFileBytes(O.File), "PK\x07\x08"), static_cast<size_t>(C.DataDescriptors));
  }
  if (C.Check) C.Check(O);
  // Only the archive and the files the test wrote: no temporary file is left behind.
  for (const std::string& Name : FilesIn(O.Dir.Path())) EXPECT_EQ(Name.find("VMS"), std::string::npos) << Name;
#ifndef _WIN32
  CheckWithPeers(O.File, Ours);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipWriterRoundTrip, testing::ValuesIn(RoundTrips),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A new archive on an empty file with a threshold becomes a split set; one that fits into its
// first file is an ordinary archive with the single-disk marker.
TEST(ZipWriter, WritesSplitSets) {
  struct Case {
    const char* Name;
    int64_t Threshold;
    bool Spanned;
  };
  for (const Case& C : {Case{"several files", 64 * 1024, true}, Case{"fits the first file", 1 << 20, false}}) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    std::string Big;
    for (int I = 0; Big.size() < 150000; ++I) Big += std::to_string(I * 7919 % 100003) + (I % 13 ? " " : "\n");
    WriteHost(Dir.Path() / "big.txt", Big);
    WriteHost(Dir.Path() / "new.txt", NewText);
    WriteHost(Dir.Path() / "secret.txt", SecretText);
    std::vector<Failure> Failures;
    {
      TZpZipArchive A(Dir.Lib("set.zip"), fmCreate);
      Prepare(A, Dir, Failures);
      A.SetSpanningThreshold(C.Threshold);
      A.AddFiles(u"big.txt;new.txt;secret.txt", AnyFile);
      A.Save();
      EXPECT_EQ(A.Spanned(), C.Spanned);
      EXPECT_EQ(A.Count(), 3);
    }
    EXPECT_TRUE(Failures.empty());
    Listing Expected;
    AddListed(Expected, "big.txt", Big);
    AddListed(Expected, "new.txt", NewText);
    AddListed(Expected, "secret.txt", SecretText);
    EXPECT_EQ(ListOurs(Dir.Path() / "set.zip"), Expected);
    const std::string Head = test::ReadFileBytes(Dir.Path() / (C.Spanned ? "set.z01" : "set.zip")).substr(0, 4);
    EXPECT_EQ(Head, C.Spanned ? std::string("PK\x07\x08") : std::string("PK00"));
    if (C.Spanned) {
      EXPECT_TRUE(fs::exists(Dir.Path() / "set.z02"));
      for (const auto& E : fs::directory_iterator(Dir.Path()))
        if (E.path().extension() != ".txt") {
          EXPECT_LE(fs::file_size(E.path()), 64u * 1024) << E.path();
        }
    }
#ifndef _WIN32
    if (C.Spanned) {
      // 7-Zip reads split sets as they are. Info-ZIP's "zip -s 0" cannot join them here: this
      // build corrupts every entry that crosses a part boundary, its own split sets included.
      EXPECT_EQ(RunShell("7zz t -bso0 -bsp0 -p" + std::string(Password) + " " + Quoted(Dir.Path() / "set.zip")), 0);
    } else {
      CheckWithPeers(Dir.Path() / "set.zip", Expected);
    }
#endif
  }
}

// ---------------------------------------------------------------------------------------------
// The writer's own rules.

TEST(ZipWriter, WithoutAnInsertHelperOnlyTheNewEntryIsDropped) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  Opened O(Source, "archive.zip");
  O.Archive->SetInsertHelper(nullptr);
  WriteHost(O.Dir.Path() / "new.txt", NewText);
  O.Archive->AddFiles(u"new.txt", AnyFile);
  ASSERT_EQ(O.Archive->Count(), 6);
  O.Archive->Save();
  ASSERT_EQ(O.Failures.size(), 1u);
  EXPECT_EQ(O.Failures[0].Name, "new.txt");
  EXPECT_EQ(O.Failures[0].ProcessType, ptAdd);
  EXPECT_EQ(O.Failures[0].ErrorClass, ecFileOpenError);
  EXPECT_EQ(O.Failures[0].ErrorCode, 0);
  EXPECT_EQ(O.Archive->Count(), 5);
  O.Archive.reset();
  EXPECT_EQ(ListOurs(O.File), ReadTsv(ListingOf(Source)));
}

TEST(ZipWriter, ReportsProgressAndStopsOnAbort) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  for (bool FromSaveEvent : {false, true}) {
    SCOPED_TRACE(FromSaveEvent ? "save progress aborts" : "archive progress aborts");
    Opened O(Source, "archive.zip");
    std::vector<int> Saved, General;
    bool AbortAt45 = false;
    O.Archive->SetOnArchiveSaveProgress([&](TZpArchive*, uint8_t P, bool& Abort) {
      Saved.push_back(P);
      if (FromSaveEvent && AbortAt45 && P == 45) Abort = true;
    });
    O.Archive->SetOnArchiveProgress([&](TZpArchive*, uint8_t P, bool& Abort) {
      General.push_back(P);
      if (!FromSaveEvent && AbortAt45 && P == 45) Abort = true;
    });
    O.Archive->DeleteFiles(u"stored.txt");
    O.Archive->Save();
    EXPECT_EQ(Saved, (std::vector<int>{18, 36, 54, 72, 90, 100}));  // five items, 90 % spread over them
    EXPECT_EQ(General, Saved);

    // Four items now: 22, 45, 67, 90; the abort after the second ends the write.
    const std::string Before = test::ReadFileBytes(O.File);
    AbortAt45 = true;
    Saved.clear();
    General.clear();
    O.Archive->DeleteFiles(u"text.txt");
    EXPECT_THROW(O.Archive->Save(), EZpUserAbort);
    EXPECT_EQ(Saved, (std::vector<int>{22, 45}));
    EXPECT_EQ(General, Saved);
    EXPECT_TRUE(O.Archive->IsDirty());
    EXPECT_EQ(test::ReadFileBytes(O.File), Before);
    EXPECT_EQ(FilesIn(O.Dir.Path()), std::vector<std::string>{"archive.zip"});
  }
}

TEST(ZipWriter, RefusesToUpdateASpannedSet) {
  const fs::path Source = ConformanceFixture("split5/split5.zip");
  ZP_REQUIRE_FIXTURE(Source);
  TZpZipArchive A(LibPath(Source), fmOpenRead | fmShareDenyNone);
  A.Load();
  ASSERT_TRUE(A.Spanned());
  A.DeleteFiles(u"*");
  ASSERT_EQ(A.GetItem(0)->Action(), aaDelete);
  EXPECT_THROW(A.Save(), EZpZipSpanOverwrite);
  EXPECT_EQ(A.GetItem(0)->Action(), aaNone);
  EXPECT_FALSE(A.IsDirty());
}

// An archive held in memory is rewritten in place.
TEST(ZipWriter, RewritesAnArchiveInMemory) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  TempDir Dir;
  TMemoryStream Memory;
  const std::string Bytes = test::ReadFileBytes(Source);
  Memory.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  {
    auto A = TZpZipArchive::CreateFromStream(&Memory, u"memory.zip");
    A->Load();
    A->DeleteFiles(u"random.bin");
    A->Save();
  }
  EXPECT_TRUE(FilesIn(Dir.Path()).empty());
  const fs::path Written = Dir.Path() / "memory.zip";
  WriteHost(Written, std::string(Memory.Data().begin(), Memory.Data().end()));
  Listing Expected = ReadTsv(ListingOf(Source));
  Remove(Expected, "random.bin");
  EXPECT_EQ(ListOurs(Written), Expected);
#ifndef _WIN32
  CheckWithPeers(Written, Expected);
#endif
}

// ---------------------------------------------------------------------------------------------
// A disk that fills up while the new archive is written.

// Passes writes on until WriteBudget bytes went through, then takes nothing more (a full disk);
// reads likewise until ReadBudget bytes came back, then nothing (a failing device).
class FaultyStream : public TStream {
public:
  FaultyStream(std::unique_ptr<TStream> Inner, int64_t WriteBudget, int64_t ReadBudget = INT64_MAX)
      : FInner(std::move(Inner)), FWriteBudget(WriteBudget), FReadBudget(ReadBudget) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    const auto N = static_cast<int32_t>(std::min<int64_t>(Count, FReadBudget));
    if (N <= 0) return 0;
    const int32_t Done = FInner->Read(Buffer, N);
    FReadBudget -= Done;
    return Done;
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    const auto N = static_cast<int32_t>(std::min<int64_t>(Count, FWriteBudget));
    if (N <= 0) return 0;
    const int32_t Done = FInner->Write(Buffer, N);
    FWriteBudget -= Done;
    return Done;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FInner->Seek(Offset, Origin); }
  int64_t Size() override { return FInner->Size(); }
  void SetSize(int64_t NewSize) override { FInner->SetSize(NewSize); }

private:
  std::unique_ptr<TStream> FInner;
  int64_t FWriteBudget;
  int64_t FReadBudget;
};

// An archive whose save meets the faults a test orders: the file it writes the new archive into
// beside the archive and its temporary stores fail after their budgets, and the final rename
// fails with RenameError, or, with KillAtRename, the process is killed there, when the new
// archive is complete and not yet in the old one's place. It notes the mode each save file has
// when the save gets it, before a byte went in (POSIX).
class FaultyArchive : public TZpZipArchive {
public:
  using TZpZipArchive::TZpZipArchive;
  struct Budgets {
    int64_t Write = INT64_MAX;
    int64_t Read = INT64_MAX;
  };
  std::vector<Budgets> SaveFiles;  // by the order the save opens them; none listed: no fault
  int64_t StoreBudget = INT64_MAX;
  uint32_t RenameError = 0;
  bool KillAtRename = false;
  std::vector<uint32_t> SaveFileModes;

protected:
  std::unique_ptr<TStream> CreateSaveFile(THandle ArchiveFile, const String& Folder, String& FileName) override {
    const Budgets B = FSaveFilesOpened < SaveFiles.size() ? SaveFiles[FSaveFilesOpened] : Budgets{};
    ++FSaveFilesOpened;
    std::unique_ptr<TStream> File = TZpZipArchive::CreateSaveFile(ArchiveFile, Folder, FileName);
#ifndef _WIN32
    struct stat St {};
    if (::fstat(static_cast<int>(dynamic_cast<THandleStream&>(*File).Handle()), &St) == 0)
      SaveFileModes.push_back(St.st_mode & 07777);
#endif
    return std::make_unique<FaultyStream>(std::move(File), B.Write, B.Read);
  }
  std::unique_ptr<TStream> CreateTemporaryStore() override {
    return std::make_unique<FaultyStream>(TZpZipArchive::CreateTemporaryStore(), StoreBudget);
  }
  uint32_t ReplaceArchiveFile(const String& NewFile, const String& ArchiveFile) override {
#ifndef _WIN32
    if (KillAtRename) ::raise(SIGKILL);
#endif
    return RenameError != 0 ? RenameError : TZpZipArchive::ReplaceArchiveFile(NewFile, ArchiveFile);
  }

private:
  size_t FSaveFilesOpened = 0;
};

TEST(ZipWriter, ADiskFullDuringSaveLeavesTheArchiveAsItWas) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const std::string Original = test::ReadFileBytes(Source);
  // The size of the archive the save writes, from a save that succeeds.
  int64_t Total = 0;
  {
    Opened O(Source, "archive.zip");
    O.Archive->DeleteFiles(u"stored.txt");
    O.Archive->Move(ItemNamed(*O.Archive, "text.txt"), u"renamed.txt");
    O.Archive->Save();
    O.Archive.reset();
    Total = static_cast<int64_t>(fs::file_size(O.File));
  }
  for (int64_t Budget : {int64_t{0}, int64_t{10}, int64_t{3000}, Total / 2, Total - 5}) {
    SCOPED_TRACE("disk full after " + std::to_string(Budget) + " of " + std::to_string(Total) + " bytes");
    TempDir Dir;
    const fs::path File = Dir.Path() / "archive.zip";
    fs::copy_file(Source, File);
    FaultyArchive A(LibPath(File), ReadWriteMode);
    A.Load();
    A.DeleteFiles(u"stored.txt");
    A.Move(A.GetItem(A.FindFile(u"text.txt")), u"renamed.txt");
    A.SaveFiles = {{.Write = Budget}};
    EXPECT_THROW(A.Save(), EWriteError);
    EXPECT_TRUE(A.IsDirty());
    EXPECT_EQ(test::ReadFileBytes(File), Original);
    EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"archive.zip"});
    // The archive is still whole: with room on the disk the same changes are saved.
    A.SaveFiles.clear();
    A.Save();
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(File)), Total);
    EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"archive.zip"});
#ifndef _WIN32
    CheckWithPeers(File, ListOurs(File));
#endif
  }
}

// ---------------------------------------------------------------------------------------------
// Faults of the save itself: what fails to be written fails the save, never an entry, and leaves
// the archive and its pending changes as they were.

TEST(ZipWriter, AWriteErrorLeavesEveryChangePending) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const std::string Original = test::ReadFileBytes(Source);
  const std::string Replaced = TextOf("replaced", 300);
  // The size of the archive the save writes, from a save that succeeds: the added entry comes last.
  int64_t Total = 0;
  {
    Opened O(Source, "archive.zip");
    WriteHost(O.Dir.Path() / "new.txt", NewText);
    WriteHost(O.Dir.Path() / "text.txt", Replaced);
    O.Archive->AddFiles(u"new.txt", AnyFile);
    O.Archive->Replace(ItemNamed(*O.Archive, "text.txt"));
    O.Archive->Save();
    O.Archive.reset();
    Total = static_cast<int64_t>(fs::file_size(O.File));
  }
  struct Case {
    const char* Name;
    int64_t SaveFileBudget;
    int64_t StoreBudget;
  };
  const Case Cases[] = {
      {"disk full in the replaced entry's data", 100, INT64_MAX},
      {"disk full in the added entry's data", Total - 2000, INT64_MAX},
      {"the store of the replaced entry's data fails", INT64_MAX, 100},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    const fs::path File = Dir.Path() / "archive.zip";
    fs::copy_file(Source, File);
    WriteHost(Dir.Path() / "new.txt", NewText);
    WriteHost(Dir.Path() / "text.txt", Replaced);
    std::vector<Failure> Failures;
    FaultyArchive A(LibPath(File), ReadWriteMode);
    Prepare(A, Dir, Failures);
    A.AddFiles(u"new.txt", AnyFile);
    A.Replace(ItemNamed(A, "text.txt"));
    A.SaveFiles = {{.Write = C.SaveFileBudget}};
    A.StoreBudget = C.StoreBudget;
    EXPECT_THROW(A.Save(), EWriteError);
    EXPECT_TRUE(Failures.empty());
    EXPECT_TRUE(A.IsDirty());
    ASSERT_EQ(A.Count(), 6);
    EXPECT_EQ(ItemNamed(A, "new.txt")->Action(), aaAdd);
    EXPECT_EQ(ItemNamed(A, "text.txt")->Action(), aaReplace);
    EXPECT_EQ(test::ReadFileBytes(File), Original);
    EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"archive.zip", "new.txt", "text.txt"}));

    A.StoreBudget = INT64_MAX;
    A.Save();
    EXPECT_TRUE(Failures.empty());
    EXPECT_EQ(A.Count(), 6);
    Listing Expected = ReadTsv(ListingOf(Source));
    Remove(Expected, "text.txt");
    AddListed(Expected, "text.txt", Replaced);
    AddListed(Expected, "new.txt", NewText);
    EXPECT_EQ(ListOurs(File), Expected);
  }
}

// An entry whose local header hides another entry in its extra field (the central records' own
// lengths keep them apart; Info-ZIP's unzip refuses the archive as overlapping) fails test and
// extraction, and it fails a save that would copy it: copied, the hidden bytes would go on into the
// new archive, where no check would find them any more, even when the hidden entry is the one the
// save deletes. The archive stays as it was with every change pending; once the entry is deleted
// the save goes through. New data for that entry leave its old local records, and the hidden
// entry's copy in them, behind.
TEST(ZipWriter, AnEntryHidingAnotherInItsLocalHeaderIsNeverCopied) {
  const fs::path Source = WriterFixture("hidden-in-extra.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const std::string Original = test::ReadFileBytes(Source);
  const std::string HiddenData = "HIDDEN HIDDEN HIDDEN HIDDEN HIDDEN HIDDEN HIDDEN HIDDEN HIDDEN HIDDEN ";
  ASSERT_EQ(CountOf(Original, HiddenData), 1u);
#ifndef _WIN32
  EXPECT_NE(RunShell("unzip -tqq " + Quoted(Source) + " > /dev/null 2>&1"), 0);
#endif
  struct Case {
    const char* Name;
    std::function<void(Opened&)> Change;
    TZpArchiveAction Pending;  // of the entry named PendingOn after the refused save
    const char* PendingOn;
  };
  const Case Refused[] = {
      {"another entry renamed", [](Opened& O) { O.Archive->Move(ItemNamed(*O.Archive, "last.txt"), u"renamed.txt"); },
       aaMove, "renamed.txt"},
      {"the hidden entry deleted", [](Opened& O) { O.Archive->Delete(ItemNamed(*O.Archive, "hidden.txt")); }, aaDelete,
       "hidden.txt"},
      {"an entry added", [](Opened& O) { AddFromText(*O.Archive, "added.txt", StreamText); }, aaNone, "first.txt"},
  };
  for (const Case& C : Refused) {
    SCOPED_TRACE(C.Name);
    Opened O(Source, "archive.zip");
    EXPECT_THROW(
        {
          C.Change(O);
          O.Archive->Save();
        },
        EZpZipEntriesOverlap);
    EXPECT_EQ(test::ReadFileBytes(O.File), Original);
    EXPECT_EQ(FilesIn(O.Dir.Path()), std::vector<std::string>{"archive.zip"});
    ASSERT_NE(ItemNamed(*O.Archive, C.PendingOn), nullptr);
    EXPECT_EQ(ItemNamed(*O.Archive, C.PendingOn)->Action(), C.Pending);
    // Without the entry that hides the other, the same changes are saved.
    O.Archive->Delete(ItemNamed(*O.Archive, "first.txt"));
    O.Archive->Save();
    EXPECT_TRUE(O.Failures.empty());
    const std::string Saved = test::ReadFileBytes(O.File);
    EXPECT_EQ(CountOf(Saved, HiddenData), ItemNamed(*O.Archive, "hidden.txt") != nullptr ? 1u : 0u);
#ifndef _WIN32
    CheckWithPeers(O.File, ListOurs(O.File));
#endif
  }

  Opened O(Source, "archive.zip");
  WriteHost(O.Dir.Path() / "first.txt", NewText);
  O.Archive->Replace(ItemNamed(*O.Archive, "first.txt"));
  O.Archive->Save();
  EXPECT_TRUE(O.Failures.empty());
  EXPECT_EQ(CountOf(test::ReadFileBytes(O.File), HiddenData), 1u);
  Listing Expected = ReadTsv(ListingOf(Source));
  Remove(Expected, "first.txt");
  AddListed(Expected, "first.txt", NewText);
  EXPECT_EQ(ListOurs(O.File), Expected);
#ifndef _WIN32
  CheckWithPeers(O.File, Expected);
#endif
}

// An entry whose offset cannot be reached (a Zip64 offset negative as a signed value) fails a save
// that would copy it, and leaves the archive as it was. Deleted, it takes no part in the save: the
// new archive starts with the first entry, as the source does, not with bytes the unreachable
// offset would put in front of it.
TEST(ZipWriter, AnUnreachableEntryFailsTheSaveUntilDeleted) {
  const fs::path Source = WriterFixture("unreachable-offset.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const std::string Original = test::ReadFileBytes(Source);
  const size_t FirstEntry = 30 + 5 + 50;  // a.txt's local header, name and data
  Opened O(Source, "archive.zip");
  O.Archive->Move(ItemNamed(*O.Archive, "c.txt"), u"renamed.txt");
  EXPECT_THROW(O.Archive->Save(), EZpZipEntryOutside);
  EXPECT_EQ(test::ReadFileBytes(O.File), Original);
  EXPECT_EQ(ItemNamed(*O.Archive, "renamed.txt")->Action(), aaMove);

  O.Archive->Delete(ItemNamed(*O.Archive, "b.txt"));
  O.Archive->Save();
  EXPECT_TRUE(O.Failures.empty());
  EXPECT_EQ(test::ReadFileBytes(O.File).substr(0, FirstEntry), Original.substr(0, FirstEntry));
  const auto Repeated = [](const std::string& Unit) {
    std::string Text;
    for (int I = 0; I < 10; ++I) Text += Unit;
    return Text;
  };
  Listing Expected;
  AddListed(Expected, "a.txt", Repeated("AAAA "));
  AddListed(Expected, "renamed.txt", Repeated("CCCC "));
  EXPECT_EQ(ListOurs(O.File), Expected);
#ifndef _WIN32
  CheckWithPeers(O.File, Expected);
#endif
}

#ifndef _WIN32
// 4 GiB and more in front of the entries are kept whole, and the entries' offsets still count
// them (Python's zipfile appended the archive to them). Natively only: the save writes them out.
TEST(ZipWriter, KeepsMoreThan4GiBInFrontOfTheEntries) {
  const fs::path Source = WriterFixture("prefix-4gib.zip");
  ZP_REQUIRE_FIXTURE(Source);
  constexpr int64_t InFront = 0x100000010;
  TempDir Dir;
  // The save writes the prefix out in full beside the sparse copy.
  constexpr std::uintmax_t Needed = std::uintmax_t{5} << 30;
  if (fs::space(Dir.Path()).available < Needed)
    GTEST_SKIP() << "the save writes 4 GiB and " << Dir.Path() << " has less than 5 GiB free";
  const fs::path File = Dir.Path() / "archive.zip";
  ASSERT_EQ(RunShell("cp --sparse=always " + Quoted(Source) + " " + Quoted(File)), 0);
  {
    TZpZipArchive A(LibPath(File), ReadWriteMode);
    A.Load();
    A.Move(ItemNamed(A, "b.txt"), u"renamed.txt");
    A.Save();
  }
  std::ifstream In(File, std::ios::binary);
  const auto ReadAt = [&In](int64_t Offset, size_t Count) {
    std::string Bytes(Count, '\0');
    In.seekg(Offset);
    In.read(Bytes.data(), static_cast<std::streamsize>(Count));
    return Bytes;
  };
  EXPECT_EQ(ReadAt(0, 14), "prefix starts\n");
  EXPECT_EQ(ReadAt(InFront - 12, 16), std::string("prefix ends\nPK\x03\x04"));
  Listing Expected;
  AddListed(Expected, "a.txt", "first entry past the prefix\n");
  AddListed(Expected, "renamed.txt", "second entry\n");
  EXPECT_EQ(ListOurs(File), Expected);
  // 7-Zip does not look that far for an archive, in the source either: unzip and Python check it.
  EXPECT_EQ(RunShell("unzip -tqq " + Quoted(File) + " > /dev/null 2>&1"), 0);
  Listing Python;
  EXPECT_EQ(CheckWithPython(File, Python), 0);
  EXPECT_EQ(Python, Expected);
}
#endif

// A save whose last step, the rename over the archive, fails (another program holds the file on
// Windows; in a sticky folder the file changed owner) leaves the archive as it stood, open again
// without being emptied, also when the library created it, and its changes pending.
TEST(ZipWriter, AFailedRenameNeverEmptiesTheArchive) {
  TempDir Dir;
  WriteHost(Dir.Path() / "a.txt", NewText);
  WriteHost(Dir.Path() / "b.txt", StreamText);
  std::vector<Failure> Failures;
  FaultyArchive A(Dir.Lib("new.zip"), fmCreate);
  Prepare(A, Dir, Failures);
  A.AddFiles(u"a.txt", AnyFile);
  A.Save();
  const std::string Saved = test::ReadFileBytes(Dir.Path() / "new.zip");
  ASSERT_FALSE(Saved.empty());

  A.AddFiles(u"b.txt", AnyFile);
  A.RenameError = 5;  // ERROR_ACCESS_DENIED
  EXPECT_THROW(A.Save(), EInOutError);
  EXPECT_EQ(test::ReadFileBytes(Dir.Path() / "new.zip"), Saved);
  EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"a.txt", "b.txt", "new.zip"}));
  EXPECT_EQ(A.Status(), asIdle);
  EXPECT_EQ(ItemNamed(A, "b.txt")->Action(), aaAdd);

  A.RenameError = 0;
  A.Save();
  Listing Expected;
  AddListed(Expected, "a.txt", NewText);
  AddListed(Expected, "b.txt", StreamText);
  EXPECT_EQ(ListOurs(Dir.Path() / "new.zip"), Expected);
  EXPECT_TRUE(Failures.empty());
}

TEST(ZipWriter, AnArchiveOpenedForReadingIsNeverSavedOver) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  TempDir Dir;
  const fs::path File = Dir.Path() / "archive.zip";
  fs::copy_file(Source, File);
  TZpZipArchive A(LibPath(File), fmOpenRead | fmShareDenyNone);
  A.Load();
  A.DeleteFiles(u"stored.txt");
  EXPECT_THROW(A.Save(), EZpArchiveReadOnly);
  EXPECT_TRUE(A.IsDirty());
  EXPECT_EQ(ItemNamed(A, "stored.txt")->Action(), aaDelete);
  EXPECT_EQ(test::ReadFileBytes(File), test::ReadFileBytes(Source));
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"archive.zip"});
}

// A save replaces the archive in one rename, whatever names the file has. The name it was opened
// by then shows the new archive and the file's other names (hard links) keep the old one, as
// Info-ZIP zip and 7-Zip leave them; a rename that fails leaves the archive old under every name
// and nothing beside it.
TEST(ZipWriter, ASaveReplacesTheArchiveInOneRenameHardLinkedOrNot) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const std::string Original = test::ReadFileBytes(Source);
  Listing Expected = ReadTsv(ListingOf(Source));
  Remove(Expected, "stored.txt");
  struct Case {
    const char* Name;
    bool HardLinked;
    uint32_t RenameError;
  };
  const Case Cases[] = {
      {"saved", false, 0},
      {"saved, hard-linked", true, 0},
      {"the rename fails", false, 5},  // ERROR_ACCESS_DENIED
      {"the rename fails, hard-linked", true, 5},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    const fs::path File = Dir.Path() / "archive.zip";
    const fs::path Other = Dir.Path() / "other.zip";
    fs::copy_file(Source, File);
    std::vector<std::string> Names{"archive.zip"};
    if (C.HardLinked) {
      fs::create_hard_link(File, Other);
      Names.push_back("other.zip");
    }
    FaultyArchive A(LibPath(File), ReadWriteMode);
    A.Load();
    A.DeleteFiles(u"stored.txt");
    A.RenameError = C.RenameError;
    if (C.RenameError == 0) {
      A.Save();
      EXPECT_FALSE(A.IsDirty());
      EXPECT_EQ(ListOurs(File), Expected);
#ifndef _WIN32
      CheckWithPeers(File, Expected);
#endif
      if (C.HardLinked) {
        EXPECT_EQ(test::ReadFileBytes(Other), Original);
        EXPECT_FALSE(fs::equivalent(File, Other));
      }
    } else {
      EXPECT_THROW(A.Save(), EInOutError);
      EXPECT_TRUE(A.IsDirty());
      EXPECT_EQ(test::ReadFileBytes(File), Original);
      if (C.HardLinked) {
        EXPECT_TRUE(fs::equivalent(File, Other));
      }
    }
    EXPECT_EQ(FilesIn(Dir.Path()), Names);
  }
}

// A save killed once the new archive is complete but before it takes the old one's place leaves
// the archive whole and old under every name; the new one lies complete beside it.
TEST(ZipWriter, AKillBeforeTheRenameLeavesTheOldArchiveWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "no process can be killed at a chosen point under Wine: the POSIX build runs this";
#else
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const std::string Original = test::ReadFileBytes(Source);
  Listing Expected = ReadTsv(ListingOf(Source));
  Remove(Expected, "stored.txt");
  for (const bool HardLinked : {false, true}) {
    SCOPED_TRACE(HardLinked ? "hard-linked" : "one name");
    TempDir Dir;
    const fs::path File = Dir.Path() / "archive.zip";
    const fs::path Other = Dir.Path() / "other.zip";
    fs::copy_file(Source, File);
    if (HardLinked) fs::create_hard_link(File, Other);
    EXPECT_EXIT(
        {
          FaultyArchive A(LibPath(File), ReadWriteMode);
          A.Load();
          A.DeleteFiles(u"stored.txt");
          A.KillAtRename = true;
          A.Save();
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(test::ReadFileBytes(File), Original);
    EXPECT_EQ(ListOurs(File), ReadTsv(ListingOf(Source)));
    if (HardLinked) {
      EXPECT_TRUE(fs::equivalent(File, Other));
    }
    std::vector<std::string> Left = FilesIn(Dir.Path());
    std::erase(Left, "archive.zip");
    std::erase(Left, "other.zip");
    ASSERT_EQ(Left.size(), 1u);
    EXPECT_EQ(Left[0].rfind("VMS", 0), 0u) << Left[0];
    EXPECT_EQ(ListOurs(Dir.Path() / Left[0]), Expected);
  }
#endif
}

// An archive file removed while it is open and a link put in its place, to a file elsewhere (what
// a second user who may write the archive's folder can do): the save writes the archive under its
// name, in place of the link, and never touches the file the link leads to or its folder.
TEST(ZipWriter, ALinkInTheRemovedArchivesPlaceIsNeverFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "an open archive cannot be removed on Windows: the POSIX build runs this";
#else
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  Listing Expected = ReadTsv(ListingOf(Source));
  Remove(Expected, "stored.txt");
  TempDir Dir;
  fs::create_directory(Dir.Path() / "shared");
  fs::create_directory(Dir.Path() / "elsewhere");
  const fs::path File = Dir.Path() / "shared" / "archive.zip";
  const fs::path Victim = Dir.Path() / "elsewhere" / "victim.conf";
  fs::copy_file(Source, File);
  WriteHost(Victim, "not an archive");
  TZpZipArchive A(LibPath(File), ReadWriteMode);
  A.Load();
  A.DeleteFiles(u"stored.txt");
  fs::remove(File);
  fs::create_symlink(Victim, File);
  A.Save();
  EXPECT_EQ(test::ReadFileBytes(Victim), "not an archive");
  EXPECT_EQ(FilesIn(Dir.Path() / "elsewhere"), std::vector<std::string>{"victim.conf"});
  EXPECT_FALSE(fs::is_symlink(File));
  EXPECT_EQ(FilesIn(Dir.Path() / "shared"), std::vector<std::string>{"archive.zip"});
  EXPECT_EQ(ListOurs(File), Expected);
  CheckWithPeers(File, Expected);
#endif
}

// An archive opened by a relative name and saved from AddFiles (with AutoSave), which works in the
// base directory: the save opens again the archive it wrote, and names the images of a new split
// set after it, never after a file of the same name in the base directory, which would be renamed
// and overwritten, or read from and replaced by the next saves.
TEST(ZipWriter, ARelativeArchiveNameNeverLeadsASaveIntoTheBaseDirectory) {
  const fs::path Bystander = WriterFixture("seven.zip");
  ZP_REQUIRE_FIXTURE(Bystander);
  std::string Big;
  for (int I = 0; Big.size() < 150000; ++I) Big += std::to_string(I * 7919 % 100003) + (I % 13 ? " " : "\n");
  struct Case {
    const char* Name;
    const char* Source;  // empty: a new archive
    int64_t Threshold;
    std::function<void(TZpZipArchive&)> Change;
    std::function<void(Listing&)> Expect;
  };
  const Case Cases[] = {
      {"an archive file", "infozip.zip", 0,
       [](TZpZipArchive& A) {
         A.AddFiles(u"new.txt", AnyFile);
         A.DeleteFiles(u"stored.txt");
         A.AddFiles(u"more.txt", AnyFile);
       },
       [](Listing& L) {
         Remove(L, "stored.txt");
         AddListed(L, "new.txt", NewText);
         AddListed(L, "more.txt", SecretText);
       }},
      {"a new split set", "", 64 * 1024, [](TZpZipArchive& A) { A.AddFiles(u"big.txt", AnyFile); },
       [&Big](Listing& L) { AddListed(L, "big.txt", Big); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const bool New = *C.Source == '\0';
    if (!New) {
      ZP_REQUIRE_FIXTURE(WriterFixture(C.Source));
    }
    TempDir Dir;
    fs::create_directory(Dir.Path() / "base");
    const fs::path File = Dir.Path() / "archive.zip";
    const fs::path InBase = Dir.Path() / "base" / "archive.zip";
    if (!New) fs::copy_file(WriterFixture(C.Source), File);
    fs::copy_file(Bystander, InBase);
    WriteHost(Dir.Path() / "base" / "new.txt", NewText);
    WriteHost(Dir.Path() / "base" / "more.txt", SecretText);
    WriteHost(Dir.Path() / "base" / "big.txt", Big);
    const fs::path Before = fs::current_path();
    fs::current_path(Dir.Path());
    std::vector<Failure> Failures;
    try {
      TZpZipArchive A(u"archive.zip", New ? fmCreate : ReadWriteMode);
      A.Load();
      A.SetBaseDirectory(Dir.Lib("base"));
      Equip(A, Failures);
      A.SetSpanningThreshold(C.Threshold);
      A.SetAutoSave(true);
      C.Change(A);
    } catch (const std::exception& E) {
      ADD_FAILURE() << E.what();
    }
    fs::current_path(Before);
    EXPECT_TRUE(Failures.empty());
    EXPECT_EQ(test::ReadFileBytes(InBase), test::ReadFileBytes(Bystander));
    Listing Expected = New ? Listing{} : ReadTsv(ListingOf(WriterFixture(C.Source)));
    C.Expect(Expected);
    EXPECT_EQ(ListOurs(File), Expected);
    if (New) {
      EXPECT_TRUE(fs::exists(Dir.Path() / "archive.z01"));
      EXPECT_FALSE(fs::exists(Dir.Path() / "base" / "archive.z01"));
    }
#ifndef _WIN32
    if (New)
      EXPECT_EQ(RunShell("7zz t -bso0 -bsp0 " + Quoted(File)), 0);
    else
      CheckWithPeers(File, Expected);
#endif
  }
}

#ifdef _WIN32
// The new archive keeps the old one's hidden and archive attributes, given through its handle.
TEST(ZipWriter, TheNewArchiveKeepsTheOldOnesAttributes) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  TempDir Dir;
  const fs::path File = Dir.Path() / "archive.zip";
  fs::copy_file(Source, File);
  ASSERT_TRUE(::SetFileAttributesW(File.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  {
    TZpZipArchive A(LibPath(File), ReadWriteMode);
    A.Load();
    A.DeleteFiles(u"stored.txt");
    A.Save();
  }
  EXPECT_EQ(::GetFileAttributesW(File.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"archive.zip"});
}
#endif

#ifndef _WIN32
uint32_t ModeOf(const fs::path& P) {
  struct stat St {};
  return ::stat(P.c_str(), &St) == 0 ? static_cast<uint32_t>(St.st_mode & 07777) : 0xFFFFFFFF;
}

// The new archive has the old one's mode from the moment the save gets it, before a byte is in
// it, whatever the umask; reached through a symbolic link, the file behind it is saved and the
// link stays.
TEST(ZipWriter, TheNewArchiveHasTheOldOnesModeFromItsFirstByte) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const test::TNoUmask Unmasked;
  Listing Expected = ReadTsv(ListingOf(Source));
  Remove(Expected, "stored.txt");
  struct Case {
    const char* Name;
    fs::perms Mode;
    bool ThroughLink;
  };
  const Case Cases[] = {
      {"the owner's only", fs::perms::owner_read | fs::perms::owner_write, false},
      {"the owner's only, through a link", fs::perms::owner_read | fs::perms::owner_write, true},
      {"read by the group", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, false},
      {"read by all", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    fs::create_directory(Dir.Path() / "real");
    const fs::path File = Dir.Path() / "real" / "archive.zip";
    const fs::path Link = Dir.Path() / "link.zip";
    fs::copy_file(Source, File);
    fs::permissions(File, C.Mode);
    if (C.ThroughLink) fs::create_symlink(fs::path("real") / "archive.zip", Link);
    {
      FaultyArchive A(LibPath(C.ThroughLink ? Link : File), ReadWriteMode);
      A.Load();
      A.DeleteFiles(u"stored.txt");
      A.Save();
      EXPECT_EQ(A.SaveFileModes, std::vector<uint32_t>{static_cast<uint32_t>(C.Mode)});
    }
    EXPECT_EQ(ModeOf(File), static_cast<uint32_t>(C.Mode));
    EXPECT_EQ(FilesIn(Dir.Path() / "real"), std::vector<std::string>{"archive.zip"});
    if (C.ThroughLink) {
      EXPECT_TRUE(fs::is_symlink(Link));
      EXPECT_EQ(fs::read_symlink(Link), fs::path("real") / "archive.zip");
    }
    EXPECT_EQ(ListOurs(File), Expected);
  }
}

// getfacl's account of a file's ACL, numeric: the peer tool says what the system holds.
std::string AclOf(const fs::path& P) {
  return OutputOf("getfacl --omit-header --numeric --absolute-names " + Quoted(P) + " 2>/dev/null");
}

bool SetAcl(const fs::path& P, const std::string& Options) {
  return RunShell("setfacl " + Options + " " + Quoted(P) + " > /dev/null 2>&1") == 0;
}

// An extended attribute of a file as the system keeps it; empty when it has none.
std::string AttributeOf(const fs::path& P, const char* Name) {
  std::string Value(4096, '\0');
  const ssize_t N = ::getxattr(P.c_str(), Name, Value.data(), Value.size());
  Value.resize(N > 0 ? static_cast<size_t>(N) : 0);
  return Value;
}

// Skips the test where setfacl is missing or the temporary folder's file system keeps no ACLs.
#define ZP_REQUIRE_ACLS(Dir)                                                                           \
  do {                                                                                                 \
    const fs::path Probe = (Dir).Path() / "acl-probe";                                                 \
    WriteHost(Probe, "x");                                                                             \
    const bool Kept = SetAcl(Probe, "-m u:65534:r");                                                   \
    fs::remove(Probe);                                                                                 \
    if (!Kept) GTEST_SKIP() << "setfacl missing, or " << (Dir).Path() << " is on a file system without ACLs"; \
  } while (0)

// A save carries the archive's ACL and the user's own attributes over to the new file, and never
// lets the new file keep an ACL that the folder gave it and the old file did not have.
TEST(ZipWriter, ASaveKeepsTheArchivesACLAndItsUserAttributes) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  constexpr char AclAttribute[] = "system.posix_acl_access";
  constexpr char UserAttribute[] = "user.origin";
  constexpr fs::perms OwnerAndGroupRead = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  struct Case {
    const char* Name;
    const char* FolderDefaultAcl;  // setfacl options for the folder; empty: none
    const char* ArchiveAcl;        // setfacl options for the archive; empty: none
    bool UserAttributeSet;
  };
  const Case Cases[] = {
      {"an ACL that keeps a user out", "", "-m u:65534:---,g::r--,o::r--", false},
      {"an ACL that lets a user in", "", "-m u:65534:rw-", false},
      {"a user attribute", "", "", true},
      {"the folder's default ACL, which the archive does not have", "-d -m u:65534:rw-", "-b", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    ZP_REQUIRE_ACLS(Dir);
    const fs::path File = Dir.Path() / "archive.zip";
    if (*C.FolderDefaultAcl != '\0') {
      ASSERT_TRUE(SetAcl(Dir.Path(), C.FolderDefaultAcl));
    }
    fs::copy_file(Source, File);
    fs::permissions(File, OwnerAndGroupRead);
    if (*C.ArchiveAcl != '\0') {
      ASSERT_TRUE(SetAcl(File, C.ArchiveAcl));
    }
    if (C.UserAttributeSet) {
      ASSERT_EQ(::setxattr(File.c_str(), UserAttribute, "test", 4, 0), 0);
    }
    const std::string Acl = AclOf(File);
    const std::string AclBytes = AttributeOf(File, AclAttribute);
    const uint32_t Mode = ModeOf(File);
    EXPECT_EQ(AclBytes.empty(), *C.ArchiveAcl == '\0' || *C.FolderDefaultAcl != '\0');
    {
      TZpZipArchive A(LibPath(File), ReadWriteMode);
      A.Load();
      A.DeleteFiles(u"stored.txt");
      A.Save();
    }
    EXPECT_EQ(AclOf(File), Acl);
    EXPECT_EQ(AttributeOf(File, AclAttribute), AclBytes);
    EXPECT_EQ(ModeOf(File), Mode);
    EXPECT_EQ(AttributeOf(File, UserAttribute), C.UserAttributeSet ? "test" : "");
    EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"archive.zip"});
  }
}

// --- Another user: the tests act as "nobody" in a child process, which only root can become. ---

struct OtherUser {
  uid_t Uid;
  gid_t Gid;
};

std::optional<OtherUser> Nobody() {
  const passwd* Entry = ::getpwnam("nobody");
  if (Entry == nullptr) return std::nullopt;
  return OtherUser{Entry->pw_uid, Entry->pw_gid};
}

// Becomes User, with Groups as its only supplementary groups, for good (this process is a child
// of the test); ends the process when the system refuses.
void BecomeUser(const OtherUser& User, const std::vector<gid_t>& Groups) {
  if (::setgroups(Groups.size(), Groups.data()) != 0 || ::setresgid(User.Gid, User.Gid, User.Gid) != 0 ||
      ::setresuid(User.Uid, User.Uid, User.Uid) != 0) {
    std::fprintf(stderr, "cannot become uid %d\n", static_cast<int>(User.Uid));
    std::_Exit(2);
  }
}

// A group that neither nobody nor root is in.
constexpr gid_t ForeignGroup = 4242;

// Saved by another user, the archive keeps its group where that user is in it, and otherwise
// lets no group in with the group's bits; with an ACL that keeps that user out (saved by root
// here), the user still cannot read the saved archive.
TEST(ZipWriter, ASaveByAnotherUserNeverWidensAccess) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as a second user here";
  const std::optional<OtherUser> User = Nobody();
  if (!User) GTEST_SKIP() << "no user \"nobody\" on this system";
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const auto Save = [](const fs::path& File) {
    TZpZipArchive A(LibPath(File), ReadWriteMode);
    A.Load();
    A.DeleteFiles(u"stored.txt");
    A.Save();
  };
  struct Case {
    const char* Name;
    uint32_t Mode;               // the archive's, owned by root and ForeignGroup
    bool SaverInGroup;           // whether the saving user is in ForeignGroup
    uint32_t ExpectedMode;
    gid_t ExpectedGroup;
  };
  const Case Cases[] = {
      {"the saver is in the archive's group", 0660, true, 0660, ForeignGroup},
      {"the saver is not in it", 0666, false, 0606, User->Gid},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    fs::permissions(Dir.Path(), fs::perms::all);
    const fs::path File = Dir.Path() / "archive.zip";
    fs::copy_file(Source, File);
    ASSERT_EQ(::chown(File.c_str(), 0, ForeignGroup), 0);
    ASSERT_EQ(::chmod(File.c_str(), C.Mode), 0);
    EXPECT_EXIT(
        {
          BecomeUser(*User, C.SaverInGroup ? std::vector<gid_t>{ForeignGroup} : std::vector<gid_t>{});
          Save(File);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    struct stat St {};
    ASSERT_EQ(::stat(File.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, C.ExpectedMode);
    EXPECT_EQ(St.st_gid, C.ExpectedGroup);
    EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"archive.zip"});
  }

  // The ACL keeps nobody out of an archive that others may read; the save keeps it so.
  TempDir Dir;
  ZP_REQUIRE_ACLS(Dir);
  const fs::path File = Dir.Path() / "archive.zip";
  fs::copy_file(Source, File);
  fs::permissions(Dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(File, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(SetAcl(File, "-m u:" + std::to_string(User->Uid) + ":---"));
  Save(File);
  EXPECT_EXIT(
      {
        BecomeUser(*User, {});
        std::_Exit(::open(File.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A second local user who watches a folder for new files and opens each for reading while it has
// its name, as fast as the system lets it: a child process acting as User from Start until Finish,
// which answers how many temporary files it saw and how many it could open.
class FolderWatcher {
public:
  FolderWatcher(const fs::path& Dir, const OtherUser& User) {
    int Ready[2], Stop[2], Report[2];
    if (::pipe(Ready) != 0 || ::pipe(Stop) != 0 || ::pipe(Report) != 0) return;
    FChild = ::fork();
    if (FChild == 0) {
      ::close(Ready[0]);
      ::close(Stop[1]);
      ::close(Report[0]);
      BecomeUser(User, {});
      Watch(Dir, Ready[1], Stop[0], Report[1]);
    }
    ::close(Ready[1]);
    ::close(Stop[0]);
    ::close(Report[1]);
    FStop = Stop[1];
    FReport = Report[0];
    char Byte = 0;
    FWatching = FChild > 0 && ::read(Ready[0], &Byte, 1) == 1;
    ::close(Ready[0]);
  }
  ~FolderWatcher() {
    if (FStop >= 0) Finish();
  }
  bool Watching() const { return FWatching; }
  // Seen, Opened.
  std::pair<int, int> Finish() {
    ::close(FStop);
    FStop = -1;
    std::pair<int, int> Counts{-1, -1};
    if (FILE* In = ::fdopen(FReport, "r")) {
      if (std::fscanf(In, "%d %d", &Counts.first, &Counts.second) != 2) Counts = {-1, -1};
      std::fclose(In);
    }
    int Status = 0;
    if (FChild > 0) ::waitpid(FChild, &Status, 0);
    return Counts;
  }

private:
  [[noreturn]] static void Watch(const fs::path& Dir, int Ready, int Stop, int Report) {
    const int Events = ::inotify_init1(IN_CLOEXEC);
    if (Events < 0 || ::inotify_add_watch(Events, Dir.c_str(), IN_CREATE) < 0) std::_Exit(2);
    (void)!::write(Ready, "r", 1);
    int Seen = 0;
    int Opened = 0;
    for (;;) {
      pollfd Polled[2] = {{Events, POLLIN, 0}, {Stop, POLLIN, 0}};
      if (::poll(Polled, 2, -1) < 0) continue;
      if (Polled[1].revents != 0) break;
      alignas(inotify_event) char Buffer[4096];
      const ssize_t Got = ::read(Events, Buffer, sizeof Buffer);
      for (ssize_t At = 0; At < Got;) {
        const auto* Event = reinterpret_cast<const inotify_event*>(Buffer + At);
        At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
        if (Event->len == 0 || std::string(Event->name).rfind("VMS", 0) != 0) continue;
        ++Seen;
        const fs::path Name = Dir / Event->name;
        for (int Try = 0; Try < 200000; ++Try) {
          const int Fd = ::open(Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
          if (Fd >= 0) {
            ++Opened;
            ::close(Fd);
            break;
          }
          if (errno == ENOENT) break;
        }
      }
    }
    const std::string Counts = std::to_string(Seen) + " " + std::to_string(Opened) + "\n";
    (void)!::write(Report, Counts.data(), Counts.size());
    std::_Exit(0);
  }

  pid_t FChild = -1;
  int FStop = -1;
  int FReport = -1;
  bool FWatching = false;
};

// An archive whose ACL admits its saver but not the group the saver's file gets (the saver is not
// in the archive's group): a user of that group who watches the folder never opens the save's file
// on its way, not even in the moment the ACL is copied to it, before the mode shuts the group out.
TEST(ZipWriter, TheSaveFileNeverAdmitsAGroupTheArchiveShutsOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as a second and a third user here";
  const std::optional<OtherUser> Saver = Nobody();
  if (!Saver) GTEST_SKIP() << "no user \"nobody\" on this system";
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  TempDir Dir;
  ZP_REQUIRE_ACLS(Dir);
  fs::permissions(Dir.Path(), fs::perms::all);
  const fs::path File = Dir.Path() / "archive.zip";
  // A user of the saver's own group, which the saved file gets; not in the archive's.
  const OtherUser Watcher{4243, Saver->Gid};
  FolderWatcher Watching(Dir.Path(), Watcher);
  ASSERT_TRUE(Watching.Watching());
  constexpr int Saves = 40;
  for (int I = 0; I < Saves; ++I) {
    fs::remove(File);
    fs::copy_file(Source, File);
    ASSERT_EQ(::chown(File.c_str(), 0, ForeignGroup), 0);
    ASSERT_TRUE(SetAcl(File, "-m u:" + std::to_string(Saver->Uid) + ":rw-,g::r--,m::rw-,o::---"));
    EXPECT_EXIT(
        {
          BecomeUser(*Saver, {});
          TZpZipArchive A(LibPath(File), ReadWriteMode);
          A.Load();
          A.DeleteFiles(u"stored.txt");
          A.Save();
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
  const auto [Seen, Opened] = Watching.Finish();
  EXPECT_EQ(Seen, Saves);
  EXPECT_EQ(Opened, 0);
  struct stat St {};
  ASSERT_EQ(::stat(File.c_str(), &St), 0);
  EXPECT_EQ(St.st_gid, Saver->Gid);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
}

// A save that cannot make its file in the archive's folder says which folder and why, and leaves
// the archive as it was, its change pending. The saver is nobody when the tests run as root, else
// the tests' own user, kept out by the folder's mode.
TEST(ZipWriter, AFolderTheSaverCannotWriteIsNamedWithTheReason) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const std::optional<OtherUser> User = ::geteuid() == 0 ? Nobody() : std::nullopt;
  if (::geteuid() == 0 && !User) GTEST_SKIP() << "no user \"nobody\" to save as";
  TempDir Dir;
  const fs::path File = Dir.Path() / "archive.zip";
  fs::copy_file(Source, File);
  const std::string Original = test::ReadFileBytes(File);
  fs::permissions(File, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                            fs::perms::others_read | fs::perms::others_write);
  fs::permissions(Dir.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string Expected = "Cannot create a file in \"" + StringToUtf8(Dir.Lib()) + "\\" + "\". " +
                               StringToUtf8(SysErrorMessage(5));
  EXPECT_EXIT(
      {
        if (User) BecomeUser(*User, {});
        TZpZipArchive A(LibPath(File), ReadWriteMode);
        A.Load();
        A.DeleteFiles(u"stored.txt");
        try {
          A.Save();
        } catch (const EFCreateError& E) {
          std::fprintf(stderr, "%s\n", StringToUtf8(E.Message()).c_str());
          std::_Exit(A.IsDirty() && StringToUtf8(E.Message()) == Expected ? 0 : 1);
        }
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");
  fs::permissions(Dir.Path(), fs::perms::owner_all);
  EXPECT_EQ(test::ReadFileBytes(File), Original);
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"archive.zip"});
}
#endif

// A comment given to an archive without entries is written; a new archive left as it is stays an
// empty file.
TEST(ZipWriter, WritesACommentWithoutEntries) {
  TempDir Dir;
  const fs::path File = Dir.Path() / "empty.zip";
  {
    TZpZipArchive A(Dir.Lib("empty.zip"), fmCreate);
    A.Load();
    A.Save();
  }
  EXPECT_EQ(fs::file_size(File), 0u);
  for (const char16_t* Comment : {u"solo un commento", u"un altro"}) {
    TZpZipArchive A(Dir.Lib("empty.zip"), fs::file_size(File) == 0 ? fmCreate : ReadWriteMode);
    A.Load();
    A.SetZipfileComment(Comment);
    A.Save();
    EXPECT_FALSE(A.IsDirty());
    const std::string Bytes = test::ReadFileBytes(File);
    ASSERT_EQ(Bytes.size(), 22 + StringToUtf8(Comment).size());
    EXPECT_EQ(test::LE32(Bytes, 0), 0x06054B50u);
    EXPECT_EQ(test::LE16(Bytes, 10), 0);  // entries
    EXPECT_EQ(Bytes.substr(22), StringToUtf8(Comment));
  }
}

// Split files take the end records whole: a split size too small for them is refused before
// anything is written; the smallest one that holds them makes a set every reader reads.
TEST(ZipWriter, RefusesASplitSizeTooSmallForTheEndRecords) {
  TempDir Dir;
  WriteHost(Dir.Path() / "a.txt", "tiny\n");
  std::vector<Failure> Failures;
  {
    TZpZipArchive A(Dir.Lib("set.zip"), fmCreate);
    Prepare(A, Dir, Failures);
    A.AddFiles(u"a.txt", AnyFile);
    A.SetSpanningThreshold(97);  // Zip64 end record, locator and end record: 98 bytes
    EXPECT_THROW(A.Save(), EZpInvalidSizeThreshold);
    EXPECT_TRUE(A.IsDirty());
    EXPECT_EQ(A.GetItem(0)->Action(), aaAdd);
    EXPECT_EQ(fs::file_size(Dir.Path() / "set.zip"), 0u);
    EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"a.txt", "set.zip"}));

    A.SetSpanningThreshold(98);
    A.Save();
    EXPECT_TRUE(A.Spanned());
  }
  EXPECT_TRUE(Failures.empty());
  Listing Expected;
  AddListed(Expected, "a.txt", "tiny\n");
  EXPECT_EQ(ListOurs(Dir.Path() / "set.zip"), Expected);
#ifndef _WIN32
  EXPECT_EQ(RunShell("7zz t -bso0 -bsp0 " + Quoted(Dir.Path() / "set.zip")), 0);
#endif
}

// ---------------------------------------------------------------------------------------------
// An archive in the caller's stream, which fails as a medium does.

// A caller's stream over memory. Room caps how large it may grow (a full medium: a write past it is
// cut short, SetSize stops there); Budget caps how many more bytes it takes at all (a medium that
// went away: then every write takes nothing).
class CallerStream : public TStream {
public:
  explicit CallerStream(const std::string& Bytes) {
    FData.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    FData.SetPosition(0);
  }
  int32_t Read(void* Buffer, int32_t Count) override { return FData.Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override {
    const int64_t Fits = std::max<int64_t>(0, std::min({int64_t{Count}, Room - FData.Position(), Budget}));
    const int32_t Done = Fits > 0 ? FData.Write(Buffer, static_cast<int32_t>(Fits)) : 0;
    Budget -= Done;
    return Done;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FData.Seek(Offset, Origin); }
  int64_t Size() override { return FData.Size(); }
  void SetSize(int64_t NewSize) override { FData.SetSize(std::min(NewSize, Room)); }
  std::string Bytes() const { return std::string(FData.Data().begin(), FData.Data().end()); }

  int64_t Room = INT64_MAX;
  int64_t Budget = INT64_MAX;

private:
  TMemoryStream FData;
};

// The exception P holds is an E; nothing at all, or anything else, fails the test.
template <class E>
void ExpectRaised(std::exception_ptr P) {
  ASSERT_TRUE(P != nullptr) << "nothing raised";
  try {
    std::rethrow_exception(P);
  } catch (const E&) {
  } catch (const std::exception& Other) {
    ADD_FAILURE() << "raised " << Other.what();
  }
}

// The source listing with stored.txt deleted and Name added (or replaced) with Text.
Listing ListingAfter(const fs::path& Source, const std::string& Name, const std::string& Text) {
  Listing L = ReadTsv(ListingOf(Source));
  Remove(L, "stored.txt");
  if (std::any_of(L.begin(), L.end(), [&](const Listed& E) { return E.Name == Name; })) Remove(L, Name);
  AddListed(L, Name, Text);
  return L;
}

// The caller's stream, as the file it would be, listed by our reader and, natively, the peers.
void CheckStreamArchive(const CallerStream& Stream, const Listing& Expected) {
  TempDir Dir;
  const fs::path Written = Dir.Path() / "caller.zip";
  WriteHost(Written, Stream.Bytes());
  EXPECT_EQ(ListOurs(Written), Expected);
#ifndef _WIN32
  CheckWithPeers(Written, Expected);
#endif
}

// AddFromStream reads the caller's stream only during the save it makes, so a save that does not
// write the addition takes it back, a new entry or the new data of an existing one, and leaves the
// archive and its other pending changes as they were: a retry with the caller's stream adds it. A
// failed save says so itself; a declined one reports the user's abort. Only a source that cannot be
// read is the entry's failure, and the save goes on without it; any other fault of the insert
// helper fails the save unchanged.
TEST(ZipWriterStreamAdd, IsWrittenOrTakenBack) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const std::string Original = test::ReadFileBytes(Source);
  // More than any entry of the source takes, so that the new archive is the larger.
  const std::string Data = TextOf("added", 2000);
  enum TFault { None, NoRoom, Declined, BrokenContract, OutOfMemory, UnreadableSource };
  struct Case {
    const char* Name;
    TFault Fault;
    void (*Raised)(std::exception_ptr);  // nullptr: nothing raised
    TZpErrorClass ErrorClass = ecOther;   // of the one failure reported; ecOther: none
    int32_t ErrorCode = 0;
  };
  const Case Cases[] = {
      {"the stream has no room for the new archive", NoRoom, ExpectRaised<EWriteError>},
      {"the save is declined", Declined, nullptr, ecArchive, 9},
      {"the insert helper breaks a contract", BrokenContract, ExpectRaised<EAssertionFailed>},
      {"memory runs out in the insert helper", OutOfMemory, ExpectRaised<std::bad_alloc>},
      {"the source cannot be read", UnreadableSource, nullptr, ecFileOpenError, 0},
  };
  for (const Case& C : Cases) {
    for (const bool Replace : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (Replace ? ", replacing text.txt" : ", a new entry"));
      const std::string Name = Replace ? "text.txt" : "added.txt";
      CallerStream Stream(Original);
      auto A = TZpZipArchive::CreateFromStream(&Stream, u"caller.zip");
      A->Load();
      std::vector<Failure> Failures;
      Equip(*A, Failures);
      TFault Fault = C.Fault;
      A->SetInsertFromStreamHelper([&Fault](TZpArchive*, TZpArchiveItem* Item, TStream& Out, TStream& In) {
        if (Fault == BrokenContract) throw EAssertionFailed(u"TTestHelper.Insert: broken on purpose");
        if (Fault == OutOfMemory) throw std::bad_alloc();
        StoreEntry(Item, Out, ReadAll(In));
      });
      A->SetOnConfirmSave([&Fault](TZpArchive*, bool& Confirm) { Confirm = Fault != Declined; });
      if (Replace) A->SetStoreOptions({soReplace});
      A->DeleteFiles(u"stored.txt");  // pending until the save
      if (Fault == NoRoom) Stream.Room = Stream.Size();
      // The unreadable source gives no byte.
      FaultyStream Unreadable(std::make_unique<TMemoryStream>(), INT64_MAX, 0);
      TMemoryStream Readable;
      Readable.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
      Readable.SetPosition(0);
      Unreadable.SetSize(static_cast<int64_t>(Data.size()));

      std::exception_ptr Raised;
      try {
        A->AddFromStream(Utf8ToString(Name), Fault == UnreadableSource ? static_cast<TStream&>(Unreadable) : Readable);
      } catch (...) {
        Raised = std::current_exception();
      }
      if (C.Raised) {
        C.Raised(Raised);
      } else {
        EXPECT_TRUE(Raised == nullptr);
      }
      if (C.ErrorClass == ecOther) {
        EXPECT_TRUE(Failures.empty());
      } else {
        ASSERT_EQ(Failures.size(), 1u);
        EXPECT_EQ(Failures[0].Name, Name);
        EXPECT_EQ(Failures[0].ProcessType, Replace && Fault == Declined ? ptReplace : ptAdd);
        EXPECT_EQ(Failures[0].ErrorClass, C.ErrorClass);
        EXPECT_EQ(Failures[0].ErrorCode, C.ErrorCode);
      }
      if (Fault == UnreadableSource) {
        // The save went through without the entry; an entry it would have replaced keeps its data.
        EXPECT_FALSE(A->IsDirty());
        Listing Expected = ReadTsv(ListingOf(Source));
        Remove(Expected, "stored.txt");
        CheckStreamArchive(Stream, Expected);
        continue;
      }
      // Taken back: the archive, its items and the pending deletion stand as before the call.
      EXPECT_TRUE(Stream.Bytes() == Original);
      EXPECT_EQ(A->Status(), asIdle);
      EXPECT_TRUE(A->IsDirty());
      ASSERT_EQ(A->Count(), 5);
      EXPECT_EQ(ItemNamed(*A, "stored.txt")->Action(), aaDelete);
      if (Replace) {
        EXPECT_EQ(ItemNamed(*A, "text.txt")->Action(), aaNone);
      } else {
        EXPECT_EQ(ItemNamed(*A, "added.txt"), nullptr);
      }

      // Once the fault is gone, the same call adds the entry, and the deletion is saved with it. The
      // caller's stream was read from where it stood, and is given again from there.
      Fault = None;
      Stream.Room = INT64_MAX;
      Readable.SetPosition(0);
      A->AddFromStream(Utf8ToString(Name), Readable);
      EXPECT_EQ(Failures.size(), C.ErrorClass == ecOther ? 0u : 1u);
      EXPECT_FALSE(A->IsDirty());
      EXPECT_EQ(A->Count(), Replace ? 4 : 5);
      CheckStreamArchive(Stream, ListingAfter(Source, Name, Data));
    }
  }
}

// A save into the caller's stream writes the new archive over the old one. When the stream stops
// taking bytes half way and the old archive fits back, the failure is a plain write error and the
// archive stands as it was, its changes pending. When not even the old archive goes back, the stream
// holds neither: the save raises EZpSaveNotRestored, naming the file in the temporary folder that
// keeps the old archive (or no file, when none can be made there), and the archive refuses to be
// used further.
TEST(ZipWriterStream, ADamagedStreamIsSaidToBeDamaged) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  const std::string Original = test::ReadFileBytes(Source);
  enum TOutcome { Restored, KeptInAFile, Lost };
  struct Case {
    const char* Name;
    bool MediumGone;        // Budget instead of Room
    const char* TempFolder;  // nullptr: a fresh folder of the test
    TOutcome Outcome;
  };
  const Case Cases[] = {
      {"the room runs out half way", false, nullptr, Restored},
      {"the medium goes away half way", true, nullptr, KeptInAFile},
#ifndef _WIN32
      {"the medium goes away, and no file can be made in the temporary folder", true, "/proc", Lost},
#endif
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    TempDir Temp;
    WriteHost(Dir.Path() / "new.txt", NewText);
    CallerStream Stream(Original);
    auto A = TZpZipArchive::CreateFromStream(&Stream, u"caller.zip");
    std::vector<Failure> Failures;
    Prepare(*A, Dir, Failures);
    A->SetTempDirectory(C.TempFolder != nullptr ? LibPath(C.TempFolder) : Temp.Lib());
    A->DeleteFiles(u"stored.txt");
    A->AddFiles(u"new.txt", AnyFile);
    if (C.MediumGone)
      Stream.Budget = 3000;
    else
      Stream.Room = static_cast<int64_t>(Original.size()) + 3000;
    try {
      A->Save();
      ADD_FAILURE() << "no exception";
    } catch (const EZpSaveNotRestored& E) {
      EXPECT_NE(C.Outcome, Restored);
      EXPECT_EQ(E.ErrorCode, C.Outcome == Lost ? 312 : 311);
      if (C.Outcome == KeptInAFile) {
        const std::vector<std::string> Kept = FilesIn(Temp.Path());
        ASSERT_EQ(Kept.size(), 1u);
        EXPECT_NE(StringToUtf8(E.Message()).find(Kept[0]), std::string::npos) << StringToUtf8(E.Message());
        EXPECT_EQ(test::ReadFileBytes(Temp.Path() / Kept[0]), Original);
      }
    } catch (const EWriteError&) {
      EXPECT_EQ(C.Outcome, Restored);
    }
    EXPECT_TRUE(Failures.empty());
    if (C.Outcome != Restored) {
      EXPECT_EQ(A->Status(), asInvalid);
      EXPECT_THROW(A->DeleteFiles(u"*"), EZpNoArchive);
      EXPECT_NO_THROW(A->Save());
      continue;
    }
    EXPECT_TRUE(Stream.Bytes() == Original);
    EXPECT_TRUE(FilesIn(Temp.Path()).empty());
    EXPECT_EQ(A->Status(), asIdle);
    EXPECT_TRUE(A->IsDirty());
    EXPECT_EQ(ItemNamed(*A, "stored.txt")->Action(), aaDelete);
    EXPECT_EQ(ItemNamed(*A, "new.txt")->Action(), aaAdd);
    // With room again, the same changes are saved.
    Stream.Room = INT64_MAX;
    A->Save();
    CheckStreamArchive(Stream, ListingAfter(Source, "new.txt", NewText));
  }
}

// ---------------------------------------------------------------------------------------------
// What a save keeps. The records of a ZIP file are read here field by field, not by the library,
// so that a saved archive is compared with its source byte for byte.

struct RawEntry {
  std::string Name, Extra, Comment;  // central record
  uint16_t MadeBy = 0, Needed = 0, Flags = 0;
  uint32_t ExternalAttributes = 0;
  std::string LocalName, LocalExtra;  // local header
  uint16_t LocalNeeded = 0, LocalFlags = 0;
  bool operator==(const RawEntry&) const = default;
};

std::string Escaped(const std::string& Bytes) {
  std::string S;
  for (const unsigned char C : Bytes) {
    char Hex[8];
    std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
    S += C >= 0x20 && C < 0x7F ? std::string(1, static_cast<char>(C)) : Hex;
  }
  return S;
}

void PrintTo(const RawEntry& E, std::ostream* Os) {
  *Os << "name " << Escaped(E.Name) << " made by " << std::hex << E.MadeBy << " needs " << E.Needed << " flags "
      << E.Flags << " attributes " << E.ExternalAttributes << " extra " << Escaped(E.Extra) << " comment "
      << Escaped(E.Comment) << " local name " << Escaped(E.LocalName) << " local needs " << E.LocalNeeded
      << " local flags " << E.LocalFlags << " local extra " << Escaped(E.LocalExtra);
}

struct RawArchive {
  std::vector<RawEntry> Entries;
  std::string Comment;
};

RawArchive ReadRaw(const fs::path& P) {
  using test::LE16;
  using test::LE32;
  const std::string B = test::ReadFileBytes(P);
  RawArchive A;
  const size_t End = B.rfind(std::string("PK\x05\x06", 4));
  if (End == std::string::npos) {
    ADD_FAILURE() << "no end record in " << P;
    return A;
  }
  A.Comment = B.substr(End + 22, LE16(B, End + 20));
  size_t At = LE32(B, End + 16);
  uint64_t Count = LE16(B, End + 10);
  if (At == 0xFFFFFFFF) {  // in the Zip64 end record, which the locator in front names
    const size_t Zip64End = static_cast<size_t>(test::LE64(B, End - 20 + 8));
    Count = test::LE64(B, Zip64End + 32);
    At = static_cast<size_t>(test::LE64(B, Zip64End + 48));
  }
  for (uint64_t I = 0; I < Count; ++I) {
    RawEntry E;
    E.MadeBy = LE16(B, At + 4);
    E.Needed = LE16(B, At + 6);
    E.Flags = LE16(B, At + 8);
    E.ExternalAttributes = LE32(B, At + 38);
    const size_t N = LE16(B, At + 28), X = LE16(B, At + 30), K = LE16(B, At + 32);
    E.Name = B.substr(At + 46, N);
    E.Extra = B.substr(At + 46 + N, X);
    E.Comment = B.substr(At + 46 + N + X, K);
    size_t Local = LE32(B, At + 42);
    if (Local == 0xFFFFFFFF) {
      // The Zip64 record holds the escaped values in a fixed order: sizes first, then the offset.
      size_t Record = 0;
      while (Record + 4 <= E.Extra.size() && LE16(E.Extra, Record) != 0x0001) Record += 4 + LE16(E.Extra, Record + 2);
      const size_t Skipped = 8 * ((LE32(B, At + 24) == 0xFFFFFFFF) + (LE32(B, At + 20) == 0xFFFFFFFF));
      Local = static_cast<size_t>(test::LE64(E.Extra, Record + 4 + Skipped));
    }
    E.LocalNeeded = LE16(B, Local + 4);
    E.LocalFlags = LE16(B, Local + 6);
    E.LocalName = B.substr(Local + 30, LE16(B, Local + 26));
    E.LocalExtra = B.substr(Local + 30 + E.LocalName.size(), LE16(B, Local + 28));
    A.Entries.push_back(E);
    At += 46 + N + X + K;
  }
  return A;
}

// The records of an extra field but those with the IDs given, and a tail of 1 to 3 bytes behind
// them that is no record, unless KeepTail.
std::string Without(std::string_view Extra, std::initializer_list<uint16_t> IDs, bool KeepTail = true) {
  std::string Kept;
  size_t At = 0;
  while (At + 4 <= Extra.size()) {
    const size_t Size = std::min<size_t>(4 + test::LE16(Extra, At + 2), Extra.size() - At);
    if (std::find(IDs.begin(), IDs.end(), test::LE16(Extra, At)) == IDs.end()) Kept += Extra.substr(At, Size);
    At += Size;
  }
  if (KeepTail) Kept += Extra.substr(At);
  return Kept;
}

constexpr uint16_t Zip64Record = 0x0001;

std::string Le16(uint16_t V) { return {static_cast<char>(V & 0xFF), static_cast<char>(V >> 8)}; }
std::string Le32(uint32_t V) { return Le16(static_cast<uint16_t>(V)) + Le16(static_cast<uint16_t>(V >> 16)); }

#ifndef _WIN32
// Which of the archives Python's testzip() reads without fault, in one run for all of them.
std::vector<bool> PythonReads(const std::vector<fs::path>& Archives) {
  std::string Command = PythonProgram() +
                        " -S -c \"import sys, zipfile\nfor a in sys.argv[1:]:\n"
                        "    try: print(int(zipfile.ZipFile(a).testzip() is None))\n"
                        "    except Exception: print(0)\"";
  for (const fs::path& P : Archives) Command += " " + Quoted(P);
  std::vector<bool> Reads;
  for (const char C : OutputOf(Command + " 2> /dev/null"))
    if (C == '0' || C == '1') Reads.push_back(C == '1');
  Reads.resize(Archives.size(), false);
  return Reads;
}

// unzip -t and 7zz t accept the archive.
bool UnzipReads(const fs::path& P) { return RunShell("unzip -tqq " + Quoted(P) + " < /dev/null > /dev/null 2>&1") == 0; }
bool SevenZipReads(const fs::path& P) {
  return RunShell("7zz t -bso0 -bsp0 -bse0 " + Quoted(P) + " < /dev/null > /dev/null 2>&1") == 0;
}
#endif

// Archives whose names, comments and hosts other systems wrote: one entry deleted, another moved
// to a new name, then saved. What the save did not change stays byte for byte, on both headers
// (the local one names the entry as the central record does); the moved entry keeps its host,
// versions and attributes (a script its mode 755) and carries its new name in UTF-8 with flag bit
// 11 on both headers, without the name records of the old one; and every peer that read the
// source reads the result; every peer reads the results of the archives made here (MadeHere).
void ExpectNamesCommentsHostsAndModesKept(const std::vector<fs::path>& Sources, bool MadeHere) {
  const std::string MovedName = "spostato/perch\xC3\xA9.txt";
  // What the saved archive must hold: Before without the entry Deleted, and with Moved renamed.
  const auto ExpectedAfter = [&MovedName](const RawArchive& Before, int32_t Deleted, int32_t Moved) {
    std::vector<RawEntry> Expected;
    for (int32_t I = 0; I < static_cast<int32_t>(Before.Entries.size()); ++I) {
      if (I == Deleted) continue;
      RawEntry E = Before.Entries[static_cast<size_t>(I)];
      if (I == Moved) {
        E.Name = MovedName;
        E.Flags |= 0x0800;
        // An Info-ZIP Unicode Path record repeats the new name: version, CRC-32 of the name, name.
        std::string Path = "\x01" + Le32(Crc32(MovedName)) + MovedName;
        Path = Le16(0x7075) + Le16(static_cast<uint16_t>(Path.size())) + Path;
        E.Extra = Without(E.Extra, {0x7075, 0x554E}, false) + Path;
        E.LocalExtra = Without(E.LocalExtra, {0x7075, 0x554E}, false) + Path;
      }
      // The local header is written from the central record.
      E.LocalName = E.Name;
      E.LocalNeeded = E.Needed;
      E.LocalFlags = E.Flags;
      // The save rebuilds the Zip64 records for the new offsets.
      E.Extra = Without(E.Extra, {Zip64Record});
      E.LocalExtra = Without(E.LocalExtra, {Zip64Record});
      Expected.push_back(E);
    }
    return Expected;
  };
  // The moved entry's new name sets flag bit 11, which speaks for its comment too: a comment read
  // from a code page is stored again in UTF-8, bytes already in ASCII or UTF-8, or that no code
  // page read exactly, stay as they were; either way our reader reads the comment it read before.
  const auto CheckSaved = [&](const fs::path& File, const RawArchive& Before, int32_t Deleted, int32_t Moved,
                              const String& MovedComment) {
    RawArchive After = ReadRaw(File);
    for (RawEntry& E : After.Entries) {
      E.Extra = Without(E.Extra, {Zip64Record});
      E.LocalExtra = Without(E.LocalExtra, {Zip64Record});
    }
    if (Moved >= 0) {
      const size_t At = static_cast<size_t>(Moved - (Deleted >= 0 && Deleted < Moved ? 1 : 0));
      ASSERT_LT(At, After.Entries.size());
      std::string& Comment = After.Entries[At].Comment;
      const std::string& Old = Before.Entries[static_cast<size_t>(Moved)].Comment;
      EXPECT_TRUE(Comment == Old || Comment == StringToUtf8(MovedComment)) << Escaped(Comment);
      Comment = Old;
      TZpZipArchive Again(LibPath(File), fmOpenRead | fmShareDenyNone);
      Again.Load();
      EXPECT_EQ(Again.GetItem(static_cast<int32_t>(At))->FileComment(), MovedComment);
    }
    EXPECT_EQ(Escaped(After.Comment), Escaped(Before.Comment));
    EXPECT_EQ(After.Entries, ExpectedAfter(Before, Deleted, Moved));
  };
  TempDir Results;
  std::vector<fs::path> Saved;
  for (const fs::path& Source : Sources) {
    SCOPED_TRACE(Source.filename().string());
    const RawArchive Before = ReadRaw(Source);
    Opened O(Source, "archive.zip");
    // Saved as it is, every entry is kept.
    O.Archive->SetIsDirty(true);
    O.Archive->Save();
    CheckSaved(O.File, Before, -1, -1, String());

    std::vector<int32_t> Files;
    for (int32_t I = 0; I < O.Archive->Count(); ++I)
      if (!O.Archive->GetItem(I)->IsDirectory()) Files.push_back(I);
    ASSERT_FALSE(Files.empty());
    const int32_t Moved = Files.back();
    const int32_t Deleted = Files.size() > 1 ? Files.front() : -1;
    const String MovedComment = O.Archive->GetItem(Moved)->FileComment();
    if (Deleted >= 0) O.Archive->DeleteAt(Deleted);
    O.Archive->Move(O.Archive->GetItem(Moved), Utf8ToString("spostato\\perch\xC3\xA9.txt"));
    O.Archive->Save();
    EXPECT_TRUE(O.Failures.empty());
    O.Archive.reset();
    CheckSaved(O.File, Before, Deleted, Moved, MovedComment);
    Saved.push_back(Results.Path() / Source.filename());
    fs::copy_file(O.File, Saved.back());
  }
#ifndef _WIN32
  // A peer that reads the result is enough; one that does not must not have read the source.
  // Every peer reads the archives made here.
  const std::vector<bool> PythonNow = PythonReads(Saved);
  const std::vector<bool> PythonWas = PythonReads(Sources);
  for (size_t I = 0; I < Sources.size(); ++I) {
    SCOPED_TRACE(Sources[I].filename().string());
    if (MadeHere) {
      EXPECT_TRUE(UnzipReads(Saved[I]) && SevenZipReads(Saved[I]) && PythonNow[I]);
    }
    if (!UnzipReads(Saved[I])) {
      EXPECT_FALSE(UnzipReads(Sources[I])) << "unzip -t";
    }
    if (!SevenZipReads(Saved[I])) {
      EXPECT_FALSE(SevenZipReads(Sources[I])) << "7zz t";
    }
    EXPECT_TRUE(PythonNow[I] || !PythonWas[I]) << "testzip()";
  }
#else
  (void)MadeHere;
#endif
}

TEST(ZipWriterKeeps, NamesCommentsHostsAndModes) {
  const std::vector<fs::path> Sources = {WriterFixture("names-infozip.zip"), WriterFixture("names-cp437.zip")};
  for (const fs::path& Source : Sources) ZP_REQUIRE_FIXTURE(Source);
  ExpectNamesCommentsHostsAndModesKept(Sources, true);
}

// The same over the names other writers chose, in the shared fixtures.
TEST(ZipWriterKeeps, NamesCommentsHostsAndModesOfOtherWriters) {
  ZP_REQUIRE_SHARED_FIXTURES();
  std::vector<fs::path> Sources;
  for (const auto& E : fs::directory_iterator(test::SharedFixtures() / "names"))
    if (E.path().extension() == ".zip") Sources.push_back(E.path());
  std::sort(Sources.begin(), Sources.end());
  ASSERT_FALSE(Sources.empty());
  ExpectNamesCommentsHostsAndModesKept(Sources, false);
}

// New data for an entry makes the old file's own times stale: a replace drops the records that
// hold them, so that readers show the new date; an entry whose new data cannot be read keeps them
// with its old data.
TEST(ZipWriterKeeps, NoTimesOfTheOldFileWithNewData) {
  const fs::path Source = WriterFixture("names-infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  Opened O(Source, "archive.zip");
  WriteHost(O.Dir.Path() / "run.sh", NewText);
  O.Archive->Replace(ItemNamed(*O.Archive, "run.sh"));
  O.Archive->Replace(ItemNamed(*O.Archive, "caf\xC3\xA9.txt"));  // no such file: nothing to read
  O.Archive->Save();
  ASSERT_EQ(O.Failures.size(), 1u);
  EXPECT_EQ(O.Failures[0].Name, "caf\xC3\xA9.txt");
  O.Archive.reset();

  const RawArchive Before = ReadRaw(Source);
  const RawArchive After = ReadRaw(O.File);
  ASSERT_EQ(After.Entries.size(), Before.Entries.size());
  for (size_t I = 0; I < After.Entries.size(); ++I) {
    const RawEntry& Old = Before.Entries[I];
    const RawEntry& New = After.Entries[I];
    SCOPED_TRACE(Old.Name);
    ASSERT_TRUE(Old.Extra.find("UT") != std::string::npos);  // Info-ZIP's extended timestamp
    const uint16_t Dropped = Old.Name == "run.sh" ? 0x5455 : 0;
    EXPECT_EQ(Escaped(New.Extra), Escaped(Without(Old.Extra, {Dropped})));
    EXPECT_EQ(Escaped(New.LocalExtra), Escaped(Without(Old.LocalExtra, {Dropped})));
    EXPECT_EQ(New.ExternalAttributes, Old.ExternalAttributes);
  }
#ifndef _WIN32
  const std::string Listed = OutputOf("7zz l -slt " + Quoted(O.File) + " run.sh");
  EXPECT_NE(Listed.find("Modified = 2024-05-01 12:00:00"), std::string::npos) << Listed;
#endif
}

// An entry the save keeps keeps the version bytes its writer gave it (made by and needed to
// extract, on both headers), also where its Zip64 record goes because its new place does not need
// one: Info-ZIP's records forced on small entries, an offset escaped for nothing; and values no
// writer of today would work out. Compared field by field with the source.
TEST(ZipWriterKeeps, VersionBytes) {
  struct Case {
    const char* Name;
    const char* Source;
    std::function<void(TZpZipArchive&)> Change;
    std::vector<size_t> Kept;  // positions of the source's entries, in the saved archive's order
  };
  const auto AsItIs = [](TZpZipArchive& A) { A.SetIsDirty(true); };
  const auto FirstDeleted = [](TZpZipArchive& A) { A.DeleteAt(0); };
  const Case Cases[] = {
      {"zip -fz, saved as it is", "zip64-forced.zip", AsItIs, {0, 1}},
      {"zip -fz, the first entry deleted", "zip64-forced.zip", FirstDeleted, {1}},
      {"versions of other writers, saved as they are", "versions.zip", AsItIs, {0, 1, 2}},
      {"versions of other writers, the first deleted and the last moved", "versions.zip",
       [](TZpZipArchive& A) {
         A.DeleteAt(0);
         A.Move(A.GetItem(2), u"moved/zip64-offset.txt");
       },
       {1, 2}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path Source = WriterFixture(C.Source);
    ZP_REQUIRE_FIXTURE(Source);
    const RawArchive Before = ReadRaw(Source);
    Opened O(Source, "archive.zip");
    C.Change(*O.Archive);
    O.Archive->Save();
    EXPECT_TRUE(O.Failures.empty());
    O.Archive.reset();
    const RawArchive After = ReadRaw(O.File);
    ASSERT_EQ(After.Entries.size(), C.Kept.size());
    size_t Zip64Gone = 0;
    for (size_t I = 0; I < C.Kept.size(); ++I) {
      const RawEntry& Old = Before.Entries[C.Kept[I]];
      const RawEntry& New = After.Entries[I];
      SCOPED_TRACE(Old.Name);
      // Nothing here needs a Zip64 record.
      EXPECT_EQ(Without(New.Extra, {Zip64Record}), New.Extra);
      if (Without(Old.Extra, {Zip64Record}) != Old.Extra) ++Zip64Gone;
      EXPECT_EQ(New.MadeBy, Old.MadeBy);
      EXPECT_EQ(New.Needed, Old.Needed);
      EXPECT_EQ(New.LocalNeeded, Old.LocalNeeded);
    }
    EXPECT_GT(Zip64Gone, 0u);
#ifndef _WIN32
    CheckWithPeers(O.File, ListOurs(O.File));
#endif
  }
}

// A comment is stored in the ANSI code page only where those bytes read back as the same text;
// any other in UTF-8: an entry's with flag bit 11 on both headers, its name then stored in UTF-8
// too (with its Unicode Path record), the archive's with no flag, read back by its bytes as names
// are. Our reader reads every comment back as it was set; Python's zipfile finds the bytes given
// here, 7-Zip reads each UTF-8 one as its text.
TEST(ZipWriterKeeps, CommentsWithoutSubstitutes) {
  struct TCodePages {
    TCodePages() { SetCodePageOverride(437, 1252); }
    ~TCodePages() { SetCodePageOverride(std::nullopt, std::nullopt); }
  } CodePages;
  const std::u16string_view Foreign = u"\u00C1lom \u0151 \u6771\u4EAC";  // Álom ő 東京
  const std::string ForeignUtf8 = "\xC3\x81lom \xC5\x91 \xE6\x9D\xB1\xE4\xBA\xAC";
  struct Case {
    const char* Name;
    const char* Source;
    const char* Entry;  // UTF-8; nullptr: the archive's comment
    std::u16string_view Comment;
    std::string Bytes;
    bool Utf8;              // flag bit 11 on both headers
    std::string NameBytes;  // as stored on both headers
  };
  const Case Cases[] = {
      {"entry, exact in the code page", "infozip.zip", "text.txt", u"r\u00E9sum\u00E9", "r\xE9sum\xE9", false, "text.txt"},
      {"entry, beyond the code page", "infozip.zip", "text.txt", Foreign, ForeignUtf8, true, "text.txt"},
      {"entry, code-page bytes that read as UTF-8", "infozip.zip", "text.txt", u"\u00C3\u00A9", "\xC3\x83\xC2\xA9", true,
       "text.txt"},
      {"entry named in CP437, exact in the code page", "names-cp437.zip", "M\xC3\xBCller.txt", u"r\u00E9sum\u00E9",
       "r\xE9sum\xE9", false, "M\x81ller.txt"},
      {"entry named in CP437, beyond the code page", "names-cp437.zip", "M\xC3\xBCller.txt", Foreign, ForeignUtf8, true,
       "M\xC3\xBCller.txt"},
      {"archive, exact in the code page", "infozip.zip", nullptr, u"r\u00E9sum\u00E9", "r\xE9sum\xE9"},
      {"archive, beyond the code page", "infozip.zip", nullptr, Foreign, ForeignUtf8},
      {"archive, code-page bytes that read as UTF-8", "infozip.zip", nullptr, u"\u00C3\u00A9", "\xC3\x83\xC2\xA9"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path Source = WriterFixture(C.Source);
    ZP_REQUIRE_FIXTURE(Source);
    Opened O(Source, "archive.zip");
    if (C.Entry != nullptr) {
      ItemNamed(*O.Archive, C.Entry)->SetFileComment(String(C.Comment));
      O.Archive->SetIsDirty(true);
    } else {
      O.Archive->SetZipfileComment(String(C.Comment));
    }
    O.Archive->Save();
    O.Archive.reset();

    const RawArchive Raw = ReadRaw(O.File);
    TZpZipArchive Again(LibPath(O.File), fmOpenRead | fmShareDenyNone);
    Again.Load();
    if (C.Entry == nullptr) {
      EXPECT_EQ(Escaped(Raw.Comment), Escaped(C.Bytes));
      EXPECT_EQ(Again.ZipfileComment(), C.Comment);
    } else {
      const auto E = std::find_if(Raw.Entries.begin(), Raw.Entries.end(),
                                  [&](const RawEntry& R) { return R.Name == C.NameBytes; });
      ASSERT_NE(E, Raw.Entries.end());
      EXPECT_EQ(Escaped(E->Comment), Escaped(C.Bytes));
      EXPECT_EQ((E->Flags & 0x0800) != 0, C.Utf8);
      EXPECT_EQ((E->LocalFlags & 0x0800) != 0, C.Utf8);
      EXPECT_EQ(E->LocalName, C.NameBytes);
      const TZpZipItem* Item = ItemNamed(Again, C.Entry);
      ASSERT_NE(Item, nullptr);
      EXPECT_EQ(Item->FileComment(), C.Comment);
    }
#ifndef _WIN32
    CheckWithPeers(O.File, ListOurs(O.File));
    std::string Hex;
    for (const unsigned char B : C.Bytes) Hex += "0123456789abcdef"[B >> 4], Hex += "0123456789abcdef"[B & 15];
    const std::string Comments = OutputOf(PythonProgram() +
                                          " -S -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                          "print(z.comment.hex())\nfor i in z.infolist(): print(i.comment.hex())\" " +
                                          Quoted(O.File));
    EXPECT_NE(Comments.find(Hex + "\n"), std::string::npos) << Comments;
    if (C.Bytes == ForeignUtf8) {
      const std::string Listed = OutputOf("7zz l -slt " + Quoted(O.File));
      EXPECT_NE(Listed.find("Comment = " + ForeignUtf8 + "\n"), std::string::npos) << Listed;
    }
#endif
  }
}

// ---------------------------------------------------------------------------------------------
// Marking: names, duplicates, and when changes are saved.

TEST(ZipArchiveChanges, AddOfATakenNameFollowsTheStoreOptions) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  struct Case {
    const char* Name;
    TZpStoreOptions Options;
    TZpArchiveAction Action;  // of the existing text.txt afterwards
    size_t Failures;
  };
  for (const Case& C : {Case{"refused", {}, aaNone, 1}, Case{"replaced", {soReplace}, aaReplace, 0},
                        Case{"freshened", {soFreshen, soReplace}, aaFreshen, 0}}) {
    SCOPED_TRACE(C.Name);
    Opened O(Source, "archive.zip");
    WriteHost(O.Dir.Path() / "text.txt", "a different text.txt\n");
    O.Archive->SetStoreOptions(C.Options);
    O.Archive->Add(O.Archive->CreateItem(u"text.txt"));
    EXPECT_EQ(O.Archive->Count(), 5);
    EXPECT_EQ(ItemNamed(*O.Archive, "text.txt")->Action(), C.Action);
    ASSERT_EQ(O.Failures.size(), C.Failures);
    if (C.Failures > 0) {
      EXPECT_EQ(O.Failures[0].ProcessType, ptAdd);
      EXPECT_EQ(O.Failures[0].ErrorClass, ecArchive);
      EXPECT_EQ(O.Failures[0].ErrorCode, 7);
      EXPECT_FALSE(O.Archive->IsDirty());
    } else {
      EXPECT_TRUE(O.Archive->IsDirty());
    }
  }
}

TEST(ZipArchiveChanges, DeletionsStayInTheListUntilSaved) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  Opened O(Source, "archive.zip");
  std::vector<std::string> Confirmed;
  O.Archive->SetOnConfirmProcessItem([&](TZpArchive*, TZpArchiveItem* Item, TZpProcessType P, bool&) {
    if (P == ptDelete) Confirmed.push_back(StringToUtf8(Item->FileName()));
  });
  O.Archive->DeleteFilesEx(u"*.*", u"*.txt");
  EXPECT_EQ(Confirmed, (std::vector<std::string>{"dir/", "random.bin"}));  // from the last position
  EXPECT_EQ(O.Archive->Count(), 5);
  EXPECT_EQ(ItemNamed(*O.Archive, "random.bin")->Action(), aaDelete);
  EXPECT_EQ(ItemNamed(*O.Archive, "dir/")->Action(), aaDelete);
  EXPECT_EQ(ItemNamed(*O.Archive, "text.txt")->Action(), aaNone);
  // A deleted name is free again for a new item; both then stand in the list.
  WriteHost(O.Dir.Path() / "random.bin", "new random.bin\n");
  O.Archive->Add(O.Archive->CreateItem(u"random.bin"));
  EXPECT_EQ(O.Archive->Count(), 6);
  EXPECT_TRUE(O.Failures.empty());
}

TEST(ZipArchiveChanges, MoveRefusesOnlyTheNameOfAnotherActiveItem) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  Opened O(Source, "archive.zip");
  TZpArchiveItem* Text = ItemNamed(*O.Archive, "text.txt");
  O.Archive->Move(Text, u"STORED.TXT");  // another active item's name, case aside
  ASSERT_EQ(O.Failures.size(), 1u);
  EXPECT_EQ(O.Failures[0].ProcessType, ptMove);
  EXPECT_EQ(O.Failures[0].ErrorCode, 7);
  EXPECT_EQ(Text->FileName(), u"text.txt");
  O.Archive->Move(Text, u"text.txt");  // its own name
  EXPECT_EQ(Text->Action(), aaMove);
  O.Archive->DeleteFiles(u"stored.txt");
  O.Archive->Move(Text, u"stored.txt");  // the name of a deleted item: saved first, then moved
  EXPECT_EQ(O.Failures.size(), 1u);
  EXPECT_EQ(Text->FileName(), u"stored.txt");
  EXPECT_EQ(O.Archive->FindFile(u"stored.txt"), O.Archive->FindItem(Text));
}

TEST(ZipArchiveChanges, SaveWritesOnlyWhatIsDirtyAndConfirmed) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  Opened O(Source, "archive.zip");
  int Asked = 0;
  bool Answer = false;
  O.Archive->SetOnConfirmSave([&](TZpArchive*, bool& Confirm) {
    ++Asked;
    Confirm = Answer;
  });
  O.Archive->Save();  // clean, with items
  EXPECT_EQ(Asked, 0);
  O.Archive->DeleteFiles(u"stored.txt");
  O.Archive->Save();  // refused
  EXPECT_EQ(Asked, 1);
  EXPECT_TRUE(O.Archive->IsDirty());
  EXPECT_EQ(test::ReadFileBytes(O.File), test::ReadFileBytes(Source));
  // With AutoSave every confirmed change is written at once.
  Answer = true;
  O.Archive->SetAutoSave(true);
  O.Archive->DeleteFiles(u"random.bin");
  EXPECT_FALSE(O.Archive->IsDirty());
  EXPECT_EQ(O.Archive->Count(), 3);
  O.Archive.reset();
  Listing Expected = ReadTsv(ListingOf(Source));
  Remove(Expected, "stored.txt");
  Remove(Expected, "random.bin");
  EXPECT_EQ(ListOurs(O.File), Expected);
}

// Working on an item with a pending change saves first; the save frees deleted items, so what
// comes next must not reach for them, and positions behind them move up.
TEST(ZipArchiveChanges, PendingChangesAreSavedBeforeAnItemIsUsed) {
  const fs::path Source = WriterFixture("infozip.zip");
  ZP_REQUIRE_FIXTURE(Source);
  Opened O(Source, "archive.zip");
  std::vector<std::string> Extracted;
  O.Archive->SetExtractToStreamHelper([&](TZpArchive*, TZpArchiveItem* Item, TStream&) {
    Extracted.push_back(StringToUtf8(Item->FileName()));
  });
  TMemoryStream Sink;
  O.Archive->DeleteFiles(u"random.bin");
  O.Archive->ExtractToStream(u"random.bin", Sink);  // saved, gone: nothing to extract
  EXPECT_TRUE(Extracted.empty());
  EXPECT_EQ(O.Archive->FindFile(u"random.bin"), -1);
  O.Archive->DeleteFiles(u"text.txt");
  O.Archive->Move(ItemNamed(*O.Archive, "stored.txt"), u"last.txt");
  O.Archive->ExtractToStream(u"last.txt", Sink);  // saved first; text.txt gone before it
  EXPECT_EQ(Extracted, std::vector<std::string>{"last.txt"});
  O.Archive->DeleteFiles(u"dir/nested.txt");
  O.Archive->DeleteFiles(u"dir/nested.txt");  // already marked: saved, and nothing left to mark
  EXPECT_EQ(O.Archive->Count(), 2);
  EXPECT_TRUE(O.Failures.empty());
}

TEST(ZipArchiveChanges, AnInvalidArchiveRefusesEveryChange) {
  TMemoryStream Memory;
  auto A = TZpZipArchive::CreateFromStream(&Memory, u"x.zip");
  A->MarkInvalid();
  TMemoryStream Data;
  EXPECT_THROW(A->Add(A->CreateItem(u"a.txt")), EZpNoArchive);
  EXPECT_THROW(A->AddFiles(u"*.txt", AnyFile), EZpNoArchive);
  EXPECT_THROW(A->AddFromStream(u"a.txt", Data), EZpNoArchive);
  EXPECT_THROW(A->DeleteFiles(u"*"), EZpNoArchive);
  EXPECT_THROW(A->FreshenFiles(u"*"), EZpNoArchive);
  EXPECT_THROW(A->DeleteTaggedItems(), EZpNoArchive);
  EXPECT_NO_THROW(A->Save());
  EXPECT_EQ(A->Count(), 0);
}

TEST(ZipArchiveChanges, StoredNamesOfDiskFiles) {
  struct Case {
    const char* Name;
    const char16_t* FileSpec;
    TZpStoreOptions Options;
    const char16_t* Stored;
  };
  const Case Cases[] = {
      {"drive stripped always", u"C:\\data\\a.txt", {}, u"data/a.txt"},
      {"root slash removed", u"\\data\\a.txt", {}, u"data/a.txt"},
      {"path stripped", u"C:\\data\\a.txt", {soStripPath}, u"a.txt"},
      {"dots removed", u"..\\..\\x.txt", {soRemoveDots}, u"x.txt"},
      {"share stripped", u"\\\\server\\share\\d\\x.txt", {}, u"d/x.txt"},
      {"empty", u"", {}, u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemoryStream Memory;
    auto A = TZpZipArchive::CreateFromStream(&Memory, u"x.zip");
    A->SetStoreOptions(C.Options);
    EXPECT_EQ(A->CreateItem(C.FileSpec)->FileName(), C.Stored);
    EXPECT_TRUE(A->StoreOptions().Contains(soStripDrive));
  }
}

TEST(ZipArchiveChanges, AddFilesSkipsTheArchiveItself) {
  TempDir Dir;
  WriteHost(Dir.Path() / "a.zip", "not really");
  WriteHost(Dir.Path() / "b.txt", "text");
  std::vector<Failure> Failures;
  TZpZipArchive A(Dir.Lib("x.zip"), fmCreate);
  Prepare(A, Dir, Failures);
  const String Before = GetCurrentDir();
  A.AddFilesEx(u"*.zip;*.txt", u"b.*", AnyFile);
  EXPECT_EQ(GetCurrentDir(), Before);
  ASSERT_EQ(A.Count(), 1);
  EXPECT_EQ(A.GetItem(0)->FileName(), u"a.zip");
  EXPECT_EQ(A.GetItem(0)->Action(), aaAdd);
}

}  // namespace
}  // namespace zp
