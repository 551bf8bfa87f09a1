// Windows backend of the question box.
#include <windows.h>

#include "platform/message_box.h"

namespace zp {

int32_t SystemMessageBox(const String& Text, const String& Caption, uint32_t Flags) {
  return ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(Text.c_str()),
                       reinterpret_cast<const wchar_t*>(Caption.c_str()), Flags);
}

}  // namespace zp
