// Helper of the crash reporter tests: installs the reporter, then fails in a way no handler can
// catch ("terminate" or "access", argv[1]) and lets the reporter write into argv[2]. The dialog is
// answered with "chiudi programma", which ends the process with exit code 5.
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/ui/crash_reporter.h"
#include "platform/ui/dialogs.h"

namespace {

class TCloseAnswerer : public zp::IDialogPresenter {
public:
  int32_t ShowDialog(const zp::TDialogRequest& Request) override {
    for (size_t I = 0; I < Request.Buttons.size(); ++I)
      if (Request.Buttons[I] == u"chiudi programma") return static_cast<int32_t>(I);
    return -1;
  }
  bool BrowseForFolder(const zp::TFolderRequest&, zp::String&) override { return false; }
};

[[noreturn]] void Raise() { throw std::logic_error("escaped from a noexcept function"); }

void FailInside() noexcept {
  // Leaving a noexcept function with an exception ends in std::terminate.
  Raise();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  static TCloseAnswerer Answerer;
  zp::SetDialogPresenter(&Answerer);
  auto& Reporter = zp::CrashReporter();
  Reporter.SetReportFile(zp::String(argv[2], argv[2] + std::strlen(argv[2])));
  Reporter.OnClose = [] { ExitProcess(5); };
  Reporter.Install();
  if (std::strcmp(argv[1], "terminate") == 0) FailInside();
  if (std::strcmp(argv[1], "access") == 0) RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
  return 0;
}
