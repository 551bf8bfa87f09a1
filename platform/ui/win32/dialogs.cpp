// Win32 backend of the standard dialogs: our own modal message window and the shell's folder browser.
//
// The message window is drawn by us rather than by MessageBoxW so that its captions and button
// texts are Italian whatever the language of the system.
#include "platform/ui/dialogs.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/ui/forms.h"
#include "platform/ui/win32/wide.h"

namespace zp {

using ui::FromWide;
using ui::W;

namespace {

// Window class of the message window, registered once by RegisterMessageClass.
constexpr wchar_t MessageClass[] = L"ZpMessageForm";
constexpr int FirstButtonId = 100;
// As the system's message box breaks its text: at blanks, and inside a word longer than a line.
constexpr UINT MessageTextFormat = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// State of one open message window, living on ShowMessageWindow's stack. Its address travels
// through CreateWindowExW to MessageProc. Result stays -1 when the window ends without an answer.
struct TMessageWindow {
  const TDialogRequest* Request = nullptr;
  HWND Window = nullptr;
  HFONT Font = nullptr;
  HICON Icon = nullptr;
  RECT TextRect{};
  RECT IconRect{};
  int32_t Result = -1;
  bool Done = false;

  // Answering only sets flags; the modal loop in ShowMessageWindow sees Done and tears the window
  // down itself.
  void Answer(int32_t Index) {
    Result = Index;
    Done = true;
  }
};

// The TMessageWindow pointer arrives with WM_NCCREATE and is kept in GWLP_USERDATA. Any message
// that comes before it goes to DefWindowProcW.
LRESULT CALLBACK MessageProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_NCCREATE)
    SetWindowLongPtrW(Window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams));
  auto* Box = reinterpret_cast<TMessageWindow*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
  if (!Box) return DefWindowProcW(Window, Msg, WParam, LParam);
  const auto& Request = *Box->Request;
  switch (Msg) {
    case WM_COMMAND: {
      const int Id = LOWORD(WParam);
      // Escape arrives as IDCANCEL; with CancelButton < 0 it is swallowed and the window stays
      // open.
      if (Id == IDCANCEL) {
        if (Request.CancelButton >= 0) Box->Answer(Request.CancelButton);
        return 0;
      }
      if (Id == IDOK) {
        // Enter on a window without a focused button.
        Box->Answer(Request.DefaultButton);
        return 0;
      }
      // Only IDs of the shown buttons count; any other command falls through to default
      // processing.
      if (Id >= FirstButtonId && Id < FirstButtonId + static_cast<int>(Request.Buttons.size())) {
        Box->Answer(Id - FirstButtonId);
        return 0;
      }
      break;
    }
    case DM_GETDEFID:
      // The dialog manager asks which button Enter presses; a negative DefaultButton falls back to
      // the first button.
      return MAKELRESULT(FirstButtonId + std::max(Request.DefaultButton, 0), DC_HASDEFID);
    case WM_CLOSE:
      // The close box and Alt+F4 act as cancel; with no cancel button the close request is
      // ignored.
      if (Request.CancelButton >= 0) Box->Answer(Request.CancelButton);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT Ps;
      HDC DC = BeginPaint(Window, &Ps);
      if (Box->Icon) DrawIconEx(DC, Box->IconRect.left, Box->IconRect.top, Box->Icon, 0, 0, 0, nullptr, DI_NORMAL);
      HGDIOBJ Old = SelectObject(DC, Box->Font);
      SetBkMode(DC, TRANSPARENT);
      SetTextColor(DC, GetSysColor(COLOR_WINDOWTEXT));
      RECT R = Box->TextRect;
      // Same format flags as MeasureMessageText, so the drawn line breaks match the measured
      // TextRect.
      DrawTextW(DC, W(Request.Text), -1, &R, MessageTextFormat);
      SelectObject(DC, Old);
      EndPaint(Window, &Ps);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(Window, Msg, WParam, LParam);
}

void RegisterMessageClass() {
  // Static flag: the class is registered once per process, and a failed registration is not tried
  // again.
  static bool Registered = false;
  if (Registered) return;
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof(Class);
  Class.lpfnWndProc = MessageProc;
  Class.hInstance = Instance();
  Class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  Class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  Class.lpszClassName = MessageClass;
  RegisterClassExW(&Class);
  Registered = true;
}

LPCWSTR SystemIcon(TDialogIcon Icon) {
  switch (Icon) {
    case TDialogIcon::Warning: return IDI_WARNING;
    case TDialogIcon::Error: return IDI_ERROR;
    case TDialogIcon::Information: return IDI_INFORMATION;
    case TDialogIcon::Question: return IDI_QUESTION;
    default: return nullptr;
  }
}

