// The tar reader against GNU tar's own extraction: archives that GNU tar, bsdtar and a writer of
// single header fields made at build time (tests/fixtures/tar.sh) are extracted through the
// unzipper and by GNU tar (at build time, into NAME.tar.gnu/), and the two trees must hold the same
// folders and files with the same bytes and dates. Archives that cannot be read on are refused
// whole; every archive of the folder stands in exactly one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "components/browser.h"
#include "components/pack_signatures.h"
#include "components/tar_archive.h"
#include "components/unzipper.h"
#include "platform/datetime.h"
#include "platform/streams.h"
#include "tests/test_support.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

fs::path TarFixtures() { return test::BuiltFixtures() / "tar"; }

#define ZP_REQUIRE_TAR_FIXTURES()                                                                       \
  do {                                                                                                  \
    if (!fs::exists(TarFixtures() / "index.txt"))                                                       \
      GTEST_SKIP() << "the tar fixtures were not made (GNU tar, bsdtar or python3 missing); skipped";   \
  } while (0)

// A stored name or a path below a tree, the way both are compared: no "./" in front, no "/" behind.
std::string Normalized(std::string Name) {
  while (Name.starts_with("./")) Name.erase(0, 2);
  while (!Name.empty() && Name.back() == '/') Name.pop_back();
  return Name;
}

// An unzipper over one archive of the folder, extracting with paths into a folder of its own and
// recording every item failure.
struct TTarRun {
  test::TempDir Dir;
  TZpUnZipper Unzipper{nullptr};
  struct TFailure {
    std::string Name;  // as compared with paths: see Normalized
    int32_t Code;
    char TypeFlag;
  };
  std::vector<TFailure> Failures;

  explicit TTarRun(const std::string& Archive) {
    Unzipper.OnProcessItemFailure = [this](TObject*, TZpArchiveItem* Item, TZpProcessType, TZpErrorClass,
                                           int32_t Code) {
      Failures.push_back({Normalized(StringToUtf8(Item->FileName())), Code, static_cast<TZpTarItem*>(Item)->TypeFlag()});
    };
    Unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
    fs::create_directory(Dir.Path() / "out");
    Unzipper.SetBaseDirectory(Dir.Lib("out"));
    Unzipper.SetFileName(test::LibPath(TarFixtures() / Archive));
  }
  const TZpTarItem& Item(const std::string& Name) const {
    const int32_t Index = Unzipper.FindFile(Utf8ToString(Name));
    EXPECT_GE(Index, 0) << Name;
    return static_cast<const TZpTarItem&>(*Unzipper.ZipArchive()->ItemList()->Get(Index));
  }
  // The error code the test of every item raises, 0 when it passes.
  int32_t TestCode() {
    Unzipper.TagItems(u"*");
    try {
      Unzipper.TestTaggedItems();
    } catch (const EZpException& E) {
      return E.ErrorCode;
    }
    return 0;
  }
};

// A tree on disk: folders, and files with their size and modification time in whole seconds.
struct TTree {
  std::set<std::string> Folders;
  std::map<std::string, std::pair<uintmax_t, int64_t>> Files;
};

// Walked at any depth: GNU tar's trees below the build folder pass MAX_PATH where the checkout lies
// deep.
TTree ReadTree(const fs::path& Root) {
  TTree Tree;
  for (const test::TreeEntry& Entry : test::ListTree(Root)) {
    if (Entry.IsLink) continue;  // links are never created here; they fail as items
    if (Entry.IsFolder) {
      Tree.Folders.insert(Entry.Name);
    } else {
      Tree.Files[Entry.Name] = {Entry.Size, Entry.ModTime};
    }
  }
  return Tree;
}

// Each archive that GNU tar reads to its end, with what extraction leaves out and what the test
// says. Links (hard and symbolic) fail their extraction wherever they stand and are not named here.
struct TGnuCase {
  const char* Archive;
  std::vector<std::string> Failing;  // members whose extraction fails, each with FailCode
  int32_t TestCode = 0;              // the code the test of all members raises, 0 when it passes
  bool GnuTarFails = false;          // GNU tar's extraction ends with an error too (gnu-verdicts.txt)
  int32_t FailCode = EZpTarBadOp().ErrorCode;
};

