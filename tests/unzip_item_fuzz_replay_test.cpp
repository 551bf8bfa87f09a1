// The ZIP test fuzzer's seeds and kept findings, replayed through the fuzzer's own steps on every
// build (natively, under the sanitizers and under Wine): each input is read or refused with an
// exception of the system's tree, and nothing else leaves.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/zip_test_input.h"
#include "tests/test_support.h"

namespace zp {
namespace {

TEST(ZipTestFuzzReplay, SeedsAndFindingsAreReadOrRefused) {
  const int Inputs = test::ReplayFuzzInputs({ZP_ZIP_TEST_CORPUS, ZP_ZIP_TEST_REGRESSIONS}, [](const std::string& Bytes) {
    fuzz::TestZipBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  });
  // The seeds are always there, so the replay never passes on an empty folder.
  EXPECT_GT(Inputs, 20);
  RecordProperty("inputs", Inputs);
}

}  // namespace
}  // namespace zp
