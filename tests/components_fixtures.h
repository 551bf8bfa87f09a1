// Where the component suites find the archives that the tools made at build time.
#pragma once

#include <filesystem>
#include <string>

#include "platform/strings.h"
#include "tests/test_support.h"

namespace zp::test {

inline std::filesystem::path ComponentFixtures() { return BuiltFixtures() / "components"; }
inline String ComponentFixture(const std::string& Name) { return LibPath(ComponentFixtures() / Name); }

}  // namespace zp::test
