// The dependency decoders' wrappers; not built yet, so each method is refused as unsupported.
#include "unzip/pack_decoders.h"

#include "archive/exceptions.h"

namespace zp {

// Holds nothing; the constructor throws before any state could be made.
struct TBZDecompressionStream::TState {};

// Every construction raises EZpZipInvalidMethod, so no instance ever exists and the members below
// are never reached through a live object.
TBZDecompressionStream::TBZDecompressionStream(TStream&) { throw EZpZipInvalidMethod(); }
// Defaulted here, where TState is complete, as std::unique_ptr of it needs.
TBZDecompressionStream::~TBZDecompressionStream() = default;
int32_t TBZDecompressionStream::Read(void*, int32_t) { throw EZpZipInvalidMethod(); }
int32_t TBZDecompressionStream::Write(const void*, int32_t) { throw EZpZipInvalidMethod(); }
int64_t TBZDecompressionStream::Seek(int64_t, TSeekOrigin) { throw EZpZipInvalidMethod(); }

// Raises EZpZipInvalidMethod before touching either stream.
void DecodeLzmaStream(std::span<const uint8_t>, TStream&, int64_t, TStream&) { throw EZpZipInvalidMethod(); }
void DecodeWavPackStream(TStream&, TStream&) { throw EZpZipInvalidMethod(); }
void DecodePpmdStream(TStream&, TStream&, int64_t) { throw EZpZipInvalidMethod(); }

}  // namespace zp
