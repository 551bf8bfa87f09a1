// Formatting of the catalogue's texts.
#include "archive/messages.h"

namespace zp {

String ZpErrorText(int32_t Code) { return String(ZpErrorMessage(Code)); }

String ZpErrorText(int32_t Code, std::initializer_list<FormatArg> Args) {
  return Format(ZpErrorMessage(Code), Args);
}

}  // namespace zp
