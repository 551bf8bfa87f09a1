// kalvo_pack: zips a folder into the installer's payload. A program of the build host, run by the
// build (cmake/KalvoPayload.cmake); never part of the installer.
//
//   KALVO_PAYLOAD_PASSWORD=<password> kalvo_pack [--store] <folder> <archive>
//   kalvo_pack --manifest <folder> <stamp>
//
// The folder's contents become the archive's top level, in name order, each folder an entry of
// its own (stored, not encrypted) ahead of what it holds. Every file is deflated (stored with
// --store) and encrypted with the traditional PKWARE cipher, the one the installer decrypts. The
// password comes from the environment and never from the command line, which every user of the
// machine can read in the process list; nothing this program prints holds it. On any failure it
// says why on stderr, leaves no archive behind and exits with 1.
//
// --manifest writes, in place of an archive, one line per entry with what the archive would keep
// of it besides the data: its name, its attributes and its MS-DOS date and time. The stamp is
// rewritten only when that changes, so that the build can let the payload depend on it: a change
// that leaves a file's contents and time alone (a file made read-only) still rebuilds the payload.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_item.h"
#include "archive/zip_records.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "unzip/cipher_keys.h"

namespace fs = std::filesystem;

namespace {

constexpr char PasswordVariable[] = "KALVO_PAYLOAD_PASSWORD";
// Version 3.0 of the format (high byte: the host whose file attributes the entries carry).
constexpr uint16_t VersionMadeBy = (uint16_t{zp::ZpHostUnix} << 8) | 30;
constexpr uint16_t VersionNeededFolder = 10;
constexpr uint16_t VersionNeededEncrypted = 20;
// Beyond these the records would need Zip64, which an installer's resource never does.
constexpr uint64_t MaxField32 = 0xFFFFFFFEu;
constexpr size_t MaxEntries = 0xFFFF;
constexpr int MaxDepth = 64;
constexpr size_t ChunkSize = 1 << 20;

[[noreturn]] void Fail(const std::string& Why) { throw std::runtime_error(Why); }

// Why Windows or the installer could not take Leaf as a file or folder name; empty when both can.
// The name is decoded as the library decodes UTF-8, so a byte sequence that only imitates a
// character (an overlong form, an encoded surrogate) is refused rather than let through.
std::string NameProblem(std::string_view Leaf) {
  zp::String Name;
  if (!zp::TryUtf8ToString(Leaf, Name)) return "the name is not UTF-8";
  if (zp::HasForbiddenChar(Name, zp::FileNameForbiddenChars))
    return "the name holds a character Windows does not allow in a file name";
  return {};
}

struct TEntry {
  std::string Name;  // stored name, "/"-separated; a folder's ends in "/"
  fs::path Source;
  struct stat Info;
};

bool IsFolder(const TEntry& E) { return S_ISDIR(E.Info.st_mode); }

// The folder's contents in name order, depth first, each folder before what it holds. Links are
// followed, as the files they name are what the installer must carry.
void Collect(const fs::path& Folder, const std::string& Prefix, int Depth, std::vector<TEntry>& Out) {
  if (Depth > MaxDepth) Fail(Folder.string() + ": folders nested more than 64 deep (a link that loops?)");
  std::vector<fs::path> Children;
  std::error_code Error;
  for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) Children.push_back(It->path());
  if (Error) Fail(Folder.string() + ": " + Error.message());
  std::sort(Children.begin(), Children.end(), [](const fs::path& A, const fs::path& B) {
    return A.filename().string() < B.filename().string();
  });
  for (const fs::path& Child : Children) {
    TEntry E{Prefix + Child.filename().string(), Child, {}};
    if (::stat(Child.c_str(), &E.Info) != 0) Fail(Child.string() + ": " + std::strerror(errno));
    if (const std::string Problem = NameProblem(Child.filename().string()); !Problem.empty())
      Fail(Child.string() + ": " + Problem);
    if (S_ISDIR(E.Info.st_mode)) {
      E.Name += '/';
      Out.push_back(E);
      Collect(Child, E.Name, Depth + 1, Out);
    } else if (S_ISREG(E.Info.st_mode)) {
      Out.push_back(E);
    } else {
      Fail(Child.string() + ": neither a file nor a folder");
    }
  }
}

