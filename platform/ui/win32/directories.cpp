// Win32 backend of the runtime's folder creation: validation and the full path, then the
// platform's folder walk.
#include "platform/ui/directories.h"

#include <windows.h>

#include <string>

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

namespace {

class THandleHolder {
public:
  explicit THandleHolder(HANDLE aHandle) : FHandle(aHandle) {}
  ~THandleHolder() {
    if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
  }
  THandleHolder(const THandleHolder&) = delete;
  THandleHolder& operator=(const THandleHolder&) = delete;
  HANDLE Get() const { return FHandle; }
  // The path of what is open, every link followed; empty when the system cannot tell.
  String FinalPath() const { return FinalPathOf(reinterpret_cast<THandle>(FHandle), String()); }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }

private:
  HANDLE FHandle;
};

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether Path is Root or lies below it, the letters' case aside.
bool IsWithin(const String& Path, const String& Root) {
  if (Root.empty() || Path.size() < Root.size()) return false;
  if (CompareStringOrdinal(W(Path), static_cast<int>(Root.size()), W(Root), static_cast<int>(Root.size()), TRUE) != CSTR_EQUAL)
    return false;
  return Path.size() == Root.size() || Path[Root.size()] == u'\\' || Root.back() == u'\\';
}

// Removes Path when it is a folder (Folder) or a file (!Folder) and lies in Root.
bool RemoveWithin(const String& Root, const String& Path, bool Folder) {
  const THandleHolder Handle(CreateFileW(W(Path), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, ShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  FILE_BASIC_INFO Basic{};
  if (!Handle.Valid() || !GetFileInformationByHandleEx(Handle.Get(), FileBasicInfo, &Basic, sizeof(Basic)) ||
      ((Basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != Folder || !IsWithin(Handle.FinalPath(), Root))
    return false;
  if ((Basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Windows deletes no read-only file. Times of 0 stay as they are.
    const DWORD Attributes = Basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    Basic = FILE_BASIC_INFO{};
    Basic.FileAttributes = Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(Handle.Get(), FileBasicInfo, &Basic, sizeof(Basic));
  }
  FILE_DISPOSITION_INFO Dispose{TRUE};
  return SetFileInformationByHandle(Handle.Get(), FileDispositionInfo, &Dispose, sizeof(Dispose)) != 0;
}

}  // namespace

String ResolvedPath(const String& Path) {
  const THandleHolder Handle(
      CreateFileW(W(Path), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return Handle.Valid() ? Handle.FinalPath() : String();
}

bool RemoveFileWithin(const String& Root, const String& File) { return RemoveWithin(Root, File, false); }

bool RemoveFolderWithin(const String& Root, const String& Folder) { return RemoveWithin(Root, Folder, true); }

}  // namespace zp
