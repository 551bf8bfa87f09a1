// The tar, gzip and bzip2 archives through the unzipper, on archives made by the tools, and their
// damaged variants refused with their own exceptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "components/bzip2_archive.h"
#include "components/gzip_archive.h"
#include "components/packed_archive.h"
#include "components/tar_archive.h"
#include "components/unzipper.h"
#include "platform/streams.h"
#include "tests/components_fixtures.h"
#include "tests/open_files.h"
#include "tests/test_support.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

using test::ComponentFixture;
using test::ComponentFixtures;
using test::ReadFileBytes;

std::vector<std::string> ItemNames(const TZpUnZipper& Unzipper) {
  std::vector<std::string> Names;
  for (TZpArchiveItem* Item : *Unzipper.ZipArchive()->ItemList()) Names.push_back(StringToUtf8(Item->FileName()));
  return Names;
}

const std::vector<std::string> TreeNames = {"email/", "esporta/", "exe/", "exe/kalvo.cfg", "exe/kalvo_client.exe",
                                            "stampe/", "temp/"};

// An unzipper over one fixture that extracts with paths under its own temporary folder and
// records every item failure.
struct Opened {
  test::TempDir Dir;
  TZpUnZipper Unzipper{nullptr};
  std::vector<std::pair<std::string, int32_t>> Failures;

  explicit Opened(const std::string& File, bool TarAutoHandle = false) {
    Unzipper.OnProcessItemFailure = [this](TObject*, TZpArchiveItem* Item, TZpProcessType, TZpErrorClass,
                                           int32_t Code) { Failures.emplace_back(StringToUtf8(Item->FileName()), Code); };
    Unzipper.SetTarAutoHandle(TarAutoHandle);
    Unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
    Unzipper.SetTempDirectory(Dir.Lib());
    fs::create_directory(Dir.Path() / "out");
    Unzipper.SetBaseDirectory(Dir.Lib("out"));
    Unzipper.SetFileName(ComponentFixture(File));
  }
  fs::path Out(const std::string& Relative = {}) const { return Dir.Path() / "out" / Relative; }
};

void ExpectTreeExtracted(const Opened& O) {
  for (const char* Folder : {"email", "esporta", "exe", "stampe", "temp"}) EXPECT_TRUE(fs::is_directory(O.Out(Folder)));
  EXPECT_EQ(ReadFileBytes(O.Out("exe/kalvo.cfg")), ReadFileBytes(ComponentFixtures() / "tree/exe/kalvo.cfg"));
  EXPECT_EQ(ReadFileBytes(O.Out("exe/kalvo_client.exe")), ReadFileBytes(ComponentFixtures() / "plain.txt"));
}

// --- tar. ---

TEST(TarArchive, ListsTestsAndExtractsAUstarTree) {
  Opened O("tree.tar");
  EXPECT_EQ(O.Unzipper.ArchiveType(), atTar);
  EXPECT_NE(dynamic_cast<TZpTarArchive*>(O.Unzipper.ZipArchive()), nullptr);
  EXPECT_EQ(ItemNames(O.Unzipper), TreeNames);
  TZpArchiveItem* Exe = O.Unzipper.ZipArchive()->ItemList()->Get(O.Unzipper.FindFile(u"exe/kalvo_client.exe"));
  EXPECT_EQ(Exe->UncompressedSize(), static_cast<int64_t>(fs::file_size(ComponentFixtures() / "plain.txt")));
  EXPECT_TRUE(O.Unzipper.ZipArchive()->ItemList()->Get(0)->IsDirectory());
  O.Unzipper.TagItems(u"*.*");
  O.Unzipper.TestTaggedItems();
  O.Unzipper.ExtractFiles(u"*.*");
  EXPECT_TRUE(O.Failures.empty());
  ExpectTreeExtracted(O);
  // tar stored 2024-05-01 12:00:00 UTC; the file gets it back.
  const auto Stamp = fs::last_write_time(O.Out("exe/kalvo.cfg"));
  const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(Stamp).time_since_epoch()).count();
  EXPECT_NEAR(static_cast<double>(Seconds), 1714564800.0, 2.0);
  TMemoryStream Out;
  O.Unzipper.ExtractToStream(u"exe/kalvo.cfg", Out);
  EXPECT_EQ(std::string(Out.Data().begin(), Out.Data().end()), ReadFileBytes(ComponentFixtures() / "tree/exe/kalvo.cfg"));
}

