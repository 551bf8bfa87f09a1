// Shared test helpers: temporary folders and fixture locations.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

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