std::ostream& operator<<(std::ostream& Out, const TGnuCase& C) { return Out << C.Archive; }

const int32_t BadOp = EZpTarBadOp().ErrorCode;
const int32_t Invalid = EZpTarInvalid().ErrorCode;
// The members of the edited archives: the second of three is the one edited.
const std::string LongName = std::string(110, 'n') + ".txt";
const std::string LongNameCut = LongName.substr(0, 100);  // what the ustar name field holds of it

const TGnuCase GnuCases[] = {
    // Every form GNU tar and bsdtar write: long names (L, pax path, ustar prefix), long link
    // targets (K, pax linkpath), hard and symbolic links, an empty file, a file of one block.
    {"formats-v7.tar"},
    {"formats-ustar.tar"},
    {"formats-oldgnu.tar"},
    {"formats-gnu.tar"},
    {"formats-posix.tar"},
    {"formats-bsd-v7.tar"},
    {"formats-bsd-ustar.tar"},
    {"formats-bsd-pax.tar"},
    {"formats-bsd-gnutar.tar"},
    // Sparse files restored with their holes: old GNU maps in the header and in extension blocks,
    // GNU tar's pax forms 0.0, 0.1 (real name in the records) and 1.0 (map in the data), bsdtar's.
    {"sparse-oldgnu-few.tar"},
    {"sparse-oldgnu-10.tar"},
    {"sparse-oldgnu-40.tar"},
    {"sparse-pax-0.0.tar"},
    {"sparse-pax-0.1.tar"},
    {"sparse-pax-1.0.tar"},
    {"sparse-bsd-pax.tar"},
    // Sparse maps that do not hold together: the member fails, the one after it is extracted.
    {"sparse-overlap.tar", {"overlap.bin"}, BadOp},
    {"sparse-beyond-size.tar", {"beyond.bin"}, BadOp, true},
    {"sparse-short-map.tar", {"short.bin"}, BadOp},
    {"sparse-unknown-version.tar", {"v2.bin"}, BadOp, true},
    {"sparse-map-past-data.tar", {"past.bin"}, BadOp, true},
    // GNU tar stops at this malformed map; its folder holds what the member after it must give.
    {"sparse-odd-map.tar", {"odd.bin"}, BadOp, true},
    // Header fields that are no number, or out of their type's range, with a correct checksum
    // (GNU tar: "Archive contains 'rwxr-xr' where numeric mode_t value expected", "... out of
    // time_t range"): the member fails as a damaged header, nothing of it is written, and the
    // members after it are read, as GNU tar reads on.
    {"field-mode-letters.tar", {"b.txt"}, Invalid, true, Invalid},
    {"field-mtime-word.tar", {"b.txt"}, Invalid, true, Invalid},
    {"field-uid-name.tar", {"b.txt"}, Invalid, true, Invalid},
    {"field-gid-name.tar", {"b.txt"}, Invalid, true, Invalid},
    {"field-mtime-base256-range.tar", {"b.txt"}, Invalid, true, Invalid},
    {"field-uid-base256-range.tar", {"b.txt"}, Invalid, true, Invalid},
    // Pax records that do not parse ("Malformed extended header: missing equal sign", a length
    // past the header's text) or hold no number ("invalid mtime", and "invalid atime" of a time
    // that is not kept): the members they are for fail, never extracted under the header's cut
    // name; after a global header, every member fails.
    {"pax-missing-equals.tar", {LongNameCut}, Invalid, true, Invalid},
    {"pax-mtime-word.tar", {LongName}, Invalid, true, Invalid},
    {"pax-atime-word.tar", {LongName}, Invalid, true, Invalid},
    {"pax-record-length-wrong.tar", {"a.txt"}, Invalid, true, Invalid},
    {"pax-global-missing-equals.tar", {"a.txt", "b.txt"}, Invalid, true, Invalid},
    // A member without a name tests good by its data, as a ZIP entry without one, and its
    // extraction fails by its position (GNU tar lists it and takes "." for it, which cannot be
    // written); the members around it are extracted.
    {"name-empty.tar", {""}, 0, true, zeEmptyEntryName},
    // The same as the first member, where the file's type is told by its first header; and a first
    // member whose name stands whole in the ustar prefix, its name field empty (Python's tarfile).
    {"name-empty-first.tar", {""}, 0, true, zeEmptyEntryName},
    {"prefix-only-first.tar"},
    // Types that are not created, their data skipped by size: incremental dumps (a folder with its
    // listing), a piece continued from the volume before (it fails: GNU tar refuses it too), a
    // volume label, a Solaris extended header, an unknown type (a regular file).
    {"incremental-0.tar"},
    {"incremental-1.tar"},
    {"multivolume-2.tar", {"big.bin"}, 0, true},
    {"label.tar"},
    {"solaris-x.tar"},
    {"unknown-type.tar"},
    // Header values: dates of 1960, 2040 and 2200 (negative base-256, octal, pax), base-256 size,
    // a checksum summed over signed bytes, a global pax header, pax records over the header, an
    // old folder named with "/" (with a size of its own, which counts no data).
    {"dates-gnu.tar"},
    {"dates-posix.tar"},
    {"dates-bsd-pax.tar"},
    {"base256-numbers.tar"},
    {"signed-checksum.tar"},
    {"global-header.tar"},
    {"pax-overrides.tar"},
    {"old-folder-slash.tar"},
    {"old-folder-size.tar"},
    // Names in Latin-1 stay apart from each other and from the UTF-8 one.
    {"latin1-gnu.tar"},
    {"latin1-posix.tar"},
    {"latin1-bsd-pax.tar"},
    {"latin1-bsd-ustar.tar"},
    // Cut on a block boundary after the last member, or inside the end blocks: nothing is missing.
    {"cut-before-end-blocks.tar"},
    {"cut-in-end-blocks.tar"},
};

