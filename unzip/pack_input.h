// What the dependency decoders' wrappers share: block-wise sequential reading of the compressed
// input, the one way they raise on bad data, and the LZMA SDK's allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <7zTypes.h>

#include "platform/streams.h"

namespace zp {

// The LZMA SDK's allocator interface over malloc and free, for LzmaDec and Ppmd8.
extern const ISzAlloc GZpSdkAlloc;

// Raises EZpZipCorruptData with Detail ("bzip2 data end before the end of the stream").
[[noreturn]] void RaiseCorruptData(std::u16string_view Detail);

// Reads a source stream from where it stands, in blocks, strictly forwards: never a seek, never
// more than one Read call per refill, never a byte-at-a-time call into the source.
//
// Invariant: FBuffer[FPos, FEnd) holds the bytes read but not yet consumed; FEnd <= FBuffer.size().
// Once the source answered 0, FSourceEnded stays true and the source is not asked again.
class TZpPackInput {
public:
  static constexpr size_t DefaultBlockSize = 64 * 1024;

  explicit TZpPackInput(TStream& Source, size_t BlockSize = DefaultBlockSize);

  // The unconsumed bytes, refilled from the source first when none are left; empty only at the
  // source's end.
  std::span<const uint8_t> Available();
  // Marks Count bytes of Available() as used.
  void Consume(size_t Count) { FPos += Count; }
  // Copies up to Count bytes; fewer only at the source's end.
  size_t Read(void* Buffer, size_t Count);
  // The next byte, or -1 at the source's end.
  int ReadByte() {
    if (FPos == FEnd && !Refill()) return -1;
    return FBuffer[FPos++];
  }
  // Bytes handed out so far.
  uint64_t Consumed() const { return FConsumedBefore + FPos; }

private:
  bool Refill();

  TStream* FSource;
  std::vector<uint8_t> FBuffer;
  size_t FPos = 0;
  size_t FEnd = 0;
  uint64_t FConsumedBefore = 0;  // bytes of earlier blocks
  bool FSourceEnded = false;
};

}  // namespace zp
