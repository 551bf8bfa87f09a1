// Per-thread spares of the decoders' work buffers.
#include "unzip/work_buffer.h"

#include <array>

namespace zp {

namespace {

struct TSpare {
  size_t Size = 0;
  std::unique_ptr<uint8_t[]> Data;
};

// Enough for what one entry holds at once: the bit reader's block, the output window (Deflate or
// Deflate64) and the test sink, plus one more for a decoder nested inside another.
constexpr size_t SpareCount = 4;
thread_local std::array<TSpare, SpareCount> Spares;

}  // namespace

TZpWorkBuffer::TZpWorkBuffer(size_t aSize) : FSize(aSize) {
  for (TSpare& Spare : Spares) {
    if (Spare.Data && Spare.Size == aSize) {
      FData = std::move(Spare.Data);
      return;
    }
  }
  FData = std::make_unique_for_overwrite<uint8_t[]>(aSize);
}

TZpWorkBuffer::~TZpWorkBuffer() {
  for (TSpare& Spare : Spares) {
    if (!Spare.Data) {
      Spare.Size = FSize;
      Spare.Data = std::move(FData);
      return;
    }
  }
}

}  // namespace zp