class TarAsGnuTar : public testing::TestWithParam<TGnuCase> {};

TEST_P(TarAsGnuTar, ExtractsTheSameTree) {
  ZP_REQUIRE_TAR_FIXTURES();
  const TGnuCase& C = GetParam();
  TTarRun Run(C.Archive);
  EXPECT_EQ(Run.TestCode(), C.TestCode);
  Run.Unzipper.ExtractFiles(u"*");

  // Links fail as links; every other failure is one the case names.
  std::set<std::string> Failed;
  std::vector<std::string> OtherFailures;
  for (const TTarRun::TFailure& Failure : Run.Failures) {
    Failed.insert(Failure.Name);
    const bool Link = Failure.TypeFlag == '1' || Failure.TypeFlag == '2';
    EXPECT_EQ(Failure.Code, Link ? BadOp : C.FailCode) << Failure.Name;
    if (!Link) OtherFailures.push_back(Failure.Name);
  }
  EXPECT_EQ(OtherFailures, C.Failing);

  TTree Gnu = ReadTree(TarFixtures() / (std::string(C.Archive) + ".gnu"));
  const TTree Ours = ReadTree(Run.Dir.Path() / "out");
  for (const std::string& Name : Failed) Gnu.Files.erase(Name);
  EXPECT_EQ(Ours.Folders, Gnu.Folders);
  std::set<std::string> OurNames, GnuNames;
  for (const auto& File : Ours.Files) OurNames.insert(File.first);
  for (const auto& File : Gnu.Files) GnuNames.insert(File.first);
  ASSERT_EQ(OurNames, GnuNames);
  for (const auto& [Name, Facts] : Gnu.Files) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(Ours.Files.at(Name).first, Facts.first);
    EXPECT_EQ(Ours.Files.at(Name).second, Facts.second) << "modification times differ";
    const fs::path Relative(std::u8string(Name.begin(), Name.end()));
    EXPECT_TRUE(test::ReadFileBytes(Run.Dir.Path() / "out" / Relative) ==
                test::ReadFileBytes(TarFixtures() / (std::string(C.Archive) + ".gnu") / Relative))
        << "contents differ";
  }
}

std::string CaseName(const testing::TestParamInfo<TGnuCase>& Info) {
  std::string Name = Info.param.Archive;
  Name.resize(Name.size() - 4);  // ".tar"
  std::replace_if(Name.begin(), Name.end(), [](char C) { return !std::isalnum(static_cast<unsigned char>(C)); }, '_');
  return Name;
}

