// The standard dialogs: what they ask the presenter for, and the real Italian window itself.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "platform/ui/shell_link.h"
#include "tests/test_support.h"
#include "tests/ui_message_window.h"
#include "tests/ui_scripted_dialogs.h"

using namespace zp;

namespace {

TEST(Dialogs, PlainMessageHasOnlyOkAndTheApplicationTitle) {
  test::TScriptedDialogs Dialogs;
  ShowMessagePos(u"la cartella [c:\\x\\] non esiste", -1, -1);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  const auto& R = Dialogs.Shown[0];
  EXPECT_EQ(R.Caption, Application().Title());
  EXPECT_EQ(R.Text, u"la cartella [c:\\x\\] non esiste");
  EXPECT_EQ(R.Icon, TDialogIcon::None);
  EXPECT_EQ(R.Buttons, std::vector<String>{u"OK"});
  EXPECT_EQ(R.X, -1);
  EXPECT_EQ(R.Y, -1);
}

TEST(Dialogs, ConfirmationMapsButtonsAndAnswers) {
  struct Case {
    const char* Name;
    std::initializer_list<TMsgDlgBtn> Buttons;
    TMsgDlgBtn Default;
    String Press;  // empty: the default button
    std::vector<String> Texts;
    int32_t DefaultIndex;
    TModalResult Result;
  };
  const Case Cases[] = {
      {"yes default, pressed by Enter", {mbYes, mbNo}, mbYes, u"", {u"Sì", u"No"}, 0, mrYes},
      {"no", {mbNo, mbYes}, mbYes, u"No", {u"Sì", u"No"}, 0, mrNo},
      {"single OK", {mbOK}, mbOK, u"", {u"OK"}, 0, mrOk},
      {"cancel", {mbOK, mbCancel}, mbCancel, u"Annulla", {u"OK", u"Annulla"}, 1, mrCancel},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    test::TScriptedDialogs Dialogs;
    if (!C.Press.empty()) Dialogs.Answers = {C.Press};
    EXPECT_EQ(MessageDlg(u"Creare un icona sul desktop?", mtConfirmation, C.Buttons, 0, C.Default), C.Result);
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, u"Conferma");
    EXPECT_EQ(Dialogs.Shown[0].Icon, TDialogIcon::Question);
    EXPECT_EQ(Dialogs.Shown[0].Buttons, C.Texts);
    EXPECT_EQ(Dialogs.Shown[0].DefaultButton, C.DefaultIndex);
  }
}

// What the real window showed, read while its modal loop runs.
struct TSeen {
  std::wstring Caption;
  std::vector<std::wstring> Buttons;
  std::wstring Default;  // text of the button drawn as the default one
  bool OwnerDisabled = false;
};

