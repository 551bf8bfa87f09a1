// The output side of Inflate: a flat history buffer that copies reach back into, written out to the
// destination 32 KiB at a time as it slides, with the CRC-32 or Adler-32 of every byte that leaves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/streams.h"
#include "unzip/deflate_tables.h"
#include "unzip/inflate_log.h"
#include "unzip/work_buffer.h"

namespace zp {

// Runs a CRC-32 register (preset and final inversion are the caller's) over Count bytes.
void DfUpdateCrc32(uint32_t& aCRC, const void* aBuffer, int32_t aCount);
// Runs an Adler-32 value (RFC 1950; start at 1) over Count bytes; 0 bytes leave it unchanged.
void DfUpdateAdler32(uint32_t& aAdler, const void* aBuffer, int32_t aCount);

// Bytes DfCopyMatch may write past Out + Len.
inline constexpr uint32_t DfCopyOverrun = 32;

// Copies Len (at least 3) bytes from Dist bytes back with the meaning of LZ77 (a copy may read bytes
// it has just written), in 16- or 8-byte steps; it may write up to DfCopyOverrun bytes past
// Out + Len (a copy writes at least 32 bytes unless its period is short: most copies are no longer,
// and a fixed count spares the branch on the length that the processor would often guess wrong).
// Answers Out + Len.
inline uint8_t* DfCopyMatch(uint8_t* Out, uint32_t Dist, uint32_t Len) {
  uint8_t* const End = Out + Len;
  const uint8_t* Src = Out - Dist;
  if (Dist >= 16) {
    std::memcpy(Out, Src, 16);
    std::memcpy(Out + 16, Src + 16, 16);
    Out += 32;
    Src += 32;
    while (Out < End) {
      std::memcpy(Out, Src, 16);
      Out += 16;
      Src += 16;
    }
  } else if (Dist >= 8) {
    std::memcpy(Out, Src, 8);
    std::memcpy(Out + 8, Src + 8, 8);
    Out += 16;
    Src += 16;
    while (Out < End) {
      std::memcpy(Out, Src, 8);
      Out += 8;
      Src += 8;
    }
  } else if (Dist == 1) {
    const uint64_t Run = uint64_t{*Src} * 0x0101010101010101u;
    do {
      std::memcpy(Out, &Run, 8);
      std::memcpy(Out + 8, &Run, 8);
      Out += 16;
    } while (Out < End);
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
// write point (256 KiB) everything but the last 32 KiB (Deflate64 64 KiB), the largest distance,
// is checksummed and written (or only counted in test-only mode) in one block and the rest moves
// down: the destination sees few large writes, the checksum runs over blocks still in cache, and
// the move is small next to what leaves. Behind the write point there is room for the longest copy
// (258 bytes, Deflate64 65538) plus slack for wide copies and the few literals the decoder stores
// before it checks; a copy that lands beyond one slide's worth slides again, so every distance
// stays reachable. A partial size stops the run at the first addition that reaches it, and it is
// never above 64 KiB (Deflate64 96 KiB): the bytes produced before any slide.
//
// Close writes out what is pending and may raise the destination's write error; the destructor
// does the same but swallows failures (the driver always calls Close first). Once a write of the
// window failed, nothing is pending: the destination never sees the same bytes twice.
class TZpDfOutputWindow {
public:
  static constexpr int32_t WritePointSize = 262144;
  static constexpr int32_t CopySlack = 64;
  // History kept by a slide, the largest distance: 32 KiB, Deflate64 64 KiB.
  static constexpr int32_t History(bool aDeflate64) { return aDeflate64 ? 65536 : 32768; }
  // Bytes one slide writes out.
  static constexpr int32_t SlideCount(bool aDeflate64) { return WritePointSize - History(aDeflate64); }
  // The largest partial size: larger ones act as this.
  static constexpr int32_t PartSizeCap(bool aDeflate64) { return aDeflate64 ? 98304 : 65536; }

  TZpDfOutputWindow(TStream* aStream, bool aUseDeflate64, bool aUseCRC32, int64_t aPartSize, bool aTestOnly,
                    TZpLogger* aLog);
  ~TZpDfOutputWindow();
  TZpDfOutputWindow(const TZpDfOutputWindow&) = delete;
  TZpDfOutputWindow& operator=(const TZpDfOutputWindow&) = delete;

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
  // EZpPartSizedInflate at the partial size or slides. Before Limit() it may store single bytes
  // and start copies (DfCopyMatch) of any length the format allows: the room behind the write point
  // takes the longest copy and its overrun.
  uint8_t* Base() const { return FBuffer.Data(); }
  uint8_t* Current() const { return FCurrent; }
  void SetCurrent(uint8_t* P) { FCurrent = P; }
  uint8_t* Limit() const { return FLimit; }
  void OnLimit();

private:
  // Writes out all but the last History bytes and moves those down.
  void Slide();
  void Flush(const uint8_t* P, int32_t Count);
  void FinalFlush();

  TZpWorkBuffer FBuffer;
  uint32_t FChecksum;
  uint8_t* FCurrent;
  uint8_t* FLimit;  // the write point, or the partial size when that comes first
  TZpLogger* FLog;
  int64_t FPartSize = 0;
  int32_t FSlideCount;
  TStream* FStream;
  int64_t FStreamPos = 0;
  bool FTestOnly;
  bool FUseCRC32;
  uint8_t* FWritePoint;
};

// A slide keeps the farthest distance of each format, the room behind the write point takes the
// longest copy with its overrun, and a partial size is reached before the first slide.
static_assert(TZpDfOutputWindow::History(false) >= DistanceBase[29] + (1u << DistanceExtraBits[29]) - 1);
static_assert(TZpDfOutputWindow::History(true) >= DistanceBase[31] + (1u << DistanceExtraBits[31]) - 1);
static_assert(TZpDfOutputWindow::CopySlack >= DfCopyOverrun);
static_assert(TZpDfOutputWindow::PartSizeCap(true) <= TZpDfOutputWindow::WritePointSize);

}  // namespace zp
