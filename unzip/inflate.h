// Inflate: decodes one raw Deflate or Deflate64 stream (RFC 1951, no zlib or gzip wrapper) from a
// source stream into a destination stream and answers the checksum of the bytes produced.
#pragma once

#include <cstdint>

#include "platform/streams.h"
#include "unzip/inflate_options.h"

namespace zp {

// The source must stand at the first compressed byte, the destination where output is to go; on a
// normal end the source stands right behind the last byte of the stream. aHelper may be null (plain
// Deflate, CRC-32, output written); its options are never changed, only NormalSize and
// CompressedSize are written back, and only after a normal end or a stop at the partial size or by
// EZpAbortProgress (which answer 0). Answers the CRC-32 (already inverted) or, with option 0x20, the
// Adler-32. Faults of the data raise EZpInflateError; what was decoded before stays written.
// Failures of the streams and of the progress handler pass through unchanged.
int32_t Inflate(TStream* aSource, TStream* aDest, TZpDeflateHelper* aHelper);

}  // namespace zp
