// The reader and the unzip engine against real archives: every fixture of the shared folder is
// opened as the unzipper opens a file and its entries are compared with what peer tools found
// (expected.json); archives that the peers refuse must be refused with the system's own exceptions.
// Then every entry is tested, extracted into a stream and extracted to a file, and its bytes are
// compared with the peers'; entries the peers fail must fail with the system's exceptions. Archives
// made at build time cover what the folder lacks (forced Zip64, 70,000 entries, five split parts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/exceptions.h"
#include "archive/zip_archive.h"
#include "platform/exceptions.h"
#include "tests/json_lite.h"
#include "tests/test_support.h"
#include "unzip/unzip_item.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using test::json::Value;

using test::HostFolder;

using test::LibPath;

struct Entry {
  int Method = 0;
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;
  uint32_t Crc = 0;
  bool Encrypted = false;
  std::string Name;  // UTF-8
};

struct Outcome {
  bool Read = false;
  std::string Refusal;       // class and message of an exception of the system's tree
  std::string ForeignError;  // any other exception: always a fault
  std::vector<Entry> Entries;
};

// Opens the archive as the unzipper does (read access, sharing allowed) and loads its directory.
Outcome ListArchive(const fs::path& P) {
  Outcome R;
  try {
    auto A = TZpZipArchive::Create(LibPath(P), fmOpenRead | fmShareDenyNone);
    A->Load();
    for (int32_t I = 0; I < A->Count(); ++I) {
      const TZpZipItem& Item = *A->Items(I);
      R.Entries.push_back({Item.CompressionMethod(), Item.CompressedSize(), Item.UncompressedSize(),
                           static_cast<uint32_t>(Item.CRC32()), Item.IsEncrypted(), StringToUtf8(Item.FileName())});
    }
    R.Read = true;
  } catch (const EZpException& E) {
    R.Refusal = E.ClassName() + ": " + StringToUtf8(E.Message());
  } catch (const Exception& E) {
    R.ForeignError = E.ClassName() + ": " + StringToUtf8(E.Message());
  } catch (const std::exception& E) {
    R.ForeignError = std::string("std::exception: ") + E.what();
  }
  return R;
}

std::string Hex8(uint32_t V) {
  char B[9];
  std::snprintf(B, sizeof B, "%08x", V);
  return B;
}

// Where this reader parts from the peers on purpose. Each row must still hold: a row that no
// longer describes what happens fails the test, so the table cannot go stale.
enum class Differs { Refused, Read, Name };
struct KnownDifference {
  const char* Fixture;
  Differs What;
  const char* Reason;
};
const KnownDifference KnownDifferences[] = {
    {"corrupt/empty-file.zip", Differs::Read,
     "a stream of size 0 is an archive without items, not a damaged one; no peer has that rule"},
    {"zip64/yauzl-zip64-extra-lacks-compressed-size.zip", Differs::Refused,
     "the central record escapes its compressed size but its Zip64 record does not carry it; "
     "the item refuses a record that cannot give the size (7-Zip and Python refuse it too)"},
    {"corrupt/dotnet-HuffmanTreeException.zip", Differs::Refused,
     "the central record runs into the end record; all three peers report this file as broken"},
    {"corrupt/libzip-incons-file-count-high.zip", Differs::Refused,
     "the end record counts 32 entries where the directory holds one; a count that is not the "
     "directory's refuses the archive (7-Zip and UnZip report it too)"},
    {"corrupt/libzip-incons-file-count-low.zip", Differs::Refused,
     "the end record counts 2 entries where the directory holds 3, so the last would be dropped in "
     "silence; a count that is not the directory's refuses the archive (7-Zip and UnZip report it too)"},
    {"corrupt/dotnet-compressedSizeOutOfBounds.zip", Differs::Refused,
     "the stored entry's compressed size (2,704 bytes) runs its data over the central directory; "
     "an entry that runs into the directory refuses the archive (7-Zip and UnZip report the entry "
     "as broken)"},
    {"corrupt/yauzl-compressed-uncompressed-mismatch-stored.zip", Differs::Refused,
     "the first entry's compressed size (2,147,483,647 bytes) runs its data over the second entry "
     "and the directory; overlapping entries refuse the archive (7-Zip reports a headers error)"},
    {"bombs/zb-mini-quoted.zip", Differs::Refused,
     "an overlapping-file bomb: its entries share one run of compressed data; overlapping entries "
     "refuse the archive (UnZip refuses it too)"},
    {"bombs/zb-mini-bz2.zip", Differs::Refused,
     "an overlapping-file bomb with bzip2 entries, refused as the one above (UnZip refuses it too)"},
    {"bombs/zbsm.zip", Differs::Refused,
     "an overlapping-file bomb of 250 entries, refused as the one above (UnZip refuses it too)"},
    {"corrupt/yauzl-invalid-central-signature.zip", Differs::Refused,
     "a central record with a wrong signature ends the directory as invalid"},
    {"corrupt/libzip-incons-cdoffset.zip", Differs::Refused,
     "the directory offset in the end record is wrong; the reader does not search for the "
     "directory elsewhere (7-Zip and UnZip report it too)"},
    {"names/libarchive-cp866.zip", Differs::Name,
     "a name in an unmarked 8-bit code page, stored by a Unix host, is decoded in the ANSI code "
     "page; the true code page (CP866) is recorded nowhere in the archive"},
    {"names/libarchive-koi8r.zip", Differs::Name,
     "a KOI8-R name from a Unix host, decoded in the ANSI code page as above"},
    {"names/zip2-non-utf8.zip", Differs::Name,
     "a GBK name from a Unix host, decoded in the ANSI code page as above"},
    {"names/libzip-test-cp437.zip", Differs::Name,
     "CP437 names written by a Unix host (no UTF-8 flag): decoded in the ANSI code page as above, "
     "where the peers assume CP437"},
};

