// Sample KALVO_CLIENT for the default payload: the installer's verification run starts it, it
// reads the kalvo.cfg beside it and records what it found in kalvo_client_verifica.txt (an INI
// file, section "verifica"), then ends. Exit code 0 when the configuration was read, 1 when
// kalvo.cfg is missing. A vendor replaces it with the real client.
#include <windows.h>

#include <string>

namespace {

std::wstring FolderOfSelf() {
  wchar_t Self[MAX_PATH];
  const DWORD Length = GetModuleFileNameW(nullptr, Self, MAX_PATH);
  std::wstring Path(Self, Length);
  return Path.substr(0, Path.find_last_of(L'\\') + 1);
}

std::wstring ReadValue(const std::wstring& File, const wchar_t* Section, const wchar_t* Key) {
  wchar_t Value[1024];
  const DWORD Length = GetPrivateProfileStringW(Section, Key, L"", Value, 1024, File.c_str());
  return std::wstring(Value, Length);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::wstring Folder = FolderOfSelf();
  const std::wstring Config = Folder + L"kalvo.cfg";
  const std::wstring Report = Folder + L"kalvo_client_verifica.txt";
  const bool Found = GetFileAttributesW(Config.c_str()) != INVALID_FILE_ATTRIBUTES;

  STARTUPINFOW Startup{};
  GetStartupInfoW(&Startup);
  const bool Hidden = (Startup.dwFlags & STARTF_USESHOWWINDOW) && Startup.wShowWindow == SW_HIDE;
  wchar_t Current[MAX_PATH];
  const DWORD CurrentLength = GetCurrentDirectoryW(MAX_PATH, Current);

  auto Put = [&Report](const wchar_t* Key, const std::wstring& Value) {
    WritePrivateProfileStringW(L"verifica", Key, Value.c_str(), Report.c_str());
  };
  Put(L"cartella_avvio", std::wstring(Current, CurrentLength));
  Put(L"finestra", Hidden ? L"nascosta" : L"visibile");
  Put(L"configurazione", Found ? L"letta" : L"mancante");
  if (Found) {
    Put(L"server", ReadValue(Config, L"gestione archivi", L"server"));
    Put(L"server_porta", ReadValue(Config, L"gestione archivi", L"server_porta"));
    Put(L"cartella_report", ReadValue(Config, L"gestione archivi", L"cartella_report"));
    Put(L"cartella_exe", ReadValue(Config, L"funzioni varie", L"cartella_exe"));
  }
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, Report.c_str());
  return Found ? 0 : 1;
}
