// The portable part of the file services: what is built on the backends' single operations.
#include "platform/files.h"

#include "platform/exceptions.h"

namespace zp {

void RaiseInOutError(uint32_t ErrorCode) {
  throw EInOutError(SysErrorMessage(ErrorCode), static_cast<int32_t>(ErrorCode));
}

bool ForceFolders(const String& Path, std::vector<String>* Created) {
  if (DirectoryExists(Path)) return true;
  // The backslashes of the root, which no folder is made for: "C:\" has one, "\\server\share\"
  // four (two backslashes anywhere count as a share's).
  const size_t RootBackslashes = Path.find(u"\\\\") != String::npos ? 4 : 1;
  size_t Seen = 0;
  for (size_t Cut = 0; Cut <= Path.size(); ++Cut) {
    if (Cut < Path.size() && (Path[Cut] != u'\\' || ++Seen <= RootBackslashes)) continue;
    const String Folder = Path.substr(0, Cut);
    if (DirectoryExists(Folder)) continue;
    if (!CreateDir(Folder)) return false;
    if (Created) Created->push_back(Folder);
  }
  return true;
}

}  // namespace zp
