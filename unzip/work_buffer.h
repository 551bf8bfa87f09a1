// Work buffers of the decoders, kept per thread and handed out again, so that a run over many small
// entries neither allocates nor faults in fresh pages for each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zp {

// A block of aSize bytes whose content is undefined (whatever an earlier user left there): the
// owner must write every byte before it reads it. It comes from the calling thread's spares when
// one of that size is there and goes back to them when the object dies; a thread keeps a few
// spares and frees any more, and frees them all when it ends.
class TZpWorkBuffer {
public:
  explicit TZpWorkBuffer(size_t aSize);
  ~TZpWorkBuffer();
  TZpWorkBuffer(const TZpWorkBuffer&) = delete;
  TZpWorkBuffer& operator=(const TZpWorkBuffer&) = delete;

  uint8_t* Data() const { return FData.get(); }
  size_t Size() const { return FSize; }

private:
  std::unique_ptr<uint8_t[]> FData;
  size_t FSize;
};

}  // namespace zp
