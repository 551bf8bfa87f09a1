// The directory reader against real archives: every fixture of the shared folder is opened as the
// unzipper opens a file and its entries are compared with what peer tools found (expected.json);
// archives that the peers refuse must be refused with the system's own exceptions. Archives made
// at build time cover what the folder lacks (forced Zip64, 70,000 entries, five split parts).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/zip_archive.h"
#include "platform/exceptions.h"
#include "tests/json_lite.h"
#include "tests/test_support.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using test::json::Value;

// Fixture folders are named by host paths; the Windows build runs under Wine, which shows the
// host's root as drive Z:.
fs::path HostFolder(const std::string& Host) {
#ifdef _WIN32
  std::string P = "Z:" + Host;
  for (auto& C : P)
    if (C == '/') C = '\\';
  return fs::path(P);
#else
  return fs::path(Host);
#endif
}

String LibPath(const fs::path& P) {
#ifdef _WIN32
  return String(fs::path(P).make_preferred().u16string());
#else
  String S = Utf8ToString(P.string());
  for (auto& C : S)
    if (C == u'/') C = u'\\';
  return S;
#endif
}

std::string ReadText(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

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
    {"zip64/libzip-incons-eocd64.zip", Differs::Read,
     "the end record holds plain values (no entry, no escapes), so the Zip64 record that "
     "contradicts it is never consulted; Python's reader agrees, 7-Zip and UnZip do not"},
    {"zip64/yauzl-zip64-extra-lacks-compressed-size.zip", Differs::Refused,
     "the central record escapes its compressed size but its Zip64 record does not carry it; "
     "the item refuses a record that cannot give the size (7-Zip and Python refuse it too)"},
    {"corrupt/dotnet-HuffmanTreeException.zip", Differs::Refused,
     "the central record runs into the end record; all three peers report this file as broken"},
    {"corrupt/libzip-incons-file-count-high.zip", Differs::Refused,
     "the end record counts more entries than the directory holds; the reader reads the count it "
     "is given and meets a record that is not there (7-Zip and UnZip report it too)"},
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
    {"names/xceed-nucx-extra.zip", Differs::Name,
     "the name comes from the NUCX record, which stores it with \"\\\"; the item keeps it as stored"},
};

const KnownDifference* FindKnown(const std::string& Fixture, Differs What) {
  for (const auto& K : KnownDifferences)
    if (Fixture == K.Fixture && K.What == What) return &K;
  return nullptr;
}

TEST(ArchiveConformance, SharedFixturesMatchThePeers) {
  ZP_REQUIRE_SHARED_FIXTURES();
  const fs::path Root = HostFolder(ZP_SHARED_FIXTURES);
  const std::string Text = ReadText(Root / "expected.json");
  ASSERT_FALSE(Text.empty()) << "cannot read " << (Root / "expected.json").string();
  const Value Doc = Value::Parse(Text);
  // The about block says how to read the rest: names are compared with the peers' plain
  // decodings, and a split set lists its parts in disk order, the .zip last.
  const Value& About = Doc["about"];
  ASSERT_TRUE(About.Has("names") && About.Has("split sets")) << "expected.json has changed its layout";
  const Value& Fixtures = Doc["fixtures"];
  ASSERT_GT(Fixtures.Members().size(), 100u);

  std::vector<std::string> KnownSeen;
  int Read = 0, Refused = 0;
  for (const auto& [Name, Fixture] : Fixtures.Members()) {
    const fs::path File = Root / fs::path(Fixture["files"].Items().back().AsString());
    const std::vector<Value>& Expected = Fixture["entries"].Items();
    const bool PeersRead = !Expected.empty() || Fixture["peer_verdict"].AsString().rfind("valid", 0) == 0;
    const Outcome Got = ListArchive(File);
    if (!Got.ForeignError.empty()) {
      ADD_FAILURE() << Name << ": failed outside the archive's exception tree: " << Got.ForeignError;
      continue;
    }
    Got.Read ? ++Read : ++Refused;
    if (PeersRead != Got.Read) {
      if (const auto* K = FindKnown(Name, Got.Read ? Differs::Read : Differs::Refused)) {
        KnownSeen.push_back(K->Fixture);
        continue;
      }
      if (Got.Read)
        ADD_FAILURE() << Name << ": read with " << Got.Entries.size() << " entries, but the peers refuse it";
      else
        ADD_FAILURE() << Name << ": refused (" << Got.Refusal << "), but the peers read " << Expected.size()
                      << " entries";
      continue;
    }
    if (!Got.Read) continue;
    if (Got.Entries.size() != Expected.size()) {
      ADD_FAILURE() << Name << ": " << Got.Entries.size() << " entries, expected " << Expected.size();
      continue;
    }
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
          KnownSeen.push_back(K->Fixture);
        } else {
          ADD_FAILURE() << Name << ": entry " << I << ": name \"" << G.Name << "\", the peers read \""
                        << E["name_7zz"].AsString() << "\" (UTF-8: \"" << E["name_utf8"].AsString() << "\", CP437: \""
                        << E["name_cp437"].AsString() << "\")";
        }
        break;
      }
    }
  }
  for (const auto& K : KnownDifferences)
    if (std::find(KnownSeen.begin(), KnownSeen.end(), K.Fixture) == KnownSeen.end())
      ADD_FAILURE() << K.Fixture << ": listed as a known difference (" << K.Reason << "), but it no longer differs";
  RecordProperty("read", Read);
  RecordProperty("refused", Refused);
}

// 7-Zip's listing of a made archive: compressed size, size, CRC-32 and name per line.
std::vector<Entry> ReadListing(const fs::path& P) {
  std::vector<Entry> R;
  std::istringstream In(ReadText(P));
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

}  // namespace
}  // namespace zp
