// Stream wrappers around the dependency decoders for ZIP methods 12 (bzip2), 14 (LZMA), 97 (WavPack)
// and 98 (PPMd variant I). Each reads the entry's compressed bytes from a stream (possibly the
// decrypting stream, so never seeking it) and raises an exception of our tree on bad data.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/streams.h"

namespace zp {

// Read-only stream of the bytes that bzip2 data from Source decode to. Source is not owned.
class TBZDecompressionStream : public TStream {
public:
  explicit TBZDecompressionStream(TStream& Source);
  ~TBZDecompressionStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Decodes the LZMA stream that follows the ZIP LZMA properties header (Properties are the property
// bytes of that header) and writes at most UncompressedSize bytes to OutStream.
void DecodeLzmaStream(std::span<const uint8_t> Properties, TStream& InStream, int64_t UncompressedSize,
                      TStream& OutStream);

// Decodes a WavPack-compressed entry back into the original file's bytes.
void DecodeWavPackStream(TStream& InStream, TStream& OutStream);

// Reads the 2-byte PPMd parameter word, then decodes PPMd variant I up to its end mark, writing at
// most UncompressedSize bytes to OutStream.
void DecodePpmdStream(TStream& InStream, TStream& OutStream, int64_t UncompressedSize);

}  // namespace zp