// Every entry of the payload made from Source; an empty folder makes no payload.
std::vector<TEntry> CollectPayload(const fs::path& Source) {
  std::vector<TEntry> Entries;
  Collect(Source, "", 0, Entries);
  if (Entries.empty()) Fail(Source.string() + ": the folder is empty");
  return Entries;
}

// The external attributes of the central record: the POSIX mode in the high word, and the Windows
// folder and read-only bits that the extracting side sets on the file.
uint32_t ExternalAttributes(const TEntry& E) {
  uint32_t Attributes = static_cast<uint32_t>(E.Info.st_mode & 0xFFFF) << 16;
  if (IsFolder(E)) Attributes |= zp::FILE_ATTR_DIRECTORY;
  if ((E.Info.st_mode & S_IWUSR) == 0) Attributes |= zp::FILE_ATTR_READONLY;
  return Attributes;
}

// MS-DOS date and time of the file's modification, in local time as the extracting side reads
// them, within the years the fields can hold.
std::pair<uint16_t, uint16_t> DosDateTime(time_t Modified) {
  struct tm Local {};
  if (!localtime_r(&Modified, &Local) || Local.tm_year < 80) return {(1 << 5) | 1, 0};  // 1980-01-01 00:00
  if (Local.tm_year > 207) return {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};
  const auto Date = static_cast<uint16_t>(((Local.tm_year - 80) << 9) | ((Local.tm_mon + 1) << 5) | Local.tm_mday);
  const auto Time = static_cast<uint16_t>((Local.tm_hour << 11) | (Local.tm_min << 5) | (Local.tm_sec / 2));
  return {Date, Time};
}

void PutLE16(std::string& Out, uint32_t V) {
  Out += static_cast<char>(V & 0xFF);
  Out += static_cast<char>((V >> 8) & 0xFF);
}
void PutLE32(std::string& Out, uint32_t V) {
  PutLE16(Out, V & 0xFFFF);
  PutLE16(Out, V >> 16);
}

uint32_t Field32(uint64_t V, const TEntry& E) {
  if (V > MaxField32) Fail(E.Source.string() + ": the payload grows past 4 GiB, more than a program's resource can carry");
  return static_cast<uint32_t>(V);
}

// The entry's data as it is stored, and its CRC-32 (zlib's).
struct TData {
  std::vector<uint8_t> Bytes;
  uint32_t Crc = 0;
  uint64_t Size = 0;
};

