// Opens arbitrary bytes as a tar, a gzipped or bzipped tar, or a gzip or bzip2 file (the first byte
// picks which), tests every item and extracts every item into a scratch folder. Refusals of the
// system's exception tree are expected; anything else (another exception, an assertion failure, a
// crash, a hang, a sanitizer report, a file written beside the target folder or a temporary file
// left behind) is a finding. The scratch folders lie under the system's temporary folder: with
// TMPDIR on a memory file system (TMPDIR=/dev/shm) a run is several times faster.
#include <cstddef>
#include <cstdint>

#include "fuzz/pack_archive_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  zp::fuzz::TestPackBytes(Data, Size);
  return 0;
}
