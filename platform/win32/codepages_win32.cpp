// Windows backend of the code-page services: the system's own converters. A pinned code page
// (tests) replaces the system's answer and is passed to the converters by number.
#include "platform/codepages.h"

#include <mutex>

#include <windows.h>
// <windows.h> maps OemToChar onto OemToCharW; ours is a function of its own.
#undef OemToChar

namespace zp {

namespace {

std::mutex OverrideLock;
std::optional<uint32_t> OemOverride;
std::optional<uint32_t> AnsiOverride;

bool HasOemOverride() {
  std::lock_guard<std::mutex> Guard(OverrideLock);
  return OemOverride.has_value();
}

UINT ResolveCodePage(uint32_t CodePage) {
  if (CodePage == CP_ACP_VALUE) return GetACP();
  if (CodePage == CP_OEMCP_VALUE) return GetOEMCP();
  return CodePage;
}

}  // namespace

uint32_t GetOEMCP() {
  {
    std::lock_guard<std::mutex> Guard(OverrideLock);
    if (OemOverride) return *OemOverride;
  }
  return ::GetOEMCP();
}

uint32_t GetACP() {
  {
    std::lock_guard<std::mutex> Guard(OverrideLock);
    if (AnsiOverride) return *AnsiOverride;
  }
  return ::GetACP();
}

void SetCodePageOverride(std::optional<uint32_t> OemCp, std::optional<uint32_t> AnsiCp) {
  std::lock_guard<std::mutex> Guard(OverrideLock);
  OemOverride = OemCp;
  AnsiOverride = AnsiCp;
}

String MultiByteToWide(uint32_t CodePage, std::string_view Bytes) {
  if (Bytes.empty() || Bytes.size() > 0x7FFFFFFF) return String();
  const UINT Cp = ResolveCodePage(CodePage);
  const int InLen = static_cast<int>(Bytes.size());
  const int Needed = ::MultiByteToWideChar(Cp, 0, Bytes.data(), InLen, nullptr, 0);
  if (Needed <= 0) return String(Bytes.size(), u'\xFFFD');
  std::wstring Out(static_cast<size_t>(Needed), L'\0');
  const int Made = ::MultiByteToWideChar(Cp, 0, Bytes.data(), InLen, Out.data(), Needed);
  Out.resize(Made > 0 ? static_cast<size_t>(Made) : 0);
  return String(Out.begin(), Out.end());
}

std::string WideToMultiByte(uint32_t CodePage, std::u16string_view Text, bool NoBestFit, bool* UsedDefault) {
  if (UsedDefault != nullptr) *UsedDefault = false;
  if (Text.empty() || Text.size() > 0x7FFFFFFF) return std::string();
  const UINT Cp = ResolveCodePage(CodePage);
  const std::wstring In(Text.begin(), Text.end());
  const int InLen = static_cast<int>(In.size());
  // UTF-8 and UTF-7 refuse both the flag and the default-character report.
  const bool Unicode = Cp == CP_UTF8 || Cp == CP_UTF7;
  const DWORD Flags = (NoBestFit && !Unicode) ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL Used = FALSE;
  LPBOOL UsedPtr = Unicode ? nullptr : &Used;
  const int Needed = ::WideCharToMultiByte(Cp, Flags, In.data(), InLen, nullptr, 0, nullptr, nullptr);
  if (Needed <= 0) {
    if (UsedDefault != nullptr) *UsedDefault = true;
    return std::string();
  }
  std::string Out(static_cast<size_t>(Needed), '\0');
  const int Made = ::WideCharToMultiByte(Cp, Flags, In.data(), InLen, Out.data(), Needed, nullptr, UsedPtr);
  Out.resize(Made > 0 ? static_cast<size_t>(Made) : 0);
  if (UsedDefault != nullptr) *UsedDefault = Used != FALSE;
  return Out;
}

String OemToChar(std::string_view Bytes) {
  if (Bytes.empty() || Bytes.size() > 0x7FFFFFFF) return String();
  // A pinned OEM code page is not the one OemToCharBuffW knows: convert through its number.
  if (HasOemOverride()) return MultiByteToWide(CP_OEMCP_VALUE, Bytes);
  std::wstring Out(Bytes.size(), L'\0');
  ::OemToCharBuffW(Bytes.data(), Out.data(), static_cast<DWORD>(Bytes.size()));
  return String(Out.begin(), Out.end());
}

std::string StringToAnsi(std::u16string_view Text) { return WideToMultiByte(CP_ACP_VALUE, Text, false); }

String AnsiToString(std::string_view Bytes) { return MultiByteToWide(CP_ACP_VALUE, Bytes); }

}  // namespace zp