INSTANTIATE_TEST_SUITE_P(Archives, TarAsGnuTar, testing::ValuesIn(GnuCases), CaseName);

// Archives that cannot be read on: the opening raises, nothing is listed.
struct TRefusedCase {
  const char* Archive;
  int32_t Code;
  bool GnuTarFails;  // GNU tar's extraction ends with an error too (gnu-verdicts.txt)
};

const TRefusedCase RefusedCases[] = {
    // Cut short inside the last member's header (GNU tar stops there without a word), data or
    // padding (GNU tar: unexpected end), and the first volume of a set, whose last member runs on
    // into the next volume.
    {"cut-in-header.tar", Invalid, false},
    {"cut-in-data.tar", Invalid, true},
    {"cut-in-padding.tar", Invalid, true},
    {"cut-after-data.tar", Invalid, true},
    {"multivolume-1.tar", Invalid, true},
    // Sizes that place no next header: beyond the stream, negative, not a number, beyond 64 bits.
    {"size-beyond-end.tar", Invalid, true},
    {"size-negative.tar", Invalid, true},
    {"pax-size-not-a-number.tar", Invalid, true},
    {"pax-size-overflow.tar", Invalid, true},
    // Old GNU sparse extension blocks promised past the stream's end (GNU tar stops quietly).
    {"sparse-extension-past-end.tar", Invalid, false},
    // A long name of 40,000 bytes: no system has such a path.
    {"long-name-too-long.tar", EZpTarBadFileName().ErrorCode, true},
    // A first header without a name and without the ustar magic: a valid checksum alone does not
    // make a file a tar (GNU tar, which never asks, reads it and fails the nameless member).
    {"name-empty-first-v7.tar", zeUnhandledType, true},
};

TEST(TarRefused, ArchivesThatCannotBeReadOn) {
  ZP_REQUIRE_TAR_FIXTURES();
  for (const TRefusedCase& C : RefusedCases) {
    SCOPED_TRACE(C.Archive);
    TZpUnZipper Unzipper(nullptr);
    try {
      Unzipper.SetFileName(test::LibPath(TarFixtures() / C.Archive));
      ADD_FAILURE() << "opened";
    } catch (const EZpException& E) {
      EXPECT_EQ(E.ErrorCode, C.Code);
    }
  }
}

TEST(TarFixtureFolder, EveryArchiveStandsInOneTable) {
  ZP_REQUIRE_TAR_FIXTURES();
  std::multiset<std::string> Tabled = {"sparse-huge-size.tar"};  // TarSparse.HugeRealSize
  for (const TGnuCase& C : GnuCases) Tabled.insert(C.Archive);
  for (const TRefusedCase& C : RefusedCases) Tabled.insert(C.Archive);
  std::multiset<std::string> Made;
  std::ifstream Index(TarFixtures() / "index.txt");
  for (std::string Line; std::getline(Index, Line);) Made.insert(Line);
  EXPECT_EQ(Tabled, Made);
}

// GNU tar's own verdict on each archive, kept as the archive was made: the rows above say where it
// fails too, so a fixture that stopped being what its row says (a field edit GNU tar now reads)
// shows here.
TEST(TarFixtureFolder, GnuTarVerdictsAsTabled) {
  ZP_REQUIRE_TAR_FIXTURES();
  std::map<std::string, int> Verdicts;
  std::ifstream In(TarFixtures() / "gnu-verdicts.txt");
  std::string Name;
  int Status = 0;
  while (In >> Name >> Status) Verdicts[Name] = Status;
  const auto Expect = [&](const std::string& Archive, bool Fails) {
    ASSERT_TRUE(Verdicts.contains(Archive)) << Archive;
    EXPECT_EQ(Verdicts[Archive] != 0, Fails) << Archive << ": GNU tar's status " << Verdicts[Archive];
  };
  for (const TGnuCase& C : GnuCases) Expect(C.Archive, C.GnuTarFails);
  for (const TRefusedCase& C : RefusedCases) Expect(C.Archive, C.GnuTarFails);
}