// EnumThreadWindows callback that makes the message window modal for the whole thread. It disables
// every visible, enabled top-level window of the thread and records it, so only those are enabled
// again afterwards.
BOOL CALLBACK DisableThreadWindow(HWND Window, LPARAM LParam) {
  auto& List = *reinterpret_cast<std::vector<HWND>*>(LParam);
  if (IsWindowVisible(Window) && IsWindowEnabled(Window)) {
    List.push_back(Window);
    EnableWindow(Window, FALSE);
  }
  return TRUE;
}

// Where a message window may stand: the work area (the screen without the taskbar and docked
// bars) of the monitor at the requested position, the primary monitor's when it is centred.
RECT WorkAreaFor(const TDialogRequest& Request) {
  // A negative X or Y means centred, and then the point (0,0) picks the primary monitor.
  const POINT At = Request.X >= 0 && Request.Y >= 0 ? POINT{Request.X, Request.Y} : POINT{0, 0};
  MONITORINFO Info{};
  Info.cbSize = sizeof(Info);
  if (GetMonitorInfoW(MonitorFromPoint(At, MONITOR_DEFAULTTONEAREST), &Info)) return Info.rcWork;
  // Fallback when the monitor query fails: the full screen size, narrowed to the system work area
  // when that call succeeds.
  RECT Work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &Work, 0);
  return Work;
}

// With DT_CALCRECT nothing is drawn: DrawTextW fills R with the size of the wrapped text, starting
// from a height of 0.
SIZE MeasureMessageText(HDC DC, const String& Text, int Width) {
  RECT R{0, 0, Width, 0};
  DrawTextW(DC, W(Text), -1, &R, DT_CALCRECT | MessageTextFormat);
  return SIZE{R.right - R.left, R.bottom - R.top};
}