TData ReadFile(const TEntry& E, bool Store) {
  TData Data;
  Data.Crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  std::ifstream In(E.Source, std::ios::binary);
  if (!In) Fail(E.Source.string() + ": cannot be opened");
  z_stream Z{};
  // Raw Deflate (no zlib wrapper), zip's default level.
  if (!Store && deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    Fail("zlib cannot start Deflate");
  struct TEnd {
    z_stream& Z;
    bool Active;
    ~TEnd() {
      if (Active) deflateEnd(&Z);
    }
  } End{Z, !Store};
  std::vector<char> Chunk(ChunkSize);
  for (bool Last = false; !Last;) {
    In.read(Chunk.data(), static_cast<std::streamsize>(Chunk.size()));
    const auto Got = static_cast<size_t>(In.gcount());
    if (In.bad() || (!In && !In.eof())) Fail(E.Source.string() + ": read error");
    Last = In.eof();
    auto* Bytes = reinterpret_cast<uint8_t*>(Chunk.data());
    Data.Crc = static_cast<uint32_t>(crc32(Data.Crc, Bytes, static_cast<uInt>(Got)));
    Data.Size += Got;
    if (Store) {
      Data.Bytes.insert(Data.Bytes.end(), Bytes, Bytes + Got);
      continue;
    }
    Z.next_in = Bytes;
    Z.avail_in = static_cast<uInt>(Got);
    int Status = Z_OK;
    do {
      const size_t Before = Data.Bytes.size();
      Data.Bytes.resize(Before + ChunkSize);
      Z.next_out = Data.Bytes.data() + Before;
      Z.avail_out = static_cast<uInt>(ChunkSize);
      Status = deflate(&Z, Last ? Z_FINISH : Z_NO_FLUSH);
      if (Status == Z_STREAM_ERROR) Fail("zlib's Deflate failed on " + E.Source.string());
      Data.Bytes.resize(Before + ChunkSize - Z.avail_out);
    } while (Z.avail_out == 0 || (Last && Status != Z_STREAM_END));
  }
  return Data;
}

class TPayloadWriter {
public:
  TPayloadWriter(const fs::path& Output, std::string_view Password, bool Store)
      : FOut(Output, std::ios::binary | std::ios::trunc), FPassword(Password), FStore(Store) {
    if (!FOut) Fail(Output.string() + ": cannot be created");
  }
  TPayloadWriter(const TPayloadWriter&) = delete;
  TPayloadWriter& operator=(const TPayloadWriter&) = delete;

  void Add(const TEntry& E) {
    if (++FCount > MaxEntries) Fail("more than 65535 entries: more than the payload's records can count");
    const bool Folder = IsFolder(E);
    TData Data;
    uint16_t Flags = 0, Method = zp::cmStored, Needed = VersionNeededFolder;
    if (!Folder) {
      Data = ReadFile(E, FStore);
      Encrypt(Data);
      Flags = zp::ZpFlagEncrypted;
      Method = FStore ? zp::cmStored : zp::cmDeflated;
      Needed = VersionNeededEncrypted;
    }
    if (!std::all_of(E.Name.begin(), E.Name.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; }))
      Flags |= zp::ZpFlagUTF8;
    const auto [Date, Time] = DosDateTime(E.Info.st_mtime);
    const uint32_t Offset = Field32(FOffset, E);
    const uint32_t Packed = Field32(Data.Bytes.size(), E), Size = Field32(Data.Size, E);
    const uint32_t Attributes = ExternalAttributes(E);

    // The fields the local header and the central record share, from the version needed on.
    std::string Common;
    PutLE16(Common, Needed);
    PutLE16(Common, Flags);
    PutLE16(Common, Method);
    PutLE16(Common, Time);
    PutLE16(Common, Date);
    PutLE32(Common, Data.Crc);
    PutLE32(Common, Packed);
    PutLE32(Common, Size);
    PutLE16(Common, static_cast<uint32_t>(E.Name.size()));
    PutLE16(Common, 0);  // extra field length

    std::string Local;
    PutLE32(Local, zp::ZpSigLocalFileHeader);
    Local += Common;
    Local += E.Name;
    Write(Local);
    Write(std::string_view(reinterpret_cast<const char*>(Data.Bytes.data()), Data.Bytes.size()));

    PutLE32(FCentral, zp::ZpSigCentralFileHeader);
    PutLE16(FCentral, VersionMadeBy);
    FCentral += Common;
    PutLE16(FCentral, 0);  // comment length
    PutLE16(FCentral, 0);  // disk number start
    PutLE16(FCentral, 0);  // internal attributes
    PutLE32(FCentral, Attributes);
    PutLE32(FCentral, Offset);
    FCentral += E.Name;
  }

  void Finish(const TEntry& Last) {
    const uint32_t DirectoryOffset = Field32(FOffset, Last);
    const uint32_t DirectorySize = Field32(FCentral.size(), Last);
    Write(FCentral);
    std::string End;
    PutLE32(End, zp::ZpSigEndOfCentralDir);
    PutLE16(End, 0);  // this disk
    PutLE16(End, 0);  // disk of the central directory
    PutLE16(End, static_cast<uint32_t>(FCount));
    PutLE16(End, static_cast<uint32_t>(FCount));
    PutLE32(End, DirectorySize);
    PutLE32(End, DirectoryOffset);
    PutLE16(End, 0);  // comment length
    Write(End);
    FOut.close();
    if (!FOut) Fail("the archive could not be written in full");
  }

private:
  // Twelve header bytes (eleven random, then the CRC's high byte, which lets a reader check the
  // password) in front of the data, all of it encrypted.
  void Encrypt(TData& Data) {
    zp::TZpZipCipherKeys Keys = zp::TZpZipCipherKeys::FromPassword(FPassword);
    std::array<uint8_t, 12> Header{};
    for (size_t I = 0; I + 1 < Header.size(); ++I) Header[I] = static_cast<uint8_t>(FRandom());
    Header.back() = static_cast<uint8_t>(Data.Crc >> 24);
    for (uint8_t& B : Header) B = Keys.Encrypt(B);
    for (uint8_t& B : Data.Bytes) B = Keys.Encrypt(B);
    Data.Bytes.insert(Data.Bytes.begin(), Header.begin(), Header.end());
  }

  void Write(std::string_view Bytes) {
    FOut.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    if (!FOut) Fail("the archive could not be written in full");
    FOffset += Bytes.size();
  }

  std::ofstream FOut;
  std::string_view FPassword;
  bool FStore;
  std::random_device FRandom;
  std::string FCentral;
  uint64_t FOffset = 0;
  size_t FCount = 0;
};

