// Win32 backend of the launcher: ShellExecuteExW and a wait on the process.
#include "platform/ui/launcher.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/ui/win32/wide.h"

namespace zp {

using ui::W;

namespace {

// Maps the show mode to a ShowWindow command; any mode not listed here, including the normal one,
// gets SW_SHOWNORMAL.
int ShowCommand(TShowMode Mode) {
  switch (Mode) {
    case smMaximized: return SW_SHOWMAXIMIZED;
    case smMinimized: return SW_SHOWMINIMIZED;
    case smHide: return SW_HIDE;
    default: return SW_SHOWNORMAL;
  }
}

// A name with no backslash, slash or colon has no folder or drive part, e.g. "notepad.exe" is bare
// but "bin\tool.exe" is not.
bool IsBareFileName(const String& Name) { return Name.find_first_of(u"\\/:") == String::npos; }

}  // namespace

TRzLauncher::~TRzLauncher() {
  if (FProcessHandle) CloseHandle(static_cast<HANDLE>(FProcessHandle));
}

// Does nothing while an earlier launch is still being waited on or when no file is set; otherwise
// it clears the handle, exit code and error left from the last attempt.
void TRzLauncher::Launch() {
  if (FRunning || FFileName.empty()) return;
  FHInstance = 0;
  if (FProcessHandle) CloseHandle(static_cast<HANDLE>(FProcessHandle));
  FProcessHandle = nullptr;
  FExitCode = 0;
  FLastErrorCode = 0;

  // A bare name would be searched for on the path (and the program folder) as well; naming the
  // file inside StartDir leaves the shell no other copy to pick.
  FLaunchedFile = FFileName;
  if (IsBareFileName(FFileName) && !FStartDir.empty()) {
    FLaunchedFile = FStartDir;
    if (FLaunchedFile.back() != u'\\' && FLaunchedFile.back() != u'/') FLaunchedFile += u'\\';
    FLaunchedFile += FFileName;
  }

  SHELLEXECUTEINFOW Info{};
  Info.cbSize = sizeof(Info);
  Info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
  Info.hwnd = nullptr;
  Info.lpVerb = W(FAction);
  Info.lpFile = W(FLaunchedFile);
  Info.lpParameters = FParameters.empty() ? nullptr : W(FParameters);
  Info.lpDirectory = FStartDir.empty() ? nullptr : W(FStartDir);
  Info.nShow = ShowCommand(FShowMode);
  if (!ShellExecuteExW(&Info)) {
    // On failure hInstApp carries the shell's error value, which is kept as the error code.
    FLastErrorCode = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Info.hInstApp));
    if (OnError) OnError(this);
    return;
  }
  FHInstance = reinterpret_cast<intptr_t>(Info.hInstApp);
  FProcessHandle = Info.hProcess;
  if (!FProcessHandle) return;  // handed to a running program (DDE): nothing to wait for
  FRunning = true;
  // Runs on every return below, even when no wait is asked for, so the process handle is closed
  // and FRunning cleared before Launch returns.
  struct TRunningGuard {
    TRzLauncher& L;
    ~TRunningGuard() {
      if (L.FProcessHandle) CloseHandle(static_cast<HANDLE>(L.FProcessHandle));
      L.FProcessHandle = nullptr;
      L.FRunning = false;
    }
  } Guard{*this};
  if (!FWaitUntilFinished) return;
  // A negative timeout waits forever; any other value counts milliseconds.
  const DWORD Limit = FTimeout < 0 ? INFINITE : static_cast<DWORD>(FTimeout);
  HANDLE Process = static_cast<HANDLE>(FProcessHandle);
  DWORD Wait;
  if (FWaitType == wtProcessMessages) {
    const DWORD Start = GetTickCount();
    for (;;) {
      // Subtracts the elapsed ticks, and min stops the result wrapping below zero, e.g. a 5000 ms
      // limit after 6000 ms elapsed leaves 0.
      DWORD Left = Limit == INFINITE ? INFINITE : Limit - std::min<DWORD>(Limit, GetTickCount() - Start);
      Wait = MsgWaitForMultipleObjects(1, &Process, FALSE, Left, QS_ALLINPUT);
      // WAIT_OBJECT_0 + 1 means input arrived before the process ended, so messages are pumped and
      // the wait resumes; any other result ends the loop.
      if (Wait != WAIT_OBJECT_0 + 1) break;
      Application().ProcessMessages();
    }
  } else {
    Wait = WaitForSingleObject(Process, Limit);
  }
  if (Wait == WAIT_OBJECT_0) {
    DWORD Code = 0;
    GetExitCodeProcess(Process, &Code);
    FExitCode = Code;
    if (OnFinished) OnFinished(this);
  } else if (Wait == WAIT_TIMEOUT) {
    if (OnTimeout) OnTimeout(this);
  } else {
    FLastErrorCode = GetLastError();
    if (OnError) OnError(this);
  }
}

}  // namespace zp
