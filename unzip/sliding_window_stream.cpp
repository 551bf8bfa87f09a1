// The sliding window stream: five chunks of recent output, written behind as the window slides.
#include "unzip/sliding_window_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "archive/messages.h"
#include "platform/exceptions.h"

namespace zp {

namespace {
// The most one Read or Write moves.
constexpr int32_t MaxTransfer = 32768;
}  // namespace

void TZpSlidingWindowStream::RaiseSlidingWindowError(int32_t MessageCode) {
  throw Exception(String(ZpErrorMessage(MessageCode)));
}

TZpSlidingWindowStream::TZpSlidingWindowStream(TStream& aStream) : bsStream(&aStream) {
  for (auto& Chunk : bsChunks) Chunk = std::make_unique<uint8_t[]>(ChunkSize);  // value-initialised: zeros
  // The output goes where the underlying stream stands now, not to its start: the caller may have
  // put something before the entry.
  bsStreamStart = bsStream->Seek(0, soCurrent);
  if (bsStreamStart < 0) RaiseSlidingWindowError(zeSWSChunkSeekFailed);
}

TZpSlidingWindowStream::~TZpSlidingWindowStream() {
  if (!bsDirty) return;
  try {
    Flush();
  } catch (...) {
    // A destructor must not throw; the decoders call Flush themselves and see the failure there.
  }
}

void TZpSlidingWindowStream::bsWriteChunk(int32_t N) {
  const int64_t Offset = bsBufferStart + int64_t{N} * ChunkSize;
  if (Offset < 0) return;  // a chunk before the start of the stream
  const int32_t Count = N == ChunkCount - 1 ? bsLastPos : ChunkSize;
  if (Count == 0) return;
  const int64_t Target = bsStreamStart + Offset;
  if (bsStream->Seek(Target, soBeginning) != Target) RaiseSlidingWindowError(zeSWSChunkSeekFailed);
  if (bsStream->Write(bsChunks[N].get(), Count) != Count) RaiseSlidingWindowError(zeSWSChunkWriteFailed);
}

void TZpSlidingWindowStream::bsSlide() {
  bsWriteChunk(0);
  // The retired buffer becomes the new chunk 4; what it still holds lies beyond the size.
  std::rotate(bsChunks.begin(), bsChunks.begin() + 1, bsChunks.end());
  bsBufferStart += ChunkSize;
  bsPosInChunk = 0;
  bsPosInBuffer = WindowReach;
  bsLastPos = 0;
}

int32_t TZpSlidingWindowStream::Write(const void* Buffer, int32_t Count) {
  if (bsBufferStart + bsPosInBuffer != bsSize) RaiseSlidingWindowError(zeSWSWriteNotAtEnd);
  const int32_t N = std::clamp(Count, 0, MaxTransfer);
  const auto* Src = static_cast<const uint8_t*>(Buffer);
  uint8_t* Newest = bsChunks[ChunkCount - 1].get();
  int32_t Piece = std::min(ChunkSize - bsPosInChunk, N);
  std::memcpy(Newest + bsPosInChunk, Src, static_cast<size_t>(Piece));
  bsDirty = true;
  int32_t End = bsPosInChunk + Piece;
  for (int32_t Done = Piece; Done < N; Done += Piece) {
    bsSlide();
    Piece = std::min(ChunkSize, N - Done);
    std::memcpy(bsChunks[ChunkCount - 1].get(), Src + Done, static_cast<size_t>(Piece));
    End = Piece;
  }
  bsPosInChunk = End;
  bsPosInBuffer = End + WindowReach;
  bsLastPos = End;
  bsSize += N;
  if (bsPosInChunk == ChunkSize) bsSlide();
  return N;
}

int32_t TZpSlidingWindowStream::Read(void* Buffer, int32_t Count) {
  const int64_t Position = bsBufferStart + bsPosInBuffer;
  const int32_t N = static_cast<int32_t>(std::min<int64_t>(std::min(Count, MaxTransfer), bsSize - Position));
  if (N < 1) return 0;
  auto* Dst = static_cast<uint8_t*>(Buffer);
  int32_t Chunk = bsCurChunk;
  int32_t Piece = std::min(ChunkSize - bsPosInChunk, N);
  std::memcpy(Dst, bsChunks[Chunk].get() + bsPosInChunk, static_cast<size_t>(Piece));
  for (int32_t Done = Piece; Done < N; Done += Piece) {
    ++Chunk;
    Piece = std::min(ChunkSize, N - Done);
    std::memcpy(Dst + Done, bsChunks[Chunk].get(), static_cast<size_t>(Piece));
  }
  bsPosInBuffer += N;
  bsCurChunk = bsPosInBuffer / ChunkSize;
  bsPosInChunk = bsPosInBuffer % ChunkSize;
  return N;
}

int64_t TZpSlidingWindowStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base;
  switch (Origin) {
    case soBeginning: Base = 0; break;
    case soCurrent: Base = bsBufferStart + bsPosInBuffer; break;
    case soEnd: Base = bsSize; break;
    default: RaiseSlidingWindowError(zeSWSInvalidOrigin);
  }
  int64_t NewPosition;
  if (__builtin_add_overflow(Base, Offset, &NewPosition) || NewPosition < bsBufferStart || NewPosition > bsSize)
    RaiseSlidingWindowError(zeSWSInvalidNewPosition);
  bsPosInBuffer = static_cast<int32_t>(NewPosition - bsBufferStart);
  bsCurChunk = bsPosInBuffer / ChunkSize;
  bsPosInChunk = bsPosInBuffer % ChunkSize;
  return NewPosition;
}

void TZpSlidingWindowStream::Flush() {
  if (!bsDirty) return;
  for (int32_t N = 0; N < ChunkCount; ++N) bsWriteChunk(N);
  bsDirty = false;
}

}  // namespace zp