// The text beside its icon, wrapped at half the work area's width (or at the button row's width
// when that is wider), the buttons in one row below it, each as wide as its label needs, and the
// whole window inside the work area: a text too long for it is cut at the bottom.
int32_t ShowMessageWindow(const TDialogRequest& Request) {
  RegisterMessageClass();
  TMessageWindow Box;
  Box.Request = &Request;
  HDC ScreenDC = GetDC(nullptr);
  const int Dpi = GetDeviceCaps(ScreenDC, LOGPIXELSY);
  // Layout sizes are given at 96 DPI and scaled to the screen; at 144 DPI, S(8) gives 12 pixels.
  auto S = [Dpi](int V) { return MulDiv(V, Dpi, 96); };
  NONCLIENTMETRICSW Metrics{};
  Metrics.cbSize = sizeof(Metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(Metrics), &Metrics, 0);
  Box.Font = CreateFontIndirectW(&Metrics.lfMessageFont);
  if (LPCWSTR IconId = SystemIcon(Request.Icon)) Box.Icon = LoadIconW(nullptr, IconId);

  const DWORD Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD ExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | WS_EX_TOPMOST;
  RECT Frame{0, 0, 0, 0};
  AdjustWindowRectEx(&Frame, Style, FALSE, ExStyle);
  const int FrameW = Frame.right - Frame.left, FrameH = Frame.bottom - Frame.top;
  const RECT Work = WorkAreaFor(Request);
  const int WorkW = Work.right - Work.left, WorkH = Work.bottom - Work.top;
  // The client area may not exceed the work area minus the frame. Both limits stay at least 1 so
  // later sizes remain positive.
  const int MaxClientW = std::max(WorkW - FrameW, 1), MaxClientH = std::max(WorkH - FrameH, 1);

  const int Margin = S(8), Gap = S(6), ButtonPadding = S(12), TextToButtons = S(16);
  HGDIOBJ Old = SelectObject(ScreenDC, Box.Font);
  std::vector<int> ButtonWidths;
  int ButtonH = S(25);
  int RowW = 0;
  for (const String& Label : Request.Buttons) {
    SIZE Extent{};
    GetTextExtentPoint32W(ScreenDC, W(Label), static_cast<int>(Label.size()), &Extent);
    // Each button is at least 75 logical pixels wide, or its label plus padding on both sides when
    // that is wider. All buttons are as tall as the tallest label plus 10.
    ButtonWidths.push_back(std::max(S(75), static_cast<int>(Extent.cx) + 2 * ButtonPadding));
    ButtonH = std::max(ButtonH, static_cast<int>(Extent.cy) + S(10));
    // Row width is the sum of the button widths plus one Gap between neighbours; widths 75 and 90
    // at 96 DPI give 75 + 6 + 90 = 171.
    RowW += ButtonWidths.back() + (RowW > 0 ? Gap : 0);
  }
  const int IconSize = Box.Icon ? GetSystemMetrics(SM_CXICON) : 0;
  const int TextLeft = Margin + (IconSize ? IconSize + Margin : 0);
  const int MaxTextW = std::max(MaxClientW - TextLeft - Margin, 1);
  const int MaxTextH = std::max(MaxClientH - Margin - TextToButtons - ButtonH - Margin, 0);
  // The text wraps at the larger of half the work area and the room the button row leaves beside
  // the icon, never beyond MaxTextW. A 1920-wide work area wraps at 960 unless MaxTextW is
  // smaller.
  const int WrapW = std::min(MaxTextW, std::max(WorkW / 2, RowW + 2 * Margin - TextLeft - Margin));
  SIZE Text = MeasureMessageText(ScreenDC, Request.Text, WrapW);
  // A text too tall at the narrower width is measured again at the widest allowed width before any
  // of it is cut.
  if (Text.cy > MaxTextH && WrapW < MaxTextW) Text = MeasureMessageText(ScreenDC, Request.Text, MaxTextW);
  SelectObject(ScreenDC, Old);
  ReleaseDC(nullptr, ScreenDC);

  // Clamping TextH is what cuts an overlong text at the bottom; drawing into TextRect clips the
  // rest.
  const int TextW = std::min(static_cast<int>(Text.cx), MaxTextW), TextH = std::min(static_cast<int>(Text.cy), MaxTextH);
  const int ClientW = std::max(TextLeft + TextW + Margin, RowW + 2 * Margin);
  const int TopH = std::max(TextH, IconSize);
  const int ButtonTop = Margin + TopH + TextToButtons;
  const int ClientH = ButtonTop + ButtonH + Margin;
  Box.IconRect = {Margin, Margin, Margin + IconSize, Margin + IconSize};
  // A text shorter than the icon is centred vertically beside it.
  Box.TextRect = {TextLeft, Margin + (TopH - TextH) / 2, TextLeft + TextW, Margin + (TopH - TextH) / 2 + TextH};

  const int WinW = ClientW + FrameW, WinH = ClientH + FrameH;
  // Centring uses the primary screen's size; the clamps below then keep every edge of the window
  // inside the work area.
  int X = Request.X >= 0 ? Request.X : (GetSystemMetrics(SM_CXSCREEN) - WinW) / 2;
  int Y = Request.Y >= 0 ? Request.Y : (GetSystemMetrics(SM_CYSCREEN) - WinH) / 2;
  X = std::max(static_cast<int>(Work.left), std::min(X, static_cast<int>(Work.right) - WinW));
  Y = std::max(static_cast<int>(Work.top), std::min(Y, static_cast<int>(Work.bottom) - WinH));

  // The owner is taken before the thread's windows are disabled, and it gets activation back when
  // the window closes.
  HWND Owner = GetActiveWindow();
  std::vector<HWND> Disabled;
  EnumThreadWindows(GetCurrentThreadId(), DisableThreadWindow, reinterpret_cast<LPARAM>(&Disabled));
  // &Box goes in as lpCreateParams, which MessageProc picks up in WM_NCCREATE.
  HWND Window = CreateWindowExW(ExStyle, MessageClass, W(Request.Caption), Style, X, Y, WinW, WinH, Owner, nullptr, Instance(), &Box);
  Box.Window = Window;
  // Without a way to cancel, the close box would promise one.
  if (Request.CancelButton < 0) EnableMenuItem(GetSystemMenu(Window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  HWND DefaultButton = nullptr;
  // The buttons are centred as one row within the client width.
  int Left = (ClientW - RowW) / 2;
  for (size_t I = 0; I < Request.Buttons.size(); ++I) {
    const int Id = FirstButtonId + static_cast<int>(I);
    const bool IsDefault = static_cast<int32_t>(I) == Request.DefaultButton;
    HWND Button = CreateWindowExW(0, L"BUTTON", W(Request.Buttons[I]),
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | (IsDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), Left,
                                  ButtonTop, ButtonWidths[I], ButtonH, Window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)),
                                  Instance(), nullptr);
    SendMessageW(Button, WM_SETFONT, reinterpret_cast<WPARAM>(Box.Font), FALSE);
    if (IsDefault) DefaultButton = Button;
    Left += ButtonWidths[I] + Gap;
  }
  ShowWindow(Window, SW_SHOWNORMAL);
  SetForegroundWindow(Window);
  if (DefaultButton) SetFocus(DefaultButton);

  MSG Msg;
  // Private modal loop that runs until an answer sets Done or the window disappears.
  // IsDialogMessageW gives Tab, Enter and Escape their dialog meaning.
  while (!Box.Done && IsWindow(Window)) {
    if (GetMessageW(&Msg, nullptr, 0, 0) <= 0) {
      // A quit request belongs to the outer loop: hand it back once this window is gone.
      PostQuitMessage(static_cast<int>(Msg.wParam));
      break;
    }
    if (!IsDialogMessageW(Window, &Msg)) {
      TranslateMessage(&Msg);
      DispatchMessageW(&Msg);
    }
  }
  // The disabled windows are enabled again before this one is destroyed, so activation has an
  // enabled window to return to.
  for (HWND W2 : Disabled) EnableWindow(W2, TRUE);
  if (Owner && IsWindow(Owner)) SetActiveWindow(Owner);
  if (IsWindow(Window)) DestroyWindow(Window);
  DeleteObject(Box.Font);
  // -1 when the window ended without an answer, after a quit message or external destruction.
  return Box.Result;
}

