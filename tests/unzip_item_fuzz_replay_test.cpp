// The ZIP test fuzzer's seeds and kept findings, replayed through the fuzzer's own steps on every
// build (natively, under the sanitizers and under Wine): each input is read or refused with an
// exception of the system's tree, and nothing else leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/zip_test_input.h"
#include "tests/test_support.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

TEST(ZipTestFuzzReplay, SeedsAndFindingsAreReadOrRefused) {
  int Inputs = 0;
  for (const char* Folder : {ZP_ZIP_TEST_CORPUS, ZP_ZIP_TEST_REGRESSIONS}) {
    const fs::path Dir = test::HostFolder(Folder);
    ASSERT_TRUE(fs::is_directory(Dir)) << Dir.string();
    for (const auto& Entry : fs::directory_iterator(Dir)) {
      if (!Entry.is_regular_file() || Entry.path().extension() == ".md") continue;
      const std::string Bytes = test::ReadFileBytes(Entry.path());
      SCOPED_TRACE(Entry.path().filename().string());
      try {
        fuzz::TestZipBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
      } catch (const std::exception& E) {
        ADD_FAILURE() << "left the fuzzer's steps: " << E.what();
      } catch (...) {
        ADD_FAILURE() << "left the fuzzer's steps with a non-standard exception";
      }
      ++Inputs;
    }
  }
  // The seeds are always there, so the replay never passes on an empty folder.
  EXPECT_GT(Inputs, 20);
  RecordProperty("inputs", Inputs);
}

}  // namespace
}  // namespace zp
