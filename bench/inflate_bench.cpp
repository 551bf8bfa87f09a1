// Inflate throughput against zlib and libdeflate on one corpus of files found on this machine,
// grouped into file classes, and Deflate64 made by 7-Zip from the same data. Takes no arguments.
//
// Each class is the concatenation of a sorted list of files, up to a fixed size, so runs are
// repeatable on one machine. The class is compressed once with zlib (raw, window bits -15, level 6);
// every decoder then inflates the same raw stream, best of several runs, and MB/s counts output.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/streams.h"
#include "unzip/inflate.h"
#include "unzip/inflate_options.h"

namespace fs = std::filesystem;

namespace {

// One corpus class: every root is walked recursively, Accept picks the regular files to keep, and
// Cap bounds the bytes taken from the sorted list of those files.
struct FileClass {
  const char* Name;
  std::vector<std::string> Roots;
  std::function<bool(const fs::path&)> Accept;
  size_t Cap;
};

// True when the extension of P, dot included, equals one of Exts exactly; an empty string in Exts
// accepts files with no extension.
bool HasExtension(const fs::path& P, std::initializer_list<const char*> Exts) {
  const std::string E = P.extension().string();
  for (const char* X : Exts)
    if (E == X) return true;
  return false;
}

// Concatenates the accepted files of every root in path order until Cap bytes are reached, and
// sets FileCount to the number of files read, the last one possibly only in part.
std::string Collect(const FileClass& C, size_t& FileCount) {
  std::vector<fs::path> Files;
  for (const std::string& Root : C.Roots) {
    std::error_code Ec;
    // The error-code overloads keep a missing root or an unreadable folder from throwing; the walk
    // of that root ends at the first error and the next root is tried.
    for (auto It = fs::recursive_directory_iterator(Root, fs::directory_options::skip_permission_denied, Ec);
         !Ec && It != fs::recursive_directory_iterator(); It.increment(Ec)) {
      std::error_code E2;
      // Symlinks are left out so that no file is counted twice through a link.
      if (It->is_regular_file(E2) && !It->is_symlink(E2) && C.Accept(It->path())) Files.push_back(It->path());
    }
  }
  // Sorting makes the same machine give the same data, and so the same compressed stream, on every
  // run.
  std::sort(Files.begin(), Files.end());
  std::string Data;
  FileCount = 0;
  for (const fs::path& P : Files) {
    // The cap is checked before each file, so the last file read can go past it; the cut below
    // trims the excess.
    if (Data.size() >= C.Cap) break;
    std::ifstream F(P, std::ios::binary);
    std::string S((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
    Data += S;
    ++FileCount;
  }
  // For example, with a 32 MB cap, 31 MB so far and a 3 MB file next, Data reaches 34 MB and is
  // cut back to 32 MB.
  if (Data.size() > C.Cap) Data.resize(C.Cap);
  return Data;
}

// Raw deflate of In in one call: window bits -15 mean no zlib header or trailer, level 6, memory
// level 8.
std::string ZlibRawDeflate(const std::string& In) {
  z_stream Z{};
  deflateInit2(&Z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case output size, so one deflate call with Z_FINISH can finish
  // the stream without running out of room.
  std::string Out(deflateBound(&Z, static_cast<uLong>(In.size())), '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = static_cast<uInt>(In.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  deflate(&Z, Z_FINISH);
  // Trims the buffer to the bytes deflate actually wrote.
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

// A source over a string that it does not copy.
class ViewStream : public zp::TStream {
public:
  // Only the reference is kept, so the string must outlive the stream.
  explicit ViewStream(const std::string& S) : FData(S) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    // Count clipped to the bytes left after FPos; zero or less once FPos is at or past the end,
    // and then Read answers 0.
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, static_cast<int64_t>(FData.size()) - FPos));
    if (n <= 0) return 0;
    std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t Offset, zp::TSeekOrigin Origin) override {
    // The new position is Offset added to the start, the current position or the end, and it is
    // not clamped.
    FPos = (Origin == zp::soBeginning ? 0 : Origin == zp::soCurrent ? FPos : static_cast<int64_t>(FData.size())) + Offset;
    return FPos;
  }

private:
  const std::string& FData;
  int64_t FPos = 0;
};

// A destination that only counts.
class NullStream : public zp::TStream {
public:
  int32_t Read(void*, int32_t) override { return 0; }
  // Discards the data and only advances the position by Count.
  int32_t Write(const void*, int32_t Count) override {
    FPos += Count;
    return Count;
  }
  int64_t Seek(int64_t Offset, zp::TSeekOrigin Origin) override { return Origin == zp::soBeginning ? Offset : FPos + Offset; }

private:
  int64_t FPos = 0;
};

// Times F Runs times on the steady clock and answers the shortest run in seconds.
double BestSeconds(int Runs, const std::function<void()>& F) {
  double Best = 1e30;
  for (int i = 0; i < Runs; ++i) {
    const auto T0 = std::chrono::steady_clock::now();
    F();
    const std::chrono::duration<double> D = std::chrono::steady_clock::now() - T0;
    Best = std::min(Best, D.count());
  }
  return Best;
}

// Inflates Raw into a counting sink; main compares the answer with the CRC-32 of the data.
uint32_t OursInflate(const std::string& Raw, int32_t Options) {
  ViewStream Src(Raw);
  NullStream Dst;
  zp::TZpDeflateHelper H;
  H.SetOptions(Options);
  return static_cast<uint32_t>(zp::Inflate(&Src, &Dst, &H));
}

uint32_t ZlibInflate(const std::string& Raw, size_t& OutSize) {
  z_stream Z{};
  inflateInit2(&Z, -15);
  // One 64 KiB output buffer, static so it is allocated once and reused by every timed call.
  static std::vector<unsigned char> Buf(1 << 16);
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Raw.data()));
  Z.avail_in = static_cast<uInt>(Raw.size());
  uLong Crc = crc32(0, nullptr, 0);
  int Rc;
  OutSize = 0;
  // Inflates one buffer at a time and folds each chunk into the CRC; the loop ends when inflate
  // answers anything but Z_OK, which includes Z_STREAM_END at the end of the stream.
  do {
    Z.next_out = Buf.data();
    Z.avail_out = static_cast<uInt>(Buf.size());
    Rc = inflate(&Z, Z_NO_FLUSH);
    const size_t n = Buf.size() - Z.avail_out;
    Crc = crc32(Crc, Buf.data(), static_cast<uInt>(n));
    OutSize += n;
  } while (Rc == Z_OK);
  inflateEnd(&Z);
  return static_cast<uint32_t>(Crc);
}

// Reads four bytes at At as a little-endian value; the bytes 50 4B 03 04 give 0x04034B50.
uint32_t Le32(const std::string& S, size_t At) {
  uint32_t V = 0;
  for (int i = 3; i >= 0; --i) V = (V << 8) | static_cast<uint8_t>(S[At + static_cast<size_t>(i)]);
  return V;
}

// The raw stream of the single entry of a ZIP that 7zz makes from Data with Deflate64; empty when
// 7zz is not there or fails.
std::string SevenZipDeflate64(const std::string& Data, const std::string& ClassName) {
  // The process id and the class name keep the folders of concurrent runs and of different classes
  // apart.
  const fs::path Dir = fs::temp_directory_path() / ("zp-inflate-bench-" + std::to_string(::getpid()) + "-" + ClassName);
  fs::create_directories(Dir);
  {
    // The inner scope closes the file, so all of its bytes are written before 7zz reads it.
    std::ofstream F(Dir / "data.bin", std::ios::binary);
    F.write(Data.data(), static_cast<std::streamsize>(Data.size()));
  }
  // 7zz runs from inside the folder so that the entry is stored as plain data.bin; all of its
  // output is discarded.
  const std::string Cmd = "cd '" + Dir.string() + "' && 7zz a -bso0 -bsp0 -tzip -mm=Deflate64 d64.zip data.bin >/dev/null 2>&1";
  std::string Raw;
  if (std::system(Cmd.c_str()) == 0) {
    std::ifstream F(Dir / "d64.zip", std::ios::binary);
    const std::string Zip((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
    // Needs more than the 30-byte fixed local file header and the ZIP local header signature at
    // offset 0.
    if (Zip.size() > 30 && Le32(Zip, 0) == 0x04034B50u) {
      // N and M are the file name and extra field lengths at offsets 26 and 28, so the entry's
      // data starts at 30 + N + M.
      const size_t N = static_cast<uint8_t>(Zip[26]) | (static_cast<size_t>(static_cast<uint8_t>(Zip[27])) << 8);
      const size_t M = static_cast<uint8_t>(Zip[28]) | (static_cast<size_t>(static_cast<uint8_t>(Zip[29])) << 8);
      const size_t At = 30 + N + M;
      // The compressed size at offset 18; 0xFFFFFFFF is the ZIP64 marker.
      size_t Size = Le32(Zip, 18);
      if (Size == 0xFFFFFFFFu || At + Size > Zip.size()) Size = Zip.size() - At;  // the decoder stops at its end
      Raw = Zip.substr(At, Size);
    }
  }
  std::error_code Ec;
  // Removal errors are ignored; the answer does not depend on the folder.
  fs::remove_all(Dir, Ec);
  return Raw;
}

}  // namespace

int main() {
  constexpr size_t MB = 1 << 20;
  const std::vector<FileClass> Classes = {
      {"text", {"/usr/share/doc", "/usr/share/common-licenses"},
       [](const fs::path& P) {
         return HasExtension(P, {".txt", ".html", ".md", ".rst", ".Debian", ""}) || P.filename() == "copyright";
       },
       32 * MB},
      {"source", {"/usr/include"}, [](const fs::path& P) { return HasExtension(P, {".h", ".hpp", ".hxx", ".tcc", ""}); },
       32 * MB},
      {"binary", {"/usr/lib/x86_64-linux-gnu", "/usr/bin"},
       [](const fs::path& P) { return P.string().find(".so") != std::string::npos || P.parent_path() == "/usr/bin"; },
       32 * MB},
      {"compressed", {"/usr/share"}, [](const fs::path& P) { return HasExtension(P, {".gz"}); }, 16 * MB},
  };
  // One libdeflate decompressor, allocated once and reused by every class and run.
  libdeflate_decompressor* Ld = libdeflate_alloc_decompressor();
  constexpr int Runs = 5;
  size_t Total = 0;
  bool AllOk = true;
  for (const FileClass& C : Classes) {
    size_t Files = 0;
    const std::string Data = Collect(C, Files);
    if (Data.empty()) {
      std::printf("inflate/%s: no files found, skipped\n", C.Name);
      continue;
    }
    Total += Data.size();
    const std::string Raw = ZlibRawDeflate(Data);
    // The expected CRC-32 of the uncompressed data, against which each decoder is checked.
    const uint32_t Crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(Data.data()), static_cast<uInt>(Data.size())));
    std::fprintf(stderr, "# %s: %zu files, %.1f MB, raw deflate %.1f MB\n", C.Name, Files, Data.size() / 1e6, Raw.size() / 1e6);

    uint32_t OursCrc = 0;
    const double Ours = BestSeconds(Runs, [&] { OursCrc = OursInflate(Raw, 0x0F); });
    size_t ZOut = 0;
    uint32_t ZCrc = 0;
    const double Zl = BestSeconds(Runs, [&] { ZCrc = ZlibInflate(Raw, ZOut); });
    // libdeflate writes into a buffer of exactly the expected size and reports its output length
    // in LdOut.
    std::string Out(Data.size(), '\0');
    size_t LdOut = 0;
    const double Ldt = BestSeconds(Runs, [&] {
      libdeflate_deflate_decompress(Ld, Raw.data(), Raw.size(), Out.data(), Out.size(), &LdOut);
    });
    // Each decoder is checked only after its last timed run.
    if (OursCrc != Crc || ZCrc != Crc || LdOut != Data.size() || Out != Data) {
      std::printf("inflate/%s: MISMATCH ours=%08x zlib=%08x expected=%08x\n", C.Name, OursCrc, ZCrc, Crc);
      AllOk = false;
    }
    const double Size = static_cast<double>(Data.size()) / 1e6;
    // MB/s counts output bytes in units of 1e6; a ratio above 1 means ours is faster, for example
    // 0.2 s for zlib against 0.1 s for ours gives 2.00.
    std::printf("inflate/%s ours=%.1f zlib=%.1f ratio=%.2f\n", C.Name, Size / Ours, Size / Zl, Zl / Ours);
    std::printf("inflate/%s ours=%.1f libdeflate=%.1f ratio=%.2f\n", C.Name, Size / Ours, Size / Ldt, Ldt / Ours);
    std::fflush(stdout);

    const std::string Raw64 = SevenZipDeflate64(Data, C.Name);
    if (Raw64.empty()) {
      std::printf("inflate64/%s: 7zz not available, skipped\n", C.Name);
      continue;
    }
    uint32_t Crc64 = 0;
    // The same options plus the Deflate64 flag; its output must match the same CRC as the deflate
    // stream.
    const double T64 = BestSeconds(Runs, [&] { Crc64 = OursInflate(Raw64, 0x0F | zp::ZpDfOptionDeflate64); });
    if (Crc64 != Crc) {
      std::printf("inflate64/%s: MISMATCH ours=%08x expected=%08x\n", C.Name, Crc64, Crc);
      AllOk = false;
    }
    std::printf("inflate64/%s ours=%.1f\n", C.Name, Size / T64);
    std::fflush(stdout);
  }
  libdeflate_free_decompressor(Ld);
  std::fprintf(stderr, "# corpus: %.1f MB of output per decoder run\n", Total / 1e6);
  // The exit status is 1 when any decoder disagreed with the data.
  return AllOk ? 0 : 1;
}
