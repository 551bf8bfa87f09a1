// POSIX backend of the directory search: reads the folder, keeps the entries whose names match
// the mask as Windows would (ASCII case folded) and hands them out in name order, so results do
// not depend on the order of the host's directory.
#include "platform/find_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/file_names.h"
#include "platform/posix/host_paths.h"
#include "platform/strings.h"

namespace zp {

namespace {

// Two-pointer glob: the last "*" seen takes one more character whenever the rest fails, which
// gives the backtracking answer without its cost.
bool MaskMatches(std::u16string_view Name, std::u16string_view Mask) {
  if (Mask == u"*.*") Mask = u"*";  // Windows: "*.*" also finds names without a dot
  size_t I = 0, J = 0, StarJ = std::u16string_view::npos, StarI = 0;
  while (I < Name.size()) {
    if (J < Mask.size() && (Mask[J] == u'?' || AsciiUpper(Mask[J]) == AsciiUpper(Name[I]))) {
      ++I;
      ++J;
    } else if (J < Mask.size() && Mask[J] == u'*') {
      StarJ = J++;
      StarI = I;
    } else if (StarJ != std::u16string_view::npos) {
      J = StarJ + 1;
      I = ++StarI;
    } else {
      return false;
    }
  }
  while (J < Mask.size() && Mask[J] == u'*') ++J;
  return J == Mask.size();
}

}  // namespace

struct TFileFinder::TState {
  std::vector<TFoundFile> Entries;
  size_t Next = 0;
};

TFileFinder::TFileFinder() = default;
TFileFinder::~TFileFinder() = default;

void TFileFinder::Close() { FState.reset(); }

bool TFileFinder::FindFirst(const String& SearchPath, uint32_t Filter, TFoundFile& Found) {
  Close();
  FFilter = Filter;
  String Folder = ExtractFilePath(SearchPath, AnyPathDelimiters);
  const String Mask = ExtractFileName(SearchPath, AnyPathDelimiters);
  if (Mask.empty()) return false;
  if (Folder.size() == 2 && Folder[1] == u':') Folder += u'\\';
  std::string HostFolder = Folder.empty() ? std::string(".") : HostPath(Folder);
  if (HostFolder.empty()) HostFolder = ".";
  DIR* Dir = ::opendir(HostFolder.c_str());
  if (Dir == nullptr) return false;
  auto State = std::make_unique<TState>();
  while (const dirent* Entry = ::readdir(Dir)) {
    const String Name = Utf8ToString(Entry->d_name);
    if (!MaskMatches(Name, Mask)) continue;
    std::string Host = HostFolder;
    if (Host.back() != '/') Host += '/';
    Host += Entry->d_name;
    struct stat St {};
    if (::stat(Host.c_str(), &St) != 0 && ::lstat(Host.c_str(), &St) != 0) continue;
    TFoundFile F;
    F.Name = Name;
    F.Attributes = S_ISDIR(St.st_mode) ? FILE_ATTR_DIRECTORY : FILE_ATTR_ARCHIVE;
    if ((St.st_mode & S_IWUSR) == 0) F.Attributes |= FILE_ATTR_READONLY;
    struct stat Link {};
    if (::lstat(Host.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode)) F.Attributes |= FILE_ATTR_REPARSE_POINT;
    // Dot-files are what a POSIX user hides; "." and ".." are ordinary folders.
    if (Name.size() > 1 && Name[0] == u'.' && Name != u"..") F.Attributes |= FILE_ATTR_HIDDEN;
    if (!FindFilterAccepts(Filter, F.Attributes)) continue;
    F.Size = S_ISDIR(St.st_mode) ? 0 : static_cast<int64_t>(St.st_size);
    F.LastWriteTime = UnixEpochAsFileTime + static_cast<int64_t>(St.st_mtim.tv_sec) * FileTimePerSecond +
                      St.st_mtim.tv_nsec / 100;
    State->Entries.push_back(std::move(F));
  }
  ::closedir(Dir);
  std::sort(State->Entries.begin(), State->Entries.end(),
            [](const TFoundFile& A, const TFoundFile& B) { return A.Name < B.Name; });
  if (State->Entries.empty()) return false;
  FState = std::move(State);
  return FindNext(Found);
}

bool TFileFinder::FindNext(TFoundFile& Found) {
  if (!FState || FState->Next >= FState->Entries.size()) return false;
  Found = FState->Entries[FState->Next++];
  return true;
}

}  // namespace zp