// Extracting to a stream writes the holes as zeros: the same bytes GNU tar's file has.
TEST(TarSparse, ToAStreamWithItsHoles) {
  ZP_REQUIRE_TAR_FIXTURES();
  struct Case {
    const char* Archive;
    const char* Member;
  };
  for (const Case& C : {Case{"sparse-oldgnu-10.tar", "ten.bin"}, Case{"sparse-oldgnu-few.tar", "few.bin"},
                        Case{"sparse-pax-0.1.tar", "forty.bin"}, Case{"sparse-pax-1.0.tar", "forty.bin"}}) {
    SCOPED_TRACE(C.Archive);
    TTarRun Run(C.Archive);
    TMemoryStream Out;
    Run.Unzipper.ExtractToStream(Utf8ToString(C.Member), Out);
    EXPECT_TRUE(Run.Failures.empty());
    const std::string Expected = test::ReadFileBytes(TarFixtures() / (std::string(C.Archive) + ".gnu") / C.Member);
    ASSERT_EQ(Out.Data().size(), Expected.size());
    EXPECT_TRUE(std::string(Out.Data().begin(), Out.Data().end()) == Expected);
  }
}

// A file is told a tar by its first header. Probed without an extension to go by, a first member
// without a name is a tar's where the ustar magic stands beside a valid checksum; a checksum alone
// is not enough, and zeros or noise never pass.
TEST(TarDetection, AFirstHeaderWithoutAName) {
  ZP_REQUIRE_TAR_FIXTURES();
  struct Case {
    const char* Archive;
    TZpArchiveType Expected;
  };
  for (const Case& C : {Case{"name-empty-first.tar", atTar}, Case{"prefix-only-first.tar", atTar},
                        Case{"name-empty-first-v7.tar", atUnknown}, Case{"formats-v7.tar", atTar}}) {
    TMemoryStream Stream;
    Stream.LoadFromFile(test::LibPath(TarFixtures() / C.Archive));
    EXPECT_EQ(DetectArchiveType(Stream), C.Expected) << C.Archive;
  }
  std::vector<uint8_t> Block(512, 0);
  const auto Probe = [&Block] {
    TMemoryStream Stream;
    Stream.WriteBuffer(Block.data(), static_cast<int32_t>(Block.size()));
    return CheckTarStream(Stream);
  };
  EXPECT_EQ(Probe(), atUnknown);
  std::memcpy(Block.data() + 257, "ustar", 6);  // the magic over zeros: no checksum to match
  EXPECT_EQ(Probe(), atUnknown);
  std::mt19937 Noise(31);
  for (int Round = 0; Round < 1000; ++Round) {
    for (uint8_t& Byte : Block) Byte = static_cast<uint8_t>(Noise());
    EXPECT_EQ(Probe(), atUnknown) << "round " << Round;
  }
}

// 512 stored bytes of a file of 2^62: listed at its real size, and tested without its holes
// being written anywhere (the test ends at once).
TEST(TarSparse, HugeRealSize) {
  ZP_REQUIRE_TAR_FIXTURES();
  TTarRun Run("sparse-huge-size.tar");
  EXPECT_EQ(Run.Item("huge.bin").UncompressedSize(), int64_t{1} << 62);
  EXPECT_EQ(Run.Item("huge.bin").CompressedSize(), 512);
  EXPECT_EQ(Run.TestCode(), 0);
}

// The listing's MS-DOS date holds 2040; 1960 and 2200 lie outside it and list as none, while the
// extracted files have them all (the comparison with GNU tar above).
TEST(TarDates, ListedWhereMsDosHoldsThem) {
  ZP_REQUIRE_TAR_FIXTURES();
  for (const char* Archive : {"dates-gnu.tar", "dates-posix.tar", "dates-bsd-pax.tar"}) {
    SCOPED_TRACE(Archive);
    TTarRun Run(Archive);
    uint16_t Year = 0, Month = 0, Day = 0;
    DecodeDate(Run.Item("new.txt").LastModTimeAsDateTime(), Year, Month, Day);
    EXPECT_EQ(Year, 2040);
    EXPECT_EQ(Run.Item("old.txt").LastModTimeAsDateTime(), 0.0);
    EXPECT_EQ(Run.Item("far.txt").LastModTimeAsDateTime(), 0.0);
    EXPECT_EQ(Run.Item("old.txt").ModTime().Seconds, -310157633);  // 1960-03-04 05:06:07 UTC
  }
}

}  // namespace
}  // namespace zp
