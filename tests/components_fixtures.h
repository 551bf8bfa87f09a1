// Where the component suites find the archives that the tools made at build time.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/strings.h"
#include "tests/test_support.h"

namespace zp::test {

inline std::filesystem::path ComponentFixtures() { return BuiltFixtures() / "components"; }
inline String ComponentFixture(const std::string& Name) { return LibPath(ComponentFixtures() / Name); }

inline std::string ReadHostFile(const std::filesystem::path& P) {
  std::ifstream In(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

}  // namespace zp::test
