// Win32 backend of COM start-up, COM errors and shell-link reading.
#include "platform/ui/shell_link.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/ui/win32/wide.h"

namespace zp {

using ui::FromWide;
using ui::W;

TComInitializer::TComInitializer() {
  HRESULT Result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE: already initialised on this thread, which still needs the matching uninitialise.
  FInitialized = SUCCEEDED(Result);
}

TComInitializer::~TComInitializer() {
  if (FInitialized) CoUninitialize();
}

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

TShellLinkInfo ReadShellLink(const String& LinkFile) {
  IShellLinkW* Link = nullptr;
  OleCheck(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&Link)));
  IPersistFile* File = nullptr;
  TShellLinkInfo Info;
  HRESULT Result = Link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&File));
  if (SUCCEEDED(Result)) Result = File->Load(W(LinkFile), STGM_READ);
  if (SUCCEEDED(Result)) {
    wchar_t Buffer[MAX_PATH * 2] = {};
    if (SUCCEEDED(Link->GetPath(Buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) Info.Path = FromWide(Buffer);
    Buffer[0] = 0;
    if (SUCCEEDED(Link->GetWorkingDirectory(Buffer, MAX_PATH * 2))) Info.WorkingDirectory = FromWide(Buffer);
    Buffer[0] = 0;
    if (SUCCEEDED(Link->GetDescription(Buffer, MAX_PATH * 2))) Info.Description = FromWide(Buffer);
  }
  if (File) File->Release();
  Link->Release();
  OleCheck(Result);
  return Info;
}

}  // namespace zp