// Folder-browser callback: on BFFM_INITIALIZED it replaces the shell's captions, and it returns 0
// for every message.
int CALLBACK BrowseCallback(HWND Window, UINT Msg, LPARAM, LPARAM) {
  if (Msg == BFFM_INITIALIZED) {
    // The shell titles its window in the system's language; the program speaks Italian.
    SetWindowTextW(Window, L"Cerca cartella");
    SetDlgItemTextW(Window, IDCANCEL, L"Annulla");
    SetDlgItemTextW(Window, IDOK, L"OK");
  }
  return 0;
}

class TWin32Presenter : public IDialogPresenter {
public:
  int32_t ShowDialog(const TDialogRequest& Request) override { return ShowMessageWindow(Request); }

  // Maps the sd* options to BIF flags; the new-folder button appears only when sdNewFolder is
  // asked for. A Root that fails to parse stays null, and browsing then starts at the desktop.
  // Both item lists are freed with CoTaskMemFree.
  bool BrowseForFolder(const TFolderRequest& Request, String& Folder) override {
    BROWSEINFOW Info{};
    Info.hwndOwner = GetActiveWindow();
    Info.lpszTitle = W(Request.Caption);
    Info.ulFlags = BIF_RETURNONLYFSDIRS;
    if (Request.Options & sdNewUI) Info.ulFlags |= BIF_NEWDIALOGSTYLE;
    if (!(Request.Options & sdNewFolder)) Info.ulFlags |= BIF_NONEWFOLDERBUTTON;
    if (Request.Options & sdShowEdit) Info.ulFlags |= BIF_EDITBOX;
    if (Request.Options & sdShowShares) Info.ulFlags |= BIF_SHAREABLE;
    if (Request.Options & sdShowFiles) Info.ulFlags |= BIF_BROWSEINCLUDEFILES;
    Info.lpfn = BrowseCallback;
    PIDLIST_ABSOLUTE Root = nullptr;
    if (!Request.Root.empty()) SHParseDisplayName(W(Request.Root), nullptr, &Root, 0, nullptr);
    Info.pidlRoot = Root;
    PIDLIST_ABSOLUTE Chosen = SHBrowseForFolderW(&Info);
    bool Ok = false;
    if (Chosen) {
      wchar_t Path[MAX_PATH] = {};
      // A chosen item without a file-system path makes this fail, and the call returns false.
      if (SHGetPathFromIDListW(Chosen, Path)) {
        Folder = FromWide(Path);
        Ok = true;
      }
      CoTaskMemFree(Chosen);
    }
    if (Root) CoTaskMemFree(Root);
    return Ok;
  }
};

// Function-local static shared by SetDialogPresenter and DialogPresenter; null means the built-in
// Win32 presenter.
IDialogPresenter*& CurrentPresenter() {
  static IDialogPresenter* Presenter = nullptr;
  return Presenter;
}

// Maps a button to its modal result by enum position, so the table's order has to follow
// TMsgDlgBtn's.
TModalResult ButtonResult(TMsgDlgBtn Button) {
  static constexpr TModalResult Results[] = {mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone, mrClose};
  return Results[Button];
}

}  // namespace

void SetDialogPresenter(IDialogPresenter* Presenter) { CurrentPresenter() = Presenter; }

// The built-in presenter is created on first use; a presenter set with SetDialogPresenter takes
// precedence.
IDialogPresenter& DialogPresenter() {
  static TWin32Presenter Default;
  return CurrentPresenter() ? *CurrentPresenter() : Default;
}

