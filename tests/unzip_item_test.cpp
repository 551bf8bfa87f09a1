// Tests of per-item test and extraction: archives made by Info-ZIP zip and 7-Zip decode to the
// tools' own inputs; small malformed archives from ZipBuilder drive the version check, the method
// dispatch, the local-header comparison, the CRC-32 report, the password loop and the clean-up.
// Entries the tools wrote, wrapped again with other recorded sizes, show that every method decodes
// exactly the size its entry records, in test and extraction alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/exceptions.h"
#include "archive/utils.h"
#include "archive/zip_archive.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "tests/json_lite.h"
#include "tests/inflate_test_support.h"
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

// An encrypted entry whose data end inside the 12-byte encryption header cannot have its password
// checked: reading the header fails as a short read, in test and extraction alike, and no file is
// made.
TEST(UnzipItem, EncryptionHeaderCutShortIsAReadError) {
  auto E = StoredEntry("12345");
  E.Flags = ZpFlagEncrypted;
  auto A = Build(E, "12345");
  A.Archive->SetPassword(u"pw");
  test::TempDir Dir;
  EXPECT_THROW(TestZipItem(A.Archive.get(), A.Item()), EReadError);
  EXPECT_THROW(UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out")), EReadError);
  EXPECT_FALSE(fs::exists(Dir.Path() / "out"));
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

// A target that stops taking bytes in the middle of a deflated entry, wherever that is, fails as a
// write error: the bytes it refused are not offered again when the decoder lets go of them, which
// near the entry's end would read as data going on past its size. 300000 bytes take more than
// one of the decoder's slides (229376 bytes each), so rooms before, at and after the first one
// are tried.
TEST(UnzipItem, ATargetThatStopsTakingDeflatedDataIsAWriteErrorWhereverItStops) {
  const std::string Data = test::PseudoRandom(300000, 7);
  const std::string Deflated = test::StoredBlocks(Data);
  test::ExpectZlibDecodes(Deflated, Data);
  ZipBuilder::Entry E = StoredEntry(Data);
  E.Method = 8;
  E.CompSize = static_cast<uint32_t>(Deflated.size());
  auto A = Build(E, Deflated);
  for (const int32_t Room : {1000, 100000, 229375, 229376, 250000, 299999}) {
    SCOPED_TRACE(Room);
    TShortTarget Target(Room);
    EXPECT_THROW(UnzipItemToStream(A.Archive.get(), A.Item(), Target), EWriteError);
  }
}

// A file the volume stops taking fails with the system's reason (ERROR_DISK_FULL), which a failure
// report can name, and the half-written file goes. The full volume is the host's /dev/full, reached
// through a link in the target folder: removing the target removes the link, never the device.
TEST(UnzipItem, AFileTheVolumeStopsTakingFailsWithTheSystemsReason) {
#ifdef _WIN32
  GTEST_SKIP() << "no full device to link to under Wine; the install tests fill a small drive instead";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this host has no /dev/full";
  const std::string Data(100000, 'z');
  auto A = Build(StoredEntry(Data), Data);
  test::TempDir Dir;
  fs::create_symlink("/dev/full", Dir.Path() / "out");
  try {
    UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out"));
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& E) {
    EXPECT_EQ(E.ErrorCode, 112);  // ERROR_DISK_FULL
    TZpErrorClass Class = ecOther;
    int32_t Code = 0;
    ClassifyException(E, Class, Code);
    EXPECT_EQ(Class, ecInOutError);
    EXPECT_EQ(Code, 112);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dir.Path() / "out"))) << "the half-written target is gone";
  EXPECT_TRUE(fs::exists("/dev/full"));
#endif
}

