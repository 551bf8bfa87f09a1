// The discarding test sink with its ring of recent output.
#include "unzip/bit_bucket.h"

#include <algorithm>
#include <cstring>

#include "archive/exceptions.h"

namespace zp {

namespace {

int32_t ChooseBufSize(uint32_t aBufSize) {
  const uint32_t Size = (aBufSize == 4096 || aBufSize == 8192 || aBufSize == 32768) ? aBufSize : 32768;
  return static_cast<int32_t>(Size) + 1024;
}

}  // namespace

TZpBitBucketStream::TZpBitBucketStream(uint32_t aBufSize)
    : FBuffer(static_cast<size_t>(ChooseBufSize(aBufSize))),
      FBufSize(ChooseBufSize(aBufSize)) {}

TZpBitBucketStream::~TZpBitBucketStream() = default;

// Copies Count (at most FBufSize) bytes in at FTail, in two pieces when they wrap the ring's end.
void TZpBitBucketStream::StoreInRing(const uint8_t* Data, int32_t Count) {
  const int32_t First = std::min(FBufSize - FTail, Count);
  std::memcpy(FBuffer.Data() + FTail, Data, static_cast<size_t>(First));
  FTail += First;
  const int32_t Second = Count - First;
  if (Second > 0) {
    std::memcpy(FBuffer.Data(), Data + First, static_cast<size_t>(Second));
    FTail = Second;
  }
  if (FTail == FBufSize) FTail = 0;
}

int32_t TZpBitBucketStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const auto* Data = static_cast<const uint8_t*>(Buffer);
  // Only the last FBufSize bytes can ever be read back: skip the rest, moving the tail as if they
  // had passed through the ring, so that the mapping of positions to indices is unchanged.
  if (Count > FBufSize) {
    const int32_t Skipped = Count - FBufSize;
    FTail = static_cast<int32_t>((static_cast<int64_t>(FTail) + Skipped) % FBufSize);
    StoreInRing(Data + Skipped, FBufSize);
  } else {
    StoreInRing(Data, Count);
  }
  FSize += Count;
  FPosn = FSize;
  FBufPosn = FTail;
  return Count;
}

int32_t TZpBitBucketStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  if (Count > FBufSize) throw EZpBBSReadTooManyBytes(Count);
  int32_t First;
  int32_t Second = 0;
  if (FBufPosn <= FTail) {
    First = std::min(FTail - FBufPosn, Count);
  } else {  // the bytes up to the end wrap around the ring's end
    First = FBufSize - FBufPosn;
    if (First > Count)
      First = Count;
    else
      Second = std::min(FTail, Count - First);
  }
  if (First + Second < Count) throw EZpBBSReadTooManyBytes(Count);
  auto* Out = static_cast<uint8_t*>(Buffer);
  std::memcpy(Out, FBuffer.Data() + FBufPosn, static_cast<size_t>(First));
  FBufPosn += First;
  FPosn += First;
  if (Second > 0) {
    std::memcpy(Out + First, FBuffer.Data(), static_cast<size_t>(Second));
    FBufPosn = Second;
    FPosn += Second;
  }
  if (FBufPosn == FBufSize) FBufPosn = 0;
  return Count;
}

int64_t TZpBitBucketStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t P;
  bool Overflow = false;
  switch (Origin) {
    case soBeginning: P = Offset; break;
    case soCurrent: Overflow = __builtin_add_overflow(FPosn, Offset, &P); break;
    case soEnd:
      if (Offset == 0) {
        FBufPosn = FTail;
        FPosn = FSize;
        return FSize;
      }
      Overflow = __builtin_add_overflow(FSize, Offset, &P);
      break;
    default: throw EZpBBSInvalidOrigin();
  }
  // At exactly FBufSize bytes back the index would meet FTail, where a full ring and an empty one
  // look the same; before position 0 lie ring bytes that were never written.
  if (Overflow || P > FSize || P <= FSize - FBufSize || P < 0) throw EZpBBSSeekOutsideBuffer();
  FPosn = P;
  const int32_t D = static_cast<int32_t>(FSize - P);  // 0 <= D < FBufSize
  FBufPosn = FTail >= D ? FTail - D : FTail + FBufSize - D;
  return P;
}

}  // namespace zp
