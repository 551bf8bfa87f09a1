// The system's blocking question box (MessageBoxW): a text, a caption, buttons chosen by flags and
// the button the user pressed. Tests answer it through a hook instead of a window.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/strings.h"

namespace zp {

// MessageBoxW flags and answers used by the library.
inline constexpr uint32_t MB_OK_VALUE = 0x0000;
inline constexpr uint32_t MB_OKCANCEL_VALUE = 0x0001;
inline constexpr uint32_t MB_TASKMODAL_VALUE = 0x2000;
inline constexpr int32_t IDOK_VALUE = 1;
inline constexpr int32_t IDCANCEL_VALUE = 2;

// Shows Text under Caption without an owner window and waits for the answer. On Windows this is
// MessageBoxW; a POSIX host has no box to show and answers IDCANCEL, so that an unattended
// process never waits for a disk nobody will insert.
int32_t ShowMessageBox(const String& Text, const String& Caption, uint32_t Flags);

// Tests see (and answer) every box instead of the system; an empty hook restores it.
using TMessageBoxHook = std::function<int32_t(const String& Text, const String& Caption, uint32_t Flags)>;
void SetMessageBoxHook(TMessageBoxHook Hook);

}  // namespace zp