// Test and extraction compare alike: an entry whose local header does not repeat its central record
// is refused before a byte of it is decoded or written.
TEST(UnzipItem, LocalHeaderComparison) {
  const std::string Data = "payload";
  const std::string Zip64Sizes = ZipBuilder::ExtraRecord(1, ZipBuilder().U64(7).U64(7).Data());
  struct Case {
    const char* Name;
    std::function<void(ZipBuilder::Entry& Local)> Change;
    bool Passes;
    uint16_t CentralNeeded = 20;
  };
  const Case Cases[] = {
      {"identical", [](ZipBuilder::Entry&) {}, true},
      // Writers differ in the version needed of one entry: it says nothing of where or what its data
      // are. Python's zipfile keeps 2.0 locally for an entry past 4 GiB, 7-Zip 1.0, while the
      // central record says 4.5 for its Zip64 offset; Info-ZIP puts 4.5 beside a local Zip64 record.
      {"version needed is not compared", [](ZipBuilder::Entry& L) { L.Needed = 10; }, true},
      {"version 1.0 locally, 4.5 centrally", [](ZipBuilder::Entry& L) { L.Needed = 10; }, true, 45},
      {"version 4.5 beside a local Zip64 record, a lower central version",
       [&](ZipBuilder::Entry& L) {
         L.Needed = 45;
         L.CompSize = L.UncompSize = 0xFFFFFFFF;
         L.Extra = Zip64Sizes;
       },
       true, 10},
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
    auto Central = StoredEntry(Data);
    Central.Needed = C.CentralNeeded;
    auto Local = Central;
    C.Change(Local);
    auto A = Build(Central, Data, &Local);
    test::TempDir Dir;
    if (C.Passes) {
      TestZipItem(A.Archive.get(), A.Item());
      EXPECT_EQ(DecodeAfter(*A.Archive, A.Item()), Data);
      UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out"));
      EXPECT_EQ(ReadFileBytes(Dir.Path() / "out"), Data);
    } else {
      EXPECT_THROW(TestZipItem(A.Archive.get(), A.Item()), EZpZipInvalidLFH);
      TMemoryStream Target;
      EXPECT_THROW(UnzipItemToStream(A.Archive.get(), A.Item(), Target), EZpZipInvalidLFH);
      EXPECT_EQ(Target.Size(), 0);
      EXPECT_THROW(UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out")), EZpZipInvalidLFH);
      EXPECT_FALSE(fs::exists(Dir.Path() / "out"));
    }
  }
}

// A folder has no data, yet its local header is read and compared before the folder is made: a
// record that points at another entry's header, or at no header at all, makes nothing.
TEST(UnzipItem, FolderExtractionChecksItsLocalHeaderFirst) {
  auto Folder = StoredEntry("");
  Folder.Name = "dir/";
  Folder.ExtAttr = FILE_ATTR_DIRECTORY;
  auto OtherName = Folder;
  OtherName.Name = "other/";
  auto NoHeader = Folder;
  NoHeader.Signature = 0x08074B50;  // a data descriptor's signature where the header should start
  struct Case {
    const char* Name;
    const ZipBuilder::Entry* Local;
    const char* Raises;  // nullptr: the folder is made
  } const Cases[] = {{"its own header", &Folder, nullptr},
                     {"another entry's name", &OtherName, "EZpZipInvalidLFH"},
                     {"no local header", &NoHeader, "EZpZipInvalid"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto A = Build(Folder, "", C.Local);
    test::TempDir Dir;
    if (C.Raises) {
      try {
        UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("dir"));
        ADD_FAILURE() << "no exception";
      } catch (const EZpException& E) {
        EXPECT_EQ(E.ClassName(), C.Raises);
      }
      EXPECT_FALSE(fs::exists(Dir.Path() / "dir"));
    } else {
      UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("dir"));
      EXPECT_TRUE(fs::is_directory(Dir.Path() / "dir"));
    }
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

// ---- Decoded sizes: every method decodes exactly the size its entry records ---------------------

// One entry as a tool wrote it, read off its local header by hand (tools that write the sizes there):
// method, flags, CRC-32, size and the stored bytes after the name and extra field.
struct RawEntry {
  uint16_t Method = 0;
  uint16_t Flags = 0;
  uint32_t Crc = 0;
  int64_t Size = 0;
  std::string Data;
};

std::optional<RawEntry> RawEntryOf(const fs::path& Archive, std::string_view Name) {
  const std::string Bytes = ReadFileBytes(Archive);
  size_t At = 0;
  while (At + 30 <= Bytes.size() && test::LE32(Bytes, At) == 0x04034B50) {
    const size_t NameAt = At + 30;
    const size_t DataAt = NameAt + test::LE16(Bytes, At + 26) + test::LE16(Bytes, At + 28);
    const uint32_t Stored = test::LE32(Bytes, At + 18);
    if (std::string_view(Bytes).substr(NameAt, test::LE16(Bytes, At + 26)) == Name)
      return RawEntry{test::LE16(Bytes, At + 8), test::LE16(Bytes, At + 6), test::LE32(Bytes, At + 14),
                      test::LE32(Bytes, At + 22), Bytes.substr(DataAt, Stored)};
    At = DataAt + Stored;
  }
  return std::nullopt;
}

enum class Outcome { Good, GoesOn, EndsEarly, Damaged, BadCrc };

// Where the entries come from: 7-Zip's archives made at build time, and the shared fixtures for
// the methods 7-Zip does not write (skipped without that folder).
struct MethodSource {
  const char* Label;
  bool Shared;
  const char* Archive;
  const char* Entry;
  // Reduce and implode have no end of their own: they stop at the recorded size, and data left
  // after it go on past it. In these entries the last back reference runs past a size one short,
  // and with a size one long the implode decoder's last symbol, made partly of the filler bits
  // after the data, runs past it too.
  Outcome OneShort = Outcome::GoesOn;
  Outcome OneLong = Outcome::EndsEarly;
};

const MethodSource kMethodSources[] = {
    {"stored", false, "7z-copy.zip", "text.txt"},
    {"shrunk", true, "methods/hwzip-shrink.zip", "text/lorem.txt"},
    {"reduced", true, "methods/hwzip-reduce.zip", "text/lorem.txt"},
    {"imploded", true, "methods/hwzip-implode.zip", "text/lorem.txt", Outcome::GoesOn, Outcome::GoesOn},
    {"deflated", false, "7z-deflate.zip", "text.txt"},
    {"Deflate64", false, "7z-deflate64.zip", "text.txt"},
    {"bzip2", false, "7z-bzip2.zip", "text.txt"},
    {"LZMA with end marker", false, "7z-lzma.zip", "text.txt"},
    {"WavPack", true, "methods/wavpack-method97.zip", "tone8.wav"},
    {"PPMd", false, "7z-ppmd.zip", "text.txt"},
};

std::ostream& operator<<(std::ostream& Out, const MethodSource& S) { return Out << S.Label; }

// One method's rows: 7-Zip's archives must have been made; a row from the shared fixtures skips,
// saying so, where that folder is absent.
class UnzipItemMethod : public testing::TestWithParam<MethodSource> {
protected:
  void SetUp() override {
    ZP_REQUIRE_ITEM_FIXTURES();
    if (GetParam().Shared) ZP_REQUIRE_SHARED_FIXTURES();
    const MethodSource& S = GetParam();
    const fs::path Archive = (S.Shared ? test::SharedFixtures() : Fixtures()) / fs::path(S.Archive);
    Raw = RawEntryOf(Archive, S.Entry);
    ASSERT_TRUE(Raw) << "no entry " << S.Entry << " in " << Archive.string();
  }

  std::optional<RawEntry> Raw;
};

// The central record (and local header) of a raw entry under another recorded size and CRC-32.
ZipBuilder::Entry RecordOf(const RawEntry& Raw, int64_t Size, uint32_t Crc) {
  ZipBuilder::Entry E;
  E.Name = "data.bin";
  E.Needed = 63;
  E.Method = Raw.Method;
  E.Flags = Raw.Flags;
  E.Crc = Crc;
  E.CompSize = static_cast<uint32_t>(Raw.Data.size());
  E.UncompSize = static_cast<uint32_t>(Size);
  return E;
}

const char* OutcomeName(Outcome O) {
  switch (O) {
    case Outcome::Good: return "good";
    case Outcome::GoesOn: return "data go on past the size";
    case Outcome::EndsEarly: return "data end early";
    case Outcome::Damaged: return "damaged";
    case Outcome::BadCrc: return "bad CRC-32";
  }
  return "?";
}

// How one decoding ended; a refusal for corrupt data is told apart by what its message says.
Outcome Ending(const std::function<void()>& Run) {
  try {
    Run();
    return Outcome::Good;
  } catch (const EZpZipCorruptData& E) {
    const std::string Message = E.what();
    if (Message.find("go on past the entry's size") != std::string::npos) return Outcome::GoesOn;
    if (Message.find(" before ") != std::string::npos) return Outcome::EndsEarly;
    return Outcome::Damaged;
  } catch (const EZpZipBadCRC&) {
    return Outcome::BadCrc;
  }
}

// The entry of A ends as Expected in a test, an extraction into a stream and one to a file (no
// failure event assigned); the stream never receives more than the recorded size, and a failed
// file is gone.
void ExpectEveryWay(const BuiltArchive& A, Outcome Expected) {
  EXPECT_STREQ(OutcomeName(Ending([&] { TestZipItem(A.Archive.get(), A.Item()); })), OutcomeName(Expected))
      << "test";
  TMemoryStream Target;
  EXPECT_STREQ(OutcomeName(Ending([&] { UnzipItemToStream(A.Archive.get(), A.Item(), Target); })),
               OutcomeName(Expected))
      << "stream";
  EXPECT_LE(Target.Size(), A.Item()->UncompressedSize());
  test::TempDir Dir;
  EXPECT_STREQ(OutcomeName(Ending([&] { UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out")); })),
               OutcomeName(Expected))
      << "file";
  EXPECT_EQ(fs::exists(Dir.Path() / "out"), Expected == Outcome::Good);
}

TEST_P(UnzipItemMethod, DecodesExactlyTheRecordedSize) {
  const MethodSource& S = GetParam();
  struct Case {
    const char* Name;
    int64_t Size;
    Outcome Expected;
  } const Cases[] = {
      {"as recorded by the tool", Raw->Size, Outcome::Good},
      {"one byte more recorded", Raw->Size + 1, S.OneLong},
      {"one byte less recorded", Raw->Size - 1, S.OneShort},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto A = Build(RecordOf(*Raw, C.Size, Raw->Crc), Raw->Data);
    ExpectEveryWay(A, C.Expected);
  }
}

// An entry recorded as empty is decoded like any other when it has data.
TEST_P(UnzipItemMethod, RecordedAsEmptyOverItsData) {
  ExpectEveryWay(Build(RecordOf(*Raw, 0, 0), Raw->Data), Outcome::GoesOn);
}

std::string MethodCaseName(const testing::TestParamInfo<MethodSource>& Info) {
  std::string Name = Info.param.Label;
  std::replace_if(Name.begin(), Name.end(), [](char C) { return !std::isalnum(static_cast<unsigned char>(C)); }, '_');
  return Name;
}

INSTANTIATE_TEST_SUITE_P(Methods, UnzipItemMethod, testing::ValuesIn(kMethodSources), MethodCaseName);

// A data descriptor entry is judged on its central record's sizes: the local header's zeros say
// nothing.
TEST(UnzipItem, DataDescriptorEntriesAreJudgedOnTheCentralRecord) {
  ZP_REQUIRE_ITEM_FIXTURES();
  const auto Raw = RawEntryOf(Fixtures() / "7z-deflate.zip", "text.txt");
  ASSERT_TRUE(Raw);
  for (const int64_t Delta : {0, -1}) {
    SCOPED_TRACE(Delta);
    auto Central = RecordOf(*Raw, Raw->Size + Delta, Raw->Crc);
    Central.Flags |= 0x0008;
    auto Local = Central;
    Local.Crc = Local.CompSize = Local.UncompSize = 0;
    ExpectEveryWay(Build(Central, Raw->Data, &Local), Delta == 0 ? Outcome::Good : Outcome::GoesOn);
  }
}

// An entry without data is good only with the CRC-32 of nothing (0), which the failure event hears
// about like any mismatch.
TEST(UnzipItem, EmptyEntriesAreCheckedToo) {
  ZP_REQUIRE_ITEM_FIXTURES();
  // BFINAL 1, BTYPE 01 (fixed codes), end-of-block code 0000000: the Deflate stream of nothing, as
  // zlib writes it.
  const std::string EmptyDeflate("\x03\x00", 2);
  struct Case {
    const char* Name;
    uint16_t Method;
    std::string Data;
    uint32_t Crc;
    Outcome Expected;
  } const Cases[] = {
      {"stored, no data", 0, "", 0, Outcome::Good},
      {"stored, no data, CRC-32 0x80000000", 0, "", 0x80000000, Outcome::BadCrc},
      {"deflated, an empty stream", 8, EmptyDeflate, 0, Outcome::Good},
      {"deflated, an empty stream, CRC-32 1", 8, EmptyDeflate, 1, Outcome::BadCrc},
      // Without data nothing is decoded: LZMA would want its properties header.
      {"LZMA, no data", 14, "", 0, Outcome::Good},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto E = StoredEntry(C.Data);
    E.Method = C.Method;
    E.UncompSize = 0;
    E.Crc = C.Crc;
    auto A = Build(E, C.Data);
    ExpectEveryWay(A, C.Expected);
    // With the failure event assigned a mismatch is reported (code 19) and the empty file stays.
    std::vector<int32_t> Codes;
    A.Archive->SetOnProcessItemFailure(
        [&](TZpArchive*, TZpArchiveItem*, TZpProcessType, TZpErrorClass, int32_t Code) { Codes.push_back(Code); });
    test::TempDir Dir;
    TestZipItem(A.Archive.get(), A.Item());
    UnzipItemToFile(A.Archive.get(), A.Item(), Dir.Lib("out"));
    EXPECT_EQ(fs::file_size(Dir.Path() / "out"), 0u);
    const std::vector<int32_t> Reported = C.Expected == Outcome::BadCrc ? std::vector<int32_t>{19, 19} : std::vector<int32_t>();
    EXPECT_EQ(Codes, Reported);
  }
}

// Reduce and implode stop at the recorded size, so their data must end there: the writers of these
// entries (PKZIP 0.80 and 1.10 among them) end the data in the byte that holds the last symbol's
// last bit, and a byte more goes on past the entry.
TEST(UnzipItem, ReducedAndImplodedDataEndWithTheirEntry) {
  ZP_REQUIRE_SHARED_FIXTURES();
  struct Sample {
    const char* Archive;
    const char* Entry;
  } const Samples[] = {
      {"PKZ80B1.ZIP", "TEST.GIF"},  // reduced, factor 1
      {"PKZ80B2.ZIP", "TEST.GIF"},  // factor 2
      {"PKZ80B3.ZIP", "TEST.GIF"},  // factor 3
      {"PKZ80B4.ZIP", "TEST.GIF"},  // factor 4
      {"reduce-zip2.zip", "first.txt"},
      {"PKZ110.ZIP", "TEST.GIF"},  // imploded, 4K dictionary, two trees
      {"imploding-4Kdict-2trees.zip", "HEADER.TXT"},
      {"imploding-8Kdict-3trees.zip", "LICENSE.TXT"},
      {"implode-zip2.zip", "first.txt"},
  };
  for (const Sample& S : Samples) {
    const auto Raw = RawEntryOf(test::SharedFixtures() / "methods" / S.Archive, S.Entry);
    ASSERT_TRUE(Raw) << S.Archive;
    ASSERT_GE(Raw->Method, 2);
    ASSERT_LE(Raw->Method, 6);
    struct Case {
      const char* Name;
      int64_t Size;
      uint32_t Crc;
      std::string Data;
      Outcome Expected;
    } const Cases[] = {
        {"as written", Raw->Size, Raw->Crc, Raw->Data, Outcome::Good},
        {"recorded as 0 bytes over its data", 0, 0, Raw->Data, Outcome::GoesOn},
        {"a byte after its data", Raw->Size, Raw->Crc, Raw->Data + '\0', Outcome::GoesOn},
    };
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(S.Archive) + ": " + C.Name);
      RawEntry Entry = *Raw;
      Entry.Data = C.Data;
      ExpectEveryWay(Build(RecordOf(Entry, C.Size, C.Crc), Entry.Data), C.Expected);
    }
  }
}

// PPMd closes its data with an end mark, and LZMA with an end marker where flag bit 1 says so: an
// entry whose data lose their last bytes fails even though every byte of the entry came out.
TEST(UnzipItem, PpmdAndLzmaDataMustReachTheirEnd) {
  ZP_REQUIRE_ITEM_FIXTURES();
  const auto Ppmd = RawEntryOf(Fixtures() / "7z-ppmd.zip", "text.txt");
  const auto Lzma = RawEntryOf(Fixtures() / "7z-lzma.zip", "text.txt");
  ASSERT_TRUE(Ppmd && Lzma);
  ASSERT_NE(Lzma->Flags & 0x0002, 0) << "7-Zip writes LZMA with an end marker";
  struct Case {
    const char* Name;
    const RawEntry& Raw;
    size_t Cut;         // bytes taken off the end of the data
    uint16_t Flags;     // the flags recorded for the entry
    Outcome Expected;
  } const Cases[] = {
      {"PPMd whole", *Ppmd, 0, Ppmd->Flags, Outcome::Good},
      {"PPMd without its last 3 bytes", *Ppmd, 3, Ppmd->Flags, Outcome::EndsEarly},
      {"LZMA with end marker, whole", *Lzma, 0, Lzma->Flags, Outcome::Good},
      {"LZMA with end marker, without its last 7 bytes", *Lzma, 7, Lzma->Flags, Outcome::EndsEarly},
      {"LZMA with an end marker the flags do not announce", *Lzma, 0,
       static_cast<uint16_t>(Lzma->Flags & ~0x0002), Outcome::Good},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    RawEntry Raw = C.Raw;
    Raw.Data.resize(Raw.Data.size() - C.Cut);
    Raw.Flags = C.Flags;
    ExpectEveryWay(Build(RecordOf(Raw, Raw.Size, Raw.Crc), Raw.Data), C.Expected);
  }
}

// The folder attribute alone does not make a folder: an entry that holds data is extracted as
// the file it is, one without data as a folder.
TEST(UnzipItem, FolderAttributeOnAnEntryWithDataKeepsTheData) {
  struct Case {
    const char* Name;
    std::string Data;
    bool Folder;
  };
  const Case Cases[] = {{"a.txt", std::string(200, 'd'), false}, {"docs", "", true}};
  for (const Case& C : Cases) {
    test::TempDir Dir;
    auto E = StoredEntry(C.Data);
    E.Name = C.Name;
    E.ExtAttr = FILE_ATTR_DIRECTORY;
    auto B = Build(E, C.Data);
    B.Archive->SetBaseDirectory(Dir.Lib());
    B.Archive->SetExtractOptions({eoCreateDirs, eoRestorePath});
    B.Archive->SetOnProcessItemFailure([](auto...) { ADD_FAILURE() << "the entry failed"; });
    B.Archive->ExtractFiles(u"*.*");
    const fs::path Target = Dir.Path() / C.Name;
    EXPECT_EQ(fs::is_directory(Target), C.Folder) << C.Name;
    if (!C.Folder) {
      EXPECT_EQ(ReadFileBytes(Target), C.Data) << C.Name;
    }
  }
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

// ---- Entries as the peers judge them ----------------------------------------------------------
// Archives made at build time by Python's zipfile and 7-Zip, or record by record where no tool
// writes what is wanted (tests/fixtures/entry_cases.py); peers.json beside them holds what Python's
// zipfile, 7-Zip and UnZip make of each: the oracle of these tests.

fs::path EntryCases() { return test::BuiltFixtures() / "entry_cases"; }

#define ZP_REQUIRE_ENTRY_CASES()                                                                        \
  do {                                                                                                  \
    if (!fs::exists(EntryCases() / "peers.json")) GTEST_SKIP() << "python3, 7zz or unzip missing; skipped"; \
  } while (0)

using test::json::Value;

// What the peers made of each archive, by its name.
const Value& Peers() {
  static const Value Doc = Value::Parse(ReadFileBytes(EntryCases() / "peers.json"));
  return Doc;
}
const Value& PeersOf(const std::string& Archive) { return Peers()[Archive]; }

// SHA-256 of the bytes Python's zipfile decoded from entry Index of Archive, the CRC-32 matching.
std::string PythonDigest(const std::string& Archive, size_t Index) {
  const Value& Entry = PeersOf(Archive)["entries"].Items().at(Index);
  EXPECT_EQ(Entry["python"].AsString().size(), 64u) << Archive << " " << Index << ": " << Entry["python"].AsString();
  return Entry["python"].AsString();
}

// The class of what Run raised, or "good".
template <class F>
std::string RaisedClass(F&& Run) {
  try {
    Run();
    return "good";
  } catch (const Exception& E) {
    return E.ClassName();
  }
}

// An archive extracted by its own loop below Dir, as the unzipper extracts it; every failure is
// kept by its entry's name as the class of the exception it was reported from (a CRC-32 mismatch,
// reported without one, as its code).
struct Extracted {
  std::map<String, std::string> Failed;
};
Extracted ExtractInto(TZpZipArchive& Archive, const test::TempDir& Dir, const std::function<void()>& Run) {
  Extracted R;
  Archive.SetBaseDirectory(Dir.Lib());
  Archive.SetExtractOptions({eoCreateDirs, eoRestorePath});
  Archive.SetOnProcessItemFailure([&R](TZpArchive*, TZpArchiveItem* Item, TZpProcessType, TZpErrorClass, int32_t Code) {
    const std::string Raised = test::HandledClass();
    R.Failed[Item->FileName()] = Raised.empty() ? "code " + std::to_string(Code) : Raised;
  });
  Run();
  return R;
}

// Where the entry Name lands below Dir: both separators split it.
fs::path HostTarget(const test::TempDir& Dir, String Name) {
  std::replace(Name.begin(), Name.end(), u'\\', u'/');
  return Dir.Path() / fs::path(std::u16string(Name));
}

// The central record alone carries the Zip64 offset of an entry past 4 GiB; its local header keeps
// the version of an entry without Zip64 records, as the peers read it.
TEST(UnzipItemPeers, EntriesThatBeginPastFourGiB) {
  ZP_REQUIRE_ENTRY_CASES();
  struct Case {
    const char* Archive;
    const char* Writer;
  } const Cases[] = {
      {"past-4gib-zipfile.zip", "Python's zipfile: version 2.0 locally, 4.5 centrally"},
      {"past-4gib-7zip-fields.zip", "7-Zip's records: version 1.0 locally, 4.5 centrally"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Writer);
    EXPECT_EQ(PeersOf(C.Archive)["unzip_t"].AsInt(), 0) << "unzip -t of the entry past 4 GiB";
    auto Archive = OpenFile(EntryCases() / C.Archive);
    ASSERT_EQ(Archive->Count(), 2);
    TZpZipItem* Item = Archive->Items(1);
    EXPECT_GT(Item->RelativeOffset(), int64_t{0xFFFFFFFF});
    EXPECT_EQ(StringToUtf8(Item->FileName()), PeersOf(C.Archive)["entries"].Items()[1]["name_python"].AsString());
    const std::string Digest = PythonDigest(C.Archive, 1);
    TestZipItem(Archive.get(), Item);
    EXPECT_EQ(test::Sha256Hex(DecodeAfter(*Archive, Item)), Digest);
    test::TempDir Dir;
    const Extracted R = ExtractInto(*Archive, Dir, [&] { Archive->ExtractAt(1, String()); });
    EXPECT_TRUE(R.Failed.empty());
    EXPECT_EQ(test::Sha256Hex(ReadFileBytes(HostTarget(Dir, Item->FileName()))), Digest);
  }
}

// Every peer decodes every entry; a name that no file may have on this host (control characters
// everywhere; on Windows also '"', '<', '>', '|', and the names Windows takes for a device wherever
// they stand, whose data would go to the device) fails its own entry by name, the others land.
TEST(UnzipItemPeers, NamesNoFileCanHaveFailTheirEntryOnly) {
  ZP_REQUIRE_ENTRY_CASES();
  constexpr const char* Invalid = "EZpInvalidEntryName";
  constexpr const char* WindowsInvalid = test::WindowsHost ? Invalid : nullptr;
  constexpr const char* WindowsDevice = test::WindowsHost ? "EZpDeviceEntryName" : nullptr;
  struct Case {
    const char16_t* Name;
    const char* RefusedAs;  // the failure's class; nullptr where the entry lands
  } const Cases[] = {
      {u"first.txt", nullptr},          {u"quote\".txt", WindowsInvalid},  {u"less<.txt", WindowsInvalid},
      {u"greater>.txt", WindowsInvalid}, {u"pipe|.txt", WindowsInvalid},    {u"tab\t.txt", Invalid},
      {u"control\x01.txt", Invalid},     {u"folder|bar/inside.txt", WindowsInvalid},
      {u"nul.txt", WindowsDevice},       {u"Aux", WindowsDevice},           {u"folder/COM1 .log", WindowsDevice},
      {u"lpt9/inside.txt", WindowsDevice}, {u"conout$", WindowsDevice},     {u"console.txt", nullptr},
      {u"com10.txt", nullptr},           {u"last.txt", nullptr},
  };
  const std::string Name = "names-no-file-can-have.zip";
  EXPECT_EQ(PeersOf(Name)["unzip_t"].AsInt(), 0);
  EXPECT_EQ(PeersOf(Name)["7zz_t"].AsInt(), 0);
  auto Archive = OpenFile(EntryCases() / Name);
  ASSERT_EQ(Archive->Count(), static_cast<int32_t>(std::size(Cases)));
  Archive->TagItems(u"*");
  Archive->TestTaggedItems();
  test::TempDir Dir;
  const Extracted R = ExtractInto(*Archive, Dir, [&] { Archive->ExtractFiles(u"*.*"); });
  for (size_t I = 0; I < std::size(Cases); ++I) {
    const Case& C = Cases[I];
    SCOPED_TRACE(StringToUtf8(C.Name));
    ASSERT_EQ(Archive->Items(static_cast<int32_t>(I))->FileName(), C.Name);
    const auto Failure = R.Failed.find(C.Name);
    if (C.RefusedAs != nullptr) {
      EXPECT_TRUE(Failure != R.Failed.end() && Failure->second == C.RefusedAs);
    } else {
      EXPECT_TRUE(Failure == R.Failed.end());
      EXPECT_EQ(test::Sha256Hex(ReadFileBytes(HostTarget(Dir, C.Name))), PythonDigest(Name, I));
    }
  }
  EXPECT_EQ(R.Failed.size(), static_cast<size_t>(std::count_if(std::begin(Cases), std::end(Cases),
                                                               [](const Case& C) { return C.RefusedAs != nullptr; })));
}

// A name record stands for the header's name only where it names the same kind of entry, and a
// NUCX record only where it spells the header's very name; otherwise the header's name holds, as
// 7-Zip (which reads Unicode Path records) and Python (which reads neither) have it, and no data
// become an empty folder or overwrite another entry.
TEST(UnzipItemPeers, NameRecordsStandForTheHeaderNameOnlyWhereTheyAgree) {
  ZP_REQUIRE_ENTRY_CASES();
  enum class Oracle { BothPeers, SevenZip, Record };
  struct Case {
    const char* Archive;
    size_t Index;
    const char16_t* Expected;
    Oracle By;
  } const Cases[] = {
      {"unicode-path-folder.zip", 0, u"file.txt", Oracle::BothPeers},
      {"nucx-folder.zip", 0, u"file.txt", Oracle::BothPeers},
      {"nucx-other-name.zip", 0, u"one.txt", Oracle::BothPeers},
      {"nucx-other-name.zip", 1, u"two.txt", Oracle::BothPeers},
      {"name-records-agree.zip", 0, u"caf\u00e9.txt", Oracle::SevenZip},
      {"name-records-agree.zip", 1, u"dir\\", Oracle::SevenZip},
      // 7-Zip and Python read no NUCX record: the record's own name is the known value.
      {"name-records-agree.zip", 2, u"nucx-caf\u00e9.txt", Oracle::Record},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Archive) + " " + std::to_string(C.Index));
    const Value& Peer = PeersOf(C.Archive)["entries"].Items().at(C.Index);
    const std::string Expected = StringToUtf8(C.Expected);
    if (C.By != Oracle::Record) {
      EXPECT_EQ(Peer["name_7zz"].AsString(), Expected);
    }
    if (C.By == Oracle::BothPeers) {
      EXPECT_EQ(Peer["name_python"].AsString(), Expected);
    }
    auto Archive = OpenFile(EntryCases() / C.Archive);
    TZpZipItem* Item = Archive->Items(static_cast<int32_t>(C.Index));
    EXPECT_EQ(Item->FileName(), C.Expected);
    test::TempDir Dir;
    const Extracted R = ExtractInto(*Archive, Dir, [&] { Archive->ExtractFiles(u"*.*"); });
    EXPECT_TRUE(R.Failed.empty());
    const fs::path Target = HostTarget(Dir, Item->FileName());
    if (Item->IsDirectory()) {
      EXPECT_TRUE(fs::is_directory(Target));
    } else {
      EXPECT_EQ(test::Sha256Hex(ReadFileBytes(Target)), PythonDigest(C.Archive, C.Index));
    }
  }
}

// An entry under an encryption the engine lacks fails as an unsupported method, whatever the
// password and before one is asked for: WinZip AES, which 7-Zip decodes with the password, so the
// entries are sound; and strong encryption (flag bit 6 beside bit 0), here over bytes the right
// password would pass under the traditional cipher, which 7-Zip and Python refuse (UnZip ignores the
// flag) while they decode the same bytes without it.
TEST(UnzipItemPeers, EncryptionsTheEngineLacksAreAnUnsupportedMethodWhateverThePassword) {
  ZP_REQUIRE_ENTRY_CASES();
  for (const char* Name : {"aes-deflated.zip", "aes-stored.zip"}) {
    EXPECT_EQ(PeersOf(Name)["7zz_t"].AsInt(), 0) << Name;
  }
  EXPECT_NE(PeersOf("strong-flag.zip")["7zz_t"].AsInt(), 0);
  EXPECT_EQ(PeersOf("strong-flag.zip")["entries"].Items().at(0)["python"].AsString(), "error: NotImplementedError");
  {
    auto Archive = OpenFile(EntryCases() / "strong-flag.zip");
    Archive->SetPassword(u"pw4Aes");
    EXPECT_EQ(test::Sha256Hex(DecodeAfter(*Archive, Archive->Items(1))), PythonDigest("strong-flag.zip", 1));
  }
  for (const char* Name : {"aes-deflated.zip", "aes-stored.zip", "strong-flag.zip"}) {
    for (const char16_t* Password : {u"pw4Aes", u"wrong", u""}) {
      SCOPED_TRACE(std::string(Name) + " " + StringToUtf8(Password));
      auto Archive = OpenFile(EntryCases() / Name);
      Archive->SetPassword(Password);
      int Requests = 0;
      Archive->SetOnNeedPassword([&](TZpArchive*, String&) { ++Requests; });
      TZpZipItem* Item = Archive->Items(0);
      ASSERT_TRUE(Item->IsEncrypted());
      EXPECT_EQ(RaisedClass([&] { TestZipItem(Archive.get(), Item); }), "EZpZipInvalidMethod");
      TMemoryStream Target;
      EXPECT_EQ(RaisedClass([&] { UnzipItemToStream(Archive.get(), Item, Target); }), "EZpZipInvalidMethod");
      EXPECT_EQ(Target.Size(), 0);
      test::TempDir Dir;
      EXPECT_EQ(RaisedClass([&] { UnzipItemToFile(Archive.get(), Item, Dir.Lib("out")); }), "EZpZipInvalidMethod");
      EXPECT_FALSE(fs::exists(Dir.Path() / "out"));
      EXPECT_EQ(Requests, 0);
    }
  }
}

// Test and extraction judge every entry alike, only the target differing: an entry without a name
// tests good as the peers find it, and only its extraction fails, for want of a target; a folder
// that records a byte it does not hold (UnZip warns of it) fails in both ways, and no folder is
// made of it. Over every entry of the folder, each failure of the test is the extraction's too.
TEST(UnzipItemPeers, TestAndExtractionJudgeEveryEntryAlike) {
  ZP_REQUIRE_ENTRY_CASES();
  struct Case {
    const char* Archive;
    size_t Index;
    const char* Tested;
    const char* Extracted;
  } const Cases[] = {
      {"empty-name.zip", 1, "good", "EZpEmptyEntryName"},
      {"folder-size-1.zip", 0, "EZpZipCorruptData", "EZpZipCorruptData"},
      {"folder-size-1.zip", 1, "good", "good"},
  };
  EXPECT_EQ(PeersOf("empty-name.zip")["unzip_t"].AsInt(), 0);
  EXPECT_EQ(PeersOf("empty-name.zip")["7zz_t"].AsInt(), 0);
  PythonDigest("empty-name.zip", 1);
  EXPECT_NE(PeersOf("folder-size-1.zip")["unzip_t"].AsInt(), 0);
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Archive) + " " + std::to_string(C.Index));
    auto Archive = OpenFile(EntryCases() / C.Archive);
    TZpZipItem* Item = Archive->Items(static_cast<int32_t>(C.Index));
    Archive->ClearTags();
    Item->SetTagged(true);
    EXPECT_EQ(RaisedClass([&] { Archive->TestTaggedItems(); }), C.Tested);
    test::TempDir Dir;
    const Extracted R = ExtractInto(*Archive, Dir, [&] { Archive->ExtractAt(static_cast<int32_t>(C.Index), String()); });
    const auto Failure = R.Failed.find(Item->FileName());
    EXPECT_EQ(Failure == R.Failed.end() ? "good" : Failure->second, C.Extracted);
    if (std::string(C.Extracted) != "good" && !Item->FileName().empty()) {
      EXPECT_FALSE(fs::exists(HostTarget(Dir, Item->FileName())));
    }
  }

  for (const auto& Made : Peers().Members()) {
    const std::string& Name = Made.first;
    auto Archive = OpenFile(EntryCases() / Name);
    Archive->SetPassword(u"pw4Aes");
    for (int32_t I = 0; I < Archive->Count(); ++I) {
      TZpZipItem* Item = Archive->Items(I);
      if (Item->UncompressedSize() > (1 << 30)) continue;  // the 4 GiB of zeros: nothing to judge there
      SCOPED_TRACE(Name + " " + std::to_string(I));
      const std::string Tested = RaisedClass([&] { TestZipItem(Archive.get(), Item); });
      test::TempDir Dir;
      const Extracted R = ExtractInto(*Archive, Dir, [&] { Archive->ExtractAt(I, String()); });
      const auto Failure = R.Failed.find(Item->FileName());
      // A name that cannot become a file fails the extraction alone.
      const bool NameFailed = Failure != R.Failed.end() &&
                              (Failure->second == "EZpEmptyEntryName" || Failure->second == "EZpInvalidEntryName" ||
                               Failure->second == "EZpDeviceEntryName");
      if (!NameFailed) {
        EXPECT_EQ(Tested, Failure == R.Failed.end() ? "good" : Failure->second);
      }
    }
  }
}

