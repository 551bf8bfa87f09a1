// The progress callback the unzip engine's output stream calls; declared on the archive side so the
// engine and the archive share it without the archive reaching into the engine's headers.
#pragma once

#include <cstdint>
#include <functional>

namespace zp {

// Progress of one entry in whole percent; the handler sets Abort to stop the entry.
using TZpProgressEvent = std::function<void(uint8_t Progress, bool& Abort)>;

}  // namespace zp