// Runs Show and reads the window it opens, which Key (pressed in the window) answers, or with Key 0
// the button labelled Click.
TSeen SeeMessageWindow(const std::function<void()>& Show, HWND Owner, WPARAM Key, const std::wstring& Click = L"") {
  TSeen Seen;
  test::WithMessageWindow(
      Show,
      [&](HWND Box) {
        wchar_t Text[128];
        GetWindowTextW(Box, Text, 128);
        Seen.Caption = Text;
        for (HWND B = FindWindowExW(Box, nullptr, L"BUTTON", nullptr); B; B = FindWindowExW(Box, B, L"BUTTON", nullptr)) {
          GetWindowTextW(B, Text, 128);
          Seen.Buttons.push_back(Text);
          if ((GetWindowLongW(B, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) Seen.Default = Text;
        }
        Seen.OwnerDisabled = Owner && !IsWindowEnabled(Owner);
        if (Key) {
          // Sent to the window itself: whether this program is in the foreground must not matter.
          PostMessageW(Box, WM_KEYDOWN, Key, 0);
          PostMessageW(Box, WM_KEYUP, Key, 0xC0000000);
        }
      },
      Click);
  return Seen;
}

TEST(Dialogs, RealWindowSpeaksItalianWhateverTheSystemLanguage) {
  TForm Owner(u"TDialogOwner");
  Owner.SetClientSize(200, 100);
  Owner.Show();
  const HWND OwnerWindow = static_cast<HWND>(Owner.Handle());

  const TSeen Seen = SeeMessageWindow(
      [] { EXPECT_EQ(MessageDlg(u"Creare un icona sul desktop?", mtConfirmation, {mbYes, mbNo}, 0, mbYes), mrYes) << "Enter answers Yes"; },
      OwnerWindow, VK_RETURN);
  EXPECT_EQ(Seen.Caption, L"Conferma");
  EXPECT_EQ(Seen.Buttons, (std::vector<std::wstring>{L"Sì", L"No"}));
  EXPECT_EQ(Seen.Default, L"Sì");
  EXPECT_TRUE(Seen.OwnerDisabled) << "modal";
  EXPECT_TRUE(IsWindowEnabled(OwnerWindow)) << "enabled again afterwards";

  const TSeen Plain =
      SeeMessageWindow([] { ShowMessagePos(u"la cartella [c:\\kalvo_client\\] non deve esistere", -1, -1); }, OwnerWindow, 0, L"OK");
  EXPECT_EQ(Plain.Caption, std::wstring(reinterpret_cast<const wchar_t*>(Application().Title().c_str())));
  EXPECT_EQ(Plain.Buttons, std::vector<std::wstring>{L"OK"});

  SeeMessageWindow([] { EXPECT_EQ(MessageDlg(u"?", mtConfirmation, {mbYes, mbNo}, 0, mbYes), mrNo) << "Escape answers No"; },
                   OwnerWindow, VK_ESCAPE);
}

// Texts no line can hold stay readable: the window keeps inside the monitor's work area, a word
// longer than a line (a server folder without a blank) is broken across lines, and a text taller
// than the screen is cut rather than pushing the buttons off it.
TEST(Dialogs, LongTextsStayInsideTheWorkArea) {
  struct Case {
    const char* Name;
    String Text;
    int32_t X, Y;
    bool WholeText;  // the window has room for every line of it
  };
  const String Folder = u"\\\\server\\" + String(590, u'k') + u"\\";
  String Tall;
  for (int I = 0; I < 400; ++I) Tall += u"una riga di testo che non finisce mai, ";
  const Case Cases[] = {
      {"word longer than a line", u"la cartella [" + Folder + u"] non esiste", -1, -1, true},
      {"asked for past the screen's corner", u"la cartella [" + Folder + u"] non esiste", 5000, 5000, true},
      {"taller than the screen", Tall, -1, -1, false},
  };
  NONCLIENTMETRICSW Metrics{};
  Metrics.cbSize = sizeof(Metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(Metrics), &Metrics, 0);
  HFONT MessageFont = CreateFontIndirectW(&Metrics.lfMessageFont);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    test::WithMessageWindow([&] { ShowMessagePos(C.Text, C.X, C.Y); },
                            [&](HWND Box) {
                              const auto G = test::MeasureMessageWindow(Box);
                              test::ExpectReadableMessageWindow(G);
                              ASSERT_EQ(G.Buttons.size(), 1u);
                              if (!C.WholeText) return;
                              // The text's extent in the message font, as Win32 measures it: it
                              // needs this many lines of the client's width above the buttons.
                              HDC DC = GetDC(Box);
                              HGDIOBJ Old = SelectObject(DC, MessageFont);
                              SIZE Extent{};
                              GetTextExtentPoint32W(DC, reinterpret_cast<const wchar_t*>(C.Text.c_str()),
                                                    static_cast<int>(C.Text.size()), &Extent);
                              SelectObject(DC, Old);
                              ReleaseDC(Box, DC);
                              const LONG ClientW = G.Client.right - G.Client.left;
                              const LONG Lines = (Extent.cx + ClientW - 1) / ClientW;
                              EXPECT_GE(Lines, 3) << "the text must be wider than the window";
                              EXPECT_GE(G.Buttons[0].Bounds.top, Lines * Extent.cy) << "no room for every line";
                            },
                            L"OK");
  }
  DeleteObject(MessageFont);
}

struct TBrowserSeen {
  bool Found = false;
  std::wstring Cancel;
  std::wstring Ok;
};
TBrowserSeen* GBrowser = nullptr;

BOOL CALLBACK FindBrowser(HWND Window, LPARAM Result) {
  wchar_t Text[64];
  GetWindowTextW(Window, Text, 64);
  if (std::wstring(Text) == L"Cerca cartella" && IsWindowVisible(Window)) {
    *reinterpret_cast<HWND*>(Result) = Window;
    return FALSE;
  }
  return TRUE;
}

VOID CALLBACK CancelBrowser(HWND, UINT, UINT_PTR Timer, DWORD) {
  HWND Browser = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindBrowser, reinterpret_cast<LPARAM>(&Browser));
  if (!Browser) return;
  KillTimer(nullptr, Timer);
  GBrowser->Found = true;
  wchar_t Text[64];
  GetDlgItemTextW(Browser, IDCANCEL, Text, 64);
  GBrowser->Cancel = Text;
  GetDlgItemTextW(Browser, IDOK, Text, 64);
  GBrowser->Ok = Text;
  PostMessageW(Browser, WM_COMMAND, IDCANCEL, 0);
}

TEST(Dialogs, FolderBrowserIsItalianAndCancelKeepsTheFolder) {
  TComInitializer Com;
  TBrowserSeen Seen;
  GBrowser = &Seen;
  UINT_PTR Timer = SetTimer(nullptr, 0, 50, CancelBrowser);
  String Folder = u"unchanged";
  EXPECT_FALSE(SelectDirectory(u"Cartella server programmi", u"", Folder, sdNewUI));
  KillTimer(nullptr, Timer);
  GBrowser = nullptr;
  EXPECT_TRUE(Seen.Found);
  EXPECT_EQ(Seen.Cancel, L"Annulla");
  EXPECT_EQ(Seen.Ok, L"OK");
  EXPECT_EQ(Folder, u"unchanged");
}

}  // namespace
