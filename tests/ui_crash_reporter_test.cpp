// The crash reporter, reached the way the program reaches it: an exception leaves a click handler.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/exceptions.h"
#include "platform/ui/crash_reporter.h"
#include "platform/ui/forms.h"
#include "tests/test_support.h"
#include "tests/ui_message_window.h"
#include "tests/ui_screenshot.h"
#include "tests/ui_scripted_dialogs.h"

namespace zp {
// A failure of our own tree, as a handler would raise it.
ZP_DECLARE_EXCEPTION(ECrashTestFailure, Exception);
}  // namespace zp

using namespace zp;
namespace fs = std::filesystem;

namespace {

// A form with one button whose window handle BM_CLICK can reach; each test of the fixture replaces
// the button's OnClick with the failure it wants.
class TTestForm : public TForm {
public:
  TTestForm() : TForm(u"TCrashTestForm"), Button(CreateComponent<TRzBitBtn>(*this)) { Button->SetBounds(10, 10, 100, 30); }
  std::unique_ptr<TRzBitBtn> Button;
};

// CrashReporter() hands out one shared reporter, so SetUp points its three callbacks at this
// fixture's counters and TearDown clears them again; without that, a later test would call lambdas
// holding the this of a fixture that no longer exists, and a restart or close answer would act on
// the test process.
class CrashReporterTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto& Reporter = CrashReporter();
    Reporter.Install();
    Reporter.SetSupportAddress(u"help@example.test");
    // The same file Report() reads back from Dir, so every test of the fixture starts with no
    // report of its own.
    Reporter.SetReportFile(Dir.Lib("bugreport.txt"));
    Reporter.OnSendMail = [this](const String& Url) { Mails.push_back(Url); };
    Reporter.OnRestart = [this] { ++Restarts; };
    Reporter.OnClose = [this] { ++Closes; };
  }
  void TearDown() override {
    auto& Reporter = CrashReporter();
    Reporter.OnSendMail = nullptr;
    Reporter.OnRestart = nullptr;
    Reporter.OnClose = nullptr;
    // An empty name returns the reporter to its default file beside the program, as
    // DefaultReportFileIsBesideTheProgram checks.
    Reporter.SetReportFile(u"");
    Application().OnException = nullptr;
  }
  // The tests read Dialogs and the counters right after this call, so they rely on SendMessageW
  // returning only once the click handler has run, the exception has left it and every scripted
  // answer has been carried out.
  void ClickThrowing(std::function<void()> Raise) {
    Form.Button->OnClick = [Raise](TObject*) { Raise(); };
    SendMessageW(static_cast<HWND>(Form.Button->Handle()), BM_CLICK, 0, 0);
  }
  // Raw bytes, so the checks on the report compare UTF-8 text, not String.
  std::string Report() { return test::ReadFileBytes(Dir.Path() / "bugreport.txt"); }

  test::TempDir Dir;
  TTestForm Form;
  // Records every dialog request in Shown and answers them in turn from Answers.
  test::TScriptedDialogs Dialogs;
  std::vector<String> Mails;
  int Restarts = 0, Closes = 0;
};

TEST_F(CrashReporterTest, ShowsTheFailureAndKeepsAReport) {
  Dialogs.Answers = {u"invia bug report", u"continua"};
  ClickThrowing([] { throw ECrashTestFailure(u"qualcosa è andato storto"); });

  // The first answer mails the report but leaves the dialog up; it is shown a second time and the
  // second answer, continua, closes it.
  ASSERT_EQ(Dialogs.Shown.size(), 2u) << "after sending, the dialog asks again";
  const auto& Shown = Dialogs.Shown[0];
  EXPECT_EQ(Shown.Caption, u"Errore nell'applicazione");
  EXPECT_NE(Shown.Text.find(u"ECrashTestFailure"), String::npos);
  EXPECT_NE(Shown.Text.find(u"qualcosa è andato storto"), String::npos);
  EXPECT_EQ(Shown.Buttons, (std::vector<String>{u"invia bug report", u"continua", u"riavvia programma", u"chiudi programma"}));

  ASSERT_EQ(Mails.size(), 1u);
  // rfind at position 0 is a prefix test: the mail link must begin with the support address set in
  // SetUp.
  EXPECT_EQ(Mails[0].rfind(u"mailto:help@example.test?subject=", 0), 0u);
  EXPECT_NE(Mails[0].find(u"ECrashTestFailure"), String::npos);
  EXPECT_EQ(Restarts + Closes, 0) << "continua returns to the loop";

  const std::string Text = Report();
  EXPECT_NE(Text.find("date-time: "), std::string::npos);
  EXPECT_NE(Text.find("program: "), std::string::npos);
  EXPECT_NE(Text.find(".exe"), std::string::npos);
  EXPECT_NE(Text.find("exception class: ECrashTestFailure"), std::string::npos);
  // The report is UTF-8, so the accented letter of the message shows up here as its two bytes.
  EXPECT_NE(Text.find("exception message: qualcosa \xC3\xA8 andato storto"), std::string::npos);
  // The window still works.
  EXPECT_TRUE(IsWindow(static_cast<HWND>(Form.Button->Handle())));
}

