// Opens arbitrary bytes as a ZIP archive, tests every entry, whatever its method, with a fixed
// password and a capped output, and extracts the entries to files in a temporary folder. Refusals
// of the system's exception tree are expected; anything else (another exception, an assertion
// failure, a crash, a hang, a sanitizer report, a file beside the target folder or larger than its
// entry says) is a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz/zip_test_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  zp::fuzz::TestZipBytes(Data, Size);
  return 0;
}