// ---- Where an entry lies ----------------------------------------------------------------------

// The archive Bytes in both forms the engine reads: a file of its own (read through the archive's
// read-ahead view) and a caller's stream in memory.
void ForEachForm(const std::string& Bytes, const std::function<void(TZpZipArchive& Archive, const char* Form)>& Check) {
  test::TempDir Dir;
  const fs::path File = Dir.Path() / "built.zip";
  std::ofstream(File, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  {
    auto Archive = OpenFile(File);
    Check(*Archive, "file");
  }
  auto Stream = test::MemoryStreamOf(Bytes);
  auto Archive = TZpZipArchive::CreateFromStream(Stream.get(), u"built.zip");
  InstallUnzipHelpers(*Archive);
  Archive->Load();
  Check(*Archive, "stream");
}

// What test, extraction into a stream and extraction to a file make of Item: its bytes when all
// three decode it alike, else the class and message the three raise alike (and no file is left).
std::string OutcomeOf(TZpZipArchive& Archive, TZpZipItem* Item) {
  test::TempDir Dir;
  std::vector<std::string> Outcomes;
  const auto Run = [&](const std::function<std::string()>& Way) {
    try {
      Outcomes.push_back(Way());
    } catch (const Exception& E) {
      Outcomes.push_back(E.ClassName() + ": " + StringToUtf8(E.Message()));
    }
  };
  Run([&] {
    TestZipItem(&Archive, Item);
    return DecodeAfter(Archive, Item);
  });
  Run([&] { return DecodeAfter(Archive, Item); });
  Run([&] {
    UnzipItemToFile(&Archive, Item, Dir.Lib("out"));
    return ReadFileBytes(Dir.Path() / "out");
  });
  if (Outcomes[0] != Outcomes[1] || Outcomes[0] != Outcomes[2])
    return "test, stream and file differ: " + Outcomes[0] + " / " + Outcomes[1] + " / " + Outcomes[2];
  if (Outcomes[0].rfind("E", 0) == 0 && fs::exists(Dir.Path() / "out")) return Outcomes[0] + ", yet a file was written";
  return Outcomes[0];
}

// A local-header offset that cannot be reached is refused as such, in test and extraction alike,
// never read from wherever the stream stands. Entry "a" is decoded first, which leaves the stream
// on the local header of "b": an offset whose seek went nowhere would read "b" there and pass.
// Offsets are judged unsigned, so none counts as negative; behind bytes put in front of the archive,
// which move every offset on, an unreachable one stays unreachable and never wraps onto a header.
// Two records at the same unreachable offset fail alone, as each would: they share no byte.
TEST(UnzipItem, UnreachableLocalHeaderOffsetsAreRefused) {
  const std::string DataA = "first entry";
  const std::string DataB = "second entry";
  constexpr uint64_t AtItsHeader = 1;  // the offset of its own local header
  constexpr uint64_t AtTheEnd = 2;     // the archive's size
  struct Case {
    const char* Name;
    uint64_t Offset;
    bool Zip64;  // the offset in the central Zip64 record
  };
  const Case Cases[] = {
      {"its local header", AtItsHeader, false},
      {"negative as a signed value", 0x8000000000000005ull, true},
      {"beyond any seekable position", 0x4000000000000000ull, true},
      {"every bit set", 0xFFFFFFFFFFFFFFFFull, true},
      {"the largest signed value", 0x7FFFFFFFFFFFFFFFull, true},
      {"past the end of the file", 0xFFFF0000ull, false},
      {"the end of the file", AtTheEnd, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ZipBuilder::Entry A = StoredEntry(DataA);
    A.Name = "a";
    ZipBuilder::Entry B = StoredEntry(DataB);
    B.Name = "b";
    ZipBuilder Locals;
    Locals.LocalHeader(A).Bytes(DataA);
    B.Offset = static_cast<uint32_t>(Locals.Size());
    Locals.LocalHeader(B).Bytes(DataB);
    const auto Build = [&](uint64_t Offset) {
      ZipBuilder::Entry Record = B;
      if (C.Zip64) {
        Record.Offset = 0xFFFFFFFF;
        Record.Extra = ZipBuilder::ExtraRecord(1, ZipBuilder().U64(Offset).Data());  // the offset alone
      } else {
        Record.Offset = static_cast<uint32_t>(Offset);
      }
      ZipBuilder Directory;
      Directory.CentralHeader(A).CentralHeader(Record);
      // A second record at an unreachable offset: the two share no byte, since neither has any.
      Record.Name = "b2";
      if (C.Offset != AtItsHeader) Directory.CentralHeader(Record);
      const uint16_t Count = C.Offset != AtItsHeader ? 3 : 2;
      return Locals.Data() + Directory.Data() +
             ZipBuilder()
                 .EndRecord(0, 0, Count, Count, static_cast<uint32_t>(Directory.Size()),
                            static_cast<uint32_t>(Locals.Size()))
                 .Data();
    };
    const std::string Bytes = Build(C.Offset == AtItsHeader ? B.Offset : C.Offset == AtTheEnd ? 0 : C.Offset);
    const std::string Archive = C.Offset == AtTheEnd ? Build(Bytes.size()) : Bytes;
    // Without and with a stub in front that the offsets do not count.
    for (const size_t Front : {size_t{0}, size_t{100}}) {
      ForEachForm(std::string(Front, 'S') + Archive, [&](TZpZipArchive& Zip, const char* Form) {
        SCOPED_TRACE(std::string(Form) + ", " + std::to_string(Front) + " bytes in front");
        ASSERT_EQ(Zip.Count(), C.Offset == AtItsHeader ? 2 : 3);
        EXPECT_EQ(DecodeAfter(Zip, Zip.Items(0)), DataA);
        if (C.Offset == AtItsHeader) {
          EXPECT_EQ(OutcomeOf(Zip, Zip.Items(1)), DataB);
          return;
        }
        for (const char* Name : {"b", "b2"}) {
          EXPECT_EQ(OutcomeOf(Zip, ItemNamed(Zip, Utf8ToString(Name))),
                    std::string("EZpZipEntryOutside: Damaged archive - the local header of \"") + Name +
                        "\" lies outside the file");
        }
      });
    }
  }
}

// An entry runs from its local header to the end of its data, its local extra field included, and
// shares no byte with the next entry or the directory. The directory's lengths do not show the
// local extra field, so data hidden behind a long one (an overlapping bomb's trick) are found when
// the entry's local header is read, before a byte is decoded; the entries they reach stay good.
TEST(UnzipItem, LocalExtraFieldsCountInAnEntrysRegion) {
  const std::string Data[3] = {"data of a.", "data of b.", "data of c."};
  const std::string Filler(6, 'f');
  // Stored entries "a", "b" and "c" of 10 bytes each.
  const auto Entry = [&](int I) {
    ZipBuilder::Entry E = StoredEntry(Data[I]);
    E.Name = std::string(1, static_cast<char>('a' + I));
    return E;
  };
  const auto LocalOf = [&](const ZipBuilder::Entry& E, const std::string& Bytes) {
    return ZipBuilder().LocalHeader(E).Bytes(Bytes).Data();
  };
  const std::string Overlap = "EZpZipEntriesOverlap: Damaged archive - the entries \"a\" and \"b\" overlap";
  // The extra field of "a" runs on over the local header of "b", whose data then follow as the data
  // of "a" too (its CRC-32 theirs, so that "a" would pass).
  const auto OverNextHeader = [&](std::vector<ZipBuilder::Entry>& R) {
    R = {Entry(0), Entry(1), Entry(2)};
    R[0].Crc = test::Crc32(Data[1]);
    ZipBuilder::Entry LocalA = R[0];
    const std::string HeaderB = ZipBuilder().LocalHeader(R[1]).Data();
    LocalA.Extra = ZipBuilder::ExtraRecord(0xCAFE, Filler + HeaderB);
    std::string Bytes = ZipBuilder().LocalHeader(LocalA).Data();
    R[1].Offset = static_cast<uint32_t>(Bytes.size() - HeaderB.size());
    Bytes += Data[1];
    R[2].Offset = static_cast<uint32_t>(Bytes.size());
    return Bytes + LocalOf(R[2], Data[2]);
  };
  struct Case {
    const char* Name;
    // The local headers and data (Records get their offsets), then the central records' order.
    std::function<std::string(std::vector<ZipBuilder::Entry>& Records)> Lay;
    std::vector<int> Order;
    std::string Outcomes[3];  // the data, or the refusal
  };
  const Case Cases[] = {
      {"extra fields that end where their data begin, as writers write them",
       [&](std::vector<ZipBuilder::Entry>& R) {
         R = {Entry(0), Entry(1), Entry(2)};
         std::string Bytes;
         for (size_t I = 0; I < 3; ++I) {
           R[I].Offset = static_cast<uint32_t>(Bytes.size());
           ZipBuilder::Entry Local = R[I];
           Local.Extra = ZipBuilder::ExtraRecord(0x5455, std::string(9, 't'));
           Bytes += LocalOf(Local, Data[I]);
         }
         return Bytes;
       },
       {0, 1, 2},
       {Data[0], Data[1], Data[2]}},
      {"an extra field over the next local header, the data after it that entry's",
       OverNextHeader,
       {0, 1, 2},
       {Overlap, Data[1], Data[2]}},
      {"the same, listed in another order",
       OverNextHeader,
       {2, 1, 0},
       {Overlap, Data[1], Data[2]}},
      {"an extra field over the whole next entry, its own data after it",
       [&](std::vector<ZipBuilder::Entry>& R) {
         R = {Entry(0), Entry(1), Entry(2)};
         ZipBuilder::Entry LocalA = R[0];
         LocalA.Extra = ZipBuilder::ExtraRecord(0xCAFE, Filler + LocalOf(R[1], Data[1]));
         std::string Bytes = LocalOf(LocalA, Data[0]);
         R[1].Offset = static_cast<uint32_t>(1 + 30 + 4 + Filler.size());
         R[2].Offset = static_cast<uint32_t>(Bytes.size());
         return Bytes + LocalOf(R[2], Data[2]);
       },
       {0, 1, 2},
       {Overlap, Data[1], Data[2]}},
      {"the last extra field running on into the directory",
       [&](std::vector<ZipBuilder::Entry>& R) {
         R = {Entry(0), Entry(1), Entry(2)};
         std::string Bytes = LocalOf(R[0], Data[0]);
         R[1].Offset = static_cast<uint32_t>(Bytes.size());
         Bytes += LocalOf(R[1], Data[1]);
         R[2].Offset = static_cast<uint32_t>(Bytes.size());
         // Its extra field says 40 bytes; 10 stand before the directory, which holds the rest.
         ZipBuilder::Entry LocalC = R[2];
         LocalC.Extra = ZipBuilder::ExtraRecord(0xCAFE, std::string(36, 'f'));
         const std::string Header = ZipBuilder().LocalHeader(LocalC).Data();
         return Bytes + Header.substr(0, Header.size() - 30);
       },
       {0, 1, 2},
       {Data[0], Data[1], "EZpZipEntryInDirectory: Damaged archive - the entry \"c\" runs into the central directory"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<ZipBuilder::Entry> Records;
    ZipBuilder B;
    B.Bytes(C.Lay(Records));
    const auto DirOffset = static_cast<uint32_t>(B.Size());
    for (int I : C.Order) B.CentralHeader(Records[static_cast<size_t>(I)]);
    B.EndRecord(0, 0, 3, 3, static_cast<uint32_t>(B.Size() - DirOffset), DirOffset);
    ForEachForm(B.Data(), [&](TZpZipArchive& Archive, const char* Form) {
      for (int I = 0; I < 3; ++I) {
        TZpZipItem* Item = ItemNamed(Archive, Utf8ToString(Records[static_cast<size_t>(I)].Name));
        ASSERT_NE(Item, nullptr);
        EXPECT_EQ(OutcomeOf(Archive, Item), C.Outcomes[I]) << Form << ": " << Records[static_cast<size_t>(I)].Name;
      }
    });
  }
}

// A split set in Dir of the parts Disks, the last one ending in the directory of Records and the end
// record, opened from its last part.
std::unique_ptr<TZpZipArchive> OpenSplitSet(const test::TempDir& Dir, std::vector<std::string> Disks,
                                            const std::vector<ZipBuilder::Entry>& Records) {
  ZipBuilder Directory;
  for (const auto& R : Records) Directory.CentralHeader(R);
  const auto LastDisk = static_cast<uint16_t>(Disks.size() - 1);
  const auto Entries = static_cast<uint16_t>(Records.size());
  Disks.back() += Directory.Data() + ZipBuilder()
                                         .EndRecord(LastDisk, LastDisk, Entries, Entries,
                                                    static_cast<uint32_t>(Directory.Size()),
                                                    static_cast<uint32_t>(Disks.back().size()))
                                         .Data();
  for (size_t K = 0; K < Disks.size(); ++K) {
    const std::string Part = K < LastDisk ? "set.z0" + std::to_string(K + 1) : "set.zip";
    std::ofstream(Dir.Path() / Part, std::ios::binary | std::ios::trunc) << Disks[K];
  }
  auto Archive = OpenFile(Dir.Path() / "set.zip");
  EXPECT_TRUE(Archive->Spanned());
  return Archive;
}

// On a set an entry's data may go on over the next disks, whose sizes the directory does not tell,
// so the last entry of a disk could take what the later disks hold for its own data: a chain of such
// entries, each disk holding one local header, decodes the last entry's data once for every disk (a
// bomb of many small parts; UnZip refuses the joined parts as overlapping). Each entry stops where
// the next one or the directory starts, as it is read; the last entry, which reaches nothing, stays
// good.
TEST(UnzipItem, EntriesOfASetRunIntoNothingOnTheLaterDisks) {
  const std::string Payload = "the data of the last entry";
  test::TempDir Dir;
  {
    SCOPED_TRACE("each disk's entry takes the later disks' entries for its data");
    // Disk K holds the local header of entry K alone, the last disk also the last entry's data;
    // entry K's data are all that follows its header.
    std::vector<ZipBuilder::Entry> Records(3);
    std::vector<std::string> Disks(3);
    std::string After = Payload;
    for (size_t K = 3; K-- > 0;) {
      Records[K] = StoredEntry(After);
      Records[K].Name = std::string(1, static_cast<char>('a' + K));
      Records[K].Disk = static_cast<uint16_t>(K);
      Disks[K] = ZipBuilder().LocalHeader(Records[K]).Data();
      After = Disks[K] + After;
    }
    Disks[2] += Payload;
    auto Archive = OpenSplitSet(Dir, Disks, Records);
    ASSERT_EQ(Archive->Count(), 3);
    EXPECT_EQ(OutcomeOf(*Archive, Archive->Items(0)),
              "EZpZipEntriesOverlap: Damaged archive - the entries \"a\" and \"b\" overlap");
    EXPECT_EQ(OutcomeOf(*Archive, Archive->Items(1)),
              "EZpZipEntriesOverlap: Damaged archive - the entries \"b\" and \"c\" overlap");
    EXPECT_EQ(OutcomeOf(*Archive, Archive->Items(2)), Payload);
  }
  {
    SCOPED_TRACE("the first disk's entry runs into the directory on the next");
    ZipBuilder::Entry A = StoredEntry(Payload);
    A.Name = "a";
    auto Archive = OpenSplitSet(Dir, {ZipBuilder().LocalHeader(A).Data(), ""}, {A});
    ASSERT_EQ(Archive->Count(), 1);
    EXPECT_EQ(OutcomeOf(*Archive, Archive->Items(0)),
              "EZpZipEntryInDirectory: Damaged archive - the entry \"a\" runs into the central directory");
  }
}

// Damaged deflated data fail with the decoder's own error on a set as in a single file: giving the
// bytes read ahead back to a set's stream, which reads only forward, must not take its place.
TEST(UnzipItem, DamagedDataOfASetFailAsInASingleFile) {
  // BFINAL 1 and the block type 3, which no block has, then bytes the reader takes in ahead.
  const std::string Data = "\x07" + std::string(99, 'x');
  ZipBuilder::Entry E = StoredEntry(std::string(200, 'y'));
  E.Name = "damaged.bin";
  E.Method = 8;
  E.CompSize = static_cast<uint32_t>(Data.size());
  const std::string Local = ZipBuilder().LocalHeader(E).Data() + Data;
  const std::string Expected =
      "EZpInflateError: Inflate error, possibly a corrupted compressed stream. (Internal cause: starting new block, "
      "but invalid block type [Inflate])";
  test::TempDir Dir;
  auto Set = OpenSplitSet(Dir, {Local, ""}, {E});
  EXPECT_EQ(OutcomeOf(*Set, Set->Items(0)), Expected);
  ZipBuilder Single;
  Single.Bytes(Local).CentralHeader(E);
  Single.EndRecord(0, 0, 1, 1, static_cast<uint32_t>(Single.Size() - Local.size()), static_cast<uint32_t>(Local.size()));
  ForEachForm(Single.Data(), [&](TZpZipArchive& Archive, const char* Form) {
    EXPECT_EQ(OutcomeOf(Archive, Archive.Items(0)), Expected) << Form;
  });
}

}  // namespace
}  // namespace zp
