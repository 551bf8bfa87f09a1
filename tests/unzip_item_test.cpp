// Tests of per-item test and extraction: archives made by Info-ZIP zip and 7-Zip decode to the
// tools' own inputs; small malformed archives from ZipBuilder drive the version check, the method
// dispatch, the local-header comparison, the CRC-32 report, the password loop and the clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/utils.h"
#include "archive/zip_archive.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "tests/test_support.h"
#include "tests/zip_builder.h"
#include "unzip/unzip_item.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using test::ZipBuilder;

const String kPassword = u"pw4Test";

fs::path Fixtures() { return test::BuiltFixtures() / "unzip_item"; }

using test::LibPath;
using test::ReadFileBytes;

std::unique_ptr<TZpZipArchive> OpenFile(const fs::path& P) {
  auto Archive = TZpZipArchive::Create(LibPath(P), fmOpenRead | fmShareDenyNone);
  InstallUnzipHelpers(*Archive);
  Archive->Load();
  return Archive;
}

TZpZipItem* ItemNamed(TZpZipArchive& Archive, const String& Name) {
  for (int32_t I = 0; I < Archive.Count(); ++I)
    if (Archive.Items(I)->FileName() == Name) return Archive.Items(I);
  ADD_FAILURE() << "no entry " << StringToUtf8(Name);
  return nullptr;
}

// Decodes Item into a memory stream that already holds Prefix, positioned after it.
std::string DecodeAfter(TZpZipArchive& Archive, TZpZipItem* Item, const std::string& Prefix = {}) {
  TMemoryStream Target;
  Target.WriteBuffer(Prefix.data(), static_cast<int32_t>(Prefix.size()));
  UnzipItemToStream(&Archive, Item, Target);
  return test::BytesOf(Target);
}

#define ZP_REQUIRE_ITEM_FIXTURES()                                                             \
  do {                                                                                         \
    if (!fs::exists(Fixtures() / "deflated.zip")) GTEST_SKIP() << "zip or 7zz missing; skipped"; \
  } while (0)

// A wrong password the entry's built encryption header refuses.
String RefusedPassword(const std::string& Disk, const TZpZipItem& Item) {
  return test::RefusedPassword(Disk, Item.RelativeOffset(), static_cast<uint32_t>(Item.CRC32()));
}

// ---- Archives made by the tools --------------------------------------------------------------

struct ToolCase {
  const char* Archive;
  const char16_t* Entry;
  const char* Input;  // the file the tool was given, below in/
  bool Encrypted = false;
};

const ToolCase kToolCases[] = {
    {"stored.zip", u"text.txt", "text.txt"},
    {"deflated.zip", u"text.txt", "text.txt"},
    {"deflated.zip", u"random.bin", "random.bin"},
    {"deflated.zip", u"dir/inner.txt", "dir/inner.txt"},
    {"encrypted.zip", u"text.txt", "text.txt", true},
    {"encrypted.zip", u"random.bin", "random.bin", true},
    // Written to a pipe: flag bit 3, zeros in the local header's CRC-32 and sizes.
    {"stdin.zip", u"-", "text.txt"},
    // Local Zip64 record, 0xFFFFFFFF in the local header's sizes.
    {"zip64.zip", u"text.txt", "text.txt"},
    // 1024 bytes put in front without adjusting any offset.
    {"infront.zip", u"random.bin", "random.bin"},
    {"7z-copy.zip", u"random.bin", "random.bin"},
    {"7z-deflate.zip", u"text.txt", "text.txt"},
    {"7z-deflate64.zip", u"text.txt", "text.txt"},
    {"7z-bzip2.zip", u"text.txt", "text.txt"},
    {"7z-lzma.zip", u"random.bin", "random.bin"},
    {"7z-ppmd.zip", u"text.txt", "text.txt"},
};

