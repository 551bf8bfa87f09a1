// Shared test helpers: temporary folders, fixture locations, file reading, little-endian fields, and
// the independent references the suites check the library against (SHA-256 for the digests peer
// tools recorded, a CRC-32 and the traditional cipher from their definitions, zlib natively).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/strings.h"

namespace zp::test {

// A fresh folder under the system's temporary folder, removed with everything in it at scope end.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // The folder (or a file below it) as a library path, always in Windows form: "C:\\..." on
  // Windows, "\\tmp\\..." on POSIX (the platform maps it back at the system call).
  String Lib(const std::string& Relative = {}) const;

private:
  std::filesystem::path FPath;
};

// A temporary folder that the library sees on a drive whose type the test pins. POSIX maps drive
// "R:" onto the folder; Windows uses the temporary folder's own drive.
class FakeDrive {
public:
  explicit FakeDrive(uint32_t Type);
  ~FakeDrive();
  FakeDrive(const FakeDrive&) = delete;
  FakeDrive& operator=(const FakeDrive&) = delete;

  // A file of the folder as the library names it, and as the host does.
  String Lib(const std::string& Name) const;
  std::filesystem::path Host(const std::string& Name) const { return FDir.Path() / Name; }
  char16_t Letter() const { return FLetter; }

private:
  TempDir FDir;
  char16_t FLetter;
};

// Points the process's temporary folder (TMP and TEMP on Windows, TMPDIR on POSIX) at Folder
// (made when missing) until scope end, then restores what they were.
class TScopedTempFolder {
public:
  explicit TScopedTempFolder(const std::filesystem::path& Folder);
  ~TScopedTempFolder();
  TScopedTempFolder(const TScopedTempFolder&) = delete;
  TScopedTempFolder& operator=(const TScopedTempFolder&) = delete;

private:
#ifdef _WIN32
  std::wstring FTmp, FTemp;
  bool FHadTmp = false, FHadTemp = false;
#else
  std::string FTmpDir;
  bool FHadTmpDir = false;
#endif
};

#ifndef _WIN32
// Clears the process's umask until scope end: a file made with the usual 0666 then shows it, so a
// private mode can only come from the call that makes the file.
class TNoUmask {
public:
  TNoUmask();
  ~TNoUmask();
  TNoUmask(const TNoUmask&) = delete;
  TNoUmask& operator=(const TNoUmask&) = delete;

private:
  unsigned FOld;
};
#endif

// Whether the tests run on Windows, where some answers of the platform differ on purpose.
#ifdef _WIN32
inline constexpr bool WindowsHost = true;
#else
inline constexpr bool WindowsHost = false;
#endif

// A host path as the library names it: Windows form on every host ("\\tmp\\x" on POSIX, which the
// platform maps back at the system call).
String LibPath(const std::filesystem::path& HostPath);
// A host path the C++ library's file functions take at any depth: on Windows the absolute path in
// the long-path form ("\\\\?\\C:\\..."), past the 260 characters of MAX_PATH where a checkout or a
// test's tree lies deep; elsewhere the path as it is. The helpers below that read files or walk
// trees use it themselves.
std::filesystem::path LongPath(const std::filesystem::path& HostPath);
// One entry of a tree on disk, as ListTree finds it.
struct TreeEntry {
  std::string Name;  // relative to the tree's root, "/" between its parts, UTF-8
  bool IsFolder = false;
  bool IsLink = false;  // a symbolic link (or another reparse point), never followed
  uintmax_t Size = 0;   // of a file
  int64_t ModTime = 0;  // whole seconds since 1970 UTC, as FileModTimeUnixSeconds gives them
};
// Every folder, file and link below Root, at any depth. On Windows the tree is walked with the
// system's own calls: the C++ library's directory iterator there cannot open a folder whose path
// passes MAX_PATH, in either form.
std::vector<TreeEntry> ListTree(const std::filesystem::path& Root);
// A folder named by a host path as the test sees it: under Wine the host's root is drive Z:.
std::filesystem::path HostFolder(const std::string& Host);
// A file's modification time in whole seconds since 1970 UTC (rounded down), as the system keeps
// it: the Windows build's C++ library misreads times before 1970 and after 2038. Throws
// std::runtime_error when the file cannot be queried.
int64_t FileModTimeUnixSeconds(const std::filesystem::path& Path);
// A whole file's bytes (empty when it cannot be read), as a string or as a byte vector.
std::string ReadFileBytes(const std::filesystem::path& Path);
std::vector<uint8_t> ReadFileData(const std::filesystem::path& Path);
// Hands Replay the bytes of every input in the fuzz folders (host paths: seeds, corpora, kept
// findings; README.md files are not inputs), each with its file name in the failure trace, and
// answers how many there were. A folder that is missing, and any exception that leaves Replay,
// fails the test.
int ReplayFuzzInputs(std::initializer_list<const char*> Folders, const std::function<void(const std::string& Bytes)>& Replay);