TEST_F(CrashReporterTest, ReportsAppendAndAnswersAreCarriedOut) {
  struct Case {
    const char* Name;
    String Answer;
    int Restarts, Closes;
  };
  // One answer per case; the expected counts say which callback that answer reaches.
  const Case Cases[] = {
      {"restart", u"riavvia programma", 1, 0},
      {"close", u"chiudi programma", 0, 1},
      {"continue", u"continua", 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The counters are the fixture's, shared by every case, so each case starts them at zero.
    Restarts = Closes = 0;
    Dialogs.Answers = {C.Answer};
    ClickThrowing([] { throw std::runtime_error("plain failure"); });
    EXPECT_EQ(Restarts, C.Restarts);
    EXPECT_EQ(Closes, C.Closes);
  }
  // One dialog per case, because none of the answers is the send button that would show it again.
  ASSERT_EQ(Dialogs.Shown.size(), 3u);
  EXPECT_NE(Dialogs.Shown[0].Text.find(u"std::runtime_error"), String::npos);
  EXPECT_NE(Dialogs.Shown[0].Text.find(u"plain failure"), String::npos);
  const std::string Text = Report();
  size_t Count = 0;
  // Searching again from Pos + 1 counts each occurrence once; three matches mean the file was
  // appended to, not rewritten, by each failure.
  for (size_t Pos = Text.find("exception class: std::runtime_error"); Pos != std::string::npos;
       Pos = Text.find("exception class: std::runtime_error", Pos + 1))
    ++Count;
  EXPECT_EQ(Count, 3u) << "every failure appends its own report";
}

TEST_F(CrashReporterTest, DefaultReportFileIsBesideTheProgram) {
  CrashReporter().SetReportFile(u"");
  wchar_t Path[MAX_PATH];
  // Length is the number of characters copied without the terminator, so the wstring below holds
  // the path only.
  DWORD Length = GetModuleFileNameW(nullptr, Path, MAX_PATH);
  const fs::path Program(std::wstring(Path, Length));
  EXPECT_EQ(fs::path(std::u16string(CrashReporter().ReportFile())), Program.parent_path() / "bugreport.txt");
}

// The real dialog, for the failure an empty installation folder raises: every button shows its
// whole label, all four in one row inside the work area. Its picture goes to the build tree
// (docs/crash-dialog.png is a copy).
TEST(CrashReporterDialog, ButtonsShowTheirWholeLabels) {
  test::TempDir Dir;
  auto& Reporter = CrashReporter();
  Reporter.SetReportFile(Dir.Lib("bugreport.txt"));
  int Ends = 0;
  Reporter.OnRestart = [&Ends] { ++Ends; };
  Reporter.OnClose = [&Ends] { ++Ends; };
  // HandleException is called directly with an exception_ptr; WithMessageWindow finds the real
  // window on a timer, runs the checks below on it, then clicks continua.
  test::WithMessageWindow(
      [&] { Reporter.HandleException(std::make_exception_ptr(EArgumentException(u"Path is empty"))); },
      [](HWND Box) {
        const auto G = test::MeasureMessageWindow(Box);
        test::ExpectReadableMessageWindow(G);
        std::vector<std::wstring> Labels;
        for (const auto& B : G.Buttons) Labels.push_back(B.Text);
        EXPECT_EQ(Labels, (std::vector<std::wstring>{L"invia bug report", L"continua", L"riavvia programma", L"chiudi programma"}));
        // The picture is written with a relative name, so it lands in the current folder of the
        // test run.
        test::WriteWindowScreenshot(Box, "crash-dialog.png");
      },
      L"continua");
  // Ends counts both restart and close, so zero means continua reached neither.
  EXPECT_EQ(Ends, 0) << "continua returns";
  Reporter.OnRestart = nullptr;
  Reporter.OnClose = nullptr;
  Reporter.SetReportFile(u"");
}

// Failures no handler can catch reach the reporter too; a helper process shows it.
TEST(CrashReporterLastResort, StructuredExceptionsAndTerminateAreReported) {
  struct Case {
    const char* Mode;
    const char* Class;
  };
  const Case Cases[] = {{"terminate", "exception class: std::logic_error"}, {"access", "exception class: EAccessViolation"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Mode);
    test::TempDir Dir;
    const fs::path ReportFile = Dir.Path() / "bugreport.txt";
    // The probe reads the mode as argv[1] and the report file as argv[2]; the path is quoted
    // because a temporary folder may contain blanks. CreateProcessW may write into the command
    // line, hence the non-const buffer.
    std::wstring CommandLine = L"ui_crash_probe.exe " + std::wstring(C.Mode, C.Mode + strlen(C.Mode)) + L" \"" +
                               ReportFile.wstring() + L"\"";
    const std::wstring Probe = test::HostFolder(UI_CRASH_PROBE).wstring();
    STARTUPINFOW Startup{};
    Startup.cb = sizeof(Startup);
    PROCESS_INFORMATION Process{};
    ASSERT_TRUE(CreateProcessW(Probe.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Process));
    // A probe that hangs fails this case after 60 seconds instead of holding up the test run.
    ASSERT_EQ(WaitForSingleObject(Process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD Code = 0;
    GetExitCodeProcess(Process.hProcess, &Code);
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    // Only the probe's OnClose callback exits with 5; the probe itself returns 0 when nothing
    // failed and 2 on missing arguments.
    EXPECT_EQ(Code, 5u) << "ended through the reporter's answer";
    const std::string Text = test::ReadFileBytes(ReportFile);
    // The whole report is printed when the class line is missing.
    EXPECT_NE(Text.find(C.Class), std::string::npos) << Text;
  }
}

}  // namespace