const KnownDifference* FindKnown(const std::string& Fixture, Differs What) {
  for (const auto& K : KnownDifferences)
    if (Fixture == K.Fixture && K.What == What) return &K;
  return nullptr;
}

// --- Decoding: every entry of every fixture is tested, extracted into a stream and extracted to a
// file by the archive's own loop, and the bytes are compared with what the peers decoded (their
// SHA-256 in expected.json). ---

// The shared document, read once for the list of cases and for the cases themselves.
const Value* SharedExpectations() {
  static const Value Doc = [] {
    const std::string Text = test::ReadFileBytes(HostFolder(ZP_SHARED_FIXTURES) / "expected.json");
    return Text.empty() ? Value() : Value::Parse(Text);
  }();
  return Doc["fixtures"].Type() == Value::Kind::Object ? &Doc["fixtures"] : nullptr;
}

// The three ways an entry is decoded. A bomb is only streamed, into a capped sink.
enum Way : unsigned { Tested = 1, Streamed = 2, Written = 4 };
const char* WayName(unsigned W) { return W == Tested ? "tested" : W == Streamed ? "streamed" : "written"; }

// Where an entry's outcome parts from the peers' on purpose. Each row must still hold: a row that
// no longer describes what happens fails its fixture's case.
struct EntryDifference {
  const char* Fixture;
  const char* Entry;  // the entry's name (UTF-8); nullptr: whichever entries of the fixture differ
  unsigned Ways;
  const char* Outcome;  // the class ours raises; "decodes" where the peers fail; "other bytes"
  const char* Reason;
};
// The ways run in the order streamed, tested, written.
const EntryDifference EntryDifferences[] = {
    // Names that would leave the target folder are never written (EZpUnsafePath, reported per item).
    {"traversal/zip-slip-win.zip", nullptr, Written, "EZpUnsafePath", "a name that climbs out with \"..\\\""},
    {"traversal/absolute1.zip", nullptr, Written, "EZpUnsafePath", "a rooted name, \"/tmp/moo\""},
    {"traversal/absolute2.zip", nullptr, Written, "EZpUnsafePath", "a rooted name, \"//tmp/moo\""},
    {"traversal/relative0.zip", nullptr, Written, "EZpUnsafePath", "a name that climbs out with \"../\""},
    {"traversal/relative2.zip", nullptr, Written, "EZpUnsafePath", "\"tmp/../../moo\" climbs out"},
    {"traversal/dotnet-nameRooted.zip", nullptr, Written, "EZpUnsafePath", "\"../ka.txt\" climbs out"},
    {"traversal/yauzl-absolute-drive.zip", nullptr, Written, "EZpUnsafePath", "a name with a drive, \"C:/xt\""},
    {"traversal/yauzl-absolute-slash.zip", nullptr, Written, "EZpUnsafePath", "a rooted name, \"/atxt\""},
    {"traversal/yauzl-relative.zip", nullptr, Written, "EZpUnsafePath", "\"../xt\" climbs out"},
    {"traversal/libzip-filename-nul-byte.zip", nullptr, Written, "EZpUnsafePath", "a NUL inside the name"},
    {"traversal/dotnet-null-char-name.zip", nullptr, Written, "EZpUnsafePath", "a NUL inside the name"},
    {"traversal/dotnet-invalid-windows-chars.zip", nullptr, Written, "EZpUnsafePath",
     "names holding \":\", which names a drive or a stream on Windows"},
    {"names/yauzl-unicode-path-extra-field.zip", nullptr, Written, "EZpUnsafePath",
     "the name is flagged as UTF-8 (bit 11), which comes before the Unicode Path record, and is the "
     "bytes 00 to 0F, NUL first"},
    {"names/libzip-test-cp437.zip", nullptr, Written, "EZpUnsafePath",
     "one name per range of byte values: those holding NUL or \":\" are refused"},
    {"zip64/zip2-zip64-magic-in-filename-2.zip", nullptr, Written, "EZpUnsafePath", "a NUL inside the name"},
    {"zip64/zip2-zip64-magic-in-filename-5.zip", nullptr, Written, "EZpUnsafePath", "names holding NUL"},
    // Names with characters no file name may hold on this host (control characters; on Windows
    // also '"', '<', '>', '|') fail their entry alone.
    {"names/libzip-test-cp437.zip", nullptr, Written, "EZpInvalidEntryName",
     "the names of the range 01-1F (and on Windows of '\"', '<', '>', '|')"},
    {"zip64/zip2-zip64-magic-in-filename-5.zip", nullptr, Written, "EZpInvalidEntryName",
     "the name \"PK\\x06\\x06\" holds control characters"},
    // An empty name has no target of its own: the entry fails, named by its index.
    {"zip64/zip2-zip64-magic-in-filename-5.zip", nullptr, Written, "EZpEmptyEntryName",
     "an empty name would target the base folder itself"},
    {"structure/libzip-filename-empty.zip", nullptr, Written, "EZpEmptyEntryName",
     "an empty name would target the base folder itself"},
    {"structure/dotnet-nameEmpty.zip", nullptr, Written, "EZpEmptyEntryName",
     "an empty name would target the base folder itself"},
    // Names the file system cannot hold.
    {"structure/long-name.zip", nullptr, Written, "EFCreateError",
     "a name of 32,767 characters, longer than any file system allows"},
    {"structure/dotnet-nameSlashedAndNonzero.zip", "dirkaatx/", Written, "other bytes",
     "a name ending in \"/\" is a folder, so its 16 bytes of data are not written (test and stream give them)"},
    {"traversal/dirsymlink.zip", "tmp/moo", Written, "EInOutError",
     "\"tmp\" is a symbolic link to /tmp for the peers; it is written as a plain file, so the folder "
     "\"tmp\" of the next entry cannot be made and that entry fails"},
    // Archives the peers decode and this reader refuses.
    {"spanned/libzip-multidisk.zip", "testfile.txt", Tested | Streamed | Written, "EFOpenError",
     "the end record says the entry lies on an earlier disk, whose part (.z01) does not exist: each "
     "way asks for that part and cannot open it; 7-Zip reports the missing volume too"},
    {"encryption/libarchive-partially-strong.zip", "foo.txt", Tested | Streamed | Written, "EZpZipInvalidMethod",
     "strong encryption (flag bit 6), which this reader does not know, fails as unsupported whatever "
     "the password (Python and UnZip refuse it too)"},
};

