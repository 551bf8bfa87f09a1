// The packed-archive fuzzer's seeds and kept findings, replayed through the fuzzer's own steps on
// every build (natively, under the sanitizers and under Wine): each input is read or refused with
// an exception of the system's tree, nothing is written beside the target folder, and no temporary
// file is left.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/pack_archive_input.h"
#include "tests/test_support.h"

namespace zp {
namespace {

TEST(PackArchiveFuzzReplay, SeedsAndFindingsAreReadOrRefused) {
  const int Inputs = test::ReplayFuzzInputs({ZP_PACK_ARCHIVE_CORPUS, ZP_PACK_ARCHIVE_REGRESSIONS}, [](const std::string& Bytes) {
    fuzz::TestPackBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  });
  // The seeds are always there, so the replay never passes on an empty folder.
  EXPECT_GT(Inputs, 10);
  RecordProperty("inputs", Inputs);
}

}  // namespace
}  // namespace zp
