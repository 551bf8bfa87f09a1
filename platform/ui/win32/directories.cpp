// Win32 backend of the runtime's folder creation: validation, full path, one folder at a time.
#include "platform/ui/directories.h"

#include <windows.h>

#include "platform/exceptions.h"
#include "platform/ui/win32/wide.h"

namespace zp {

using ui::FromWide;
using ui::W;

namespace {

bool IsInvalidPathChar(char16_t C) {
  return C < 32 || C == u'"' || C == u'<' || C == u'>' || C == u'|' || C == u'*' || C == u'?';
}

bool IsDriveLetter(char16_t C) { return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'); }

void ValidatePath(const String& Dir) {
  if (Trim(Dir).empty()) throw EArgumentException(u"Path is empty");
  for (char16_t C : Dir)
    if (IsInvalidPathChar(C)) throw EArgumentException(u"Invalid characters in path");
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

bool FolderExists(const String& Dir) {
  const DWORD Attributes = GetFileAttributesW(W(Dir));
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Length of the root ("C:\", "\\server\share\") that no call creates.
size_t RootLength(const String& Full) {
  if (Full.size() >= 2 && Full[0] == u'\\' && Full[1] == u'\\') {
    size_t Pos = Full.find(u'\\', 2);
    if (Pos == String::npos) return Full.size();
    Pos = Full.find(u'\\', Pos + 1);
    return Pos == String::npos ? Full.size() : Pos + 1;
  }
  return Full.size() >= 3 && Full[1] == u':' ? 3 : 0;
}

}  // namespace

void ForceDirectories(const String& Dir, std::vector<String>* Created) {
  ValidatePath(Dir);
  String Full = FullPathOf(Dir);
  if (Full.size() >= 2 && Full[1] == u':' && IsDriveLetter(Full[0])) {
    const String Root = Full.substr(0, 2) + u"\\";
    if (GetDriveTypeW(W(Root)) == DRIVE_NO_ROOT_DIR) throw EDirectoryNotFoundException(u"The drive cannot be found");
  }
  while (Full.size() > RootLength(Full) && Full.back() == u'\\') Full.pop_back();
  // Walk down from the root and make whatever is missing.
  for (size_t Pos = RootLength(Full); Pos <= Full.size(); ++Pos) {
    if (Pos < Full.size() && Full[Pos] != u'\\') continue;
    const String Folder = Full.substr(0, Pos);
    if (Folder.size() <= RootLength(Full) || FolderExists(Folder)) continue;
    if (!CreateDirectoryW(W(Folder), nullptr)) return;
    if (Created) Created->push_back(Folder);
  }
}

void RemoveEmptyDirectories(const std::vector<String>& Folders) {
  for (auto It = Folders.rbegin(); It != Folders.rend(); ++It) RemoveDirectoryW(W(*It));
}

}  // namespace zp
