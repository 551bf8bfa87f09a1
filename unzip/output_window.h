// The output side of Inflate: a flat history buffer that copies reach back into, written out to the
// destination 32 KiB at a time as it slides, with the CRC-32 or Adler-32 of every byte that leaves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/streams.h"
#include "unzip/inflate_base.h"

namespace zp {

// Runs a CRC-32 register (preset and final inversion are the caller's) over Count bytes.
void DfUpdateCrc32(uint32_t& aCRC, const void* aBuffer, int32_t aCount);
// Runs an Adler-32 value (RFC 1950; start at 1) over Count bytes; 0 bytes leave it unchanged.
void DfUpdateAdler32(uint32_t& aAdler, const void* aBuffer, int32_t aCount);

// Copies Len bytes from Dist bytes back with the meaning of LZ77 (a copy may read bytes it has just
// written), in 16- or 8-byte steps; it may write up to 15 bytes past Out + Len. Answers Out + Len.
inline uint8_t* DfCopyMatch(uint8_t* Out, uint32_t Dist, uint32_t Len) {
  uint8_t* const End = Out + Len;
  const uint8_t* Src = Out - Dist;
  if (Dist >= 16) {
    do {
      std::memcpy(Out, Src, 16);
      Out += 16;
      Src += 16;
    } while (Out < End);
  } else if (Dist == 1) {
    std::memset(Out, *Src, Len);
  } else {
    // A period shorter than a step: copy the first bytes singly until the source lies a whole
    // number of periods and at least 8 bytes back, then move 8 bytes at a time.
    uint32_t Step = Dist;
    while (Step < 8) Step += Dist;
    uint8_t* const Single = Out + std::min(Len, Step - Dist);
    while (Out < Single) *Out++ = *Src++;
    Src = Out - Step;
    while (Out < End) {
      std::memcpy(Out, Src, 8);
      Out += 8;
      Src += 8;
    }
  }
  return End;
}

// The window is not a ring: the bytes produced since the last slide lie in one piece from the
// buffer's start to the write position, so a copy never wraps. When the write position reaches the
// write point (64 KiB, Deflate64 96 KiB) the oldest 32 KiB are checksummed and written (or only
// counted in test-only mode) and the rest moves down; at least 32 KiB (Deflate64 64 KiB) of history
// stay. Behind the write point there is room for the longest copy (258 bytes, Deflate64 65538) plus
// a little slack for wide copies; a copy that lands beyond one slide's worth slides again, so every
// distance stays reachable.
//
// Close writes out what is pending and may raise the destination's write error; the destructor
// does the same but swallows failures (the driver always calls Close first).
class TZpDfOutputWindow {
public:
  static constexpr int32_t SlideCount = 32768;
  static constexpr int32_t CopySlack = 64;

  TZpDfOutputWindow(TStream* aStream, bool aUseDeflate64, bool aUseCRC32, int64_t aPartSize, bool aTestOnly,
                    TZpLogger* aLog);
  ~TZpDfOutputWindow();
  TZpDfOutputWindow(const TZpDfOutputWindow&) = delete;
  TZpDfOutputWindow& operator=(const TZpDfOutputWindow&) = delete;

  void AddLiteral(uint8_t aCh) {
    *FCurrent++ = aCh;
    if (FCurrent >= FLimit) OnLimit();
  }
  // Appends aLen bytes copied from aDist bytes back; a distance reaching before the first byte
  // produced is refused with an internal inflate error.
  void AddLenDist(int32_t aLen, int32_t aDist);
  // Appends stored bytes; no partial-size test here.
  void AddBuffer(const void* aBuffer, int32_t aCount);

  // Writes out everything pending, then answers the finished checksum (CRC-32 inverted).
  uint32_t Checksum();
  // Bytes produced so far: counted ones in test-only mode, else the destination's position plus
  // the bytes pending.
  int64_t Position();
  TZpLogger* Log() const { return FLog; }
  void Close();

  // For the decode loop, which works on a local copy of the write position: whenever the position
  // reaches Limit(), it stores it back with SetCurrent and calls OnLimit, which raises
  // EZpPartSizedInflate at the partial size or slides.
  uint8_t* Base() const { return FBuffer.get(); }
  uint8_t* Current() const { return FCurrent; }
  void SetCurrent(uint8_t* P) { FCurrent = P; }
  uint8_t* Limit() const { return FLimit; }
  uint8_t* WritePoint() const { return FWritePoint; }
  void OnLimit();
  // Writes out the oldest 32 KiB and moves the rest down.
  void Slide();

private:
  void Flush(const uint8_t* P, int32_t Count);
  void FinalFlush();

  std::unique_ptr<uint8_t[]> FBuffer;
  uint32_t FChecksum;
  uint8_t* FCurrent;
  uint8_t* FLimit;  // the write point, or the partial size when that comes first
  TZpLogger* FLog;
  int64_t FPartSize = 0;
  TStream* FStream;
  int64_t FStreamPos = 0;
  bool FTestOnly;
  bool FUseCRC32;
  uint8_t* FWritePoint;
};

}  // namespace zp
