// Output window and checksums of Inflate.
#include "unzip/output_window.h"

#include <algorithm>
#include <cstring>

#include "archive/crc32.h"
#include "unzip/deflate_tables.h"
#include "unzip/inflate_errors.h"

namespace zp {

void DfUpdateCrc32(uint32_t& aCRC, const void* aBuffer, int32_t aCount) { UpdateCrc32(aCRC, aBuffer, aCount); }

void DfUpdateAdler32(uint32_t& aAdler, const void* aBuffer, int32_t aCount) {
  constexpr uint32_t Base = 65521;
  // The largest run after which s2 still fits 32 bits without a modulo (RFC 1950 implementations
  // use the same bound); the result equals taking the modulo more often.
  constexpr int32_t MaxRun = 5552;
  uint32_t S1 = aAdler & 0xFFFF;
  uint32_t S2 = aAdler >> 16;
  const auto* P = static_cast<const uint8_t*>(aBuffer);
  while (aCount > 0) {
    int32_t n = std::min(aCount, MaxRun);
    aCount -= n;
    while (n >= 8) {
      S1 += P[0]; S2 += S1; S1 += P[1]; S2 += S1; S1 += P[2]; S2 += S1; S1 += P[3]; S2 += S1;
      S1 += P[4]; S2 += S1; S1 += P[5]; S2 += S1; S1 += P[6]; S2 += S1; S1 += P[7]; S2 += S1;
      P += 8;
      n -= 8;
    }
    while (n-- > 0) {
      S1 += *P++;
      S2 += S1;
    }
    S1 %= Base;
    S2 %= Base;
  }
  aAdler = (S2 << 16) | S1;
}

namespace {
// The longest copy of each format: length symbol 285 is 258 in Deflate, 3 + 16 extra bits in
// Deflate64.
constexpr int32_t LongestCopyDeflate = 258;
constexpr int32_t LongestCopyDeflate64 = LengthBase[28] + (1 << LengthExtraBits[28]) - 1;
static_assert(LongestCopyDeflate64 == 65538);

// The history up to the write point, then room for the longest copy of the format and its overrun.
constexpr size_t BufferSize(bool Deflate64) {
  return static_cast<size_t>(TZpDfOutputWindow::WritePointSize + (Deflate64 ? LongestCopyDeflate64 : LongestCopyDeflate) +
                             TZpDfOutputWindow::CopySlack);
}
}  // namespace

// The buffer is not zeroed (and may hold an earlier entry's bytes): every byte is written before it
// is read or flushed, a distance reaching before the first byte being refused.
TZpDfOutputWindow::TZpDfOutputWindow(TStream* aStream, bool aUseDeflate64, bool aUseCRC32, int64_t aPartSize,
                                     bool aTestOnly, TZpLogger* aLog)
    : FBuffer(BufferSize(aUseDeflate64)),
      FChecksum(aUseCRC32 ? 0xFFFFFFFFu : 1u), FLog(aLog), FStream(aStream), FTestOnly(aTestOnly), FUseCRC32(aUseCRC32) {
  FSlideCount = SlideCount(aUseDeflate64);
  FCurrent = FBuffer.Data();
  FWritePoint = FBuffer.Data() + WritePointSize;
  FPartSize = aPartSize > 0 ? std::min<int64_t>(aPartSize, PartSizeCap(aUseDeflate64)) : 0;
  FLimit = FPartSize > 0 ? FBuffer.Data() + FPartSize : FWritePoint;
}

TZpDfOutputWindow::~TZpDfOutputWindow() {
  try {
    FinalFlush();
  } catch (...) {
    // Only reached when Close was skipped; a destructor must not throw.
  }
}

void TZpDfOutputWindow::Close() { FinalFlush(); }

void TZpDfOutputWindow::Flush(const uint8_t* P, int32_t Count) {
  if (FUseCRC32)
    DfUpdateCrc32(FChecksum, P, Count);
  else
    DfUpdateAdler32(FChecksum, P, Count);
  if (FTestOnly)
    FStreamPos += Count;
  else
    FStream->WriteBuffer(P, Count);
}

void TZpDfOutputWindow::Slide() {
  try {
    Flush(FBuffer.Data(), FSlideCount);
  } catch (...) {
    // The destination may have taken some of these bytes before it refused: nothing of the window
    // is offered again when it is released, or the same bytes would follow a second time.
    FCurrent = FBuffer.Data();
    throw;
  }
  const size_t Rest = static_cast<size_t>(FCurrent - FBuffer.Data()) - static_cast<size_t>(FSlideCount);
  std::memmove(FBuffer.Data(), FBuffer.Data() + FSlideCount, Rest);
  FCurrent -= FSlideCount;
}

void TZpDfOutputWindow::FinalFlush() {
  if (FCurrent == FBuffer.Data()) return;
  const auto Count = static_cast<int32_t>(FCurrent - FBuffer.Data());
  // Emptied first: a destination that fails must not see the same bytes again from the destructor.
  FCurrent = FBuffer.Data();
  Flush(FBuffer.Data(), Count);
}

void TZpDfOutputWindow::OnLimit() {
  if (FPartSize > 0 && FCurrent - FBuffer.Data() >= FPartSize) throw EZpPartSizedInflate(String());
  // However far a copy lands beyond the write point, each slide keeps the largest distance of
  // history, so every distance stays reachable.
  while (FCurrent >= FWritePoint) Slide();
}

void TZpDfOutputWindow::AddBuffer(const void* aBuffer, int32_t aCount) {
  const auto* Src = static_cast<const uint8_t*>(aBuffer);
  if (FCurrent >= FWritePoint) Slide();
  for (;;) {
    const int32_t n = std::min<int32_t>(aCount, static_cast<int32_t>(FWritePoint - FCurrent));
    if (n > 0) std::memcpy(FCurrent, Src, static_cast<size_t>(n));
    FCurrent += n;
    Src += n;
    aCount -= n;
    if (aCount <= 0) break;
    Slide();
  }
}

uint32_t TZpDfOutputWindow::Checksum() {
  FinalFlush();
  return FUseCRC32 ? ~FChecksum : FChecksum;
}

int64_t TZpDfOutputWindow::Position() {
  const int64_t Pending = FCurrent - FBuffer.Data();
  return FTestOnly ? FStreamPos + Pending : FStream->Position() + Pending;
}

}  // namespace zp
