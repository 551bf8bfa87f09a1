// Code-page services of the operating system: OEM and ANSI code pages and conversions.
// Real Windows services on Windows; glibc's iconv on POSIX. The active OEM and ANSI code pages
// can be pinned for tests on both backends (POSIX defaults: 437 and 1252, as an English Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/strings.h"

namespace zp {

inline constexpr uint32_t CP_ACP_VALUE = 0;
inline constexpr uint32_t CP_OEMCP_VALUE = 1;
inline constexpr uint32_t CP_UTF8_VALUE = 65001;

uint32_t GetOEMCP();
uint32_t GetACP();
void SetCodePageOverride(std::optional<uint32_t> OemCp, std::optional<uint32_t> AnsiCp);

// CodePage may be CP_ACP_VALUE or CP_OEMCP_VALUE for the active (or pinned) ANSI and OEM pages.
// Bytes in CodePage to UTF-16 (MultiByteToWideChar); unmappable bytes become the code page's default
// (U+FFFD on POSIX). UTF-8 is decoded strictly: overlong forms and surrogates become U+FFFD.
String MultiByteToWide(uint32_t CodePage, std::string_view Bytes);
// UTF-16 to bytes in CodePage (WideCharToMultiByte). With NoBestFit, characters without an exact
// mapping become '?' (one per UTF-16 unit) and UsedDefault reports it; without it, a similar
// character stands in where one exists (an accented letter by the plain one) unreported, and only
// characters without a stand-in become '?' and are reported.
std::string WideToMultiByte(uint32_t CodePage, std::u16string_view Text, bool NoBestFit, bool* UsedDefault = nullptr);
// OemToCharBuffW: OEM bytes to UTF-16 through the active OEM code page.
String OemToChar(std::string_view Bytes);

// The runtime's ANSI string conversions (active ANSI code page).
std::string StringToAnsi(std::u16string_view Text);
String AnsiToString(std::string_view Bytes);

}  // namespace zp
