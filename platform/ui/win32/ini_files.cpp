// Win32 backend of the INI file: the private profile functions.
#include "platform/ui/ini_files.h"

#include <windows.h>

#include <vector>

#include "platform/exceptions.h"
#include "platform/ui/win32/wide.h"

namespace zp {

using ui::FromWide;
using ui::W;

TIniFile::TIniFile(const String& FileName) : FFileName(FileName) {
  wchar_t Full[MAX_PATH * 2];
  const DWORD Length = GetFullPathNameW(W(FileName), MAX_PATH * 2, Full, nullptr);
  if (Length > 0 && Length < MAX_PATH * 2) FFileName = FromWide(Full, Length);
}

TIniFile::~TIniFile() { UpdateFile(); }

void TIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  if (!WritePrivateProfileStringW(W(Section), W(Ident), W(Value), W(FFileName)))
    throw EIniFileException(Format(u"Unable to write to %s", {FFileName}));
}

String TIniFile::ReadString(const String& Section, const String& Ident, const String& Default) const {
  // The API answers the buffer's size less one, or less two, when the value did not fit.
  for (DWORD Size = 1024;; Size *= 2) {
    std::vector<wchar_t> Buffer(Size);
    const DWORD Length = GetPrivateProfileStringW(W(Section), W(Ident), W(Default), Buffer.data(), Size, W(FFileName));
    if (Length + 2 < Size || Size >= 1u << 20) return FromWide(Buffer.data(), Length);
  }
}

void TIniFile::UpdateFile() { WritePrivateProfileStringW(nullptr, nullptr, nullptr, W(FFileName)); }

}  // namespace zp