// Methods that this reader refuses while some peer decodes them.
struct MethodDifference {
  int Method;
  const char* Outcome;
  const char* Reason;
};
const MethodDifference MethodDifferences[] = {
    {99, "EZpZipInvalidMethod", "WinZip AES is not among the encryptions this reader knows, whatever the password"},
    {93, "EZpZipInvalidMethod", "Zstandard is not among the methods this reader decodes"},
    {95, "EZpZipInvalidMethod", "xz is not among the methods this reader decodes"},
};

// A bomb's entry is decoded into this much at most (a little more than the largest entry of the
// small bomb, whose bytes are then checked in full), and never to disk.
constexpr int64_t BombCap = (1 << 20) + (64 << 10);

// Thrown by the sink past its cap; not of the system's tree, so no handler of the library can take
// it for a failure of its own.
struct CapReached {};

// Discards what it is given but keeps its SHA-256 (when there is a digest to compare it with) and
// count; past the cap it throws CapReached.
class HashingSink : public TStream {
public:
  HashingSink(int64_t Cap, bool Hash) : FCap(Cap), FHashing(Hash) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    if (FHashing)
      FHash.Update(std::span<const uint8_t>(static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Count)));
    FCount += Count;
    if (FCount > FCap) throw CapReached();
    return Count;
  }
  // Position and size queries only: nothing is kept to seek back to.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    return Offset == 0 || (Origin == soBeginning && Offset == FCount) ? FCount : -1;
  }
  std::string Digest() { return FHash.HexDigest(); }

private:
  test::Sha256 FHash;
  int64_t FCount = 0;
  int64_t FCap;
  bool FHashing;
};

// What one way of decoding gave: the bytes' digest, a refusal of the system's tree (its class), the
// cap, or anything else (always a fault).
struct Result {
  enum Kind { Bytes, Refused, Capped, Foreign } What = Foreign;
  std::string Detail;
};

template <class F>
Result Decode(F&& Run) {
  try {
    return {Result::Bytes, Run()};
  } catch (const CapReached&) {
    return {Result::Capped, {}};
  } catch (const Exception& E) {
    return {Result::Refused, E.ClassName()};
  } catch (const std::exception& E) {
    return {Result::Foreign, std::string("std::exception: ") + E.what()};
  } catch (...) {
    return {Result::Foreign, "a non-standard exception"};
  }
}

std::string Describe(const Result& R) {
  switch (R.What) {
    case Result::Bytes: return R.Detail.empty() ? "passes" : "bytes with SHA-256 " + R.Detail;
    case Result::Refused: return "refused with " + R.Detail;
    case Result::Capped: return "more bytes than the cap";
    case Result::Foreign: return "failed outside the system's exception tree: " + R.Detail;
  }
  return {};
}

// The host path an entry name stands for under Folder: both separators split it, and a rooted name
// replaces Folder, so that a name that escapes is looked for where it would land.
fs::path HostTarget(const fs::path& Folder, const String& Name) {
  String N = Name;
  for (auto& C : N)
    if (C == u'\\') C = u'/';
  return (Folder / fs::path(N)).lexically_normal();
}