TEST(UnzipItem, ToolArchivesTestAndDecodeToTheirInputsFromTheTargetsPosition) {
  ZP_REQUIRE_ITEM_FIXTURES();
  const std::string Prefix = "already here";
  for (const ToolCase& C : kToolCases) {
    SCOPED_TRACE(std::string(C.Archive) + " " + StringToUtf8(C.Entry));
    auto Archive = OpenFile(Fixtures() / C.Archive);
    if (C.Encrypted) Archive->SetPassword(kPassword);
    TZpZipItem* Item = ItemNamed(*Archive, C.Entry);
    ASSERT_NE(Item, nullptr);
    TestZipItem(Archive.get(), Item);
    EXPECT_EQ(DecodeAfter(*Archive, Item, Prefix), Prefix + ReadFileBytes(Fixtures() / "in" / C.Input));
  }
}

// Every method writes from where the target stands: each entry of the shared method fixtures that
// decodes (its CRC-32 matching the archive's) decodes to the same bytes behind a prefix.
TEST(UnzipItem, EveryMethodWritesFromTheTargetsPosition) {
  ZP_REQUIRE_SHARED_FIXTURES();
  std::vector<int> Methods;
  for (const auto& File : fs::directory_iterator(test::SharedFixtures() / "methods")) {
    std::unique_ptr<TZpZipArchive> Archive;
    try {
      Archive = OpenFile(File.path());
    } catch (const EZpException&) {
      continue;
    }
    for (int32_t I = 0; I < Archive->Count(); ++I) {
      TZpZipItem* Item = Archive->Items(I);
      if (Item->IsEncrypted() || Item->UncompressedSize() == 0) continue;
      SCOPED_TRACE(File.path().filename().string() + " " + StringToUtf8(Item->FileName()));
      std::string Plain;
      try {
        Plain = DecodeAfter(*Archive, Item);
      } catch (const Exception&) {
        continue;  // unsupported or damaged on purpose: the conformance suite judges those
      }
      EXPECT_EQ(DecodeAfter(*Archive, Item, "prefix"), "prefix" + Plain);
      Methods.push_back(Item->CompressionMethod());
    }
  }
  for (const int Method : {0, 8, 9, 12, 14, 97, 98})
    EXPECT_NE(std::find(Methods.begin(), Methods.end(), Method), Methods.end()) << "no entry with method " << Method;
}

TEST(UnzipItem, ExtractionWritesFilesFoldersDatesAndAttributes) {
  ZP_REQUIRE_ITEM_FIXTURES();
  test::TempDir Dir;
  auto Archive = OpenFile(Fixtures() / "deflated.zip");
  int Failures = 0;
  Archive->SetOnProcessItemFailure([&](TZpArchive*, TZpArchiveItem*, TZpProcessType, TZpErrorClass, int32_t) {
    ++Failures;
  });
  Archive->SetBaseDirectory(Dir.Lib());
  Archive->SetExtractOptions({eoCreateDirs, eoRestorePath});
  Archive->ExtractFiles(u"*.*");
  EXPECT_EQ(Failures, 0);
  for (const char* Name : {"text.txt", "random.bin", "empty.txt", "dir/inner.txt"}) {
    SCOPED_TRACE(Name);
    ASSERT_TRUE(fs::exists(Dir.Path() / Name));
    EXPECT_EQ(ReadFileBytes(Dir.Path() / Name), ReadFileBytes(Fixtures() / "in" / Name));
    const TZpZipItem* Item = ItemNamed(*Archive, Utf8ToString(Name));
    EXPECT_DOUBLE_EQ(GetFileModDateTime(Dir.Lib(Name)), Item->LastModTimeAsDateTime());
  }
  EXPECT_TRUE(fs::is_directory(Dir.Path() / "dir"));
}

