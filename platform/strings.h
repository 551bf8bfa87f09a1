// UTF-16 text of the runtime, raw byte strings, and the small text helpers the library relies on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace zp {

// Text is UTF-16 as on Windows; raw bytes (ANSI/OEM/UTF-8 names, passwords as bytes) stay std::string.
using String = std::u16string;
using RawByteString = std::string;

// Conversions at system boundaries only; unpaired surrogates become U+FFFD.
// The one UTF-8 decoder of the system (entry names included), and a strict one: an overlong form,
// an encoded surrogate, a value above U+10FFFF, a stray or missing continuation byte each become
// U+FFFD (one per maximal ill-formed subpart), so no "/", "\" or "." appears in the text that was
// not literally in the bytes.
String Utf8ToString(std::string_view Utf8);
// The same decoding, answering whether the bytes were well-formed UTF-8 (no U+FFFD was put in).
bool TryUtf8ToString(std::string_view Utf8, String& Out);
std::string StringToUtf8(std::u16string_view Text);
// Narrow ASCII-only literal to String (for messages built from plain C strings).
String AsciiToString(std::string_view Ascii);

// Arguments of Format: signed integers and strings, as the messages use them.
using FormatArg = std::variant<int64_t, String>;

// Delphi-style Format: %d, %s, %x, %%, with optional width and precision ("%3.3d", "%.2d").
// A mismatch between directive and argument raises EConvertError.
String Format(std::u16string_view Fmt, std::initializer_list<FormatArg> Args);

String IntToStr(int64_t Value);
// ASCII-only case mapping of one code unit: only "a".."z" and "A".."Z" change, whatever the
// system's casing rules say, so names compare alike on every host.
constexpr char16_t AsciiUpper(char16_t C) { return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 0x20) : C; }
constexpr char16_t AsciiLower(char16_t C) { return (C >= u'A' && C <= u'Z') ? static_cast<char16_t>(C + 0x20) : C; }
// ASCII-only case mapping, as the runtime's UpperCase/LowerCase.
String UpperCase(std::u16string_view S);
String LowerCase(std::u16string_view S);
// Remove leading/trailing characters with code 32 and below.
String Trim(std::u16string_view S);
String TrimLeft(std::u16string_view S);
String TrimRight(std::u16string_view S);
// Case-insensitive (ASCII) comparison: <0, 0, >0.
int CompareText(std::u16string_view A, std::u16string_view B);
bool SameText(std::u16string_view A, std::u16string_view B);

}  // namespace zp
