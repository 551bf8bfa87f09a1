// Entry point of the installer: COM and the crash reporter first, then the main window's loop.
#include <windows.h>

#include "app/installa.h"
#include "platform/ui/crash_reporter.h"
#include "platform/ui/shell_link.h"

#ifndef KALVO_SUPPORT_ADDRESS
#define KALVO_SUPPORT_ADDRESS ""
#endif

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The desktop shortcut needs COM on this, the GUI thread.
  zp::TComInitializer Com;
  const char* Address = KALVO_SUPPORT_ADDRESS;
  zp::CrashReporter().SetSupportAddress(zp::String(Address, Address + std::char_traits<char>::length(Address)));
  zp::CrashReporter().Install();
  zp::Application().Initialize();
  zp::Application().CreateForm(Form1);
  zp::Application().Run();
  Form1.reset();
  return 0;
}