TEST(UnzipItem, SpannedSetRetriesThePasswordOnAnEntryThatStartsOnAnEarlierDisk) {
  ZP_REQUIRE_ITEM_FIXTURES();
  auto Archive = OpenFile(Fixtures() / "span" / "span.zip");
  ASSERT_TRUE(Archive->Spanned());
  TZpZipItem* Item = ItemNamed(*Archive, u"random.bin");
  ASSERT_NE(Item, nullptr);
  EXPECT_EQ(Item->DiskNumberStart(), 0u);
  const String Refused = RefusedPassword(ReadFileBytes(Fixtures() / "span" / "span.z01"), *Item);
  Archive->SetPassword(Refused);
  int Requests = 0;
  Archive->SetOnNeedPassword([&](TZpArchive*, String& NewPassword) {
    ++Requests;
    NewPassword = kPassword;
  });
  const std::string Expected = ReadFileBytes(Fixtures() / "in" / "random.bin");
  try {
    EXPECT_EQ(DecodeAfter(*Archive, Item), Expected);
  } catch (const Exception& E) {
    FAIL() << E.ClassName() << ": " << E.what();
  }
  EXPECT_EQ(Requests, 1);
  EXPECT_EQ(Archive->Password(), kPassword);
  TestZipItem(Archive.get(), ItemNamed(*Archive, u"text.txt"));
  TestZipItem(Archive.get(), Item);
}

TEST(UnzipItem, SpannedZip64SetWithEscapedStartDiskIsRead) {
  ZP_REQUIRE_ITEM_FIXTURES();
  // Info-ZIP keeps real disk numbers in the end record; some writers escape them all to 0xFFFF
  // and leave the values to the Zip64 end record. The copy here is patched that way.
  test::TempDir Dir;
  for (const auto& Part : fs::directory_iterator(Fixtures() / "span64"))
    fs::copy_file(Part.path(), Dir.Path() / Part.path().filename());
  std::string Last = ReadFileBytes(Dir.Path() / "span64.zip");
  const size_t End = Last.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(End, std::string::npos);
  for (size_t Field = End + 4; Field < End + 8; ++Field) Last[Field] = '\xFF';  // this disk, start disk
  std::ofstream(Dir.Path() / "span64.zip", std::ios::binary | std::ios::trunc) << Last;

  auto Archive = OpenFile(Dir.Path() / "span64.zip");
  EXPECT_TRUE(Archive->Spanned());
  ASSERT_EQ(Archive->Count(), 2);
  EXPECT_EQ(DecodeAfter(*Archive, ItemNamed(*Archive, u"random.bin")),
            ReadFileBytes(Fixtures() / "in" / "random.bin"));
  EXPECT_EQ(DecodeAfter(*Archive, ItemNamed(*Archive, u"text.txt")), ReadFileBytes(Fixtures() / "in" / "text.txt"));
}

// ---- The password loop ------------------------------------------------------------------------

struct PasswordCase {
  const char* Name;
  const char16_t* Preset;             // u"?" stands for a refused password
  std::vector<std::u16string> Answers;  // handler answers in turn ("?" refused); none: no handler
  bool Handler;
  enum { Good, BadPassword, Abort } Outcome;
  int Requests;
};

const PasswordCase kPasswordCases[] = {
    {"a wrong preset password without a handler fails after four checks", u"?", {}, false,
     PasswordCase::BadPassword, 0},
    {"a handler that keeps the wrong password is asked three times", u"?", {u"?", u"?", u"?", u"?"}, true,
     PasswordCase::BadPassword, 3},
    {"without a password the first request counts as a try", u"", {u"?", u"?", u"?", u"?"}, true,
     PasswordCase::BadPassword, 3},
    {"no password and no handler fail without a check", u"", {}, false, PasswordCase::BadPassword, 0},
    {"an empty first answer is a missing password", u"", {u""}, true, PasswordCase::BadPassword, 1},
    {"an empty later answer aborts", u"", {u"?", u""}, true, PasswordCase::Abort, 2},
    {"the right password at the second request", u"", {u"?", u"pw4Test"}, true, PasswordCase::Good, 2},
};

