#include "app/desktop_shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/exceptions.h"
#include "platform/ui/shell_link.h"

using zp::String;

namespace {

const wchar_t* W(const String& S) { return reinterpret_cast<const wchar_t*>(S.c_str()); }
String FromWide(const wchar_t* S) { return String(reinterpret_cast<const char16_t*>(S)); }

// Holds one interface reference and releases it on every way out.
template <class T>
class TComRef {
public:
  TComRef() = default;
  ~TComRef() {
    if (FPtr) FPtr->Release();
  }
  TComRef(const TComRef&) = delete;
  TComRef& operator=(const TComRef&) = delete;
  T* operator->() const { return FPtr; }
  void** Out() { return reinterpret_cast<void**>(&FPtr); }

private:
  T* FPtr = nullptr;
};

String ExcludeTrailingPathDelimiter(String Path) {
  if (!Path.empty() && Path.back() == u'\\') Path.pop_back();
  return Path;
}

String IncludeTrailingPathDelimiter(String Path) {
  if (Path.empty() || Path.back() != u'\\') Path += u'\\';
  return Path;
}

String ExtractFilePath(const String& Path) {
  const auto Delimiter = Path.find_last_of(u"\\:");
  return Delimiter == String::npos ? String() : Path.substr(0, Delimiter + 1);
}

String ExpandPath(const String& Path) {
  wchar_t Full[MAX_PATH * 2];
  wchar_t* FilePart = nullptr;
  const DWORD Length = GetFullPathNameW(W(Path), MAX_PATH * 2, Full, &FilePart);
  const String Expanded = (Length > 0 && Length < MAX_PATH * 2) ? FromWide(Full) : Path;
  return ExcludeTrailingPathDelimiter(Expanded);
}

String ForwardToBackslashes(String Path) {
  for (auto& C : Path)
    if (C == u'/') C = u'\\';
  return Path;
}

String NormalizePath(const String& Path) { return ForwardToBackslashes(ExpandPath(Path)); }

[[noreturn]] void RaiseShortcutError() { throw zp::Exception(u"Error creating desktop icon."); }

}  // namespace

String GetDesktopFolder() {
  PIDLIST_ABSOLUTE List = nullptr;
  String aFolder;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &List)) && List) {
    wchar_t Path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(List, Path)) aFolder = FromWide(Path);
    CoTaskMemFree(List);
  }
  return aFolder;
}

void CreateShortcutInFolder(const String& aFolder, const String& Target, const String& LinkName, const String& Description) {
  const String Path = NormalizePath(Target);
  TComRef<IShellLinkW> Link;
  zp::OleCheck(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, Link.Out()));
  TComRef<IPersistFile> File;
  if (FAILED(Link->QueryInterface(IID_IPersistFile, File.Out()))) throw zp::EIntfCastError(u"Interface not supported");
  Link->SetDescription(W(Description));
  Link->SetPath(W(Path));
  Link->SetWorkingDirectory(W(ExtractFilePath(Path)));
  // Without a desktop the name would start with "\" and land in the root of the current drive.
  if (aFolder.empty()) RaiseShortcutError();
  const String Name = IncludeTrailingPathDelimiter(aFolder) + LinkName + u".lnk";
  if (File->Save(W(Name), FALSE) != S_OK) RaiseShortcutError();
}

void CreateDesktopShortcut(const String& Target, const String& LinkName, const String& Description) {
  CreateShortcutInFolder(GetDesktopFolder(), Target, LinkName, Description);
}
