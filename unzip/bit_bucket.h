// The test sink: a write-only destination that discards an entry's output but keeps its last few
// kilobytes in a ring, so position and size queries, short seeks back and reads of recent output work.
#pragma once

#include <cstdint>

#include "platform/streams.h"
#include "unzip/work_buffer.h"

namespace zp {

// - Owns its ring (fixed at 5,120, 9,216 or 33,792 bytes, whatever is written) and nothing else.
// - Write: always appends at the end, wherever the position stood, and answers Count; the position
//   is then the new end. The ring keeps the last BufSize() bytes.
// - Read: reads back bytes between the position and the end from the ring and answers Count, or
//   raises EZpBBSReadTooManyBytes (with the count asked for) when Count is more than the ring holds
//   or than lies before the end; nothing moves then.
// - Seek: any origin reaches the end (size queries); other targets must lie within the last
//   BufSize() - 1 bytes, at or before the end and not before position 0, else
//   EZpBBSSeekOutsideBuffer; an origin outside the three raises EZpBBSInvalidOrigin.
//   Position 0 is the lower bound because below it the ring holds bytes that were never written.
class TZpBitBucketStream : public TStream {
public:
  // 4096, 8192 and 32768 are taken as asked; anything else means 32768. The ring is 1024 more.
  explicit TZpBitBucketStream(uint32_t aBufSize);
  ~TZpBitBucketStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return FSize; }

  // Sets the size alone (a negative one as 0); the ring and the position stay as they are.
  void ForceSize(int64_t aSize) { FSize = aSize < 0 ? 0 : aSize; }
  // Capacity of the ring.
  int32_t BufSize() const { return FBufSize; }

private:
  void StoreInRing(const uint8_t* Data, int32_t Count);

  // The byte at stream position p (p < FSize, FSize - p < FBufSize) lies at ring index
  // (FTail - (FSize - p)) mod FBufSize. FTail and FBufPosn stay in [0, FBufSize).
  TZpWorkBuffer FBuffer;  // not zeroed: reads and seeks never reach a byte not written
  int32_t FBufSize;
  int32_t FBufPosn = 0;  // ring index of the byte at the current position
  int64_t FPosn = 0;
  int64_t FSize = 0;     // every byte ever written
  int32_t FTail = 0;     // ring index where the next written byte goes
};

}  // namespace zp