TEST(UnzipItem, PasswordLoopCountsRequestsAndEndsAsItShould) {
  ZP_REQUIRE_ITEM_FIXTURES();
  const std::string Text = ReadFileBytes(Fixtures() / "in" / "text.txt");
  for (const PasswordCase& C : kPasswordCases) {
    SCOPED_TRACE(C.Name);
    auto Archive = OpenFile(Fixtures() / "encrypted.zip");
    TZpZipItem* Item = ItemNamed(*Archive, u"text.txt");
    const String Refused = RefusedPassword(ReadFileBytes(Fixtures() / "encrypted.zip"), *Item);
    const auto Resolve = [&](const std::u16string& P) { return P == u"?" ? Refused : P; };
    Archive->SetPassword(Resolve(C.Preset));
    int Requests = 0;
    if (C.Handler)
      Archive->SetOnNeedPassword([&](TZpArchive*, String& NewPassword) {
        NewPassword = Resolve(C.Answers.at(static_cast<size_t>(Requests)));
        ++Requests;
      });
    test::TempDir Dir;
    const String Target = Dir.Lib("text.txt");
    try {
      UnzipItemToFile(Archive.get(), Item, Target);
      EXPECT_EQ(C.Outcome, PasswordCase::Good);
      EXPECT_EQ(ReadFileBytes(Dir.Path() / "text.txt"), Text);
      // The password found stays for the next entry: no further request.
      EXPECT_EQ(DecodeAfter(*Archive, ItemNamed(*Archive, u"random.bin")),
                ReadFileBytes(Fixtures() / "in" / "random.bin"));
    } catch (const EZpZipInvalidPassword& E) {
      EXPECT_EQ(C.Outcome, PasswordCase::BadPassword);
      EXPECT_EQ(E.ErrorCode, 4);
    } catch (const EZpUserAbort&) {
      EXPECT_EQ(C.Outcome, PasswordCase::Abort);
    }
    EXPECT_EQ(Requests, C.Requests);
    EXPECT_EQ(Archive->Status(), asIdle);
    if (C.Outcome != PasswordCase::Good) {
      EXPECT_FALSE(fs::exists(Dir.Path() / "text.txt"));
    }
  }
}

// ---- Small archives from ZipBuilder -----------------------------------------------------------

// One entry whose data are Data, its central record from Central and its local header from
// Local (the central values when absent).
struct BuiltArchive {
  std::unique_ptr<TMemoryStream> Stream;
  std::unique_ptr<TZpZipArchive> Archive;
  TZpZipItem* Item() const { return Archive->Items(0); }
};

BuiltArchive Build(const ZipBuilder::Entry& Central, const std::string& Data,
                   const ZipBuilder::Entry* Local = nullptr) {
  ZipBuilder B;
  B.LocalHeader(Local ? *Local : Central).Bytes(Data);
  const auto DirOffset = static_cast<uint32_t>(B.Size());
  B.CentralHeader(Central);
  B.EndRecord(0, 0, 1, 1, static_cast<uint32_t>(B.Size() - DirOffset), DirOffset);
  BuiltArchive R;
  R.Stream = test::MemoryStreamOf(B.Data());
  R.Archive = TZpZipArchive::CreateFromStream(R.Stream.get(), u"built.zip");
  InstallUnzipHelpers(*R.Archive);
  R.Archive->Load();
  return R;
}

ZipBuilder::Entry StoredEntry(const std::string& Data) {
  ZipBuilder::Entry E;
  E.Name = "data.txt";
  E.Time = 0x6000;  // 12:00:00
  E.Date = 0x58A1;  // 2024-05-01
  E.Crc = test::Crc32(Data);
  E.CompSize = E.UncompSize = static_cast<uint32_t>(Data.size());
  return E;
}