// SHA-256 (FIPS 180-4) over bytes fed in pieces of any size.
class Sha256 {
public:
  Sha256();
  void Update(std::span<const uint8_t> Bytes);
  void Update(std::string_view Bytes) {
    Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()));
  }
  // The digest as 64 lowercase hex digits; the object then starts over.
  std::string HexDigest();

private:
  void Compress(const uint8_t* Block);

  std::array<uint32_t, 8> FState;
  std::array<uint8_t, 64> FBlock{};
  size_t FFill = 0;     // bytes waiting in FBlock
  uint64_t FLength = 0;  // bytes fed so far
};

// SHA-256 of Bytes, 64 lowercase hex digits.
std::string Sha256Hex(std::string_view Bytes);
inline std::string Sha256Hex(std::span<const uint8_t> Bytes) {
  return Sha256Hex(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
}

// Little-endian fields of a byte string, for tests that read records by hand. A field that does not
// lie wholly inside Bytes throws std::out_of_range.
uint16_t LE16(std::string_view Bytes, size_t At);
uint32_t LE32(std::string_view Bytes, size_t At);
uint64_t LE64(std::string_view Bytes, size_t At);

// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, preset and inverted), worked out bit by
// bit from its definition: the tests' own, so that the library's CRC-32 never checks its own output.
// Crc continues an earlier value (0 to start).
uint32_t Crc32(std::string_view Bytes, uint32_t Crc = 0);
inline uint32_t Crc32(std::span<const uint8_t> Bytes, uint32_t Crc = 0) {
  return Crc32(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()), Crc);
}

// The traditional ZIP cipher from its definition, for tests that make encrypted data themselves or
// check a header without the library's engine. Password is the bytes the keys start from.
class TraditionalCipher {
public:
  explicit TraditionalCipher(std::string_view Password);
  uint8_t Encrypt(uint8_t Plain);
  uint8_t Decrypt(uint8_t Cipher);
  std::string Encrypt(std::string_view Plain);

private:
  uint8_t KeyStream() const;
  void Update(uint8_t Plain);
  uint32_t FKeys[3] = {0x12345678, 0x23456789, 0x34567890};
};

#ifdef ZP_TEST_HAVE_ZLIB
// zlib, the independent reference for Deflate in the native build (the Windows build has none).
struct ZlibRun {
  bool Ok = false;  // the stream's end was reached without an error
  std::string Output;
  size_t Consumed = 0;  // input bytes zlib took
};
// zlib's raw inflate over the whole input.
ZlibRun ZlibInflateRaw(std::string_view In);
// zlib's deflate with the given settings (raw with WindowBits -15).
std::string ZlibDeflate(std::string_view In, int Level, int Strategy, int WindowBits = -15, int MemLevel = 8);
#endif

// A wrong password that the traditional encryption header of one entry refuses. Archives made at
// build time draw a new header each time, and one wrong password in 256 passes its one-byte check
// (the entry then fails on its CRC-32 instead), so a test that needs a refused password picks one
// the header actually refuses. Disk holds the bytes of the disk (or file) where the entry's local
// header starts, at LocalOffset; Crc32 is the entry's CRC-32 from the central directory. The check
// is worked out here from the cipher's definition, not by the library under test.
String RefusedPassword(std::string_view Disk, int64_t LocalOffset, uint32_t Crc32);
// Whether Password passes the one-byte check of that entry's encryption header (the same reading
// of Disk, LocalOffset and Crc32); std::out_of_range when no header lies there.
bool PasswordPassesHeader(std::string_view Disk, int64_t LocalOffset, uint32_t Crc32, std::string_view Password);

// The class name of the exception being handled (ClassName() of the runtime's, "a foreign
// exception" for any other); empty when none is.
std::string HandledClass();

// Folder of third-party fixtures; empty when it is absent (tests then GTEST_SKIP).
std::filesystem::path SharedFixtures();
// Folder of fixtures made by tools at build time.
std::filesystem::path BuiltFixtures();

#define ZP_REQUIRE_SHARED_FIXTURES()                                                        \
  do {                                                                                      \
    if (::zp::test::SharedFixtures().empty())                                               \
      GTEST_SKIP() << "shared fixtures folder not found (" ZP_SHARED_FIXTURES "); skipped"; \
  } while (0)

}  // namespace zp::test
