// Character sets of archive entry names: telling ASCII, UTF-8 and 8-bit names apart, judging
// whether 8-bit text is in the OEM or the ANSI code page, and decoding raw names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/strings.h"

namespace zp {

enum TZpNameCharset : uint8_t { ncAscii, ncEightBit, ncUtf8 };

// ncAscii: no byte of 128 or more (also the empty string); ncUtf8: some such byte and every
// sequence well formed by lead byte and continuation count; ncEightBit otherwise.
TZpNameCharset DetectNameCharset(std::string_view Raw);
// True when every byte of 128 or more is a letter in the system's OEM code page and not every one
// is a letter in its ANSI code page; False for OEM code pages without letter tables.
bool IsLikelyOemName(std::string_view Raw);
// 8-bit text to characters: through the OEM code page when IsLikelyOemName says so, else
// through the ANSI code page.
String DecodeEightBitName(std::string_view Raw);
// Raw bytes to text by the two answers above; UTF-8 through the platform's strict Utf8ToString.
void DecodeRawName(std::string_view Raw, String& Name);

}  // namespace zp
