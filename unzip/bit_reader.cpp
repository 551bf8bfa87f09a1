// Bit reader of Inflate.
#include "unzip/bit_reader.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/exceptions.h"
#include "unzip/inflate_errors.h"

namespace zp {

namespace {
// Room for the kept history and one read of up to BlockSize bytes, then up to 3 padding bytes and
// the 8 trailing zero bytes that a word load near the end reads.
constexpr size_t Capacity = TZpDfInBitStream::History + TZpDfInBitStream::BlockSize + 4 + TZpDfInBitStream::Slack;
}  // namespace

TZpDfInBitStream::TZpDfInBitStream(TStream* aStream, TZpProgressStep aOnProgress, int64_t aStreamSize)
    : FBuffer(Capacity), FStream(aStream) {
  ZpAssert(aStream != nullptr, u"TZpDfInBitStream.Create: Cannot create a bit stream wrapping a nil stream");
  // The block is reused from earlier entries: only the bytes past the end of what was read are
  // ever looked at unwritten, and every fill writes its own zero bytes there.
  std::memset(FBuffer.Data(), 0, History + Slack);
  // An empty buffer: the first Refill or byte-aligned read fills it from the source.
  FBufPos = FBuffer.Data();
  FBufEnd = FBuffer.Data();
  // Progress is kept only with both a callback and a positive size, since FillBuffer divides by
  // FStreamSize.
  if (aOnProgress && aStreamSize > 0) {
    FOnProgress = std::move(aOnProgress);
    FStreamSize = aStreamSize;
  }
}

void TZpDfInBitStream::RaiseNoMoreData(const char* aOperation) {
  std::string Cause = "no more compressed data in stream [TZpDfInBitStream.";
  Cause += aOperation;
  Cause += "]";
  RaiseInflateError(Cause.c_str());
}

void TZpDfInBitStream::CheckInvariants() const {
  assert(FBitsLeft <= 63);
  assert(FBufPos >= FBuffer.Data() && FBufPos <= FBufEnd);
  assert(FBufEnd + 8 <= FBuffer.Data() + Capacity);
  assert(FFakeCount >= 0 && FFakeCount <= 3);
}

void TZpDfInBitStream::FillBuffer() {
  uint8_t* const Start = FBuffer.Data();
  // Keeps up to History bytes before FBufPos, fewer near the start. For example, FBufPos at index
  // 100 moves bytes 92 onward to the front, FBufBase grows by 92 and FBufPos lands at index 8.
  const size_t Keep = std::min<size_t>(History, static_cast<size_t>(FBufPos - Start));
  const uint8_t* From = FBufPos - Keep;
  const size_t Present = static_cast<size_t>(FBufEnd - From);
  std::memmove(Start, From, Present);
  FBufBase += From - Start;
  FBufPos = Start + Keep;
  uint8_t* End = Start + Present;
  int64_t ReadNow = 0;
  const size_t ReadLimit = History + BlockSize;
  // Short reads loop again. The buffer is full at History + BlockSize bytes, and the source ends
  // at its first answer of 0 or less.
  while (!FExhausted && static_cast<size_t>(End - Start) < ReadLimit) {
    const int32_t Got = FStream->Read(End, static_cast<int32_t>(ReadLimit - static_cast<size_t>(End - Start)));
    if (Got <= 0) {
      FExhausted = true;
      // Pad the input to a whole 32-bit word from the grid origin: the bits of those zero bytes
      // count as input, so the last Huffman codes can be decoded without a special end path.
      const int64_t Length = FBufBase + (End - Start) - FGridOrigin;
      // For example, 10 bytes since FGridOrigin give Length & 3 = 2, so 2 zero bytes follow; a
      // multiple of 4 gives none.
      FFakeCount = static_cast<int32_t>((4 - (Length & 3)) & 3);
      std::memset(End, 0, static_cast<size_t>(FFakeCount));
      End += FFakeCount;
      break;
    }
    End += Got;
    ReadNow += Got;
    FTotalRead += Got;
  }
  // These zeros keep a LoadLE64 at any position up to FBufEnd inside the buffer, reading zeros
  // past the input.
  std::memset(End, 0, 8);
  FBufEnd = End;
  if (FOnProgress && FBufEnd > FBufPos) {
    FByteCount += ReadNow;
    // The percentage is rounded to the nearest whole number: 32768 of 65536 bytes gives 50.
    FOnProgress(static_cast<int32_t>(std::nearbyint(static_cast<double>(FByteCount) * 100.0 / static_cast<double>(FStreamSize))));
  }
  CheckInvariants();
}

void TZpDfInBitStream::Refill() {
  // Fills only when fewer than 8 real bytes remain, so the word load reads source bytes rather
  // than the trailing zeros while any are left.
  if (FBufEnd - FBufPos < 8 && !FExhausted) FillBuffer();
  FBitBuffer |= LoadLE64(FBufPos) << FBitsLeft;
  // Whole bytes that fit below 64 bits, capped by what is left. With 13 bits left, (63 - 13) >> 3
  // = 6 bytes are taken, reaching 61 bits. Bits of the word shifted past bit 63 are lost here, but
  // they are loaded again because FBufPos moves only by n.
  const size_t n = std::min<size_t>((63 - FBitsLeft) >> 3, static_cast<size_t>(FBufEnd - FBufPos));
  FBufPos += n;
  FBitsLeft += static_cast<uint32_t>(n * 8);
}

int32_t TZpDfInBitStream::PeekBits(int32_t aCount) {
  ZpAssert(aCount >= 1 && aCount <= 32, u"TZpDfInBitStream.PeekBits: count of bits must be between 1 and 32 inclusive");
  if (FBitsLeft < static_cast<uint32_t>(aCount)) Refill();
  FPeekCount = aCount;
  // The 64-bit one keeps the mask valid for aCount 32. Past the input these bits are zeros.
  return static_cast<int32_t>(static_cast<uint32_t>(FBitBuffer & ((uint64_t{1} << aCount) - 1)));
}

void TZpDfInBitStream::DiscardBits(int32_t aCount) {
  if (aCount < 1 || aCount > 32)
    RaiseInflateError("count of bits must be between 1 and 32 inclusive [TZpDfInBitStream.DiscardBits]");
  ZpAssert(aCount <= FPeekCount, u"TZpDfInBitStream.DiscardBits: discarding more bits than peeked");
  FPeekCount = 0;
  // Fails when the peeked bits were zeros from beyond the input.
  if (static_cast<uint32_t>(aCount) > FBitsLeft) RaiseNoMoreData("DiscardBits");
  FBitBuffer >>= aCount;
  FBitsLeft -= static_cast<uint32_t>(aCount);
}

bool TZpDfInBitStream::ReadBit() {
  if (FBitsLeft == 0) {
    Refill();
    if (FBitsLeft == 0) RaiseNoMoreData("ReadBit");
  }
  const bool Bit = (FBitBuffer & 1u) != 0;
  FBitBuffer >>= 1;
  --FBitsLeft;
  return Bit;
}

int32_t TZpDfInBitStream::ReadBits(int32_t aCount) {
  if (aCount < 1 || aCount > 16)
    RaiseInflateError("count of bits must be between 1 and 16 inclusive [TZpDfInBitStream.ReadBits]");
  if (FBitsLeft < static_cast<uint32_t>(aCount)) {
    Refill();
    if (FBitsLeft < static_cast<uint32_t>(aCount)) RaiseNoMoreData("ReadBits");
  }
  const auto V = static_cast<int32_t>(FBitBuffer & ((1u << aCount) - 1u));
  FBitBuffer >>= aCount;
  FBitsLeft -= static_cast<uint32_t>(aCount);
  return V;
}

void TZpDfInBitStream::AlignToByte() {
  // Bits are loaded in whole bytes, so FBitsLeft & 7 is the unused rest of the current byte.
  const uint32_t n = FBitsLeft & 7u;
  FBitBuffer >>= n;
  FBitsLeft -= n;
}

void TZpDfInBitStream::UngetWholeBytes() {
  ZpAssert((FBitsLeft & 7u) == 0, u"TZpDfInBitStream.ReadBuffer. cannot read a buffer unless the stream is byte-aligned");
  // These bytes were loaded from just before FBufPos, and History keeps them in the buffer across
  // a refill.
  FBufPos -= FBitsLeft >> 3;
  FBitBuffer = 0;
  FBitsLeft = 0;
}

const uint8_t* TZpDfInBitStream::TakeBytes(int32_t aCount) {
  UngetWholeBytes();
  if (FBufEnd - FBufPos < aCount && !FExhausted) FillBuffer();
  // Checked against SourceEnd, so the padding bytes are never handed out, and FBufPos has not
  // moved when this raises.
  if (SourceEnd() - FBufPos < aCount) RaiseNoMoreData("ReadBuffer");
  const uint8_t* P = FBufPos;
  FBufPos += aCount;
  // Any later end padding is counted from here, so the bits after a stored block are padded to
  // whole words from its end.
  FGridOrigin = OffsetOf(FBufPos);
  return P;
}

void TZpDfInBitStream::ReadBuffer(void* aBuffer, int32_t aCount) {
  UngetWholeBytes();
  auto* Dst = static_cast<uint8_t*>(aBuffer);
  while (aCount > 0) {
    if (FBufPos == FBufEnd && !FExhausted) FillBuffer();
    if (FBufPos >= SourceEnd()) RaiseNoMoreData("ReadBuffer");
    const int32_t n = std::min<int32_t>(aCount, static_cast<int32_t>(SourceEnd() - FBufPos));
    std::memcpy(Dst, FBufPos, static_cast<size_t>(n));
    Dst += n;
    FBufPos += n;
    aCount -= n;
  }
  FGridOrigin = OffsetOf(FBufPos);
}

int64_t TZpDfInBitStream::BytesConsumed() const {
  // Whole bytes still in the bit buffer are not yet consumed, but a partly consumed byte counts.
  // For example, offset 100 with 20 bits left gives 98. The cap keeps the padding bytes out.
  return std::min(OffsetOf(FBufPos) - static_cast<int64_t>(FBitsLeft >> 3), FTotalRead);
}

void TZpDfInBitStream::Finish() {
  // The zero bytes of the end are not in the source: the position never passes its end.
  const int64_t Back = FTotalRead - BytesConsumed();
  // Seeks the source back by the bytes read ahead and not consumed.
  FStream->SetPosition(FStream->Position() - Back);
}

}  // namespace zp
