// The installer's main window driven as a user would: start state, fields, browse, exit, verify,
// and a screenshot for people to look at.
#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/installa.h"
#include "platform/ui/dialogs.h"
#include "tests/test_support.h"
#include "tests/app_window_fixture.h"
#include "tests/ui_screenshot.h"

using namespace zp;
namespace fs = std::filesystem;

namespace {

HWND H(const TControl& C) { return static_cast<HWND>(C.Handle()); }
HWND H(const TForm& F) { return static_cast<HWND>(F.Handle()); }

// Bounds of a child in its form's client area, in pixels.
RECT ChildRect(const TControl& C) {
  RECT R;
  GetWindowRect(H(C), &R);
  // GetWindowRect gives screen coordinates. Mapping the rectangle as two POINTs (top-left,
  // bottom-right) from the desktop (nullptr) into the parent turns them into client coordinates,
  // which is what the designed Left/Top values are compared against.
  MapWindowPoints(nullptr, GetParent(H(C)), reinterpret_cast<POINT*>(&R), 2);
  return R;
}

// Reads the font the window really has, through WM_GETFONT, rather than the framework's property.
// Log starts zeroed, so if GetObjectW fills nothing the face comes out empty and the height zero
// instead of garbage.
LOGFONTW FontOf(const TControl& C) {
  LOGFONTW Log{};
  auto Font = reinterpret_cast<HFONT>(SendMessageW(H(C), WM_GETFONT, 0, 0));
  GetObjectW(Font, sizeof(Log), &Log);
  return Log;
}

// lfFaceName is a null-terminated wchar_t array. On Windows wchar_t is 16 bits, so reading it as
// char16_t sees the same code units.
String FaceName(const LOGFONTW& Log) { return String(reinterpret_cast<const char16_t*>(Log.lfFaceName)); }

using test::Pump;

using MainWindow = test::TMainWindowFixture;

TEST_F(MainWindow, StartsWithTheDesignedWindow) {
  HWND Window = H(*Form);
  wchar_t ClassName[64];
  GetClassNameW(Window, ClassName, 64);
  EXPECT_STREQ(ClassName, L"TForm1");
  EXPECT_EQ(Form->Caption(), u"KALVO_CLIENT");
  const LONG Style = GetWindowLongW(Window, GWL_STYLE);
  EXPECT_EQ(Style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0) << "no caption buttons";
  EXPECT_NE(Style & WS_CAPTION, 0);

  RECT Client;
  GetClientRect(Window, &Client);
  // Designed sizes are at 96 DPI and Form->Scale converts them to the form's DPI. At 144 DPI, for
  // example, the 519 width would be expected as about 778.
  EXPECT_EQ(Client.right, Form->Scale(519));
  EXPECT_EQ(Client.bottom, Form->Scale(340));

  RECT Frame;
  GetWindowRect(Window, &Frame);
  // The middle of the virtual screen spanning all monitors. A single 1920-wide monitor at origin 0
  // gives 960. The tolerance of 1 absorbs integer halving of odd widths.
  const int ScreenMidX = GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN) / 2;
  const int ScreenMidY = GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN) / 2;
  EXPECT_NEAR((Frame.left + Frame.right) / 2, ScreenMidX, 1);
  EXPECT_NEAR((Frame.top + Frame.bottom) / 2, ScreenMidY, 1);

  struct Case {
    const char* Name;
    TControl* Control;
    String Text;
    int Left, Top, Width, Height;
    bool Enabled;
  };
  // A Width (and Height) of -1 marks a label sized by its text, so only its position is checked.
  const Case Cases[] = {
      {"RzLabel3", Form->RzLabel3.get(), u"Installazione KALVO_CLIENT", 125, 15, -1, -1, true},
      {"RzLabel1", Form->RzLabel1.get(), u"cartella installazione sul PC client", 15, 70, -1, -1, true},
      {"v_cartella_installazione", Form->v_cartella_installazione.get(), u"c:\\kalvo_client", 15, 85, 491, 21, true},
      {"RzLabel2", Form->RzLabel2.get(), u"cartella server programmi (es.  \\\\server\\..\\Files\\Programma_KALVO\\)", 15, 120, -1, -1,
       true},
      {"v_cartella_programmi", Form->v_cartella_programmi.get(), u"", 15, 135, 416, 21, true},
      {"v_sfoglia", Form->v_sfoglia.get(), u"sfoglia", 435, 133, 71, 22, true},
      {"RzLabel4", Form->RzLabel4.get(), u"server MySQL (es. 192.168.1.10)", 15, 175, -1, -1, true},
      {"v_server", Form->v_server.get(), u"", 15, 190, 491, 21, true},
      {"RzLabel5", Form->RzLabel5.get(), u"porta MySQL (es. 3306)", 15, 220, -1, -1, true},
      {"v_porta", Form->v_porta.get(), u"", 15, 235, 491, 21, true},
      {"v_installa", Form->v_installa.get(), u"Installa", 15, 290, 151, 41, true},
      {"v_verifica", Form->v_verifica.get(), u"Verifica", 355, 290, 151, 41, false},
      {"v_esci", Form->v_esci.get(), u"Esci", 185, 290, 151, 41, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Control->Caption(), C.Text);
    EXPECT_EQ(C.Control->Enabled(), C.Enabled);
    RECT R = ChildRect(*C.Control);
    EXPECT_EQ(R.left, Form->Scale(C.Left));
    EXPECT_EQ(R.top, Form->Scale(C.Top));
    if (C.Width >= 0) {
      EXPECT_EQ(R.right - R.left, Form->Scale(C.Width));
      EXPECT_EQ(R.bottom - R.top, Form->Scale(C.Height));
    }
  }
  // Enabled is also checked at the Win32 level, not only through the framework's Enabled().
  EXPECT_TRUE(IsWindowEnabled(H(*Form->v_sfoglia)));
  // Delay and interval are in milliseconds. The hold-to-repeat test further down relies on these
  // values.
  EXPECT_EQ(Form->v_sfoglia->RepeatDelay(), 400u);
  EXPECT_EQ(Form->v_sfoglia->RepeatInterval(), 100u);
  for (auto* Button : {Form->v_installa.get(), Form->v_verifica.get(), Form->v_esci.get()}) {
    EXPECT_EQ(Button->Cursor(), crHandPoint);
    EXPECT_EQ(Button->Glyph().Width(), 24);
    EXPECT_EQ(Button->Glyph().Height(), 24);
  }
  EXPECT_EQ(Form->v_sfoglia->Glyph().Width(), 16);
}