// The password, taken out of the environment so that nothing this process starts inherits it,
// and wiped from memory when the program is done with it.
class TPassword {
public:
  TPassword() {
    const char* Value = std::getenv(PasswordVariable);
    FValue = Value ? Value : "";
    unsetenv(PasswordVariable);
    if (FValue.empty()) Fail(std::string(PasswordVariable) + " is not set: the payload needs its password");
  }
  ~TPassword() { std::fill(FValue.begin(), FValue.end(), '\0'); }
  TPassword(const TPassword&) = delete;
  TPassword& operator=(const TPassword&) = delete;
  std::string_view Value() const { return FValue; }

private:
  std::string FValue;
};

// The manifest's lines for Entries; see --manifest above.
std::string Manifest(const std::vector<TEntry>& Entries) {
  std::string Text;
  char Fields[32];
  for (const TEntry& E : Entries) {
    const auto [Date, Time] = DosDateTime(E.Info.st_mtime);
    std::snprintf(Fields, sizeof(Fields), "\t%08x\t%04x\t%04x\n", ExternalAttributes(E), Date, Time);
    Text += E.Name;
    Text += Fields;
  }
  return Text;
}

// Writes Text to Stamp unless Stamp already holds it, so that its time moves only with a change.
void WriteStampIfChanged(const fs::path& Stamp, const std::string& Text) {
  std::ifstream Old(Stamp, std::ios::binary);
  if (Old && std::string(std::istreambuf_iterator<char>(Old), {}) == Text) return;
  Old.close();
  std::ofstream Out(Stamp, std::ios::binary | std::ios::trunc);
  Out << Text;
  Out.close();
  if (!Out) Fail(Stamp.string() + ": cannot be written");
}

int Usage() {
  std::fprintf(stderr, "usage: %s=<password> kalvo_pack [--store] <folder> <archive>\n"
                       "       kalvo_pack --manifest <folder> <stamp>\n", PasswordVariable);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> Args(argv + 1, argv + argc);
  const bool Store = !Args.empty() && Args.front() == "--store";
  const bool ManifestOnly = !Args.empty() && Args.front() == "--manifest";
  if (Store || ManifestOnly) Args.erase(Args.begin());
  if (Args.size() != 2) return Usage();
  const fs::path Source(Args[0]), Output(Args[1]);
  try {
    if (ManifestOnly) {
      WriteStampIfChanged(Output, Manifest(CollectPayload(Source)));
      return 0;
    }
    const TPassword Password;
    const std::vector<TEntry> Entries = CollectPayload(Source);
    TPayloadWriter Writer(Output, Password.Value(), Store);
    for (const TEntry& E : Entries) Writer.Add(E);
    Writer.Finish(Entries.back());
  } catch (const std::exception& E) {
    std::error_code Ignored;
    fs::remove(Output, Ignored);
    std::fprintf(stderr, "kalvo_pack: %s\n", E.what());
    return 1;
  }
  return 0;
}
