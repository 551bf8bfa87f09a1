// The installer program as a whole: it starts with its window and ends when "Esci" is pressed.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/test_support.h"

namespace {

// Handle of the "Esci" button found by FindExit. It is reset before each enumeration so that a
// handle from an earlier run is never reused.
HWND GExit = nullptr;

// Callback for EnumChildWindows. Returning FALSE stops the enumeration at the first child whose
// caption is exactly "Esci". Captions longer than 31 characters are cut to fit the buffer.
BOOL CALLBACK FindExit(HWND Child, LPARAM) {
  wchar_t Text[32];
  GetWindowTextW(Child, Text, 32);
  if (std::wstring(Text) == L"Esci") {
    GExit = Child;
    return FALSE;
  }
  return TRUE;
}

TEST(Program, StartsShowsItsWindowAndEndsOnExit) {
  const std::wstring Program = zp::test::HostFolder(KALVO_SETUP_EXE).wstring();
  std::wstring CommandLine = L"kalvo_setup.exe";
  STARTUPINFOW Startup{};
  Startup.cb = sizeof(Startup);
  PROCESS_INFORMATION Process{};
  ASSERT_TRUE(CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Process));

  HWND Window = nullptr;
  // Polls up to 300 times at 100 ms each, about 30 seconds in all. It takes only a visible window
  // owned by the process just started, so another running instance is never picked up.
  for (int I = 0; I < 300 && !Window; ++I) {
    HWND Candidate = FindWindowW(L"TForm1", L"KALVO_CLIENT");
    DWORD Owner = 0;
    if (Candidate) GetWindowThreadProcessId(Candidate, &Owner);
    if (Candidate && Owner == Process.dwProcessId && IsWindowVisible(Candidate)) Window = Candidate;
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(Window, nullptr) << "the main window appeared";
  GExit = nullptr;
  EnumChildWindows(Window, FindExit, 0);
  ASSERT_NE(GExit, nullptr);
  PostMessageW(GExit, BM_CLICK, 0, 0);

  ASSERT_EQ(WaitForSingleObject(Process.hProcess, 30000), WAIT_OBJECT_0) << "the program ended";
  // Starts at 1, so a failed GetExitCodeProcess leaves a nonzero code and the expectation fails.
  DWORD Code = 1;
  GetExitCodeProcess(Process.hProcess, &Code);
  EXPECT_EQ(Code, 0u);
  CloseHandle(Process.hThread);
  CloseHandle(Process.hProcess);
}

}  // namespace
