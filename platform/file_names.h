// Splitting Windows-form file names into folder, name and extension. Each caller names the set of
// characters that ends a folder part, because the sets differ on purpose (see the constants).
#pragma once

#include <cstddef>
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

// Whether Name, one name of a path, is one that Windows takes for a device in whatever folder it
// stands: CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9 (also with a superscript 1, 2 or 3), in
// any case, and so with an extension or with spaces before it ("nul.txt", "Aux .tar.gz"), since
// Windows looks no further than the first dot and drops the spaces in front of it.
constexpr bool IsWindowsDeviceName(std::u16string_view Name) {
  Name = Name.substr(0, Name.find(u'.'));
  while (!Name.empty() && Name.back() == u' ') Name.remove_suffix(1);
  const auto StartsAs = [&](std::u16string_view Word) {
    if (Name.size() < Word.size()) return false;
    for (size_t I = 0; I < Word.size(); ++I)
      if ((Name[I] >= u'a' && Name[I] <= u'z' ? Name[I] - u'a' + u'A' : Name[I]) != Word[I]) return false;
    return true;
  };
  if (Name.size() == 3) return StartsAs(u"CON") || StartsAs(u"PRN") || StartsAs(u"AUX") || StartsAs(u"NUL");
  if (Name.size() != 4 || !(StartsAs(u"COM") || StartsAs(u"LPT"))) return false;
  const char16_t Number = Name[3];
  return (Number >= u'0' && Number <= u'9') || Number == u'\u00B9' || Number == u'\u00B2' || Number == u'\u00B3';
}

// Whether any name of Path (split at either separator) is a Windows device name.
constexpr bool NamesWindowsDevice(std::u16string_view Path) {
  for (;;) {
    const size_t Cut = Path.find_first_of(PathSeparators);
    if (IsWindowsDeviceName(Path.substr(0, Cut))) return true;
    if (Cut == std::u16string_view::npos) return false;
    Path.remove_prefix(Cut + 1);
  }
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
