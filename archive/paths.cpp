// Path routines of the archive model. Paths stay in Windows form here; the platform maps them to
// the host at the system call.
#include "archive/paths.h"

#include <algorithm>

#include "archive/exceptions.h"
#include "platform/drives.h"
#include "platform/exceptions.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace zp {

namespace {

// The directory part keeps its closing "\" or ":"; "/" is no delimiter here, since these routines
// work on names already in Windows form.
String DirPartOf(std::u16string_view Path) { return ExtractFilePath(Path, WindowsPathDelimiters); }
String FilePartOf(std::u16string_view Path) { return ExtractFileName(Path, WindowsPathDelimiters); }

bool HasDoubleBackslash(std::u16string_view Path) { return Path.find(u"\\\\") != std::u16string_view::npos; }

bool StartsWithNoCase(std::u16string_view S, std::u16string_view Prefix) {
  return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

// The drive part of a full path as the runtime's ExtractFileDrive forms it: "C:" or
// "\\server\share"; empty when there is none.
String ExtractFileDrive(std::u16string_view Path) {
  if (Path.size() >= 2 && Path[1] == u':') return String(Path.substr(0, 2));
  if (Path.size() >= 2 && Path[0] == u'\\' && Path[1] == u'\\') {
    size_t Slash = Path.find(u'\\', 2);
    if (Slash != std::u16string_view::npos) Slash = Path.find(u'\\', Slash + 1);
    return String(Path.substr(0, Slash == std::u16string_view::npos ? Path.size() : Slash));
  }
  return String();
}

bool HasWildcard(std::u16string_view S) { return S.find_first_of(u"*?") != std::u16string_view::npos; }

}  // namespace

// The greedy two-pointer walk: on a mismatch only the most recent "*" needs to take one more
// character, because any earlier "*" could only give up characters the later one can take. It
// answers as the depth-first search over every "*" would, in time linear in the name per star
// restart instead of exponential in the number of stars.
bool MatchWildcard(std::u16string_view Name, int32_t NameIndex, std::u16string_view Pattern, int32_t PatternIndex) {
  if (Name.empty()) return Pattern.empty();
  if (PatternIndex == 1 && (Pattern == u"*.*" || Pattern == u"*")) return true;
  const size_t N = Name.size();
  const size_t M = Pattern.size();
  size_t I = NameIndex < 1 ? 0 : std::min(static_cast<size_t>(NameIndex) - 1, N);
  size_t J = PatternIndex < 1 ? 0 : std::min(static_cast<size_t>(PatternIndex) - 1, M);
  if (Pattern.empty()) return I == N;
  constexpr size_t NoStar = std::u16string_view::npos;
  size_t StarJ = NoStar;
  size_t StarI = 0;
  while (I < N) {
    if (J < M && Pattern[J] == u'*') {
      StarJ = J++;
      StarI = I;
    } else if (J < M && (Pattern[J] == u'?' || Pattern[J] == Name[I])) {
      ++I;
      ++J;
    } else if (StarJ != NoStar) {
      J = StarJ + 1;
      I = ++StarI;
    } else {
      return false;
    }
  }
  while (J < M && Pattern[J] == u'*') ++J;
  return J == M;
}

bool MatchFileMask(std::u16string_view Name, std::u16string_view Mask) {
  const String UpperName = UpperCase(Name);
  const String UpperMask = UpperCase(Mask);
  const String MaskDir = DirPartOf(UpperMask);
  if (!MaskDir.empty() && !MatchWildcard(DirPartOf(UpperName), 1, MaskDir, 1)) return false;
  return MatchWildcard(FilePartOf(UpperName), 1, FilePartOf(UpperMask), 1);
}

TZpPathKind GetPathKind(std::u16string_view Path) {
  if (HasDoubleBackslash(Path) || Path.find(u':') != std::u16string_view::npos) return pkAbsolute;
  if (Path.find_first_of(u"\\/") != std::u16string_view::npos) return pkRelative;
  return pkBareName;
}

int32_t NthBackslashPos(std::u16string_view Path, int32_t N) {
  int32_t Seen = 0;
  for (size_t P = 0; P < Path.size(); ++P) {
    if (Path[P] == u'\\' && ++Seen == N) return static_cast<int32_t>(P);
  }
  return static_cast<int32_t>(Path.size());
}

void SplitPath(const String& Path, String& Drive, String& Dir, String& FileName) {
  Drive.clear();
  String P = Path;
  FixPathDelimiters(P);
  FileName = FilePartOf(P);
  Dir = DirPartOf(P);
  if (HasDoubleBackslash(Dir)) {
    const size_t N = static_cast<size_t>(NthBackslashPos(Dir, 4));
    Drive = Dir.substr(0, N);
    Dir.erase(0, std::min(N + 1, Dir.size()));
  } else if (Dir.find(u':') != String::npos) {
    Drive = Dir.substr(0, 2);
    Dir.erase(0, std::min<size_t>(2, Dir.size()));
    if (!Dir.empty() && Dir[0] == u'\\') Dir.erase(0, 1);
  }
}

void SplitPathComponents(const String& Path, std::vector<String>& List) {
  if (Path.empty()) return;
  String P = Path;
  if (P.back() == u'\\') P.pop_back();
  size_t Start = 0;
  for (int32_t N = 1;; ++N) {
    const size_t Pos = static_cast<size_t>(NthBackslashPos(P, N));
    List.push_back(P.substr(Start, Pos - Start));
    if (Pos >= P.size()) break;
    Start = Pos + 1;
  }
}

void StripDrive(String& Path) {
  String Drive, Dir, FileName;
  SplitPath(Path, Drive, Dir, FileName);
  Path = Dir + FileName;
}

void StripLeadingDotDots(String& Path) {
  size_t Cut = 0;
  while (Path.compare(Cut, 3, u"..\\") == 0) Cut += 3;
  Path.erase(0, Cut);
}

void FixPathDelimiters(String& Path) { std::replace(Path.begin(), Path.end(), u'/', u'\\'); }

void SlashesFromBackslashes(String& Path) { std::replace(Path.begin(), Path.end(), u'\\', u'/'); }

void ForceDirectoryPath(const String& Path) {
  if (!ForceFolders(Path)) RaiseInOutError(GetLastOSError());
}

void ConvertToShortPath(const String& Path, String& Result) {
  String Drive, Dir, FileName;
  SplitPath(Path, Drive, Dir, FileName);
  std::vector<String> Components;
  SplitPathComponents(Dir, Components);
  Result = Drive + u"\\";
  String Probe = Drive;
  TFileFinder Finder;
  TFoundFile Found;
  // A wildcard in a component would find some other entry; no real name holds one.
  for (const String& Component : Components) {
    Probe += u"\\" + Component;
    if (HasWildcard(Component) || !Finder.FindFirst(Probe, FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM | FILE_ATTR_DIRECTORY, Found))
      throw EZpException(String(u"Path not found"));
    Finder.Close();
    Result += GetFoundName(Found) + u"\\";
  }
  Probe += u"\\" + FileName;
  if (HasWildcard(FileName) ||
      !Finder.FindFirst(Probe, FILE_ATTR_READONLY | FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM | FILE_ATTR_ARCHIVE, Found))
    throw EZpFileNotFound();
  Finder.Close();
  Result += GetFoundName(Found);
}

String GetFoundName(const TFoundFile& Found) { return Found.ShortName.empty() ? Found.Name : Found.ShortName; }

void EnumerateFiles(const String& SearchPath, uint32_t Attributes, std::vector<String>& List, bool Recurse) {
  const String Dir = DirPartOf(SearchPath);
  const String Mask = FilePartOf(SearchPath);
  const String UpperMask = UpperCase(Mask);
  TFileFinder Finder;
  TFoundFile Found;
  // The system's search may also match short names; the second test keeps the answer the same
  // on every host.
  for (bool More = Finder.FindFirst(SearchPath, Attributes, Found); More; More = Finder.FindNext(Found)) {
    if (Found.Name == u"." || Found.Name == u"..") continue;
    if (!MatchWildcard(UpperCase(Found.Name), 1, UpperMask, 1)) continue;
    List.push_back(Dir + Found.Name + ((Found.Attributes & FILE_ATTR_DIRECTORY) != 0 ? u"\\" : u""));
  }
  Finder.Close();
  if (!Recurse) return;
  // "C:" alone means the current folder of drive C, so it takes no "\" (that would be its root).
  String SubSearch = Dir;
  if (!SubSearch.empty() && SubSearch.back() != u'\\' && SubSearch.back() != u':') SubSearch += u'\\';
  SubSearch += u"*.*";
  for (bool More = Finder.FindFirst(SubSearch, Attributes | FILE_ATTR_DIRECTORY, Found); More;
       More = Finder.FindNext(Found)) {
    if (Found.Name == u"." || Found.Name == u"..") continue;
    if ((Found.Attributes & FILE_ATTR_DIRECTORY) == 0) continue;
    // A linked folder may lead back to one of its parents: walking it could never end.
    if ((Found.Attributes & FILE_ATTR_REPARSE_POINT) != 0) continue;
    EnumerateFiles(Dir + Found.Name + u"\\" + Mask, Attributes, List, true);
  }
}

void EnumerateFileMasks(const String& MaskList, uint32_t Attributes, std::vector<String>& List, bool Recurse) {
  std::u16string_view Rest = MaskList;
  while (!Rest.empty()) {
    const size_t Semicolon = Rest.find(u';');
    const std::u16string_view Piece = Rest.substr(0, Semicolon);
    Rest = Semicolon == std::u16string_view::npos ? std::u16string_view() : Rest.substr(Semicolon + 1);
    EnumerateFiles(Trim(Piece), Attributes, List, Recurse);
  }
}

char16_t GetDriveLetter(const String& Path) {
  const String Full = ExpandFileName(Path);
  if (!Full.empty() && Full.find(u':') != String::npos) return Full[0];
  return u'A';
}

bool IsRemovableDrive(const String& Path) {
  String Full = ExpandFileName(Path);
  // "\\?\UNC\server\share" names the share "\\server\share".
  if (StartsWithNoCase(Full, u"\\\\?\\UNC\\"))
    Full = u"\\\\" + Full.substr(8);
  else if (StartsWithNoCase(Full, u"\\\\?\\"))
    Full.erase(0, 4);
  String Root = ExtractFileDrive(Full);
  if (Root.empty() || Root.back() != u'\\') Root += u'\\';
  return GetDriveTypeOf(Root) == DRIVE_REMOVABLE_VALUE;
}

int64_t GetDiskFreeSpace64(const String& Path) {
  int64_t Free = 0;
  if (!GetDiskFreeSpaceOf(DirPartOf(ExpandFileName(Path)), Free)) return -1;
  return Free;
}

uint32_t SetDriveVolumeLabel(const String& Label, char16_t Drive) {
  const String Root = String(1, Drive) + u":\\";
  return SetVolumeLabelOf(Root, Label.substr(0, 11));
}

void LabelSpanDisk(char16_t Drive, int32_t Number) {
  SetDriveVolumeLabel(Format(u"PKBACK# %3.3d", {int64_t{Number}}), Drive);
}

String TemporaryFolderFor(const String& Dir) { return DirectoryExists(Dir) ? Dir : GetTempFolder(); }

std::unique_ptr<TTemporaryFileStream> OpenTemporaryFileIn(const String& Dir) {
  return std::make_unique<TTemporaryFileStream>(TemporaryFolderFor(Dir), TempFilePrefix);
}

}  // namespace zp
