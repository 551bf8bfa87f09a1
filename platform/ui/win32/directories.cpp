// Win32 backend of the runtime's folder creation: validation and the full path, then the
// platform's folder walk.
#include "platform/ui/directories.h"

#include <windows.h>

#include "platform/exceptions.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/ui/win32/wide.h"

namespace zp {

using ui::FromWide;
using ui::W;

namespace {

bool IsDriveLetter(char16_t C) { return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'); }

void ValidatePath(const String& Dir) {
  if (Trim(Dir).empty()) throw EArgumentException(u"Path is empty");
  if (HasForbiddenChar(Dir, FolderPathForbiddenChars)) throw EArgumentException(u"Invalid characters in path");
  for (size_t I = 0; I < Dir.size(); ++I)
    if (Dir[I] == u':' && !(I == 1 && IsDriveLetter(Dir[0])))
      throw EArgumentException(u"The path format is not supported");
}

String FullPathOf(const String& Dir) {
  DWORD Size = GetFullPathNameW(W(Dir), 0, nullptr, nullptr);
  if (Size == 0) return Dir;
  std::wstring Buffer(Size, L'\0');
  const DWORD Length = GetFullPathNameW(W(Dir), Size, Buffer.data(), nullptr);
  return (Length == 0 || Length >= Size) ? Dir : FromWide(Buffer.c_str(), Length);
}

}  // namespace

void ForceDirectories(const String& Dir, std::vector<String>* Created) {
  ValidatePath(Dir);
  const String Full = FullPathOf(Dir);
  if (Full.size() >= 2 && Full[1] == u':' && IsDriveLetter(Full[0])) {
    const String Root = Full.substr(0, 2) + u"\\";
    if (GetDriveTypeW(W(Root)) == DRIVE_NO_ROOT_DIR) throw EDirectoryNotFoundException(u"The drive cannot be found");
  }
  // A folder that cannot be made raises nothing: the caller tests for the folder afterwards.
  ForceFolders(Full, Created);
}

void RemoveEmptyDirectories(const std::vector<String>& Folders) {
  for (auto It = Folders.rbegin(); It != Folders.rend(); ++It) RemoveDirectoryW(W(*It));
}

}  // namespace zp
