// Fuzzes the legacy decoders (shrink, reduce, implode): method, implode options, expected size and
// data all come from the input (layout in legacy_fuzz_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/legacy_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  zp::fuzz::DecodeLegacyFuzzInput(Data, Size);
  return 0;
}
