// Win32 backend of the resource stream: FindResourceW and LockResource on the program's image.
#include "platform/ui/resource_stream.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/ui/win32/wide.h"

namespace zp {

using ui::W;

// Searches the executable's own module. If any of the find, load or lock steps fails, Data stays
// null and EResNotFound is raised. FData points into the loaded image and does not copy the bytes.
TResourceStream::TResourceStream(const String& ResName, const String& ResType) {
  HMODULE Module = GetModuleHandleW(nullptr);
  HRSRC Info = FindResourceW(Module, W(ResName), W(ResType));
  HGLOBAL Handle = Info ? LoadResource(Module, Info) : nullptr;
  const void* Data = Handle ? LockResource(Handle) : nullptr;
  if (!Data) throw EResNotFound(Format(u"Resource %s not found", {ResName}));
  FData = static_cast<const uint8_t*>(Data);
  FSize = SizeofResource(Module, Info);
}

int32_t TResourceStream::Read(void* Buffer, int32_t Count) {
  const int64_t Left = FSize - FPosition;
  // Seek keeps FPosition within [0, FSize], and a negative Count is treated as 0. For example,
  // with FSize 10, FPosition 8 and Count 5, Left is 2, so 2 bytes move and the position becomes
  // 10.
  const int32_t Moved = static_cast<int32_t>(std::clamp<int64_t>(Left, 0, std::max(Count, 0)));
  if (Moved > 0) std::memcpy(Buffer, FData + FPosition, static_cast<size_t>(Moved));
  FPosition += Moved;
  return Moved;
}

int32_t TResourceStream::Write(const void*, int32_t) {
  throw EStreamError(u"TResourceStream.Write: the stream is read-only");
}

int64_t TResourceStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FSize;
  // Any origin other than soBeginning or soCurrent counts from the end. The result is clamped, so
  // Seek(-5, soBeginning) gives 0 and Seek(5, soEnd) gives FSize.
  FPosition = std::clamp<int64_t>(Base + Offset, 0, FSize);
  return FPosition;
}

}  // namespace zp
