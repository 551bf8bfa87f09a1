// POSIX backend of the question box: there is no desktop to show it on.
#include "platform/message_box.h"

namespace zp {

int32_t SystemMessageBox(const String&, const String&, uint32_t Flags) {
  // A box with only OK can only be acknowledged; any other is declined.
  return (Flags & 0x000F) == MB_OK_VALUE ? IDOK_VALUE : IDCANCEL_VALUE;
}

}  // namespace zp