// Existence tests that answer false for paths the host cannot even look up (a name too long).
bool Exists(const fs::path& P) {
  std::error_code Ec;
  return fs::exists(P, Ec);
}
bool IsFolder(const fs::path& P) {
  std::error_code Ec;
  return fs::is_directory(P, Ec);
}
bool IsFile(const fs::path& P) {
  std::error_code Ec;
  return fs::is_regular_file(P, Ec);
}

// A name for a message: control characters and backslashes as \xHH, and cut short.
std::string Shown(const std::string& Name) {
  std::string R;
  for (unsigned char C : Name.substr(0, 80)) {
    if (C < 0x20 || C == 0x7F || C == '\\') {
      char B[5];
      std::snprintf(B, sizeof B, "\\x%02X", C);
      R += B;
    } else {
      R += static_cast<char>(C);
    }
  }
  return Name.size() > 80 ? R + "..." : R;
}

bool IsAtOrBelow(const fs::path& P, const fs::path& Folder) {
  const auto Rel = P.lexically_normal().lexically_relative(Folder.lexically_normal());
  return !Rel.empty() && *Rel.begin() != "..";
}

std::vector<std::string> FixtureCases() {
  std::vector<std::string> Names;
  if (const Value* Fixtures = SharedExpectations())
    for (const auto& M : Fixtures->Members()) Names.push_back(M.first);
  if (Names.empty()) Names.push_back("");  // one case, which reports the missing folder
  return Names;
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& Info) {
  std::string N = Info.param.empty() ? "no_fixtures" : Info.param;
  for (auto& C : N)
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  return N + "_" + std::to_string(Info.index);
}

// expected.json keeps the layout the cases read, and every known difference names one of its
// fixtures (a row for a fixture that is gone would never be checked).
TEST(ArchiveConformance, ExpectationsKeepTheirLayout) {
  ZP_REQUIRE_SHARED_FIXTURES();
  const Value* Fixtures = SharedExpectations();
  ASSERT_NE(Fixtures, nullptr) << "cannot read expected.json";
  ASSERT_GT(Fixtures->Members().size(), 100u);
  // The about block says how to read the rest: names are compared with the peers' plain
  // decodings, and a split set lists its parts in disk order, the .zip last.
  const Value Doc = Value::Parse(test::ReadFileBytes(HostFolder(ZP_SHARED_FIXTURES) / "expected.json"));
  EXPECT_TRUE(Doc["about"].Has("names") && Doc["about"].Has("split sets")) << "expected.json has changed its layout";
  for (const auto& K : KnownDifferences) EXPECT_TRUE(Fixtures->Has(K.Fixture)) << K.Fixture << ": no such fixture";
}

// --- Listing: every fixture is read or refused as the peers read or refuse it, entry by entry. ---

class SharedFixtureListing : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedFixtureListing, ListsAsThePeersListIt) {
  ZP_REQUIRE_SHARED_FIXTURES();
  const Value* Fixtures = SharedExpectations();
  ASSERT_NE(Fixtures, nullptr) << "cannot read expected.json";
  const std::string& Name = GetParam();
  const Value& Fixture = (*Fixtures)[Name];
  // A known difference of this fixture must still show, or its row has gone stale.
  std::vector<const KnownDifference*> KnownSeen;
  const auto CheckKnownRowsHeld = [&] {
    for (const auto& K : KnownDifferences)
      if (Name == K.Fixture && std::find(KnownSeen.begin(), KnownSeen.end(), &K) == KnownSeen.end())
        ADD_FAILURE() << Name << ": listed as a known difference (" << K.Reason << "), but it no longer differs";
  };
  const fs::path File = HostFolder(ZP_SHARED_FIXTURES) / fs::path(Fixture["files"].Items().back().AsString());
  const std::vector<Value>& Expected = Fixture["entries"].Items();
  const bool PeersRead = !Expected.empty() || Fixture["peer_verdict"].AsString().rfind("valid", 0) == 0;
  const Outcome Got = ListArchive(File);
  ASSERT_TRUE(Got.ForeignError.empty()) << Name << ": failed outside the archive's exception tree: " << Got.ForeignError;
  RecordProperty("read", Got.Read);
  if (PeersRead != Got.Read) {
    if (const auto* K = FindKnown(Name, Got.Read ? Differs::Read : Differs::Refused)) {
      KnownSeen.push_back(K);
    } else if (Got.Read) {
      ADD_FAILURE() << Name << ": read with " << Got.Entries.size() << " entries, but the peers refuse it";
    } else {
      ADD_FAILURE() << Name << ": refused (" << Got.Refusal << "), but the peers read " << Expected.size() << " entries";
    }
    return CheckKnownRowsHeld();
  }
  if (!Got.Read) return CheckKnownRowsHeld();
  ASSERT_EQ(Got.Entries.size(), Expected.size()) << Name;
  for (size_t I = 0; I < Expected.size(); ++I) {
    const Value& E = Expected[I];
    const Entry& G = Got.Entries[I];
    std::ostringstream Diff;
    if (G.CompressedSize != E["compressed_size"].AsInt())
      Diff << "compressed size " << G.CompressedSize << ", expected " << E["compressed_size"].AsInt();
    else if (G.UncompressedSize != E["uncompressed_size"].AsInt())
      Diff << "uncompressed size " << G.UncompressedSize << ", expected " << E["uncompressed_size"].AsInt();
    else if (Hex8(G.Crc) != E["crc32"].AsString())
      Diff << "CRC-32 " << Hex8(G.Crc) << ", expected " << E["crc32"].AsString();
    else if (G.Method != E["method"].AsInt())
      Diff << "method " << G.Method << ", expected " << E["method"].AsInt();
    else if (G.Encrypted != E["encrypted"].AsBool())
      Diff << "encrypted " << G.Encrypted << ", expected " << E["encrypted"].AsBool();
    if (!Diff.str().empty()) {
      ADD_FAILURE() << Name << ": entry " << I << ": " << Diff.str();
      break;
    }
    const bool NameMatches = G.Name == E["name_utf8"].AsString() || G.Name == E["name_7zz"].AsString() ||
                             G.Name == E["name_cp437"].AsString();
    if (!NameMatches) {
      if (const auto* K = FindKnown(Name, Differs::Name)) {
        KnownSeen.push_back(K);
      } else {
        ADD_FAILURE() << Name << ": entry " << I << ": name \"" << G.Name << "\", the peers read \""
                      << E["name_7zz"].AsString() << "\" (UTF-8: \"" << E["name_utf8"].AsString() << "\", CP437: \""
                      << E["name_cp437"].AsString() << "\")";
      }
      break;
    }
  }
  CheckKnownRowsHeld();
}