// Dialog types without a caption of their own show the application title.
String MsgDlgCaption(TMsgDlgType DlgType) {
  switch (DlgType) {
    case mtWarning: return u"Avviso";
    case mtError: return u"Errore";
    case mtInformation: return u"Informazione";
    case mtConfirmation: return u"Conferma";
    default: return Application().Title();
  }
}

// Texts are indexed by the TMsgDlgBtn value, in the same order as ButtonResult's table.
String MsgDlgButtonText(TMsgDlgBtn Button) {
  static constexpr const char16_t* Texts[] = {u"Sì",     u"No",         u"OK",         u"Annulla", u"Interrompi", u"Riprova",
                                              u"Ignora", u"Tutti",      u"No a tutti", u"Sì a tutti", u"Aiuto",  u"Chiudi"};
  return Texts[Button];
}

// One OK button that is both default and cancel, so Enter, Escape and the close box all dismiss
// it; negative X and Y centre the window.
void ShowMessagePos(const String& Msg, int32_t X, int32_t Y) {
  TDialogRequest Request;
  Request.Caption = Application().Title();
  Request.Text = Msg;
  Request.Buttons = {MsgDlgButtonText(mbOK)};
  Request.DefaultButton = 0;
  Request.CancelButton = 0;
  Request.X = X;
  Request.Y = Y;
  DialogPresenter().ShowDialog(Request);
}

void ShowMessage(const String& Msg) { ShowMessagePos(Msg, -1, -1); }

TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, std::initializer_list<TMsgDlgBtn> Buttons, int32_t HelpCtx,
                        TMsgDlgBtn DefaultButton) {
  (void)HelpCtx;
  // Buttons are shown in enum order, not in the order given, and duplicates collapse to one.
  std::vector<TMsgDlgBtn> Order(Buttons);
  std::sort(Order.begin(), Order.end());
  Order.erase(std::unique(Order.begin(), Order.end()), Order.end());
  TDialogRequest Request;
  Request.Caption = MsgDlgCaption(DlgType);
  Request.Text = Msg;
  switch (DlgType) {
    case mtWarning: Request.Icon = TDialogIcon::Warning; break;
    case mtError: Request.Icon = TDialogIcon::Error; break;
    case mtInformation: Request.Icon = TDialogIcon::Information; break;
    case mtConfirmation: Request.Icon = TDialogIcon::Question; break;
    default: break;
  }
  auto IndexOf = [&Order](TMsgDlgBtn B) {
    auto It = std::find(Order.begin(), Order.end(), B);
    return It == Order.end() ? -1 : static_cast<int32_t>(It - Order.begin());
  };
  for (TMsgDlgBtn B : Order) Request.Buttons.push_back(MsgDlgButtonText(B));
  // Default: the requested button if shown, else OK, else Yes, else the first. Cancel: Cancel,
  // else No, else OK when it is the only button; otherwise Escape does nothing.
  Request.DefaultButton = IndexOf(DefaultButton);
  if (Request.DefaultButton < 0) Request.DefaultButton = IndexOf(mbOK);
  if (Request.DefaultButton < 0) Request.DefaultButton = IndexOf(mbYes);
  if (Request.DefaultButton < 0) Request.DefaultButton = 0;
  Request.CancelButton = IndexOf(mbCancel);
  if (Request.CancelButton < 0) Request.CancelButton = IndexOf(mbNo);
  if (Request.CancelButton < 0 && Order.size() == 1 && Order[0] == mbOK) Request.CancelButton = 0;
  const int32_t Index = DialogPresenter().ShowDialog(Request);
  // An answer outside the shown buttons, such as -1, counts as mrCancel.
  if (Index < 0 || Index >= static_cast<int32_t>(Order.size())) return mrCancel;
  return ButtonResult(Order[static_cast<size_t>(Index)]);
}

TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, std::initializer_list<TMsgDlgBtn> Buttons, int32_t HelpCtx) {
  // No shown button has the value 0xFF, so IndexOf gives -1 and the default falls back to OK, Yes
  // or the first button.
  return MessageDlg(Msg, DlgType, Buttons, HelpCtx, static_cast<TMsgDlgBtn>(0xFF));
}

bool SelectDirectory(const String& Caption, const String& Root, String& Directory, TSelectDirExtOpts Options, TForm* Parent) {
  (void)Parent;
  TFolderRequest Request{Caption, Root, Options};
  String Chosen;
  // Directory is written only on success, so it keeps its old value when the user cancels.
  if (!DialogPresenter().BrowseForFolder(Request, Chosen)) return false;
  Directory = Chosen;
  return true;
}

}  // namespace zp
