// Legacy decoder throughput (shrink, reduce 1-4, implode) on the largest fixture entry, TEST.EXE of
// the PKZIP 0.80 and 1.10 archives (2.4 MB), against Info-ZIP's "unzip -t" where it has the method.
// Ours decodes through the output stream that keeps the CRC-32 into the test sink, as a test does.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/zip_archive.h"
#include "archive/zip_records.h"
#include "platform/streams.h"
#include "unzip/bit_bucket.h"
#include "unzip/unzip_helper.h"
#include "unzip/unzip_streams.h"

namespace {

// Number of timed runs per decoder; the shortest one counts.
constexpr int Runs = 5;

// The compressed bytes of one entry and the directory values that the legacy decoders need to
// decode them and to check the result.
struct Entry {
  std::vector<uint8_t> Data;
  uint8_t Method = 0;
  int64_t Size = 0;
  zp::TZpZipDictionarySize Dictionary = zp::dsInvalid;
  uint8_t Trees = 0;
  uint32_t Crc = 0;
};

// Reads the whole archive at Path into memory and fills E from the first entry named Name; false
// for an empty or unreadable file or when no entry has that name.
bool LoadEntry(const std::string& Path, const std::u16string& Name, Entry& E) {
  std::ifstream In(Path, std::ios::binary);
  const std::vector<char> File((std::istreambuf_iterator<char>(In)), {});
  if (File.empty()) return false;
  zp::TMemoryStream Stream;
  Stream.WriteBuffer(File.data(), static_cast<int32_t>(File.size()));
  auto Archive = zp::TZpZipArchive::CreateFromStream(&Stream, u"bench.zip");
  Archive->Load();
  for (int32_t I = 0; I < Archive->Count(); ++I) {
    const zp::TZpZipItem& Item = *Archive->Items(I);
    if (Item.FileName() != Name) continue;
    // Goes to the entry's local header; reading the header leaves the stream at the start of the
    // compressed data.
    Stream.SetPosition(Item.RelativeOffset());
    zp::TZpZipLocalFileHeader Header;
    Header.LoadFromStream(Stream);
    // Copies exactly the compressed size given by the central directory.
    E.Data.resize(static_cast<size_t>(Item.CompressedSize()));
    Stream.ReadBuffer(E.Data.data(), static_cast<int32_t>(E.Data.size()));
    E.Method = Item.CompressionMethod();
    E.Size = Item.UncompressedSize();
    E.Dictionary = Item.DictionarySize();
    E.Trees = Item.ShannonFanoTreeCount();
    E.Crc = static_cast<uint32_t>(Item.CRC32());
    return true;
  }
  return false;
}

// Decodes E into Target from a fresh memory copy of its compressed bytes, so every call starts
// from the same input.
void Decode(const Entry& E, zp::TStream& Target) {
  zp::TMemoryStream In;
  In.WriteBuffer(E.Data.data(), static_cast<int32_t>(E.Data.size()));
  // Rewinds after writing, so the helper reads from the first compressed byte.
  In.SetPosition(0);
  zp::TZpUnzipHelper Helper(In, Target);
  Helper.SetCompressionMethod(E.Method);
  Helper.SetUnCompressedSize(E.Size);
  Helper.SetDictionarySize(E.Dictionary);
  Helper.SetShannonFanoTreeCount(E.Trees);
  Helper.Execute();
}

// The shortest of Runs calls to Run, in seconds; -1 as soon as one call answers false.
template <typename F>
double BestSeconds(F&& Run) {
  double Best = 1e9;
  for (int I = 0; I < Runs; ++I) {
    const auto Start = std::chrono::steady_clock::now();
    if (!Run()) return -1;
    const std::chrono::duration<double> Elapsed = std::chrono::steady_clock::now() - Start;
    Best = std::min(Best, Elapsed.count());
  }
  return Best;
}

}  // namespace

int main() {
  // The fixture folder comes from the ZP_SHARED_FIXTURES macro set at build time.
  const std::string Root = std::string(ZP_SHARED_FIXTURES) + "/methods/";
  struct Case {
    const char* Name;
    const char* Archive;
    bool UnzipHasIt;
  };
  const Case Cases[] = {
      {"legacy/shrink", "PKZ80A1.ZIP", true},   {"legacy/reduce1", "PKZ80B1.ZIP", false},
      {"legacy/reduce2", "PKZ80B2.ZIP", false}, {"legacy/reduce3", "PKZ80B3.ZIP", false},
      {"legacy/reduce4", "PKZ80B4.ZIP", false}, {"legacy/implode", "PKZ110.ZIP", true},
  };
  // Probes once for an unzip on the path; when there is none, no peer is timed.
  const bool HaveUnzip = std::system("unzip -v >/dev/null 2>&1") == 0;
  int Status = 0;
  for (const Case& C : Cases) {
    Entry E;
    if (!LoadEntry(Root + C.Archive, u"TEST.EXE", E)) {
      std::fprintf(stderr, "%s: cannot read TEST.EXE of %s%s\n", C.Name, Root.c_str(), C.Archive);
      Status = 1;
      continue;
    }
    // zlib checks the bytes once, so that a fast wrong decoder cannot pass.
    zp::TMemoryStream Plain;
    Decode(E, Plain);
    // The CRC-32 is taken here with zlib, apart from the decoder's own stream.
    const auto Crc = static_cast<uint32_t>(crc32(0, Plain.Memory(), static_cast<uInt>(Plain.Size())));
    if (Crc != E.Crc || Plain.Size() != E.Size) {
      std::fprintf(stderr, "%s: wrong output (CRC-32 %08x, expected %08x)\n", C.Name, Crc, E.Crc);
      Status = 1;
      continue;
    }
    // The sink and the output stream are created anew in each run, so every run starts with a
    // fresh CRC; a wrong CRC ends the timing with -1.
    const double Ours = BestSeconds([&] {
      zp::TZpBitBucketStream Sink(0);
      zp::TZpUnzipOutputStream Output(Sink);
      Output.SetUncompressedSize(E.Size);
      Decode(E, Output);
      return static_cast<uint32_t>(Output.CRC32()) == E.Crc;
    });
    const double MB = static_cast<double>(E.Size) / 1e6;
    std::fprintf(stderr, "%s: TEST.EXE (%.1f MB) in %.3f s\n", C.Name, MB, Ours);
    if (C.UnzipHasIt && HaveUnzip) {
      const std::string Command = "unzip -tqq '" + Root + C.Archive + "' TEST.EXE >/dev/null 2>&1";
      // Each peer run goes through std::system, so it includes starting the unzip process and
      // reading the archive from disk.
      const double Peer = BestSeconds([&] { return std::system(Command.c_str()) == 0; });
      // Rates are whole MB/s in units of 1e6 bytes; a ratio above 1 means ours is faster.
      std::printf("%s ours=%.0f unzip=%.0f ratio=%.2f\n", C.Name, MB / Ours, MB / Peer, Peer / Ours);
    } else {
      std::printf("%s ours=%.0f unzip=n/a ratio=n/a\n", C.Name, MB / Ours);
    }
  }
  // 1 when any entry could not be read or decoded wrongly.
  return Status;
}
