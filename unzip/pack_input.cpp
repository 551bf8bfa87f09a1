// Block-wise sequential input of the dependency decoders' wrappers.
#include "unzip/pack_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "archive/exceptions.h"

namespace zp {

namespace {
// The allocator pointer is unused; a failed malloc hands null back to the SDK.
void* SdkAlloc(ISzAllocPtr, size_t Size) { return std::malloc(Size); }
void SdkFree(ISzAllocPtr, void* Address) { std::free(Address); }
}  // namespace

const ISzAlloc GZpSdkAlloc = {SdkAlloc, SdkFree};

void RaiseCorruptData(std::u16string_view Detail) { throw EZpZipCorruptData(String(Detail)); }

// The block is capped at the int32_t maximum because Refill passes its size as TStream::Read's
// int32_t count; the default 65536 stays as it is.
TZpPackInput::TZpPackInput(TStream& Source, size_t BlockSize)
    : FSource(&Source),
      FBuffer(std::min<size_t>(BlockSize, std::numeric_limits<int32_t>::max())) {}

bool TZpPackInput::Refill() {
  if (FSourceEnded) return false;
  // Called only once FPos reached FEnd, so no unconsumed byte is dropped; folding FPos in keeps
  // Consumed() counting earlier blocks.
  FConsumedBefore += FPos;
  FPos = 0;
  FEnd = 0;
  const int32_t Got = FSource->Read(FBuffer.data(), static_cast<int32_t>(FBuffer.size()));
  // Zero and negative answers alike end the source for good.
  if (Got <= 0) {
    FSourceEnded = true;
    return false;
  }
  FEnd = static_cast<size_t>(Got);
  return true;
}

std::span<const uint8_t> TZpPackInput::Available() {
  if (FPos == FEnd) Refill();
  return {FBuffer.data() + FPos, FEnd - FPos};
}

// Loops because one block may hold fewer than Count bytes; an empty Available() means the source
// ended.
size_t TZpPackInput::Read(void* Buffer, size_t Count) {
  auto* Out = static_cast<uint8_t*>(Buffer);
  size_t Done = 0;
  while (Done < Count) {
    const auto Bytes = Available();
    if (Bytes.empty()) break;
    const size_t N = std::min(Count - Done, Bytes.size());
    std::memcpy(Out + Done, Bytes.data(), N);
    Consume(N);
    Done += N;
  }
  return Done;
}

}  // namespace zp
