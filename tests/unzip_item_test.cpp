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
#include <functional>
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
      {"version needed", [](ZipBuilder::Entry& L) { L.Needed = 10; }, false},
      // Info-ZIP's split Zip64 archives: 4.5 in a local header with a Zip64 record, 1.0 centrally.
      {"version 4.5 beside a local Zip64 record, a lower central version",
       [&](ZipBuilder::Entry& L) {
         L.Needed = 45;
         L.CompSize = L.UncompSize = 0xFFFFFFFF;
         L.Extra = Zip64Sizes;
       },
       true, 10},
      {"version 4.5 without a local Zip64 record", [](ZipBuilder::Entry& L) { L.Needed = 45; }, false},
      {"version 4.5 beside a Zip64 record, a higher central version",
       [&](ZipBuilder::Entry& L) {
         L.Needed = 45;
         L.Extra = Zip64Sizes;
       },
       false, 46},
      {"version 2.0 beside a Zip64 record, a lower central version",
       [&](ZipBuilder::Entry& L) {
         L.Needed = 20;
         L.Extra = Zip64Sizes;
       },
       false, 10},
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

std::optional<RawEntry> RawEntryOf(const MethodSource& S) {
  if (S.Shared && test::SharedFixtures().empty()) return std::nullopt;
  const fs::path Archive = (S.Shared ? test::SharedFixtures() : Fixtures()) / fs::path(S.Archive);
  auto Raw = RawEntryOf(Archive, S.Entry);
  EXPECT_TRUE(Raw) << "no entry " << S.Entry << " in " << Archive.string();
  return Raw;
}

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

TEST(UnzipItem, EveryMethodDecodesExactlyTheRecordedSize) {
  ZP_REQUIRE_ITEM_FIXTURES();
  for (const MethodSource& S : kMethodSources) {
    const auto Raw = RawEntryOf(S);
    if (!Raw) continue;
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
      SCOPED_TRACE(std::string(S.Label) + ": " + C.Name);
      auto A = Build(RecordOf(*Raw, C.Size, Raw->Crc), Raw->Data);
      ExpectEveryWay(A, C.Expected);
    }
  }
  // A data descriptor entry is judged on its central record's sizes: the local header's zeros say
  // nothing.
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

// An entry recorded as empty is decoded like any other when it has data; one without data is good
// only with the CRC-32 of nothing (0), which the failure event hears about like any mismatch.
TEST(UnzipItem, EmptyEntriesAreCheckedToo) {
  ZP_REQUIRE_ITEM_FIXTURES();
  for (const MethodSource& S : kMethodSources) {
    const auto Raw = RawEntryOf(S);
    if (!Raw) continue;
    SCOPED_TRACE(std::string(S.Label) + ": recorded as 0 bytes over its data");
    ExpectEveryWay(Build(RecordOf(*Raw, 0, 0), Raw->Data), Outcome::GoesOn);
  }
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

}  // namespace
}  // namespace zp