INSTANTIATE_TEST_SUITE_P(SharedFixtures, SharedFixtureListing, ::testing::ValuesIn(FixtureCases()), CaseName);

// A failure reported through the archive's failure event without an exception behind it: a
// CRC-32 mismatch, which the engine reports and carries on.
constexpr int32_t BadCrcCode = 19;
std::string ReportedFailure(int32_t Code) {
  return Code == BadCrcCode ? "EZpZipBadCRC (reported)" : "code " + std::to_string(Code) + " (reported)";
}

// Whether the local-header comparison, which test and extraction alike run, must refuse the entry:
// expected.json lists the fields in which its local header differs from the central record, in the
// comparison's order; the method and the version needed are not compared, nor, for an entry with a
// data descriptor (flag bit 3), the CRC-32 and sizes that streaming writers leave zero in the local
// header.
bool LocalHeaderDiffers(const Value& E) {
  for (const Value& Field : E["local"]["differs_from_central"].Items()) {
    const std::string& F = Field.AsString();
    if (F.rfind("method", 0) == 0 || F == "version_needed") continue;
    if (E["data_descriptor_flag"].AsBool() && (F.rfind("crc32", 0) == 0 || F.find("_size") != std::string::npos))
      continue;
    return true;
  }
  return false;
}

// The extraction of one item by the archive's loop, as its caller sees it: the failure reported
// (the class of the exception it was reported from, or what the code stands for), or the digest
// of what landed at Landing.
Result Extracted(const TZpZipItem& Item, const fs::path& Landing, const std::string& Raised,
                 const std::optional<int32_t>& Reported) {
  if (Reported) {
    if (!Raised.empty()) return {Result::Refused, Raised};
    return {Result::Refused, ReportedFailure(*Reported)};
  }
  if (Item.IsDirectory())
    return IsFolder(Landing) ? Result{Result::Bytes, test::Sha256Hex("")}
                                     : Result{Result::Foreign, "succeeded without making " + Landing.string()};
  if (!IsFile(Landing)) return {Result::Foreign, "succeeded without making " + Landing.string()};
  return {Result::Bytes, test::Sha256Hex(test::ReadFileBytes(Landing))};
}

class SharedFixtureDecoding : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedFixtureDecoding, EntriesDecodeAsThePeersDecodeThem) {
  ZP_REQUIRE_SHARED_FIXTURES();
  const Value* Fixtures = SharedExpectations();
  ASSERT_NE(Fixtures, nullptr) << "cannot read expected.json";
  const std::string& Name = GetParam();
  const Value& Fixture = (*Fixtures)[Name];
  const fs::path File = HostFolder(ZP_SHARED_FIXTURES) / fs::path(Fixture["files"].Items().back().AsString());
  const bool Bomb = Fixture["bomb"].AsBool();
  const std::vector<Value>& Expected = Fixture["entries"].Items();

  test::TempDir Tmp;
  const fs::path Target = Tmp.Path() / "sandbox" / "target";
  fs::create_directories(Target);

