// Splitting Windows-form file names into folder, name and extension. Each caller names the set of
// characters that ends a folder part, because the sets differ on purpose (see the constants).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "platform/strings.h"

namespace zp {

// "\" and the drive colon ("C:name" is name in drive C's current folder): the runtime's rule, for
// names the archive model has in Windows form (stored names have their "/" made "\" before they
// are split) and for paths handed to Windows. A "/" there is part of the name, as the runtime sees it.
inline constexpr std::u16string_view WindowsPathDelimiters = u"\\:";
// "\", "/" and the drive colon: for names that arrive from outside in either form (a gzip
// header's stored name, an archive name typed by the user, a host search path).
inline constexpr std::u16string_view AnyPathDelimiters = u"\\/:";
// "\" and "/" without the colon: for the program's own module path, which is always a full path,
// so a colon never follows its last separator.
inline constexpr std::u16string_view PathSeparators = u"\\/";

// Characters a name may not hold, besides the control characters (below U+0020), which no rule
// allows. Each caller names the rule it checks by (HasForbiddenChar).
// What no Windows path may hold: for paths the archive model joins and hands on to a Windows host
// (HostPathHoldsForbiddenChar, platform/files.h), where a wildcard is left for the file system to
// judge.
inline constexpr std::u16string_view PathForbiddenChars = u"\"<>|";
// The same and the wildcards: for a folder the runtime is to create, which a wildcard cannot name.
inline constexpr std::u16string_view FolderPathForbiddenChars = u"\"<>|*?";
// One name of a path, not a path: no separator or drive colon either (names the build puts into
// the installer's payload).
inline constexpr std::u16string_view FileNameForbiddenChars = u"\"<>|*?\\/:";

// Whether Name holds a control character or one of Forbidden.
constexpr bool HasForbiddenChar(std::u16string_view Name, std::u16string_view Forbidden) {
  for (const char16_t C : Name)
    if (C < 0x20 || Forbidden.find(C) != std::u16string_view::npos) return true;
  return false;
}

// Whether one name of a path (no separator in it) is one that Windows takes for a device whatever
// folder it stands in: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 (the digit also
// superscript 1, 2 or 3), CONIN$ or CONOUT$, in any case, with or without an extension, blanks
// before the extension or the end ignored ("nul.txt" and "Aux .log" are devices too). A file of
// such a name is never made there: what is written to it goes to the device.
constexpr bool NamesWindowsDevice(std::u16string_view Name) {
  Name = Name.substr(0, Name.find(u'.'));
  while (!Name.empty() && Name.back() == u' ') Name.remove_suffix(1);
  const auto Same = [](std::u16string_view Text, std::u16string_view Device) {
    if (Text.size() != Device.size()) return false;
    for (size_t I = 0; I < Text.size(); ++I)
      if (AsciiUpper(Text[I]) != Device[I]) return false;
    return true;
  };
  for (const std::u16string_view Device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (Same(Name, Device)) return true;
  if (Name.size() != 4 || !(Same(Name.substr(0, 3), u"COM") || Same(Name.substr(0, 3), u"LPT"))) return false;
  const char16_t Digit = Name[3];
  return (Digit >= u'0' && Digit <= u'9') || Digit == u'\u00B9' || Digit == u'\u00B2' || Digit == u'\u00B3';
}

// Index just past the folder part: one past the last character of Delimiters, 0 when there is none.
constexpr size_t FileNameStart(std::u16string_view Path, std::u16string_view Delimiters) {
  const size_t Cut = Path.find_last_of(Delimiters);
  return Cut == std::u16string_view::npos ? 0 : Cut + 1;
}

// The folder part with its closing delimiter ("C:\dir\" of "C:\dir\a.txt"); empty when there is none.
inline String ExtractFilePath(std::u16string_view Path, std::u16string_view Delimiters) {
  return String(Path.substr(0, FileNameStart(Path, Delimiters)));
}

// The name after the folder part; the whole of Path when there is no delimiter.
inline String ExtractFileName(std::u16string_view Path, std::u16string_view Delimiters) {
  return String(Path.substr(FileNameStart(Path, Delimiters)));
}

// Where the extension starts: the last "." of the name part; npos when the name part has none.
constexpr size_t FileExtStart(std::u16string_view Path, std::u16string_view Delimiters) {
  const size_t Dot = Path.rfind(u'.');
  return Dot == std::u16string_view::npos || Dot < FileNameStart(Path, Delimiters) ? std::u16string_view::npos : Dot;
}

// The extension with its dot (".zip"); empty when the name part has no ".".
inline String ExtractFileExt(std::u16string_view Path, std::u16string_view Delimiters) {
  const size_t Dot = FileExtStart(Path, Delimiters);
  return Dot == std::u16string_view::npos ? String() : String(Path.substr(Dot));
}

// Path with its extension replaced by Extension (which brings its own dot), or Extension appended
// when the name part has none.
inline String ChangeFileExt(std::u16string_view Path, std::u16string_view Extension, std::u16string_view Delimiters) {
  const size_t Dot = FileExtStart(Path, Delimiters);
  return String(Path.substr(0, Dot == std::u16string_view::npos ? Path.size() : Dot)) + String(Extension);
}

// The folder that holds Path, without the closing "\" except after a drive colon, so that a file
// in a drive's root lies in "C:\". With no "\" at all, everything up to the last ":" (the drive of
// "C:name"); empty with neither. Only "\" and ":" count: its callers pass Windows-form paths.
inline String ExtractFileDir(std::u16string_view Path) {
  const size_t Slash = Path.rfind(u'\\');
  if (Slash == std::u16string_view::npos) {
    const size_t Colon = Path.rfind(u':');
    return Colon == std::u16string_view::npos ? String() : String(Path.substr(0, Colon + 1));
  }
  if (Slash > 0 && Path[Slash - 1] == u':') return String(Path.substr(0, Slash + 1));
  return String(Path.substr(0, Slash));
}

}  // namespace zp
