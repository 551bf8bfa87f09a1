// Shared test helpers: temporary folders, fixture locations and a SHA-256 to compare decoded bytes
// with the digests peer tools recorded.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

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

#ifdef _WIN32
// Points the process's temporary folder (TMP and TEMP) at Folder (made when missing) until scope
// end, then restores what they were.
class TScopedTempFolder {
public:
  explicit TScopedTempFolder(const std::filesystem::path& Folder);
  ~TScopedTempFolder();
  TScopedTempFolder(const TScopedTempFolder&) = delete;
  TScopedTempFolder& operator=(const TScopedTempFolder&) = delete;

private:
  std::wstring FTmp, FTemp;
  bool FHadTmp = false, FHadTemp = false;
};
#endif

// A host path as the library names it: Windows form on every host ("\\tmp\\x" on POSIX, which the
// platform maps back at the system call).
String LibPath(const std::filesystem::path& HostPath);
// A folder named by a host path as the test sees it: under Wine the host's root is drive Z:.
std::filesystem::path HostFolder(const std::string& Host);
// A whole file's bytes (empty when it cannot be read).
std::string ReadFileBytes(const std::filesystem::path& Path);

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

// A wrong password that the traditional encryption header of one entry refuses. Archives made at
// build time draw a new header each time, and one wrong password in 256 passes its one-byte check
// (the entry then fails on its CRC-32 instead), so a test that needs a refused password picks one
// the header actually refuses. Disk holds the bytes of the disk (or file) where the entry's local
// header starts, at LocalOffset; Crc32 is the entry's CRC-32 from the central directory. The check
// is worked out here from the cipher's definition, not by the library under test.
String RefusedPassword(std::string_view Disk, int64_t LocalOffset, uint32_t Crc32);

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