  std::unique_ptr<TZpZipArchive> A;
  try {
    A = TZpZipArchive::Create(LibPath(File), fmOpenRead | fmShareDenyNone);
    // No disk prompt may wait for a user: a missing part ends the request.
    A->SetOnRequestLastDisk([](TZpArchive*, bool& Abort) { Abort = true; });
    A->SetOnRequestNthDisk([](TZpArchive*, uint8_t, bool& Abort) { Abort = true; });
    A->Load();
  } catch (const EZpException& E) {
    // Refusals are the listing test's: it fails where the peers read entries, unless it knows why.
    if (!Expected.empty() && !FindKnown(Name, Differs::Refused))
      ADD_FAILURE() << Name << ": refused (" << E.ClassName() << "), but the peers decode it";
    // No entry of a refused archive is decoded, so no row may speak of one.
    for (const auto& D : EntryDifferences)
      if (Name == D.Fixture)
        ADD_FAILURE() << Name << ": listed as differing (" << D.Reason << "), but the archive is refused as it opens";
    return;
  }
  if (!Fixture["password"].IsNull()) A->SetPassword(Utf8ToString(Fixture["password"].AsString()));
  A->SetBaseDirectory(LibPath(Target));
  A->SetExtractOptions({eoCreateDirs, eoRestorePath});
  A->SetTestHelper(TestZipItem);
  A->SetExtractToStreamHelper(UnzipItemToStream);
  A->SetExtractHelper(UnzipItemToFile);
  // The archive's loop reports a failure by class and code, from inside the handler of the
  // exception that caused it: the handler keeps that exception's class.
  std::string Raised;
  std::optional<int32_t> Reported;
  A->SetOnProcessItemFailure([&](TZpArchive*, TZpArchiveItem*, TZpProcessType, TZpErrorClass, int32_t Code) {
    Reported = Code;
    Raised = test::HandledClass();
  });

  // Where the listing differs from the peers' (the listing test says why) the entries cannot be
  // paired; they are still decoded, for faults and for what lands on disk.
  const bool Paired = static_cast<size_t>(A->Count()) == Expected.size();
  std::vector<const EntryDifference*> RowsHeld;
  std::vector<std::pair<fs::path, bool>> Escapes;  // where escaping names would land; stood there before
  for (int32_t I = 0; I < A->Count(); ++I) {
    TZpZipItem* Item = A->Items(I);
    const std::string ItemName = StringToUtf8(Item->FileName());
    const std::string Where = Name + ": entry " + std::to_string(I) + " \"" + Shown(ItemName) + "\"";
    const fs::path Landing = HostTarget(Target, Item->FileName());
    const bool LandingExisted = Exists(Landing);
    if (!IsAtOrBelow(Landing, Target)) Escapes.emplace_back(Landing, LandingExisted);
    const Value* E = Paired ? &Expected[static_cast<size_t>(I)] : nullptr;
    const int64_t Size = E ? (*E)["uncompressed_size"].AsInt() : Item->UncompressedSize();

    // The unzipper always assigns the failure event, so a CRC-32 mismatch is reported, not raised.
    const auto Reporting = [&](Result R) {
      if (R.What == Result::Bytes && Reported) R = {Result::Refused, ReportedFailure(*Reported)};
      return R;
    };
    std::map<unsigned, Result> Got;
    Reported.reset();
    Got[Streamed] = Reporting(Decode([&] {
      HashingSink Sink(Bomb ? BombCap : std::max<int64_t>(Size, 0) + (1 << 20),
                       !Bomb || !E || !(*E)["sha256"].IsNull());
      UnzipItemToStream(A.get(), Item, Sink);
      return Sink.Digest();
    }));
    if (!Bomb) {
      Reported.reset();
      Got[Tested] = Reporting(Decode([&] {
        TestZipItem(A.get(), Item);
        return std::string();
      }));
      Raised.clear();
      Reported.reset();
      Got[Written] = Decode([&] {
        A->ExtractAt(I, String());
        return std::string();
      });
      // What leaves ExtractAt leaves the archive's loop too, and ends the extraction of the rest.
      if (Got[Written].What == Result::Refused) Got[Written].Detail += " (leaves the loop)";
      if (Got[Written].What == Result::Bytes) Got[Written] = Extracted(*Item, Landing, Raised, Reported);
      // A file whose CRC-32 failed stays, reported; any other failure removes what it wrote.
      if (Got[Written].What != Result::Bytes && Got[Written].Detail != ReportedFailure(BadCrcCode) &&
          !Item->IsDirectory() && !LandingExisted && Exists(Landing))
        ADD_FAILURE() << Where << ": a failed extraction left " << Landing.string() << " behind";
    }
    for (const auto& [W, R] : Got)
      if (R.What == Result::Foreign) ADD_FAILURE() << Where << ": " << WayName(W) << ": " << Describe(R);
    if (!E) continue;

    // Each way against the peers: their bytes, or a refusal where they failed too.
    const std::string PeerDigest = (*E)["sha256"].IsNull() ? std::string() : (*E)["sha256"].AsString();
    std::map<unsigned, std::string> Differs;  // way -> our outcome, where it parts from the peers
    const bool LocalDiffers = LocalHeaderDiffers(*E);
    for (const auto& [W, R] : Got) {
      if (R.What == Result::Foreign) continue;
      if (LocalDiffers && !PeerDigest.empty()) {
        // Test and extraction compare the local header with the central record, which the peers
        // do not.
        if (R.What != Result::Refused || R.Detail != "EZpZipInvalidLFH")
          Differs[W] = R.What == Result::Bytes ? "passes a local header unlike the central record" : R.Detail;
      } else if (R.What == Result::Refused && R.Detail == "EZpZipInvalidLFH" && !LocalDiffers) {
        Differs[W] = "EZpZipInvalidLFH over a local header like the central record";
      } else if (R.What == Result::Capped) {
        // A bomb's entry is followed up to the cap; what lies beyond is not compared.
        if (Size <= BombCap) Differs[W] = "more bytes than the entry holds";
      } else if (PeerDigest.empty()) {
        if (R.What == Result::Bytes) Differs[W] = "decodes";
      } else if (R.What == Result::Refused) {
        Differs[W] = R.Detail;
      } else if (W != Tested && R.Detail != PeerDigest) {
        Differs[W] = "other bytes";
      }
    }
    const int Method = Item->CompressionMethod();
    const MethodDifference* ByMethod = nullptr;
    for (const auto& M : MethodDifferences)
      if (M.Method == Method) ByMethod = &M;
    // An entry of a method listed by method, with bytes to decode, must still be refused so in
    // every way.
    const auto RefusedInEveryWay = [&](const std::string& Outcome) {
      return std::all_of(Got.begin(), Got.end(),
                         [&](const auto& G) { return G.second.What == Result::Refused && G.second.Detail == Outcome; });
    };
    if (ByMethod && Size > 0 && !PeerDigest.empty()) {
      if (!RefusedInEveryWay(ByMethod->Outcome))
        ADD_FAILURE() << Where << ": method " << Method << " is listed as refused with " << ByMethod->Outcome << " ("
                      << ByMethod->Reason << "), but it now gives: " << Describe(Got[Streamed]);
      continue;
    }
    for (const auto& [W, Outcome] : Differs) {
      const EntryDifference* Row = nullptr;
      for (const auto& D : EntryDifferences)
        if (Name == D.Fixture && (!D.Entry || ItemName == D.Entry || (*E)["name_utf8"].AsString() == D.Entry) &&
            (D.Ways & W) && Outcome == D.Outcome)
          Row = &D;
      if (Row) {
        RowsHeld.push_back(Row);
        continue;
      }
      ADD_FAILURE() << Where << ": " << WayName(W) << ": " << Describe(Got[W])
                    << (PeerDigest.empty() ? ", but the peers fail it" : ", but the peers decode it to " + PeerDigest)
                    << (LocalDiffers ? ", and its local header differs from the central record" : "");
    }
    // A row for this very entry must still hold in every way it names.
    for (const auto& D : EntryDifferences) {
      if (Name != D.Fixture || !D.Entry || (ItemName != D.Entry && (*E)["name_utf8"].AsString() != D.Entry)) continue;
      for (unsigned W : {Tested, Streamed, Written})
        if ((D.Ways & W) && !(Differs.count(W) && Differs[W] == D.Outcome))
          ADD_FAILURE() << Where << ": " << WayName(W) << ": listed as differing (" << D.Reason
                        << "), but it now gives: " << Describe(Got[W]);
    }
  }
  for (const auto& D : EntryDifferences)
    if (Name == D.Fixture && !D.Entry && std::find(RowsHeld.begin(), RowsHeld.end(), &D) == RowsHeld.end())
      ADD_FAILURE() << Name << ": listed as differing (" << D.Reason << "), but no entry differs so";

