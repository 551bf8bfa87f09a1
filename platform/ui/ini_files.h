// The runtime's INI file over the Windows profile API: values are written in place, every other
// key, section and comment of the file stays as it was.
#pragma once

#include "platform/strings.h"

namespace zp {

class TIniFile {
public:
  // The name is made absolute: the profile API would look for a bare or relative name in the
  // Windows folder.
  explicit TIniFile(const String& FileName);
  // Flushes the system's cached copy of the file.
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const String& FileName() const { return FFileName; }
  // WritePrivateProfileStringW; a refused write raises EIniFileException "Unable to write to %s".
  void WriteString(const String& Section, const String& Ident, const String& Value);
  // GetPrivateProfileStringW, whole however long: the value as the profile API reads it back
  // (without blanks around it, without one pair of quotes around it), Default when the file or
  // the key is missing.
  String ReadString(const String& Section, const String& Ident, const String& Default) const;
  // Writes the cached copy out now.
  void UpdateFile();

private:
  String FFileName;
};

}  // namespace zp