TEST_F(MainWindow, ControlsUseTheirFonts) {
  struct Case {
    const char* Name;
    TControl* Control;
    String Face;
    int Height;
    bool Bold;
  };
  const Case Cases[] = {
      {"RzLabel3", Form->RzLabel3.get(), u"Tahoma", -24, false},
      {"RzLabel1", Form->RzLabel1.get(), u"Tahoma", -11, false},
      {"v_sfoglia", Form->v_sfoglia.get(), u"Tahoma", -11, false},
      {"v_cartella_installazione", Form->v_cartella_installazione.get(), u"Microsoft Sans Serif", -11, true},
      {"v_porta", Form->v_porta.get(), u"Microsoft Sans Serif", -11, true},
      {"v_installa", Form->v_installa.get(), u"Tahoma", -20, false},
      {"v_esci", Form->v_esci.get(), u"Tahoma", -20, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    LOGFONTW Log = FontOf(*C.Control);
    EXPECT_EQ(FaceName(Log), C.Face);
    // Expected heights are LOGFONT heights at 96 DPI; negative means character height rather than
    // cell height. MulDiv rescales with rounding, so -11 at 120 DPI becomes -14 (from -13.75).
    EXPECT_EQ(Log.lfHeight, MulDiv(C.Height, Form->PixelsPerInch(), 96));
    // Any weight of FW_BOLD (700) or more counts as bold.
    EXPECT_EQ(Log.lfWeight >= FW_BOLD, C.Bold);
  }
}

// The four fields must carry the same edit settings. A fresh trzedit_kalvo created on the form,
// with none of the window's designed values applied, must already have them, so these defaults
// belong to the class.
TEST_F(MainWindow, InputFieldsAreSetUpByTheirClass) {
  for (auto* Field : {Form->v_cartella_installazione.get(), Form->v_cartella_programmi.get(), Form->v_server.get(), Form->v_porta.get()}) {
    EXPECT_TRUE(Field->AutoSize());
    EXPECT_EQ(Field->ReadOnlyColor(), clBtnFace);
    EXPECT_TRUE(Field->ReadOnlyColorOnFocus());
    EXPECT_FALSE(Field->ReadOnly());
    EXPECT_EQ(Field->Font().Style(), fsBold);
  }
  // The class alone, before any window settings.
  auto Bare = CreateComponent<trzedit_kalvo>(*Form);
  EXPECT_TRUE(Bare->AutoSize());
  EXPECT_EQ(Bare->ReadOnlyColor(), clBtnFace);
  EXPECT_TRUE(Bare->ReadOnlyColorOnFocus());
  EXPECT_EQ(Bare->Font().Name(), u"Microsoft Sans Serif");
  EXPECT_EQ(Bare->Font().Style(), fsBold);
}

TEST_F(MainWindow, TabOrderRunsOverTheWindowedControls) {
  std::vector<HWND> Order;
  // Walks the form's direct children in Z order and keeps those with WS_TABSTOP. Dialog tab
  // navigation follows this order, and labels drop out because they have no tab stop.
  for (HWND Child = GetWindow(H(*Form), GW_CHILD); Child; Child = GetWindow(Child, GW_HWNDNEXT))
    if (GetWindowLongW(Child, GWL_STYLE) & WS_TABSTOP) Order.push_back(Child);
  const std::vector<HWND> Expected = {H(*Form->v_cartella_installazione), H(*Form->v_cartella_programmi), H(*Form->v_server),
                                      H(*Form->v_porta),  H(*Form->v_installa), H(*Form->v_verifica),  H(*Form->v_esci)};
  EXPECT_EQ(Order, Expected);
  // The form places the focus itself when it becomes the active window. Under Wine another
  // process's window can hold the foreground for a moment after Show, so wait (bounded) until this
  // one is active, asking for the foreground again as a user's click would; the focus itself is
  // left to the form.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The loop ends once the form is foreground and some window has the focus, or when the deadline
  // passes. Pump(20) lets queued messages run between attempts.
  while ((GetForegroundWindow() != H(*Form) || !GetFocus()) && std::chrono::steady_clock::now() < Deadline) {
    if (GetForegroundWindow() != H(*Form)) SetForegroundWindow(H(*Form));
    Pump(20);
  }
  // ASSERT stops here, since the focus checks that follow mean nothing while another window is
  // active.
  ASSERT_EQ(GetForegroundWindow(), H(*Form)) << "the window never became the foreground window";
  EXPECT_EQ(GetFocus(), H(*Form->v_cartella_installazione)) << "the first field has the focus at start";
  // The keyboard skips the disabled "Verifica".
  EXPECT_EQ(GetNextDlgTabItem(H(*Form), H(*Form->v_installa), FALSE), H(*Form->v_esci));
}

// On leaving the field, trailing blanks, tabs and other control characters are cut while leading
// blanks stay. For example, "server \t\x01\x1f" becomes "server" and "   " becomes empty.
TEST_F(MainWindow, LeavingAFieldDropsItsTrailingBlanks) {
  struct Case {
    const char* Name;
    String Typed;
    String Left;
  };
  const Case Cases[] = {
      {"blanks", u"c:\\kalvo  ", u"c:\\kalvo"},
      {"tab", u"3306\t", u"3306"},
      {"mixed control characters", u"server \t\x01\x1f", u"server"},
      {"leading blanks stay", u"  10.0.0.1  ", u"  10.0.0.1"},
      {"only blanks", u"   ", u""},
      {"nothing to drop", u"c:\\kalvo", u"c:\\kalvo"},
      {"empty", u"", u""},
  };
  int Changes = 0;
  Form->v_server->OnChange = [&Changes](TObject*) { ++Changes; };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Form->v_server->SetText(C.Typed);
    Form->v_server->SetFocus();
    // The counter is reset after SetText and entering the field, so only a change caused by
    // leaving the field is counted.
    Changes = 0;
    Form->v_porta->SetFocus();
    EXPECT_EQ(Form->v_server->Text(), C.Left);
    // "c:\\kalvo" and "" need no trimming and must fire no OnChange. Every other case fires
    // exactly one.
    EXPECT_EQ(Changes, C.Typed == C.Left ? 0 : 1) << "the text is rewritten only when something was dropped";
  }
}