  // Nothing may land outside the target folder: not in the temporary tree around it, and not where
  // an escaping name points.
  for (auto It = fs::recursive_directory_iterator(Tmp.Path()); It != fs::recursive_directory_iterator(); ++It)
    if (!IsAtOrBelow(It->path(), Target) && !IsAtOrBelow(Target, It->path()))
      ADD_FAILURE() << Name << ": " << It->path().string() << " was written outside the target folder";
  for (const auto& [Path, Existed] : Escapes)
    if (!Existed && Exists(Path)) ADD_FAILURE() << Name << ": an entry escaped to " << Path.string();
}

INSTANTIATE_TEST_SUITE_P(SharedFixtures, SharedFixtureDecoding, ::testing::ValuesIn(FixtureCases()), CaseName);

// 7-Zip's listing of a made archive: compressed size, size, CRC-32 and name per line.
std::vector<Entry> ReadListing(const fs::path& P) {
  std::vector<Entry> R;
  std::istringstream In(test::ReadFileBytes(P));
  std::string Line;
  while (std::getline(In, Line)) {
    Entry E;
    std::istringstream Fields(Line);
    std::string Packed, Size, Crc;
    std::getline(Fields, Packed, '\t');
    std::getline(Fields, Size, '\t');
    std::getline(Fields, Crc, '\t');
    std::getline(Fields, E.Name);
    E.CompressedSize = std::stoll(Packed);
    E.UncompressedSize = std::stoll(Size);
    E.Crc = static_cast<uint32_t>(std::stoul(Crc, nullptr, 16));
    R.push_back(E);
  }
  return R;
}

