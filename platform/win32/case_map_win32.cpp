// CharUpperBuff through the system's own upper-casing.
#include "platform/case_map.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// With UNICODE set, <windows.h> turns our function's name into CharUpperBuffW.
#undef CharUpperBuff

#include <algorithm>
#include <limits>

namespace zp {

String CharUpperBuff(std::u16string_view Text) {
  String Result(Text);
  // CharUpperBuffW takes a DWORD count; names never come near the limit, but a longer text is
  // mapped in slices rather than truncated.
  size_t Done = 0;
  while (Done < Result.size()) {
    const size_t Slice = std::min<size_t>(Result.size() - Done, std::numeric_limits<DWORD>::max() / 2);
    ::CharUpperBuffW(reinterpret_cast<LPWSTR>(Result.data() + Done), static_cast<DWORD>(Slice));
    Done += Slice;
  }
  return Result;
}

}  // namespace zp