TEST_F(MainWindow, TheTabKeyMovesOnAndTrimsTheFieldLeft) {
  Form->v_cartella_installazione->SetText(u"c:\\kalvo_client \t");
  Form->v_cartella_installazione->SetFocus();
  // The key messages are posted, not sent, so they pass through the message loop's keyboard
  // handling like real keystrokes. 0xC0000000 sets the previous-state and transition bits a key-up
  // carries. ProcessMessages then drains the queue before the checks.
  PostMessageW(H(*Form->v_cartella_installazione), WM_KEYDOWN, VK_TAB, 0);
  PostMessageW(H(*Form->v_cartella_installazione), WM_KEYUP, VK_TAB, 0xC0000000);
  Application().ProcessMessages();
  EXPECT_EQ(GetFocus(), H(*Form->v_cartella_programmi));
  EXPECT_EQ(Form->v_cartella_installazione->Text(), u"c:\\kalvo_client");
}

TEST_F(MainWindow, BrowseWritesTheChosenFolderAndKeepsTheTextOnCancel) {
  Form->v_cartella_programmi->SetText(u"\\\\old\\share\\");
  // Folders lists the dialog's answers in order: nullopt acts as a cancel and a string as the
  // chosen folder. Browsed records each request made.
  Dialogs.Folders = {std::nullopt, String(u"C:\\server\\Programma_KALVO")};
  // BM_CLICK sent synchronously runs the click handler before returning, so the text can be
  // checked immediately.
  SendMessageW(H(*Form->v_sfoglia), BM_CLICK, 0, 0);
  EXPECT_EQ(Form->v_cartella_programmi->Text(), u"\\\\old\\share\\");
  SendMessageW(H(*Form->v_sfoglia), BM_CLICK, 0, 0);
  EXPECT_EQ(Form->v_cartella_programmi->Text(), u"C:\\server\\Programma_KALVO");
  ASSERT_EQ(Dialogs.Browsed.size(), 2u);
  EXPECT_EQ(Dialogs.Browsed[0].Caption, u"Cartella server programmi");
  EXPECT_EQ(Dialogs.Browsed[0].Root, u"");
  // The options must be exactly sdNewUI, with no other flags set.
  EXPECT_EQ(Dialogs.Browsed[0].Options, sdNewUI) << "new style, no new-folder button";

  // Also into a disabled field, as in the later states of the window.
  Form->v_cartella_programmi->SetEnabled(false);
  Dialogs.Folders = {String(u"D:\\x")};
  SendMessageW(H(*Form->v_sfoglia), BM_CLICK, 0, 0);
  EXPECT_EQ(Form->v_cartella_programmi->Text(), u"D:\\x");
}