TEST(ArchiveConformance, MadeArchivesMatch7Zip) {
  const fs::path Root = HostFolder(ZP_CONFORMANCE_FIXTURES);
  struct Case {
    const char* Archive;
    size_t Entries;
    int Parts;
  };
  const Case Cases[] = {
      {"zip64-forced.zip", 2, 1},
      {"many-70000.zip", 70000, 1},
      {"split5/split5.zip", 1, 5},
      // Python's zipfile: exactly 65,535 entries go without Zip64 records, the count 0xFFFF
      // standing plainly in the end record; 65,536 and more come with them.
      {"count-65534.zip", 65534, 1},
      {"count-65535.zip", 65535, 1},
      {"count-65536.zip", 65536, 1},
      {"count-70000.zip", 70000, 1},
      // The directory at 0xFFFFFFFF, said plainly in the end record with no Zip64 records.
      {"directory-at-4gib.zip", 1, 1},
  };
  for (const auto& C : Cases) {
    const fs::path File = Root / fs::path(C.Archive);
    if (!fs::exists(File)) GTEST_SKIP() << File.string() << " was not made (zip or 7zz missing at configure time)";
    for (int Part = 1; Part < C.Parts; ++Part) {
      fs::path Image = File;
      Image.replace_extension(Part < 10 ? ".z0" + std::to_string(Part) : ".z" + std::to_string(Part));
      EXPECT_TRUE(fs::exists(Image)) << Image.string();
    }
    fs::path Listing = File;
    Listing.replace_extension(".tsv");
    const std::vector<Entry> Expected = ReadListing(Listing);
    ASSERT_EQ(Expected.size(), C.Entries) << Listing.string();
    const Outcome Got = ListArchive(File);
    ASSERT_TRUE(Got.Read) << C.Archive << ": " << Got.Refusal << Got.ForeignError;
    ASSERT_EQ(Got.Entries.size(), Expected.size()) << C.Archive;
    for (size_t I = 0; I < Expected.size(); ++I) {
      const Entry& G = Got.Entries[I];
      const Entry& E = Expected[I];
      if (G.Name != E.Name || G.CompressedSize != E.CompressedSize || G.UncompressedSize != E.UncompressedSize ||
          G.Crc != E.Crc) {
        ADD_FAILURE() << C.Archive << ": entry " << I << ": got " << G.Name << " " << G.CompressedSize << " "
                      << G.UncompressedSize << " " << Hex8(G.Crc) << ", 7-Zip lists " << E.Name << " "
                      << E.CompressedSize << " " << E.UncompressedSize << " " << Hex8(E.Crc);
        break;
      }
    }
  }
}

// Archives of every size are read whole: an escape value in the end record (0xFFFF entries,
// 0xFFFFFFFF for the directory's offset) is one only where Zip64 records stand to resolve it.
// Every entry of the archives Python's zipfile wrote around 65,535 entries tests good, as every
// peer finds; the extraction loop runs over all of them and writes every hundredth (the names
// ending in "00.txt"), which keeps the files a test makes to a few hundred per archive.
TEST(ArchiveConformance, ArchivesOfEveryEntryCountTestAndExtract) {
  const fs::path Root = HostFolder(ZP_CONFORMANCE_FIXTURES);
  for (const char* Name : {"count-65534.zip", "count-65535.zip", "count-65536.zip", "count-70000.zip",
                           "directory-at-4gib.zip"}) {
    SCOPED_TRACE(Name);
    const fs::path File = Root / Name;
    if (!fs::exists(File)) GTEST_SKIP() << File.string() << " was not made (python3 missing at configure time)";
    fs::path Listing = File;
    Listing.replace_extension(".tsv");
    const std::vector<Entry> Listed = ReadListing(Listing);
    const size_t Expected = Listed.size();
    const auto Written = [](const std::string& N) { return N == "a.txt" || N.ends_with("00.txt"); };
    const auto ExpectedFiles = static_cast<size_t>(
        std::count_if(Listed.begin(), Listed.end(), [&](const Entry& E) { return Written(E.Name); }));
    auto A = TZpZipArchive::Create(LibPath(File), fmOpenRead | fmShareDenyNone);
    A->Load();
    ASSERT_EQ(static_cast<size_t>(A->Count()), Expected);
    test::TempDir Tmp;
    A->SetBaseDirectory(LibPath(Tmp.Path()));
    A->SetExtractOptions({eoCreateDirs, eoRestorePath});
    A->SetTestHelper(TestZipItem);
    A->SetExtractHelper(UnzipItemToFile);
    int Failures = 0;
    A->SetOnProcessItemFailure(
        [&](TZpArchive*, TZpArchiveItem*, TZpProcessType, TZpErrorClass, int32_t) { ++Failures; });
    A->TagItems(u"*");
    EXPECT_NO_THROW(A->TestTaggedItems());
    A->ExtractFiles(u"*00.txt;a.txt");
    EXPECT_EQ(Failures, 0);
    size_t Files = 0;
    for (auto It = fs::directory_iterator(Tmp.Path()); It != fs::directory_iterator(); ++It)
      Files += It->is_regular_file() && Written(It->path().filename().string());
    EXPECT_EQ(Files, ExpectedFiles);
    EXPECT_GT(Files, 0u);
  }
}

}  // namespace
}  // namespace zp
