// The write-behind window between the reduce and implode decoders and an entry's output stream: it
// keeps the most recent output readable for back references and hands each byte on exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/streams.h"

namespace zp {

// Five chunks of 8192 bytes: chunk 4 receives every write, chunks 0 to 3 hold the 32768 bytes before
// it. When chunk 4 fills up the window slides: chunk 0 goes to the underlying stream and the others
// move down, so at least the last 32768 bytes (at most 40959) stay readable.
//
// - Owns its chunks, not the underlying stream, which is never read: only positioned and written.
//   Stream offset 0 is where the underlying stream stood when the window was made; each chunk is
//   written there plus its offset, after one absolute positioning of the underlying stream.
// - Write: only at the end (anywhere else: "TZpSlidingWindowStream.Write: Not at end of stream");
//   takes at most 32768 bytes per call and answers the count taken.
// - Read: from the current position, at most 32768 bytes and never past the end; answers the count.
// - Seek: within the window, from its first byte up to the end; positions before 0 are accepted
//   while fewer than 32768 bytes were written and read as zeros. Elsewhere "...Seek: invalid new
//   position"; an unknown origin "...Seek: invalid origin".
// - Flush: writes every chunk the window holds. A positioning that fails or a write that takes less
//   than a whole chunk raises "...bsWriteChunk: seek failed" / "...bsWriteChunk: write failed".
// - The destructor flushes what is still unwritten but swallows failures: call Flush first to see them.
// All the window's own failures are the platform's plain Exception (no error code); failures of the
// underlying stream pass through unchanged.
class TZpSlidingWindowStream : public TStream {
public:
  static constexpr int32_t ChunkSize = 8192;
  static constexpr int32_t ChunkCount = 5;
  static constexpr int32_t WindowReach = (ChunkCount - 1) * ChunkSize;  // 32768

  explicit TZpSlidingWindowStream(TStream& aStream);
  ~TZpSlidingWindowStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return bsSize; }
  void Flush();

private:
  void bsWriteChunk(int32_t N);
  void bsSlide();
  [[noreturn]] static void RaiseSlidingWindowError(int32_t MessageCode);

  // Between calls: position = bsBufferStart + bsPosInBuffer; bsPosInBuffer = bsCurChunk * ChunkSize
  // + bsPosInChunk; bsSize = bsBufferStart + WindowReach + bsLastPos, so the end lies in chunk 4.
  std::array<std::unique_ptr<uint8_t[]>, ChunkCount> bsChunks;  // zero-filled at creation
  int64_t bsBufferStart = -WindowReach;  // stream offset of chunk 0's first byte
  int32_t bsLastPos = 0;                 // bytes held in chunk 4
  int32_t bsCurChunk = ChunkCount - 1;
  int32_t bsPosInChunk = 0;
  int32_t bsPosInBuffer = WindowReach;
  int64_t bsSize = 0;
  bool bsDirty = false;
  TStream* bsStream;
  int64_t bsStreamStart;  // the underlying stream's position at creation: where offset 0 goes
};

}  // namespace zp
