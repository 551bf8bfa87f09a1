// The portable part of the file services: what is built on the backends' single operations.
#include "platform/files.h"

#include <vector>

#include "platform/drives.h"
#include "platform/exceptions.h"
#include "platform/files_backend.h"

namespace zp {

namespace {

// Random bytes in a temporary name: 2^64 names, so that nobody can make the one drawn first.
constexpr int32_t TempNameRandomBytes = 8;
// A name that is taken is drawn anew; only a folder that answers "taken" to every name ends it.
constexpr int TempNameAttempts = 100;

bool NameTaken(uint32_t Error) { return Error == OS_ERROR_FILE_EXISTS || Error == OS_ERROR_ALREADY_EXISTS; }

THandle CreateUnder(const String& Dir, const String& Prefix, bool Temporary, String& Name) {
  Name.clear();
  String Base = Dir;
  if (!Base.empty() && Base.back() != u'\\' && Base.back() != u'/') Base += u'\\';
  Base += Prefix.substr(0, 3);
  for (int Attempt = 0; Attempt < TempNameAttempts; ++Attempt) {
    const String Random = RandomHexDigits(TempNameRandomBytes);
    if (Random.empty()) return INVALID_FILE_HANDLE;
    const String Candidate = Base + Random + u".tmp";
    const THandle Handle = FileCreateNew(Candidate, Temporary);
    if (Handle != INVALID_FILE_HANDLE) {
      Name = Candidate;
      return Handle;
    }
    if (!NameTaken(GetLastOSError())) return INVALID_FILE_HANDLE;
  }
  return INVALID_FILE_HANDLE;
}

}  // namespace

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

String RandomHexDigits(int32_t Count) {
  std::vector<uint8_t> Bytes(static_cast<size_t>(Count > 0 ? Count : 0));
  if (!SystemRandomBytes(Bytes.data(), Bytes.size())) return String();
  static constexpr char16_t Digits[] = u"0123456789abcdef";
  String Text;
  for (const uint8_t Byte : Bytes) {
    Text += Digits[Byte >> 4];
    Text += Digits[Byte & 15];
  }
  return Text;
}

THandle FileCreateUnique(const String& Dir, const String& Prefix, String& Name) {
  return CreateUnder(Dir, Prefix, false, Name);
}

THandle FileCreateTemporary(const String& Dir, const String& Prefix, String& Name) {
  Name.clear();
  const THandle Handle = FileCreateNameless(Dir);
  if (Handle != INVALID_FILE_HANDLE || GetLastOSError() != ERROR_NOT_SUPPORTED_VALUE) return Handle;
  return CreateUnder(Dir, Prefix, true, Name);
}

}  // namespace zp
