// Stand-in for the installed client in the verification tests: it waits a little, records the
// folder it was started in beside itself ("fake_client_ran.txt"), then ends with exit code 7.
#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Sleep(500);  // so that a caller that does not wait would find no record yet
  wchar_t Self[MAX_PATH];
  DWORD Length = GetModuleFileNameW(nullptr, Self, MAX_PATH);
  std::wstring Record(Self, Length);
  Record = Record.substr(0, Record.find_last_of(L'\\') + 1) + L"fake_client_ran.txt";
  wchar_t Current[MAX_PATH];
  DWORD CurrentLength = GetCurrentDirectoryW(MAX_PATH, Current);
  HANDLE File = CreateFileW(Record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File != INVALID_HANDLE_VALUE) {
    DWORD Written = 0;
    WriteFile(File, Current, CurrentLength * sizeof(wchar_t), &Written, nullptr);
    CloseHandle(File);
  }
  return 7;
}
