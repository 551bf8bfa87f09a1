// Win32 backend of COM start-up, COM errors and shell links (the shell's IShellLinkW object).
#include "platform/ui/shell_link.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <wrl/client.h>

#include "platform/ui/win32/wide.h"

namespace zp {

using Microsoft::WRL::ComPtr;
using ui::FromWide;
using ui::W;

namespace {

// A new shell link object and its file interface; each reference is released when its holder goes.
struct TShellLinkObject {
  ComPtr<IShellLinkW> Link;
  ComPtr<IPersistFile> File;
};

// Creates the shell link object in-process and queries it for IPersistFile. A failed creation
// raises through OleCheck, and a missing interface raises EIntfCastError. COM must already be
// initialised on the calling thread.
TShellLinkObject NewShellLink() {
  TShellLinkObject Object;
  OleCheck(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&Object.Link)));
  if (FAILED(Object.Link.As(&Object.File))) throw EIntfCastError(u"Interface not supported");
  return Object;
}

}  // namespace

TComInitializer::TComInitializer() {
  HRESULT Result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE: already initialised on this thread, which still needs the matching uninitialise.
  FInitialized = SUCCEEDED(Result);
}

// Only a successful CoInitializeEx, meaning S_OK or S_FALSE, is balanced here. A failure such as
// RPC_E_CHANGED_MODE leaves the thread's COM state alone.
TComInitializer::~TComInitializer() {
  if (FInitialized) CoUninitialize();
}

// Codes that are not negative, such as S_OK and S_FALSE, return quietly. A failure takes the
// system's text for the code, trimmed of trailing spaces and line breaks. If the system has no
// text, the message is "OLE error" followed by the code as eight hex digits.
void OleCheck(int32_t Result) {
  if (Result >= 0) return;
  wchar_t* Text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(Result), 0, reinterpret_cast<LPWSTR>(&Text), 0, nullptr);
  String Message = Text ? FromWide(Text) : String();
  if (Text) LocalFree(Text);
  while (!Message.empty() && Message.back() <= u' ') Message.pop_back();
  if (Message.empty()) {
    char Buffer[40];
    snprintf(Buffer, sizeof(Buffer), "OLE error %08X", static_cast<unsigned>(Result));
    Message.assign(Buffer, Buffer + strlen(Buffer));
  }
  throw EOleSysError(Message, Result);
}

// The results of the three setters go unchecked, and only Save decides the outcome. Even another
// success code from Save counts as failure, because the test is for S_OK exactly.
bool SaveShellLink(const String& LinkFile, const TShellLinkInfo& Info) {
  const TShellLinkObject Object = NewShellLink();
  Object.Link->SetDescription(W(Info.Description));
  Object.Link->SetPath(W(Info.Path));
  Object.Link->SetWorkingDirectory(W(Info.WorkingDirectory));
  return Object.File->Save(W(LinkFile), FALSE) == S_OK;
}

TShellLinkInfo ReadShellLink(const String& LinkFile) {
  const TShellLinkObject Object = NewShellLink();
  // A failed Load raises an error. After that, each getter can fail on its own and leave only its
  // own field empty.
  OleCheck(Object.File->Load(W(LinkFile), STGM_READ));
  TShellLinkInfo Info;
  wchar_t Buffer[MAX_PATH * 2] = {};
  // SLGP_RAWPATH returns the target as stored, without expanding environment variables. Buffer[0]
  // is cleared before each of the following getters so each starts from an empty buffer.
  if (SUCCEEDED(Object.Link->GetPath(Buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) Info.Path = FromWide(Buffer);
  Buffer[0] = 0;
  if (SUCCEEDED(Object.Link->GetWorkingDirectory(Buffer, MAX_PATH * 2))) Info.WorkingDirectory = FromWide(Buffer);
  Buffer[0] = 0;
  if (SUCCEEDED(Object.Link->GetDescription(Buffer, MAX_PATH * 2))) Info.Description = FromWide(Buffer);
  return Info;
}

// Resolves the desktop through its item ID list, which is freed with CoTaskMemFree. Any failure
// gives an empty String.
String GetDesktopFolder() {
  PIDLIST_ABSOLUTE List = nullptr;
  String Folder;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &List)) && List) {
    wchar_t Path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(List, Path)) Folder = FromWide(Path);
    CoTaskMemFree(List);
  }
  return Folder;
}

}  // namespace zp