TEST(UnzipItem, VersionNeededAboveSixPointThreeIsRefusedBeforeAnythingIsRead) {
  struct Case {
    uint16_t Needed;
    bool Accepted;
  } const Cases[] = {{63, true}, {64, false}, {0x0114, true}, {0x0A40, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Needed);
    auto E = StoredEntry("payload");
    E.Needed = C.Needed;
    auto A = Build(E, "payload");
    test::TempDir Dir;
    if (C.Accepted) {
      TestZipItem(A.Archive.get(), A.Item());
      UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out"));
      EXPECT_EQ(ReadFileBytes(Dir.Path() / "out"), "payload");
    } else {
      EXPECT_THROW(TestZipItem(A.Archive.get(), A.Item()), EZpZipVersion);
      EXPECT_THROW(UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out")), EZpZipVersion);
      EXPECT_FALSE(fs::exists(Dir.Path() / "out"));
    }
  }
}

TEST(UnzipItem, UnknownMethodsAreRefusedAndTheirFileDeleted) {
  for (const uint16_t Method : {7, 10, 11, 13, 15, 96, 99, 255}) {
    SCOPED_TRACE(Method);
    auto E = StoredEntry("payload");
    E.Method = Method;
    auto A = Build(E, "payload");
    test::TempDir Dir;
    EXPECT_THROW(TestZipItem(A.Archive.get(), A.Item()), EZpZipInvalidMethod);
    EXPECT_THROW(UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out")), EZpZipInvalidMethod);
    EXPECT_FALSE(fs::exists(Dir.Path() / "out"));
  }
}

TEST(UnzipItem, LzmaPropertiesShorterThanFiveBytesAreRefusedBeforeTheDecoder) {
  std::string Data("\x09\x14\x04\x00" "\x5d\x00\x00\x10" "rest", 12);  // version 9.20, 4 property bytes
  auto E = StoredEntry(Data);
  E.Method = 14;
  E.UncompSize = 100;
  auto A = Build(E, Data);
  TMemoryStream Out;
  EXPECT_THROW(UnzipItemToStream(A.Archive.get(), A.Item(), Out), EZpReadError);
}

TEST(UnzipItem, CrcMismatchIsReportedWhenTheEventIsAssignedAndRaisedOtherwise) {
  auto E = StoredEntry("payload");
  E.Crc ^= 1;
  for (const bool Assigned : {true, false}) {
    SCOPED_TRACE(Assigned);
    auto A = Build(E, "payload");
    std::vector<int32_t> Codes;
    if (Assigned)
      A.Archive->SetOnProcessItemFailure([&](TZpArchive* Sender, TZpArchiveItem* Item, TZpProcessType Type,
                                             TZpErrorClass Class, int32_t Code) {
        EXPECT_EQ(Sender, A.Archive.get());
        EXPECT_EQ(Item, A.Item());
        EXPECT_EQ(Type, ptExtract);
        EXPECT_EQ(Class, ecArchive);
        Codes.push_back(Code);
      });
    test::TempDir Dir;
    if (Assigned) {
      TestZipItem(A.Archive.get(), A.Item());
      UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out"));
      EXPECT_EQ(Codes, (std::vector<int32_t>{19, 19}));
      EXPECT_EQ(ReadFileBytes(Dir.Path() / "out"), "payload");
    } else {
      EXPECT_THROW(TestZipItem(A.Archive.get(), A.Item()), EZpZipBadCRC);
      EXPECT_THROW(UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out")), EZpZipBadCRC);
      EXPECT_FALSE(fs::exists(Dir.Path() / "out"));
    }
  }
}

TEST(UnzipItem, AbortThroughProgressDeletesTheFileAndInvalidatesTheArchive) {
  const std::string Data(10000, 'x');
  auto A = Build(StoredEntry(Data), Data);
  std::vector<uint8_t> Seen;
  A.Archive->SetOnArchiveItemProgress([&](TZpArchive*, TZpArchiveItem*, uint8_t Progress, bool& Abort) {
    Seen.push_back(Progress);
    Abort = true;
  });
  test::TempDir Dir;
  EXPECT_THROW(UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out")), EZpUserAbort);
  EXPECT_EQ(Seen, std::vector<uint8_t>{100});
  EXPECT_FALSE(fs::exists(Dir.Path() / "out"));
  EXPECT_EQ(A.Archive->Status(), asInvalid);
}

TEST(UnzipItem, StoredDataEndingEarlyFailAndLeaveNoFile) {
  auto E = StoredEntry("payload");
  E.UncompSize = 20;
  auto A = Build(E, "payload");
  test::TempDir Dir;
  EXPECT_THROW(UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out")), EReadError);
  EXPECT_FALSE(fs::exists(Dir.Path() / "out"));
}

// A target that takes at most Capacity bytes in all and reports what it took.
class TShortTarget : public TStream {
public:
  explicit TShortTarget(int32_t Capacity) : FLeft(Capacity) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t Count) override {
    const int32_t Taken = std::min(Count, FLeft);
    FLeft -= Taken;
    return Taken;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

private:
  int32_t FLeft;
};

TEST(UnzipItem, ATargetThatTakesFewerBytesIsAWriteError) {
  const std::string Data(5000, 'y');
  auto A = Build(StoredEntry(Data), Data);
  TShortTarget Stored(4000);
  EXPECT_THROW(UnzipItemToStream(A.Archive.get(), A.Item(), Stored), EWriteError);
  ZP_REQUIRE_ITEM_FIXTURES();
  auto Deflated = OpenFile(Fixtures() / "deflated.zip");
  TShortTarget Inflated(1000);
  EXPECT_THROW(UnzipItemToStream(Deflated.get(), ItemNamed(*Deflated, u"text.txt"), Inflated), EWriteError);
}

TEST(UnzipItem, LocalHeaderComparison) {
  const std::string Data = "payload";
  struct Case {
    const char* Name;
    std::function<void(ZipBuilder::Entry& Local)> Change;
    bool Passes;
  };
  const Case Cases[] = {
      {"identical", [](ZipBuilder::Entry&) {}, true},
      {"version needed", [](ZipBuilder::Entry& L) { L.Needed = 10; }, false},
      {"flags", [](ZipBuilder::Entry& L) { L.Flags = 0x0800; }, false},
      {"time", [](ZipBuilder::Entry& L) { L.Time ^= 1; }, false},
      {"date", [](ZipBuilder::Entry& L) { L.Date ^= 1; }, false},
      {"CRC-32", [](ZipBuilder::Entry& L) { L.Crc ^= 1; }, false},
      {"compressed size", [](ZipBuilder::Entry& L) { L.CompSize = 8; }, false},
      {"uncompressed size", [](ZipBuilder::Entry& L) { L.UncompSize = 8; }, false},
      {"name", [](ZipBuilder::Entry& L) { L.Name = "Data.txt"; }, false},
      {"method is not compared", [](ZipBuilder::Entry& L) { L.Method = 8; }, true},
      {"a Zip64 record that agrees with the central sizes",
       [](ZipBuilder::Entry& L) {
         L.CompSize = L.UncompSize = 0xFFFFFFFF;
         L.Extra = ZipBuilder::ExtraRecord(1, ZipBuilder().U64(7).U64(7).Data());
       },
       true},
      {"a Zip64 record that disagrees",
       [](ZipBuilder::Entry& L) {
         L.CompSize = L.UncompSize = 0xFFFFFFFF;
         L.Extra = ZipBuilder::ExtraRecord(1, ZipBuilder().U64(7).U64(8).Data());
       },
       false},
      {"a Zip64 record too short for both sizes leaves the 32-bit fields",
       [](ZipBuilder::Entry& L) {
         L.CompSize = L.UncompSize = 0xFFFFFFFF;
         L.Extra = ZipBuilder::ExtraRecord(1, ZipBuilder().U64(7).Data());
       },
       false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Central = StoredEntry(Data);
    auto Local = Central;
    C.Change(Local);
    auto A = Build(Central, Data, &Local);
    if (C.Passes)
      TestZipItem(A.Archive.get(), A.Item());
    else
      EXPECT_THROW(TestZipItem(A.Archive.get(), A.Item()), EZpZipInvalidLFH);
    // Extraction compares nothing.
    EXPECT_EQ(DecodeAfter(*A.Archive, A.Item()), Data);
  }
}

TEST(UnzipItem, DataDescriptorEntriesSkipOnlyCrcAndSizes) {
  const std::string Data = "payload";
  auto Central = StoredEntry(Data);
  Central.Flags = 0x0008;
  auto Local = Central;
  Local.Crc = Local.CompSize = Local.UncompSize = 0;
  auto A = Build(Central, Data, &Local);
  TestZipItem(A.Archive.get(), A.Item());
  Local.Time ^= 2;
  auto B = Build(Central, Data, &Local);
  EXPECT_THROW(TestZipItem(B.Archive.get(), B.Item()), EZpZipInvalidLFH);
}

TEST(UnzipItem, EmptyEntriesAndFolders) {
  test::TempDir Dir;
  auto Empty = Build(StoredEntry(""), "");
  UnzipItemToFile(Empty.Archive.get(), Empty.Item(), Dir.Lib("empty"));
  EXPECT_TRUE(fs::exists(Dir.Path() / "empty"));
  EXPECT_EQ(fs::file_size(Dir.Path() / "empty"), 0u);
  EXPECT_DOUBLE_EQ(GetFileModDateTime(Dir.Lib("empty")), Empty.Item()->LastModTimeAsDateTime());

  // A read-only folder still takes the files extracted into it afterwards.
  auto Folder = StoredEntry("");
  Folder.Name = "ro/";
  Folder.ExtAttr = FILE_ATTR_DIRECTORY | FILE_ATTR_READONLY;
  auto F = Build(Folder, "");
  TestZipItem(F.Archive.get(), F.Item());
  UnzipItemToFile(F.Archive.get(), F.Item(), Dir.Lib("ro\\deeper"));
  EXPECT_TRUE(fs::is_directory(Dir.Path() / "ro" / "deeper"));
  auto File = Build(StoredEntry("inside"), "inside");
  UnzipItemToFile(File.Archive.get(), File.Item(), Dir.Lib("ro\\deeper\\file"));
  EXPECT_EQ(ReadFileBytes(Dir.Path() / "ro" / "deeper" / "file"), "inside");
}

// An archive file's entries are read through a view that reads ahead and is kept from entry to
// entry; reads in any order, and reads after a save moved every entry, still give each entry's
// own bytes.
TEST(UnzipItem, EntriesOfAnArchiveFileReadInAnyOrderAndAfterASave) {
  ZP_REQUIRE_ITEM_FIXTURES();
  test::TempDir Dir;
  const fs::path File = Dir.Path() / "deflated.zip";
  fs::copy_file(Fixtures() / "deflated.zip", File);
  auto Archive = TZpZipArchive::Create(LibPath(File), fmOpenReadWrite | fmShareDenyWrite);
  InstallUnzipHelpers(*Archive);
  Archive->Load();
  const auto Input = [](const char* Name) { return ReadFileBytes(Fixtures() / "in" / Name); };
  const char* const Files[] = {"text.txt", "random.bin", "empty.txt", "dir/inner.txt"};
  for (const char* Name : Files) EXPECT_EQ(DecodeAfter(*Archive, ItemNamed(*Archive, Utf8ToString(Name))), Input(Name)) << Name;
  for (int I = 3; I >= 0; --I) {
    TZpZipItem* Item = ItemNamed(*Archive, Utf8ToString(Files[I]));
    TestZipItem(Archive.get(), Item);
    EXPECT_EQ(DecodeAfter(*Archive, Item), Input(Files[I])) << Files[I];
  }

  // The save drops the first entry, so every other one moves to where another lay before.
  Archive->DeleteFiles(u"text.txt");
  Archive->Save();
  ASSERT_EQ(Archive->FindFile(u"text.txt"), -1);
  for (int I = 3; I >= 1; --I) {
    TZpZipItem* Item = ItemNamed(*Archive, Utf8ToString(Files[I]));
    TestZipItem(Archive.get(), Item);
    EXPECT_EQ(DecodeAfter(*Archive, Item), Input(Files[I])) << Files[I];
  }
}

}  // namespace
}  // namespace zp
