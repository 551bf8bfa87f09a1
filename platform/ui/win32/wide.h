// UTF-16 text at the Win32 boundary: String and wchar_t share their code units on Windows.
#pragma once

#include <string>

#include "platform/strings.h"

namespace zp::ui {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the window layer needs 16-bit wchar_t");

inline const wchar_t* W(const String& S) { return reinterpret_cast<const wchar_t*>(S.c_str()); }
inline String FromWide(const wchar_t* S) { return S ? String(reinterpret_cast<const char16_t*>(S)) : String(); }
inline String FromWide(const wchar_t* S, size_t Length) { return String(reinterpret_cast<const char16_t*>(S), Length); }

}  // namespace zp::ui