TEST(TarArchive, GnuLongNamesAndLinksThatAreNeverCreated) {
  Opened O("gnu.tar");
  const std::string Long = std::string(60, 'd') + "/" + std::string(70, 'n') + ".txt";
  EXPECT_EQ(ItemNames(O.Unzipper), (std::vector<std::string>{"plain.txt", "hardlink.txt", "symlink.txt", Long}));
  O.Unzipper.TagItems(u"*");
  O.Unzipper.TestTaggedItems();  // links have no data to test
  O.Unzipper.ExtractFiles(u"*");
  const int32_t BadOp = EZpTarBadOp().ErrorCode;
  EXPECT_EQ(O.Failures, (std::vector<std::pair<std::string, int32_t>>{{"hardlink.txt", BadOp}, {"symlink.txt", BadOp}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(O.Out("symlink.txt"))));
  EXPECT_FALSE(fs::exists(O.Out("hardlink.txt")));
  EXPECT_EQ(ReadFileBytes(O.Out(Long)), ReadFileBytes(ComponentFixtures() / "plain.txt"));
  EXPECT_EQ(ReadFileBytes(O.Out("plain.txt")), ReadFileBytes(ComponentFixtures() / "plain.txt"));
}

// A base folder so deep that folder and member name pass the 260 characters of MAX_PATH: the
// member's folder is made and its file written all the same (Windows takes such paths in the
// long-path form the library hands it), under Wine as natively.
TEST(TarArchive, ExtractsPastMaxPath) {
  test::TempDir Dir;
  std::string Base = "out";
  for (const char Letter : {'a', 'b', 'c'}) Base += "/" + std::string(60, Letter);
  fs::create_directories(test::LongPath(Dir.Path() / Base));
  TZpUnZipper Unzipper(nullptr);
  std::vector<std::pair<std::string, int32_t>> Failures;
  Unzipper.OnProcessItemFailure = [&](TObject*, TZpArchiveItem* Item, TZpProcessType, TZpErrorClass, int32_t Code) {
    Failures.emplace_back(StringToUtf8(Item->FileName()), Code);
  };
  Unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
  Unzipper.SetBaseDirectory(Dir.Lib(Base));
  Unzipper.SetFileName(ComponentFixture("gnu.tar"));
  Unzipper.ExtractFiles(u"*");
  const int32_t BadOp = EZpTarBadOp().ErrorCode;
  EXPECT_EQ(Failures, (std::vector<std::pair<std::string, int32_t>>{{"hardlink.txt", BadOp}, {"symlink.txt", BadOp}}));
  const std::string Long = std::string(60, 'd') + "/" + std::string(70, 'n') + ".txt";
  ASSERT_GT(Dir.Lib(Base + "/" + Long).size(), 260u);
  EXPECT_EQ(ReadFileBytes(Dir.Path() / Base / Long), ReadFileBytes(ComponentFixtures() / "plain.txt"));
}

TEST(TarArchive, AnEntryThatClimbsOutIsRefusedAsItsFailure) {
  Opened O("evil.tar");
  EXPECT_EQ(ItemNames(O.Unzipper), (std::vector<std::string>{"../plain.txt"}));
  O.Unzipper.ExtractFiles(u"*");
  ASSERT_EQ(O.Failures.size(), 1u);
  EXPECT_EQ(O.Failures[0].second, zeUnsafePath);
  EXPECT_FALSE(fs::exists(O.Dir.Path() / "plain.txt"));
  EXPECT_TRUE(fs::is_empty(O.Out()));
}

TEST(TarArchive, DamagedTarsAreRefused) {
  TZpUnZipper Unzipper(nullptr);
  EXPECT_THROW(Unzipper.SetFileName(ComponentFixture("truncated.tar")), EZpTarInvalid);
  // Its checksum fails the signature check, so detection already refuses the type...
  EXPECT_THROW(Unzipper.SetFileName(ComponentFixture("bad-checksum.tar")), EZpUnhandledType);
  // ...and forced to tar, the reader does.
  Unzipper.SetArchiveType(atTar);
  Unzipper.SetForceType(true);
  EXPECT_THROW(Unzipper.SetFileName(ComponentFixture("bad-checksum.tar")), EZpTarInvalid);
}

TEST(TarArchive, OpensFromAStream) {
  TMemoryStream Stream;
  Stream.LoadFromFile(ComponentFixture("tree.tar"));
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetStream(&Stream);
  EXPECT_EQ(Unzipper.ArchiveType(), atTar);
  EXPECT_EQ(ItemNames(Unzipper), TreeNames);
}

// --- gzip. ---

TEST(GzipArchive, OneMemberUnderItsStoredNameOrTheArchivesName) {
  {
    Opened O("plain.txt.gz");
    EXPECT_EQ(O.Unzipper.ArchiveType(), atGzip);
    EXPECT_EQ(ItemNames(O.Unzipper), (std::vector<std::string>{"plain.txt"}));
    TZpArchiveItem* Item = O.Unzipper.ZipArchive()->ItemList()->Get(0);
    EXPECT_EQ(Item->UncompressedSize(), static_cast<int64_t>(fs::file_size(ComponentFixtures() / "plain.txt")));
    O.Unzipper.TagItems(u"*.*");
    O.Unzipper.TestTaggedItems();
    O.Unzipper.ExtractFiles(u"*.*");
    EXPECT_TRUE(O.Failures.empty());
    EXPECT_EQ(ReadFileBytes(O.Out("plain.txt")), ReadFileBytes(ComponentFixtures() / "plain.txt"));
  }
  Opened O("noname.gz");
  EXPECT_EQ(ItemNames(O.Unzipper), (std::vector<std::string>{"noname"}));
  TMemoryStream Out;
  O.Unzipper.ExtractToStream(u"noname", Out);
  EXPECT_EQ(std::string(Out.Data().begin(), Out.Data().end()), ReadFileBytes(ComponentFixtures() / "plain.txt"));
}

TEST(GzipArchive, TarInsideWhenAskedFor) {
  struct Case {
    const char* File;
    TZpArchiveType Type;
  };
  for (const Case& C : {Case{"tree.tar.gz", atGzip}, Case{"tree.tgz", atGzippedTar}}) {
    Opened Single(C.File);
    EXPECT_EQ(Single.Unzipper.ArchiveType(), C.Type);
    EXPECT_EQ(ItemNames(Single.Unzipper), (std::vector<std::string>{"tree.tar"})) << C.File;
    EXPECT_FALSE(Single.Unzipper.TarAutoHandle());

    Opened O(C.File, true);
    EXPECT_TRUE(O.Unzipper.TarAutoHandle());
    EXPECT_EQ(ItemNames(O.Unzipper), TreeNames) << C.File;
    O.Unzipper.TagItems(u"*.*");
    O.Unzipper.TestTaggedItems();
    O.Unzipper.ExtractFiles(u"*.*");
    EXPECT_TRUE(O.Failures.empty());
    ExpectTreeExtracted(O);
  }
  // Switching the flag on an open archive reloads it; the decoded tar goes with the archive.
  test::TempDir Temp;
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetTempDirectory(Temp.Lib());
  int Changes = 0;
  Unzipper.OnChange = [&](TObject*) { ++Changes; };
  Unzipper.SetFileName(ComponentFixture("tree.tgz"));
  Unzipper.SetTarAutoHandle(true);
  EXPECT_EQ(Changes, 2);
  EXPECT_EQ(Unzipper.Count(), static_cast<int32_t>(TreeNames.size()));
  // One decoded copy, open in the temporary folder (on POSIX without a name there), and only to
  // its owner.
  const std::vector<test::OpenFile> Decoded = test::OpenFilesIn(Temp.Path());
  ASSERT_EQ(Decoded.size(), 1u);
#ifndef _WIN32
  EXPECT_EQ(Decoded[0].Mode, 0600u) << Decoded[0].Path;
#endif
  Unzipper.SetTarAutoHandle(false);
  EXPECT_EQ(Unzipper.Count(), 1);
  EXPECT_TRUE(test::OpenFilesIn(Temp.Path()).empty());
  Unzipper.SetTarAutoHandle(true);
  EXPECT_EQ(test::OpenFilesIn(Temp.Path()).size(), 1u);
  Unzipper.CloseArchive();
  EXPECT_TRUE(test::OpenFilesIn(Temp.Path()).empty());
  EXPECT_TRUE(fs::is_empty(Temp.Path()));
}

// A tar inside that breaks off while it is decoded: the archive is refused, and the decoded copy
// goes with it.
TEST(PackedFile, ADamagedTarInsideLeavesNoDecodedCopy) {
  for (const char* File : {"truncated.tgz", "truncated.tbz"}) {
    SCOPED_TRACE(File);
    test::TempDir Temp;
    TZpUnZipper Unzipper(nullptr);
    Unzipper.SetTempDirectory(Temp.Lib());
    Unzipper.SetTarAutoHandle(true);
    EXPECT_THROW(Unzipper.SetFileName(ComponentFixture(File)), Exception);
    EXPECT_TRUE(test::OpenFilesIn(Temp.Path()).empty());
    EXPECT_TRUE(fs::is_empty(Temp.Path()));
  }
}

// --- gzip and bzip2 as the peers read them. ---

// What happens to a file, opened as zp opens it (a tar inside looked for), tested and extracted.
enum class TOutcome {
  Good,      // tests clean; the content is what the peer decodes
  Reported,  // the data fail their check: the test reports it as the item's failure and goes on
  Refused,   // the data are damaged: the test ends with the exception, extraction reports it
  NotOpened  // the header is refused as the file opens
};

struct PeerCase {
  const char* File;
  TOutcome Outcome;
  int32_t Code;      // of the failure; 0: any failure of the decoder
  const char* Name;  // the item's name
};

const int32_t TrailingData = zeGzipTrailingData;

const PeerCase PeerCases[] = {
    {"plain.txt.gz", TOutcome::Good, 0, "plain.txt"},
    {"two-members.gz", TOutcome::Good, 0, "plain.txt"},            // gzip -d: both members, one after the other
    {"trailing-zeros.gz", TOutcome::Good, 0, "plain.txt"},         // gzip: ignored without a word
    // After a member, what is neither a member nor zeros to the end would leave the content short:
    // gzip -t "decompression OK, trailing garbage ignored" (status 2), or "unexpected end of file".
    {"trailing-garbage.gz", TOutcome::Refused, TrailingData, "plain.txt"},
    {"damaged-second-member.gz", TOutcome::Refused, TrailingData, "plain.txt"},
    {"zeros-between-members.gz", TOutcome::Refused, TrailingData, "plain.txt"},
    {"zeros-then-garbage.gz", TOutcome::Refused, TrailingData, "plain.txt"},
    {"trailing-magic-byte.gz", TOutcome::Refused, TrailingData, "plain.txt"},
    // The same in a gzipped tar, decoded whole as it opens: GNU tar fails it too.
    {"tree-damaged-second-member.tgz", TOutcome::NotOpened, TrailingData, ""},
    {"fields.gz", TOutcome::Good, 0, "fields.txt"},                // FEXTRA, FCOMMENT and a header CRC that matches
    {"long-name.gz", TOutcome::Good, 0, "long.txt"},               // a million-character FNAME
    {"control-name.gz", TOutcome::Good, 0, "control-name"},       // an FNAME no file may have
    {"bad-crc.gz", TOutcome::Reported, zeGzipBadCRC, "plain.txt"},
    {"bad-size.gz", TOutcome::Reported, zeGzipBadFileSize, "plain.txt"},
    {"bad-crc-then-good.gz", TOutcome::Reported, zeGzipBadCRC, "plain.txt"},
    {"good-then-bad-size.gz", TOutcome::Reported, zeGzipBadFileSize, "good-then-bad-size"},  // no FNAME
    {"cut-second-header.gz", TOutcome::Refused, zeGzipInvalid, "plain.txt"},
    {"truncated.gz", TOutcome::Refused, 0, "plain.txt"},
    {"bad-header-crc.gz", TOutcome::NotOpened, zeGzipInvalid, ""},
    {"plain.txt.bz2", TOutcome::Good, 0, "plain.txt"},
    {"plain-twice.bz2", TOutcome::Good, 0, "plain-twice"},         // bzip2 -d: both streams
    // bzip2 -t: "trailing garbage after EOF ignored", whatever follows a stream that begins no
    // other one: damage, zeros, garbage (status 0); only the start of a stream cut short fails.
    {"trailing-garbage.bz2", TOutcome::Good, 0, "trailing-garbage"},
    {"damaged-second-stream.bz2", TOutcome::Good, 0, "damaged-second-stream"},
    {"zeros-between-streams.bz2", TOutcome::Good, 0, "zeros-between-streams"},
    {"trailing-zeros.bz2", TOutcome::Good, 0, "trailing-zeros"},
    {"trailing-stream-magic.bz2", TOutcome::Refused, zeZipCorruptData, "trailing-stream-magic"},
    {"bad-crc.bz2", TOutcome::Reported, zeZipCorruptData, "bad-crc"},  // bzip2: "data integrity (CRC) error"
    {"truncated.bz2", TOutcome::Refused, zeZipCorruptData, "truncated"},
};

bool IsGzipFile(const std::string& File) { return File.ends_with(".gz") || File.ends_with(".tgz"); }

// The peer's verdict on File: gzip -t's or bzip2 -t's exit status, recorded as the fixture was made.
int PeerStatus(const std::string& File) {
  const bool Gzip = IsGzipFile(File);
  std::ifstream Verdicts(ComponentFixtures() / (Gzip ? "gzip-verdicts.txt" : "bzip2-verdicts.txt"));
  std::string Name;
  int Status = -1;
  while (Verdicts >> Name >> Status)
    if (Name == File) return Status;
  ADD_FAILURE() << "no verdict for " << File;
  return -1;
}

// The peer's own output for File (gzip -dc, bzip2 -dc).
std::string PeerOutput(const std::string& File) {
  return ReadFileBytes(ComponentFixtures() / (File + (IsGzipFile(File) ? ".gunzip" : ".bunzip")));
}

TEST(PackedFile, EachFileAsThePeersReadIt) {
  for (const PeerCase& C : PeerCases) {
    SCOPED_TRACE(C.File);
    // gzip -t fails with 1, or with 2 where data after a member are lost; bzip2 -t fails with 2.
    const int Status = PeerStatus(C.File);
    const bool PeerGood = Status == 0;
    EXPECT_EQ(PeerGood, C.Outcome == TOutcome::Good) << "peer status " << Status;
    auto ExpectCode = [&](int32_t Code) {
      if (C.Code != 0) {
        EXPECT_EQ(Code, C.Code);
      }
    };
    if (C.Outcome == TOutcome::NotOpened) {
      TZpUnZipper Unzipper(nullptr);
      Unzipper.SetTarAutoHandle(true);
      try {
        Unzipper.SetFileName(ComponentFixture(C.File));
        ADD_FAILURE() << "opened";
      } catch (const EZpException& E) {
        ExpectCode(E.ErrorCode);
      }
      continue;
    }
    Opened O(C.File, true);
    EXPECT_EQ(ItemNames(O.Unzipper), (std::vector<std::string>{C.Name}));
    // Neither a plain file nor a damaged one holds a decoded copy.
    EXPECT_TRUE(test::OpenFilesIn(O.Dir.Path()).empty());
    O.Unzipper.TagItems(u"*");
    try {
      O.Unzipper.TestTaggedItems();
      EXPECT_NE(C.Outcome, TOutcome::Refused) << "the test passed";
    } catch (const EZpException& E) {
      EXPECT_EQ(C.Outcome, TOutcome::Refused) << StringToUtf8(E.Message());
      ExpectCode(E.ErrorCode);
    } catch (const Exception& E) {
      EXPECT_EQ(C.Outcome, TOutcome::Refused) << StringToUtf8(E.Message());
      EXPECT_EQ(C.Code, 0);
    }
    if (C.Outcome == TOutcome::Reported) {
      ASSERT_EQ(O.Failures.size(), 1u);
      EXPECT_EQ(O.Failures[0].first, C.Name);
      ExpectCode(O.Failures[0].second);
    } else {
      EXPECT_TRUE(O.Failures.empty());
    }
    O.Failures.clear();
    O.Unzipper.ExtractFiles(u"*");
    if (C.Outcome == TOutcome::Good) {
      EXPECT_TRUE(O.Failures.empty());
      EXPECT_EQ(ReadFileBytes(O.Out(C.Name)), PeerOutput(C.File));
    } else {
      // Whatever the failure, it is the item's, and no file of unchecked data is left.
      ASSERT_EQ(O.Failures.size(), 1u);
      ExpectCode(O.Failures[0].second);
      EXPECT_TRUE(fs::is_empty(O.Out()));
    }
  }
}

// The listing gives the size and CRC-32 of what gzip -dc gives: the trailer at the file's end where
// it is the content's, the content counted where the file ends in zeros that may be padding
// (trailing-zeros.gz listed a size of 0 from them) and across several members.
TEST(GzipArchive, ListsWhatGzipGives) {
  std::ifstream Sizes(ComponentFixtures() / "gzip-sizes.txt");
  std::string File;
  int64_t Bytes = 0;
  std::string Crc;
  int Files = 0;
  while (Sizes >> File >> Bytes >> Crc) {
    SCOPED_TRACE(File);
    Opened O(File);
    const TZpArchiveItem& Item = *O.Unzipper.ZipArchive()->ItemList()->Get(0);
    EXPECT_EQ(Item.UncompressedSize(), Bytes);
    EXPECT_EQ(static_cast<uint32_t>(Item.CRC32()), std::stoul(Crc, nullptr, 16));
    ++Files;
  }
  EXPECT_EQ(Files, 7);
}

// The failure says where the bytes that begin no member stand: right after the first member (its
// file's size), also when zeros come first; in a gzipped tar, after the first part.
TEST(GzipArchive, TrailingDataNamesItsOffset) {
  const auto SizeOf = [](const char* File) { return static_cast<int64_t>(fs::file_size(ComponentFixtures() / File)); };
  const auto Expected = [](int64_t Offset) {
    return "Invalid Gzip - the bytes at offset " + std::to_string(Offset) + " do not begin a member";
  };
  for (const char* File : {"damaged-second-member.gz", "zeros-between-members.gz", "zeros-then-garbage.gz"}) {
    SCOPED_TRACE(File);
    Opened O(File);
    O.Unzipper.TagItems(u"*");
    try {
      O.Unzipper.TestTaggedItems();
      ADD_FAILURE() << "the test passed";
    } catch (const EZpGzipTrailingData& E) {
      EXPECT_EQ(StringToUtf8(E.Message()), Expected(SizeOf("plain.txt.gz")));
    }
  }
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetTarAutoHandle(true);
  try {
    Unzipper.SetFileName(ComponentFixture("tree-damaged-second-member.tgz"));
    ADD_FAILURE() << "opened";
  } catch (const EZpGzipTrailingData& E) {
    EXPECT_EQ(StringToUtf8(E.Message()), Expected(SizeOf("tree-first-half.gz")));
  }
}

TEST(PackedFile, ACheckFailureWithNobodyListeningEndsTheTest) {
  // As a ZIP entry's CRC: the archive raises it when no failure handler is assigned.
  for (const char* File : {"bad-crc.gz", "bad-crc.bz2"}) {
    SCOPED_TRACE(File);
    TMemoryStream Stream;
    Stream.LoadFromFile(ComponentFixture(File));
    std::unique_ptr<TZpArchive> Archive;
    if (std::string(File).ends_with(".gz"))
      Archive = std::make_unique<TZpGzipArchive>(&Stream, String());
    else
      Archive = std::make_unique<TZpBzip2Archive>(&Stream, String());
    Archive->Load();
    Archive->TagItems(u"*");
    EXPECT_THROW(Archive->TestTaggedItems(), EZpException);
  }
}

TEST(PackedFile, AnAbortAskedForInProgressIsNoCheckFailure) {
  // The decoding stops at the first progress step: the test leaves with the abort, and the
  // extraction reports it as the item's failure (ecOther, no code), never as a CRC or size failure.
  for (const char* File : {"plain.txt.gz", "plain.txt.bz2"}) {
    SCOPED_TRACE(File);
    Opened O(File);
    O.Unzipper.OnArchiveItemProgress = [](TObject*, TZpArchiveItem*, uint8_t, bool& Abort) { Abort = true; };
    O.Unzipper.TagItems(u"*");
    EXPECT_THROW(O.Unzipper.TestTaggedItems(), EZpAbortProgress);
    EXPECT_TRUE(O.Failures.empty());
    O.Unzipper.ExtractFiles(u"*");
    EXPECT_EQ(O.Failures, (std::vector<std::pair<std::string, int32_t>>{{"plain.txt", 0}}));
    EXPECT_TRUE(fs::is_empty(O.Out()));
  }
}

TEST(PackedFile, OnlyAContentThatBeginsAsATarIsDecodedWhenItOpens) {
  // 16 MiB of zeros: no tar header in the first block, so the file lists as one item without
  // being decoded into a temporary file (the gzipped tree, which is a tar, is: TarInsideWhenAskedFor).
  for (const char* File : {"zeros.gz", "zeros.bz2"}) {
    SCOPED_TRACE(File);
    Opened O(File, true);
    EXPECT_EQ(ItemNames(O.Unzipper), (std::vector<std::string>{"zeros"}));
    EXPECT_TRUE(test::OpenFilesIn(O.Dir.Path()).empty());
    EXPECT_FALSE(static_cast<TZpPackedFileArchive*>(O.Unzipper.ZipArchive())->HoldsTar());
  }
}

// --- bzip2. ---

TEST(Bzip2Archive, OneFileOrTheTarInside) {
  {
    Opened O("plain.txt.bz2");
    EXPECT_EQ(O.Unzipper.ArchiveType(), atBzip2);
    EXPECT_EQ(ItemNames(O.Unzipper), (std::vector<std::string>{"plain.txt"}));
    O.Unzipper.TagItems(u"*");
    O.Unzipper.TestTaggedItems();
    O.Unzipper.ExtractFiles(u"*");
    EXPECT_TRUE(O.Failures.empty());
    EXPECT_EQ(ReadFileBytes(O.Out("plain.txt")), ReadFileBytes(ComponentFixtures() / "plain.txt"));
  }
  for (const char* File : {"tree.tar.bz2", "tree.tbz"}) {
    Opened O(File, true);
    EXPECT_EQ(ItemNames(O.Unzipper), TreeNames) << File;
    O.Unzipper.TagItems(u"*.*");
    O.Unzipper.TestTaggedItems();
    O.Unzipper.ExtractFiles(u"*.*");
    EXPECT_TRUE(O.Failures.empty());
    ExpectTreeExtracted(O);
  }
}

}  // namespace
}  // namespace zp
