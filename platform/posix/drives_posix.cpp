// POSIX backend of the drive services. The host has no drive letters, volume labels or short
// names: drive-letter paths map onto the drive root (files.h), a drive's type is "fixed" when that
// root exists, labels are refused, and free space comes from statvfs.
#include "platform/drives.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/drives_backend.h"
#include "platform/files.h"
#include "platform/posix/host_paths.h"

namespace zp {

// The type is fixed only when the mapped host root exists and is a folder; an empty host path, a
// failed stat or a non-folder all give no-root-dir.
uint32_t SystemDriveTypeOf(const String& RootPath) {
  struct stat St {};
  const std::string Host = HostPath(RootPath);
  if (Host.empty() || ::stat(Host.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) return DRIVE_NO_ROOT_DIR_VALUE;
  return DRIVE_FIXED_VALUE;
}

bool GetDiskFreeSpaceOf(const String& Dir, int64_t& FreeBytesAvailable) {
  FreeBytesAvailable = 0;
  const std::string Host = HostPath(Dir);
  struct statvfs Vfs {};
  // FreeBytesAvailable stays 0 on failure. The result is blocks free to unprivileged users
  // (f_bavail) times the fragment size.
  if (Host.empty() || ::statvfs(Host.c_str(), &Vfs) != 0) return false;
  FreeBytesAvailable = static_cast<int64_t>(Vfs.f_bavail) * static_cast<int64_t>(Vfs.f_frsize);
  return true;
}

uint32_t SystemSetVolumeLabelOf(const String&, const String&) { return ERROR_NOT_SUPPORTED_VALUE; }

// An unset or empty TMPDIR falls back to "/tmp". The trailing slash makes the result end in a
// backslash after LibraryPath.
String GetTempFolder() {
  const char* Env = std::getenv("TMPDIR");
  std::string Host = (Env != nullptr && *Env != '\0') ? std::string(Env) : std::string("/tmp");
  if (Host.back() != '/') Host += '/';
  return LibraryPath(Host);
}

// Folds "." and ".." after splitting off a UNC or drive prefix; ".." above the root is dropped.
// E.g. "C:\a\..\b\." gives "C:\b".
String ExpandFileName(const String& Path) {
  if (Path.empty()) return String();
  String P = Path;
  for (auto& C : P)
    if (C == u'/') C = u'\\';
  String Prefix;
  String Rest;
  if (P.size() >= 2 && P[0] == u'\\' && P[1] == u'\\') {
    // "\\server\share" stays as it is; only what follows it is resolved.
    size_t Cut = P.find(u'\\', 2);
    // Cut moves to the backslash after the share name. For a bare "\\server\share" it is npos, so
    // the whole path becomes the prefix.
    if (Cut != String::npos) Cut = P.find(u'\\', Cut + 1);
    Prefix = Cut == String::npos ? P : P.substr(0, Cut);
    Rest = Cut == String::npos ? String() : P.substr(Cut);
  } else if (P.size() >= 2 && P[1] == u':') {
    Prefix = P.substr(0, 2);
    Rest = P.substr(2);
  } else if (P[0] == u'\\') {
    Rest = P;
  } else {
    // An empty current folder (getcwd failed) gives an empty result rather than a wrong absolute
    // path.
    String Current = GetCurrentDir();
    if (Current.empty()) return String();
    if (Current.back() != u'\\') Current += u'\\';
    return ExpandFileName(Current + P);
  }
  std::vector<String> Parts;
  size_t Start = 0;
  // The "<=" also reads the segment after the last backslash. Empty segments from doubled
  // backslashes are skipped.
  while (Start <= Rest.size()) {
    size_t End = Rest.find(u'\\', Start);
    if (End == String::npos) End = Rest.size();
    const String Part = Rest.substr(Start, End - Start);
    if (Part == u"..") {
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Part.empty() && Part != u".") {
      Parts.push_back(Part);
    }
    Start = End + 1;
  }
  String Result = Prefix;
  for (const auto& Part : Parts) Result += u'\\' + Part;
  const bool TrailingSlash = !Rest.empty() && Rest.back() == u'\\';
  // A bare root keeps its backslash, e.g. "C:" gives "C:\".
  if (Parts.empty() || TrailingSlash) Result += u'\\';
  return Result;
}

// The host has no short names, so any existing path is its own short name.
bool GetShortPathNameOf(const String& Path, String& ShortPath) {
  struct stat St {};
  const std::string Host = HostPath(Path);
  if (Host.empty() || ::stat(Host.c_str(), &St) != 0) return false;
  ShortPath = Path;
  return true;
}

}  // namespace zp
