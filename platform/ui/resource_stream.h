// A read-only stream over one resource of the running program.
#pragma once

#include <cstdint>

#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// Reads the bytes of the resource (Name, Type) of the program's own executable; names match
// regardless of case. A missing resource raises EResNotFound "Resource %s not found". Seeks
// outside the data are clamped to its ends; Write raises EStreamError.
class TResourceStream : public TStream {
public:
  TResourceStream(const String& ResName, const String& ResType);
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return FSize; }

private:
  const uint8_t* FData = nullptr;  // the program's mapped image; never freed
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

}  // namespace zp