TEST_F(MainWindow, TheSpeedButtonLeavesTheFocusWhereItIs) {
  Form->v_server->SetText(u"host  ");
  Form->v_server->SetFocus();
  Dialogs.Folders = {std::nullopt};
  // Real mouse messages are used instead of BM_CLICK. The speed button takes no focus, so v_server
  // is never left and its trailing blanks survive.
  SendMessageW(H(*Form->v_sfoglia), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(H(*Form->v_sfoglia), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(Dialogs.Browsed.size(), 1u);
  EXPECT_EQ(GetFocus(), H(*Form->v_server));
  EXPECT_EQ(Form->v_server->Text(), u"host  ") << "the field was never left";
}

TEST_F(MainWindow, TheSpeedButtonRepeatsWhileHeldUntilAWindowTakesTheMouse) {
  int Clicks = 0;
  Form->v_sfoglia->OnClick = [&Clicks](TObject*) { ++Clicks; };
  SendMessageW(H(*Form->v_sfoglia), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  // Holding for 800 ms gives time for the 400 ms delay plus several 100 ms repeats. The lower
  // bound stays loose because ticks only arrive while Pump runs.
  Pump(800);
  SendMessageW(H(*Form->v_sfoglia), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_GE(Clicks, 2) << "first repeat after 400 ms, then every 100 ms";

  // A modal window takes the mouse capture: the repeating stops with the first click.
  Clicks = 0;
  // The handler takes and releases capture as a modal window would. The button thereby loses the
  // mouse capture and must stop repeating, leaving only the first click.
  Form->v_sfoglia->OnClick = [&](TObject*) {
    ++Clicks;
    SetCapture(H(*Form->v_esci));
    ReleaseCapture();
  };
  SendMessageW(H(*Form->v_sfoglia), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  Pump(800);
  SendMessageW(H(*Form->v_sfoglia), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(Clicks, 1);
}

// Safety net: if closing never ends the loop, this timer terminates it after 10 seconds, so the
// test fails instead of hanging.
VOID CALLBACK GiveUp(HWND, UINT, UINT_PTR, DWORD) { Application().Terminate(); }

TEST_F(MainWindow, ExitClosesTheWindowAndEndsTheLoop) {
  Form->v_server->SetText(u"unsaved input");
  // The click is posted so that it is handled inside Run's loop rather than before the loop
  // starts.
  PostMessageW(H(*Form->v_esci), BM_CLICK, 0, 0);
  const auto Start = std::chrono::steady_clock::now();
  UINT_PTR Timer = SetTimer(nullptr, 0, 10000, GiveUp);
  Application().Run();
  KillTimer(nullptr, Timer);
  // An elapsed time under 9 seconds shows the loop ended before GiveUp fired. The unsaved text
  // checks that no confirmation is asked.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(9)) << "the loop ended on its own";
  EXPECT_TRUE(Application().Terminated());
  EXPECT_FALSE(Form->Visible());
  EXPECT_TRUE(Dialogs.Shown.empty()) << "no question is asked";
}

// The verification run starts "kalvo_client.exe" from the installation's exe folder.
class Verification : public MainWindow {
protected:
  // The installation folder is set with a trailing backslash. The StartDir check later expects
  // Lib() + "\\exe", so the separator must not be doubled. "Verifica" starts disabled and is
  // enabled here so it can be clicked.
  void SetUp() override {
    MainWindow::SetUp();
    fs::create_directories(Install.Path() / "exe");
    Form->v_cartella_installazione->SetText(Install.Lib() + u"\\");
    Form->v_verifica->SetEnabled(true);
  }
  static fs::path FakeClient() { return test::HostFolder(FAKE_KALVO_CLIENT); }
  // The bytes are read as UTF-16 code units. An odd trailing byte is dropped by the integer
  // division.
  static std::wstring ReadRecord(const fs::path& File) {
    const std::string Bytes = test::ReadFileBytes(File);
    return std::wstring(reinterpret_cast<const wchar_t*>(Bytes.data()), Bytes.size() / sizeof(wchar_t));
  }
  test::TempDir Install;
};

TEST_F(Verification, WaitsForTheClientAndRestoresTheCursor) {
  // The checks below expect the copied program to write fake_client_ran.txt holding its working
  // folder and to exit with code 7.
  fs::copy_file(FakeClient(), Install.Path() / "exe" / "kalvo_client.exe");
  SendMessageW(H(*Form->v_verifica), BM_CLICK, 0, 0);
  const fs::path Record = Install.Path() / "exe" / "fake_client_ran.txt";
  // The click was sent synchronously. The record existing right afterwards shows the handler
  // waited for the process to end.
  ASSERT_TRUE(fs::exists(Record)) << "the click returns only after the client ended";
  EXPECT_EQ(fs::path(ReadRecord(Record)), (Install.Path() / "exe").make_preferred()) << "started in the exe folder";
  EXPECT_EQ(Form->lancio->ExitCode(), 7u);
  EXPECT_FALSE(Form->lancio->Running());
  EXPECT_EQ(Form->lancio->StartDir(), Install.Lib() + u"\\exe");
  EXPECT_EQ(Form->lancio->LaunchedFile(), Install.Lib() + u"\\exe\\kalvo_client.exe");
  EXPECT_EQ(Screen().Cursor(), crDefault);
  EXPECT_TRUE(Form->v_verifica->Enabled()) << "can be used again";
  EXPECT_TRUE(Dialogs.Shown.empty());
}

TEST_F(Verification, MissingClientReturnsAtOnceAndShowsNothing) {
  // The cursor is set to crArrow beforehand, so restoring the previous cursor can be told apart
  // from resetting to crDefault.
  Screen().SetCursor(crArrow);
  SendMessageW(H(*Form->v_verifica), BM_CLICK, 0, 0);
  EXPECT_NE(Form->lancio->LastErrorCode(), 0u);
  EXPECT_FALSE(Form->lancio->Running());
  EXPECT_EQ(Screen().Cursor(), crArrow) << "the remembered cursor comes back";
  EXPECT_TRUE(Dialogs.Shown.empty());
}

TEST_F(Verification, NeverStartsAnotherCopyFromTheCurrentFolder) {
  test::TempDir Elsewhere;
  fs::copy_file(FakeClient(), Elsewhere.Path() / "kalvo_client.exe");
  const fs::path Saved = fs::current_path();
  // A copy of the client sits in the current folder while the install exe folder has none, so the
  // launch must not fall back to the current folder. The current folder is restored right after
  // the click so later tests are unaffected.
  fs::current_path(Elsewhere.Path());
  SendMessageW(H(*Form->v_verifica), BM_CLICK, 0, 0);
  fs::current_path(Saved);
  // The pause gives any wrongly started copy time to write its record before the check.
  Sleep(800);
  EXPECT_FALSE(fs::exists(Elsewhere.Path() / "fake_client_ran.txt"));
  EXPECT_NE(Form->lancio->LastErrorCode(), 0u);
}

// Writes the window image for people to look at. It asserts nothing.
TEST_F(MainWindow, WritesAScreenshot) {
  test::WriteWindowScreenshot(*Form, "main-window.png");
}

}  // namespace
