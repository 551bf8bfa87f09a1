// Win32 backend of the private temporary file: a random folder with a user-only ACL, one held file.
#include "platform/ui/private_temp.h"

#include <windows.h>
#include <sddl.h>

#include <memory>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/ui/win32/wide.h"

namespace zp {

using ui::FromWide;
using ui::W;

namespace {

// "D:P" protects the folder from its parent's entries; full control for the system and for the
// user this process runs as, inherited by what is created inside.
String PrivateFolderDescriptor() {
  // Builds an SDDL string that names the SID of the user the process token belongs to. It returns
  // an empty String if the token or its user cannot be read, and the caller then creates the
  // folder with default security.
  HANDLE Token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token)) return String();
  DWORD Size = 0;
  // This call passes no buffer and only asks for the size that TokenUser needs. It fails by
  // design, so its result goes unchecked, and Size stays 0 if the token cannot be queried at all.
  GetTokenInformation(Token, TokenUser, nullptr, 0, &Size);
  auto Buffer = std::make_unique<uint8_t[]>(Size ? Size : 1);
  String Descriptor;
  if (Size && GetTokenInformation(Token, TokenUser, Buffer.get(), Size, &Size)) {
    LPWSTR Sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(Buffer.get())->User.Sid, &Sid)) {
      // ConvertSidToStringSidW allocates the SID text and hands it to the caller, hence the
      // LocalFree just after it is copied into the descriptor.
      Descriptor = u"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + FromWide(Sid) + u")";
      LocalFree(Sid);
    }
  }
  CloseHandle(Token);
  return Descriptor;
}

[[noreturn]] void RaiseCreateError(const String& Name, DWORD Error) {
  throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {Name, SysErrorMessage(Error)}));
}

}  // namespace

// Starts with an invalid handle, so the stream holds nothing until the file is open. Each failure
// below throws before FHandle is set, and a failed file leaves no folder behind.
TPrivateTempFile::TPrivateTempFile(const String& Name) : THandleStream(INVALID_FILE_HANDLE) {
  wchar_t Temp[MAX_PATH + 1];
  const DWORD Length = GetTempPathW(MAX_PATH + 1, Temp);
  // GetTempPathW returns 0 on failure, and returns the size it needs when the buffer is too small.
  // So a Length above MAX_PATH means Temp was never filled. The path it gives ends in a backslash,
  // which is why the folder name is appended directly.
  if (Length == 0 || Length > MAX_PATH) RaiseCreateError(Name, GetLastError());
  const String Parent = FromWide(Temp, Length);

  SECURITY_ATTRIBUTES Security{};
  Security.nLength = sizeof(Security);
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  const String Sddl = PrivateFolderDescriptor();
  // If the descriptor cannot be built, lpSecurityDescriptor stays null and CreateDirectoryW uses
  // the default security.
  if (!Sddl.empty() &&
      ConvertStringSecurityDescriptorToSecurityDescriptorW(W(Sddl), SDDL_REVISION_1, &Descriptor, nullptr))
    Security.lpSecurityDescriptor = Descriptor;

  // A name nobody can have prepared: the folder must be new.
  DWORD Error = ERROR_ALREADY_EXISTS;
  // Up to 16 names are tried. Only ERROR_ALREADY_EXISTS leads to another try, and any other error
  // ends the loop and becomes the error reported. If all 16 names collide, Error is still
  // ERROR_ALREADY_EXISTS.
  for (int Attempt = 0; Attempt < 16 && FFolder.empty(); ++Attempt) {
    const String Random = RandomHexDigits(8);
    if (Random.empty()) {
      Error = GetLastError();
      break;
    }
    const String Folder = Parent + u"kalvo_setup_" + Random;
    if (CreateDirectoryW(W(Folder), &Security)) FFolder = Folder;
    else if ((Error = GetLastError()) != ERROR_ALREADY_EXISTS) break;
  }
  // CreateDirectoryW has already applied the descriptor, so it can be freed here whether or not a
  // folder was made.
  if (Descriptor) LocalFree(Descriptor);
  if (FFolder.empty()) RaiseCreateError(Parent + Name, Error);

  FFileName = FFolder + u"\\" + Name;
  // CREATE_NEW fails if the name is already taken. FILE_SHARE_READ lets other openers read, but
  // not write or delete, while this handle is held.
  HANDLE File = CreateFileW(W(FFileName), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (File == INVALID_HANDLE_VALUE) {
    Error = GetLastError();
    // The new folder is still empty here, so RemoveDirectoryW can remove it before the error is
    // raised.
    RemoveDirectoryW(W(FFolder));
    RaiseCreateError(FFileName, Error);
  }
  FHandle = reinterpret_cast<THandle>(File);
}

TPrivateTempFile::~TPrivateTempFile() { Remove(); }

// The handle is closed first, because it was opened without delete sharing and DeleteFileW would
// fail while it is held. FFolder is kept when the folder cannot be removed, so a later call can
// try again. A call after a successful one returns true at once.
bool TPrivateTempFile::Remove() {
  if (FHandle != INVALID_FILE_HANDLE) CloseHandle(reinterpret_cast<HANDLE>(FHandle));
  FHandle = INVALID_FILE_HANDLE;
  if (FFolder.empty()) return true;
  DeleteFileW(W(FFileName));
  // A folder that is already gone counts as removed.
  const bool Gone = RemoveDirectoryW(W(FFolder)) || GetLastError() == ERROR_FILE_NOT_FOUND;
  if (Gone) FFolder.clear();
  return Gone;
}

}  // namespace zp
