// Win32 backend of the window layer: forms, controls, the application object and the screen cursor.
#include "platform/ui/forms.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <map>

#include "platform/file_names.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/win32/wide.h"

namespace zp {

using ui::FromWide;
using ui::W;

namespace {

// Window property linking a control's HWND to its TControl: set in the TControl constructor and
// removed at WM_NCDESTROY.
constexpr wchar_t ControlProp[] = L"ZpControl";
// Class of the self-drawn repeating button, registered when the first one is constructed.
constexpr wchar_t SpeedButtonClass[] = L"ZpRapidFireButton";
// Timer ID used for both the initial delay and the repeat interval.
constexpr UINT_PTR RepeatTimer = 1;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// Colours with the top bit set name a system colour whose index is in the low byte. All others are
// 0x00BBGGRR values used as they are.
COLORREF ColorToRGB(TColor Color) {
  if (Color & 0x80000000u) return GetSysColor(static_cast<int>(Color & 0xFF));
  return static_cast<COLORREF>(Color & 0x00FFFFFF);
}

// One brush per colour for the life of the process: colour messages hand them to the system.
HBRUSH BrushFor(TColor Color) {
  // System colours use the system's shared brushes, which are never deleted; any other colour gets
  // one cached brush.
  if (Color & 0x80000000u) return GetSysColorBrush(static_cast<int>(Color & 0xFF));
  static std::map<TColor, HBRUSH> Brushes;
  auto It = Brushes.find(Color);
  if (It == Brushes.end()) It = Brushes.emplace(Color, CreateSolidBrush(ColorToRGB(Color))).first;
  return It->second;
}

// A null window yields null, and so does a window that TControl did not create, since it lacks the
// property.
TControl* ControlOf(HWND Window) {
  return Window ? static_cast<TControl*>(GetPropW(Window, ControlProp)) : nullptr;
}

LPCWSTR SystemCursor(TCursor Cursor) {
  switch (Cursor) {
    case crHourGlass: return IDC_WAIT;
    case crHandPoint: return IDC_HAND;
    default: return IDC_ARROW;
  }
}

// The screen cursor wins over the control's own; false leaves the choice to the system.
bool ApplyCursor(TCursor ControlCursor) {
  // With Screen().Cursor() set to crHourGlass, every control shows the wait cursor. With crDefault
  // the control's own cursor applies, and crDefault there too leaves WM_SETCURSOR to default
  // processing.
  TCursor Cursor = Screen().Cursor() != crDefault ? Screen().Cursor() : ControlCursor;
  if (Cursor == crDefault) return false;
  ::SetCursor(LoadCursorW(nullptr, SystemCursor(Cursor)));
  return true;
}

// Effective DPI of the primary monitor, from shcore.dll loaded only for this call.
int32_t MonitorPixelsPerInch() {
  // GetDpiForMonitor is missing before Windows 8.1; the screen's logical DPI serves there.
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  if (HMODULE Shcore = LoadLibraryW(L"shcore.dll")) {
    auto Fn = reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void*>(GetProcAddress(Shcore, "GetDpiForMonitor")));
    UINT X = 0, Y = 0;
    HMONITOR Monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    // Only the vertical DPI is used, and a zero counts as failure.
    bool Ok = Fn && SUCCEEDED(Fn(Monitor, 0 /* MDT_EFFECTIVE_DPI */, &X, &Y)) && Y > 0;
    FreeLibrary(Shcore);
    if (Ok) return static_cast<int32_t>(Y);
  }
  HDC DC = GetDC(nullptr);
  int Dpi = GetDeviceCaps(DC, LOGPIXELSY);
  ReleaseDC(nullptr, DC);
  // 96 when the device reports no value.
  return Dpi > 0 ? Dpi : 96;
}

// Button state PaintButton draws from: sunken, greyed, focus rectangle.
struct TButtonLook {
  bool Pressed = false;
  bool Enabled = true;
  bool Focused = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TFont

void TFont::SetName(const String& Value) { FName = Value; Changed(); }
// Each setter fires Changed, so the owning control rebuilds its HFONT at once.
void TFont::SetHeight(int32_t Value) { FHeight = Value; Changed(); }
void TFont::SetStyle(TFontStyles Value) { FStyle = Value; Changed(); }
void TFont::SetColor(TColor Value) { FColor = Value; Changed(); }
// A single Changed for the whole copy rather than one per field.
void TFont::Assign(const TFont& Source) {
  FName = Source.FName;
  FHeight = Source.FHeight;
  FStyle = Source.FStyle;
  FColor = Source.FColor;
  Changed();
}
void TFont::Changed() {
  if (OnChange) OnChange();
}

// ---------------------------------------------------------------------------------------------
// TGlyph

struct TGlyph::TImpl {
  // The GDI bitmaps belong to TImpl and are released only by Free.
  HBITMAP Bitmap = nullptr;
  HBITMAP Disabled = nullptr;
  int32_t Width = 0, Height = 0;
  // Colour TransparentBlt leaves out, taken from the bitmap's bottom-left pixel on load.
  COLORREF Transparent = 0;

  // Used on reload and destruction; it also resets the size so Empty and the size accessors agree.
  void Free() {
    if (Bitmap) DeleteObject(Bitmap);
    if (Disabled) DeleteObject(Disabled);
    Bitmap = Disabled = nullptr;
    Width = Height = 0;
  }

  // A flat grey copy, lighter than the original, keeping the transparent colour.
  void MakeDisabled() {
    // A negative height asks for a top-down DIB, so Pixels runs row by row from the top. 32-bit
    // BI_RGB gives one 0x00RRGGBB word per pixel.
    BITMAPINFO Info{};
    Info.bmiHeader.biSize = sizeof(Info.bmiHeader);
    Info.bmiHeader.biWidth = Width;
    Info.bmiHeader.biHeight = -Height;
    Info.bmiHeader.biPlanes = 1;
    Info.bmiHeader.biBitCount = 32;
    Info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> Pixels(static_cast<size_t>(Width) * Height);
    HDC DC = GetDC(nullptr);
    GetDIBits(DC, Bitmap, 0, static_cast<UINT>(Height), Pixels.data(), &Info, DIB_RGB_COLORS);
    // The key is rebuilt in the DIB's 0x00RRGGBB layout (COLORREF is 0x00BBGGRR), so pixels
    // compare against it directly.
    const uint32_t Key = (GetRValue(Transparent) << 16) | (GetGValue(Transparent) << 8) | GetBValue(Transparent);
    for (auto& P : Pixels) {
      if ((P & 0xFFFFFF) == Key) continue;
      // Luminance with 30/59/11 percent weights, mapped into 128..255 so the disabled look is
      // light. Pure red (255,0,0) gives Lum 76 and grey 166.
      uint32_t Lum = (((P >> 16) & 0xFF) * 30 + ((P >> 8) & 0xFF) * 59 + (P & 0xFF) * 11) / 100;
      uint32_t G = 128 + Lum / 2;
      // When the grey equals the key's red and blue parts it is darkened by one, so it is not
      // taken for the transparent colour.
      if (G == ((Key >> 16) & 0xFF) && G == (Key & 0xFF)) --G;
      P = (G << 16) | (G << 8) | G;
    }
    void* Bits = nullptr;
    // If this fails, Disabled stays null and Draw falls back to the normal bitmap for the disabled
    // state too.
    Disabled = CreateDIBSection(DC, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
    if (Disabled && Bits) std::copy(Pixels.begin(), Pixels.end(), static_cast<uint32_t*>(Bits));
    ReleaseDC(nullptr, DC);
  }

  // Stretches the glyph from its natural size to W×H, leaving out pixels of the Transparent
  // colour.
  void Draw(HDC DC, int X, int Y, int W, int H, bool Enabled) const {
    HBITMAP Source = (!Enabled && Disabled) ? Disabled : Bitmap;
    if (!Source) return;
    HDC Mem = CreateCompatibleDC(DC);
    HGDIOBJ Old = SelectObject(Mem, Source);
    TransparentBlt(DC, X, Y, W, H, Mem, 0, 0, Width, Height, Transparent);
    SelectObject(Mem, Old);
    DeleteDC(Mem);
  }
};

// FImpl exists from construction, so the accessors need no null checks.
TGlyph::TGlyph() : FImpl(std::make_unique<TImpl>()) {}
TGlyph::~TGlyph() { FImpl->Free(); }

// Any previous bitmap is freed first. A missing resource returns false and leaves the glyph empty.
bool TGlyph::LoadFromResourceName(const String& Name) {
  FImpl->Free();
  auto Bitmap = static_cast<HBITMAP>(LoadImageW(Instance(), W(Name), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!Bitmap) return false;
  BITMAP Info{};
  GetObjectW(Bitmap, sizeof(Info), &Info);
  FImpl->Bitmap = Bitmap;
  FImpl->Width = Info.bmWidth;
  FImpl->Height = Info.bmHeight;
  HDC Mem = CreateCompatibleDC(nullptr);
  HGDIOBJ Old = SelectObject(Mem, Bitmap);
  FImpl->Transparent = GetPixel(Mem, 0, Info.bmHeight - 1);
  SelectObject(Mem, Old);
  DeleteDC(Mem);
  FImpl->MakeDisabled();
  return true;
}

// Empty means no bitmap is loaded, and PaintButton then reserves no room for a glyph.
bool TGlyph::Empty() const { return FImpl->Bitmap == nullptr; }
int32_t TGlyph::Width() const { return FImpl->Width; }
int32_t TGlyph::Height() const { return FImpl->Height; }

namespace {

// Classic raised push button with the glyph left of the caption, both centred together.
void PaintButton(HDC DC, RECT R, const String& Text, TGlyph& Glyph, HFONT Font, TColor FontColor, const TForm& Form,
                 TButtonLook Look) {
  FillRect(DC, &R, GetSysColorBrush(COLOR_BTNFACE));
  DrawFrameControl(DC, &R, DFC_BUTTON, DFCS_BUTTONPUSH | (Look.Pressed ? DFCS_PUSHED : 0));
  HGDIOBJ OldFont = SelectObject(DC, Font);
  RECT TextRect{0, 0, 0, 0};
  DrawTextW(DC, W(Text), -1, &TextRect, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
  const int TextW = TextRect.right - TextRect.left, TextH = TextRect.bottom - TextRect.top;
  const int GlyphW = Glyph.Empty() ? 0 : Form.Scale(Glyph.Width());
  const int GlyphH = Glyph.Empty() ? 0 : Form.Scale(Glyph.Height());
  const int Spacing = (GlyphW && TextW) ? Form.Scale(4) : 0;
  const int Shift = Look.Pressed ? 1 : 0;
  // Glyph and text are centred as one block. In a 100-wide rect with a 16-pixel glyph, spacing 4
  // and text 40, X = left + (100 - 60) / 2 = left + 20. Pressed shifts both one pixel right and
  // down.
  int X = R.left + (R.right - R.left - (GlyphW + Spacing + TextW)) / 2 + Shift;
  const int MidY = (R.top + R.bottom) / 2 + Shift;
  if (GlyphW) Glyph.Impl().Draw(DC, X, MidY - GlyphH / 2, GlyphW, GlyphH, Look.Enabled);
  X += GlyphW + Spacing;
  SetBkMode(DC, TRANSPARENT);
  RECT Out{X, MidY - TextH / 2, X + TextW, MidY - TextH / 2 + TextH};
  if (Look.Enabled) {
    SetTextColor(DC, ColorToRGB(FontColor));
  } else {
    // Disabled text is drawn twice, a highlight offset by one pixel and then grey on top, for an
    // engraved look.
    RECT Shadow = Out;
    OffsetRect(&Shadow, 1, 1);
    SetTextColor(DC, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(DC, W(Text), -1, &Shadow, DT_SINGLELINE | DT_NOPREFIX);
    SetTextColor(DC, GetSysColor(COLOR_GRAYTEXT));
  }
  DrawTextW(DC, W(Text), -1, &Out, DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(DC, OldFont);
  // The focus rectangle sits 4 logical pixels inside the button edge.
  if (Look.Focused) {
    RECT Focus = R;
    InflateRect(&Focus, -Form.Scale(4), -Form.Scale(4));
    DrawFocusRect(DC, &Focus);
  }
}

// Subclass added to every TControl window. It applies cursors and forwards focus changes to
// DoEnter and DoExit through CallHandler, so handler exceptions reach the application. At
// WM_NCDESTROY it detaches itself and the property.
LRESULT CALLBACK ControlSubclassProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam, UINT_PTR, DWORD_PTR) {
  TControl* Control = ControlOf(Window);
  switch (Msg) {
    case WM_SETCURSOR:
      if (Control && LOWORD(LParam) == HTCLIENT && ApplyCursor(Control->Cursor())) return TRUE;
      break;
    case WM_SETFOCUS: {
      // Default processing first, so the window already holds the focus when DoEnter runs.
      LRESULT Result = DefSubclassProc(Window, Msg, WParam, LParam);
      if (Control) CallHandler(Control, [Control] { Control->DoEnter(); });
      return Result;
    }
    case WM_KILLFOCUS: {
      LRESULT Result = DefSubclassProc(Window, Msg, WParam, LParam);
      if (Control) CallHandler(Control, [Control] { Control->DoExit(); });
      return Result;
    }
    case WM_NCDESTROY:
      // ID 1 is the same subclass ID the TControl constructor used to install it.
      RemoveWindowSubclass(Window, ControlSubclassProc, 1);
      RemovePropW(Window, ControlProp);
      break;
    default: break;
  }
  return DefSubclassProc(Window, Msg, WParam, LParam);
}

// Pressing starts capture and a timer of RepeatDelay. Each tick while held inside fires Click and
// re-arms the timer with RepeatInterval. Releasing inside fires a single Click only when no repeat
// happened.
LRESULT CALLBACK SpeedButtonProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  // The font arrives while the control is still being constructed.
  if (Msg == WM_SETFONT) {
    // Handled before the dynamic_cast below: during TControl's constructor the object is not yet a
    // TRzRapidFireButton, so the cast fails and the font would be lost.
    SetPropW(Window, L"ZpFont", reinterpret_cast<HANDLE>(WParam));
    if (LParam) InvalidateRect(Window, nullptr, TRUE);
    return 0;
  }
  if (Msg == WM_GETFONT) return reinterpret_cast<LRESULT>(GetPropW(Window, L"ZpFont"));
  if (Msg == WM_NCDESTROY) RemovePropW(Window, L"ZpFont");
  // Null while the object is still inside TControl's constructor, or for a window without a
  // control.
  auto* Button = dynamic_cast<TRzRapidFireButton*>(ControlOf(Window));
  if (!Button) return DefWindowProcW(Window, Msg, WParam, LParam);
  auto& T = Button->Tracking();
  // Clicks go through CallHandler, so an exception in OnClick reaches the application's handler.
  auto Fire = [Button] { CallHandler(Button, [Button] { Button->Click(); }); };
  switch (Msg) {
    case WM_PAINT: {
      PAINTSTRUCT Ps;
      HDC DC = BeginPaint(Window, &Ps);
      RECT R;
      GetClientRect(Window, &R);
      PaintButton(DC, R, Button->Caption(), Button->Glyph(), reinterpret_cast<HFONT>(SendMessageW(Window, WM_GETFONT, 0, 0)),
                  Button->Font().Color(), Button->Owner(), {T.Down && T.Inside, IsWindowEnabled(Window) != FALSE, false});
      EndPaint(Window, &Ps);
      return 0;
    }
    case WM_SETTEXT: {
      LRESULT Result = DefWindowProcW(Window, Msg, WParam, LParam);
      InvalidateRect(Window, nullptr, TRUE);
      return Result;
    }
    case WM_ENABLE: InvalidateRect(Window, nullptr, TRUE); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // No SetFocus here: the control being edited keeps the focus.
      T = {true, true, false};
      SetCapture(Window);
      SetTimer(Window, RepeatTimer, Button->RepeatDelay(), nullptr);
      InvalidateRect(Window, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE:
      if (T.Down) {
        RECT R;
        GetClientRect(Window, &R);
        // Coordinates are signed, so positions left of or above the client area stay negative
        // through the short cast.
        POINT P{static_cast<short>(LOWORD(LParam)), static_cast<short>(HIWORD(LParam))};
        bool Inside = PtInRect(&R, P) != FALSE;
        if (Inside != T.Inside) {
          T.Inside = Inside;
          InvalidateRect(Window, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (T.Down) {
        // Decided before ReleaseCapture, because the WM_CAPTURECHANGED it sends clears T before
        // the call returns.
        const bool Click = T.Inside && !T.Repeated;
        ReleaseCapture();  // WM_CAPTURECHANGED resets the tracking
        if (Click) Fire();
      }
      return 0;
    case WM_TIMER:
      if (WParam == RepeatTimer) {
        // While the pointer is outside, ticks fire nothing but the timer keeps running, so
        // repeating resumes on return.
        if (T.Down && T.Inside) {
          T.Repeated = true;
          SetTimer(Window, RepeatTimer, Button->RepeatInterval(), nullptr);
          Fire();
        }
        return 0;
      }
      break;
    case WM_CAPTURECHANGED:
      // Released, or taken by a modal window the click opened: either way the repeating ends.
      T = {};
      KillTimer(Window, RepeatTimer);
      InvalidateRect(Window, nullptr, TRUE);
      return 0;
    // Programmatic click: fires once, and only while the window is enabled.
    case BM_CLICK:
      if (IsWindowEnabled(Window)) Fire();
      return 0;
    default: break;
  }
  return DefWindowProcW(Window, Msg, WParam, LParam);
}

// Registered once per process; a failed registration is not tried again.
void RegisterSpeedButtonClass() {
  static bool Registered = false;
  if (Registered) return;
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof(Class);
  Class.style = CS_HREDRAW | CS_VREDRAW;
  Class.lpfnWndProc = SpeedButtonProc;
  Class.hInstance = Instance();
  Class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  Class.lpszClassName = SpeedButtonClass;
  RegisterClassExW(&Class);
  Registered = true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TForm& aOwner, const wchar_t* ClassName, uint32_t Style, uint32_t ExStyle, bool aTabStop)
    : FOwner(aOwner), FTabStop(aTabStop) {
  // The control starts with the form's font; later changes to FFont rebuild the HFONT through
  // OnChange.
  FFont.Assign(aOwner.Font());
  FFont.OnChange = [this] { ApplyFont(); };
  // Created at zero size at the origin; SetBounds gives the real position and size in 96-DPI
  // units.
  HWND Window = CreateWindowExW(ExStyle, ClassName, L"",
                                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | Style | (aTabStop ? WS_TABSTOP : 0), 0, 0, 0, 0,
                                static_cast<HWND>(aOwner.Handle()), nullptr, Instance(), nullptr);
  FHandle = Window;
  if (Window) {
    // The control is linked before the subclass is installed, so ControlSubclassProc finds it from
    // the first message.
    SetPropW(Window, ControlProp, this);
    SetWindowSubclass(Window, ControlSubclassProc, 1, 0);
  }
  ApplyFont();
  // Registration gives the form the list UpdateTabOrder sorts.
  FOwner.RegisterControl(*this);
}

TControl::~TControl() {
  // Unregistered first, so the form's list never holds a dying control. The window is destroyed
  // only if it still belongs to this object.
  FOwner.UnregisterControl(*this);
  HWND Window = static_cast<HWND>(FHandle);
  if (Window && IsWindow(Window) && GetPropW(Window, ControlProp) == this) DestroyWindow(Window);
  // The font is deleted after the window, which may use it until it is gone.
  if (FFontHandle) DeleteObject(static_cast<HFONT>(FFontHandle));
}

void TControl::ApplyFont() {
  LOGFONTW Log{};
  // Height is in 96-DPI units and scaled to the form; -12 at 120 DPI gives -15.
  Log.lfHeight = MulDiv(FFont.Height(), FOwner.PixelsPerInch(), 96);
  Log.lfWeight = (FFont.Style() & fsBold) ? FW_BOLD : FW_NORMAL;
  Log.lfItalic = (FFont.Style() & fsItalic) ? 1 : 0;
  Log.lfUnderline = (FFont.Style() & fsUnderline) ? 1 : 0;
  Log.lfCharSet = DEFAULT_CHARSET;
  Log.lfQuality = DEFAULT_QUALITY;
  // The face name is cut to LF_FACESIZE-1 characters, so the zeroed array keeps its terminator.
  String Name = FFont.Name().substr(0, LF_FACESIZE - 1);
  std::copy(Name.begin(), Name.end(), Log.lfFaceName);
  HFONT Font = CreateFontIndirectW(&Log);
  // The new font is sent to the window before the old one is deleted, so the window never holds a
  // deleted font.
  if (FHandle) SendMessageW(static_cast<HWND>(FHandle), WM_SETFONT, reinterpret_cast<WPARAM>(Font), TRUE);
  if (FFontHandle) DeleteObject(static_cast<HFONT>(FFontHandle));
  FFontHandle = Font;
  // Lets a control that sizes itself to its text measure again with the new font.
  AdjustSize();
}

// Stores actual pixels back in 96-DPI units: 150 pixels at 144 DPI store 100. The position is left
// unchanged.
void TControl::SetActualSize(int32_t PixelWidth, int32_t PixelHeight) {
  FWidth = MulDiv(PixelWidth, 96, FOwner.PixelsPerInch());
  FHeight = MulDiv(PixelHeight, 96, FOwner.PixelsPerInch());
  SetWindowPos(static_cast<HWND>(FHandle), nullptr, 0, 0, PixelWidth, PixelHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Bounds are stored unscaled and applied scaled; Left 10 at 144 DPI puts the window at pixel 15.
void TControl::SetBounds(int32_t aLeft, int32_t aTop, int32_t aWidth, int32_t aHeight) {
  FLeft = aLeft;
  FTop = aTop;
  FWidth = aWidth;
  FHeight = aHeight;
  MoveWindow(static_cast<HWND>(FHandle), FOwner.Scale(aLeft), FOwner.Scale(aTop), FOwner.Scale(aWidth), FOwner.Scale(aHeight),
             TRUE);
  AdjustSize();
}

String TControl::Caption() const {
  HWND Window = static_cast<HWND>(FHandle);
  int Length = GetWindowTextLengthW(Window);
  // One extra character for the terminator; GetWindowTextW returns the count actually copied,
  // which is used instead of the measured length.
  std::wstring Buffer(static_cast<size_t>(Length) + 1, L'\0');
  Length = GetWindowTextW(Window, Buffer.data(), Length + 1);
  return FromWide(Buffer.data(), static_cast<size_t>(std::max(Length, 0)));
}

void TControl::SetCaption(const String& Value) {
  SetWindowTextW(static_cast<HWND>(FHandle), W(Value));
  AdjustSize();
}

bool TControl::Enabled() const { return IsWindowEnabled(static_cast<HWND>(FHandle)) != FALSE; }

void TControl::SetEnabled(bool Value) {
  HWND Window = static_cast<HWND>(FHandle);
  // A disabled window cannot keep the focus: hand it on as the keyboard would.
  if (!Value && GetFocus() == Window) {
    // The next tab stop is looked up while the window is still enabled and focused, so the search
    // starts from it.
    HWND Next = GetNextDlgTabItem(static_cast<HWND>(FOwner.Handle()), Window, FALSE);
    EnableWindow(Window, FALSE);
    if (Next && Next != Window && IsWindowEnabled(Next)) ::SetFocus(Next);
    return;
  }
  EnableWindow(Window, Value ? TRUE : FALSE);
}

void TControl::SetTabOrder(int32_t Value) {
  // Reorders the window Z-order of all the form's tab stops, since that is the order Tab follows.
  FTabOrder = Value;
  FOwner.UpdateTabOrder();
}

bool TControl::Focused() const { return FHandle && GetFocus() == static_cast<HWND>(FHandle); }
void TControl::SetFocus() { ::SetFocus(static_cast<HWND>(FHandle)); }

void TControl::Click() {
  if (OnClick) OnClick(this);
}

// Default control colouring: transparent text in the font colour over the form's background brush.
void* TControl::CtlColor(void* DC) {
  HDC Dc = static_cast<HDC>(DC);
  SetBkMode(Dc, TRANSPARENT);
  SetTextColor(Dc, ColorToRGB(FFont.Color()));
  return FOwner.BackgroundBrush();
}

// ---------------------------------------------------------------------------------------------
// Controls

TRzLabel::TRzLabel(TForm& aOwner) : TControl(aOwner, L"STATIC", SS_LEFTNOWORDWRAP, 0, false) {}

void TRzLabel::SetAutoSize(bool Value) {
  FAutoSize = Value;
  AdjustSize();
}

// Measures the caption on one line with the control's current font. An empty caption measures a
// blank for the height and gets width 0.
void TRzLabel::AdjustSize() {
  HWND Window = static_cast<HWND>(Handle());
  if (!FAutoSize || !Window) return;
  const String Text = Caption();
  HDC DC = GetDC(Window);
  HGDIOBJ Old = SelectObject(DC, reinterpret_cast<HFONT>(SendMessageW(Window, WM_GETFONT, 0, 0)));
  RECT R{0, 0, 0, 0};
  DrawTextW(DC, Text.empty() ? L" " : W(Text), -1, &R, DT_SINGLELINE | DT_CALCRECT);
  SelectObject(DC, Old);
  ReleaseDC(Window, DC);
  SetActualSize(Text.empty() ? 0 : R.right - R.left, R.bottom - R.top);
}

TRzEdit::TRzEdit(TForm& aOwner) : TControl(aOwner, L"EDIT", ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE, true) {}

// Read back from the window style, so it follows EM_SETREADONLY.
bool TRzEdit::ReadOnly() const { return (GetWindowLongW(static_cast<HWND>(Handle()), GWL_STYLE) & ES_READONLY) != 0; }
void TRzEdit::SetReadOnly(bool Value) {
  SendMessageW(static_cast<HWND>(Handle()), EM_SETREADONLY, Value ? TRUE : FALSE, 0);
  // Repainting makes CtlColor choose the background again.
  InvalidateRect(static_cast<HWND>(Handle()), nullptr, TRUE);
}
void TRzEdit::SetReadOnlyColor(TColor Value) {
  FReadOnlyColor = Value;
  InvalidateRect(static_cast<HWND>(Handle()), nullptr, TRUE);
}
void TRzEdit::SetReadOnlyColorOnFocus(bool Value) {
  FReadOnlyColorOnFocus = Value;
  InvalidateRect(static_cast<HWND>(Handle()), nullptr, TRUE);
}

void TRzEdit::DoExit() {
  if (OnExit) OnExit(this);
}
void TRzEdit::DoChange() {
  if (OnChange) OnChange(this);
}

void* TRzEdit::CtlColor(void* DC) {
  HDC Dc = static_cast<HDC>(DC);
  // A read-only edit gets FReadOnlyColor, except while it is focused and FReadOnlyColorOnFocus is
  // false. The cached brush from BrushFor stays valid after the system takes it.
  const bool UseReadOnly = ReadOnly() && (!Focused() || FReadOnlyColorOnFocus);
  const TColor Back = UseReadOnly ? FReadOnlyColor : clWindow;
  SetBkColor(Dc, ColorToRGB(Back));
  SetTextColor(Dc, Enabled() ? ColorToRGB(Font().Color()) : GetSysColor(COLOR_GRAYTEXT));
  return BrushFor(Back);
}

TRzBitBtn::TRzBitBtn(TForm& aOwner) : TControl(aOwner, L"BUTTON", BS_OWNERDRAW, 0, true) {}

// Owner-drawn through the form's WM_DRAWITEM; the pressed, enabled and focused states come from
// itemState.
void TRzBitBtn::Paint(void* DrawItemStruct) {
  auto* Item = static_cast<DRAWITEMSTRUCT*>(DrawItemStruct);
  PaintButton(Item->hDC, Item->rcItem, Caption(), FGlyph, reinterpret_cast<HFONT>(SendMessageW(Item->hwndItem, WM_GETFONT, 0, 0)),
              Font().Color(), Owner(),
              {(Item->itemState & ODS_SELECTED) != 0, (Item->itemState & ODS_DISABLED) == 0, (Item->itemState & ODS_FOCUS) != 0});
}

namespace {
// Called in the constructor's argument list, so the class is registered before TControl's
// constructor creates the window.
const wchar_t* SpeedButtonClassName() {
  RegisterSpeedButtonClass();
  return SpeedButtonClass;
}
}  // namespace

TRzRapidFireButton::TRzRapidFireButton(TForm& aOwner) : TControl(aOwner, SpeedButtonClassName(), 0, 0, false) {}

// ---------------------------------------------------------------------------------------------
// TForm

namespace {

// The TForm pointer comes from CreateWindowExW's last argument at WM_NCCREATE. Messages before the
// constructor stores FHandle, or after DestroyHandle clears it, go to DefWindowProcW.
LRESULT CALLBACK FormProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_NCCREATE) {
    auto* Create = reinterpret_cast<CREATESTRUCTW*>(LParam);
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Create->lpCreateParams));
  }
  auto* Form = reinterpret_cast<TForm*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
  if (!Form || !Form->Handle()) return DefWindowProcW(Window, Msg, WParam, LParam);
  return Form->WndProc(Msg, WParam, LParam);
}

// Always a resizable, captioned frame; minimize and maximize boxes only together with the system
// menu, without which Windows does not show them.
DWORD FormStyle(TBorderIcons Icons) {
  DWORD Style = WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME | WS_CLIPCHILDREN;
  if (Icons & biSystemMenu) {
    Style |= WS_SYSMENU;
    if (Icons & biMinimize) Style |= WS_MINIMIZEBOX;
    if (Icons & biMaximize) Style |= WS_MAXIMIZEBOX;
  }
  return Style;
}
constexpr DWORD FormExStyle = WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE;

}  // namespace

// The class is registered under the form's own name. The window is created hidden, 400 by 300 at
// the default position, with this as lpCreateParams.
TForm::TForm(const String& ClassName) : FClassName(ClassName) {
  FPixelsPerInch = MonitorPixelsPerInch();
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof(Class);
  Class.style = CS_DBLCLKS;
  Class.lpfnWndProc = FormProc;
  Class.hInstance = Instance();
  Class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  Class.hbrBackground = nullptr;
  Class.lpszClassName = W(FClassName);
  // A failed registration for an already registered name is ignored, since creation uses the
  // existing class.
  RegisterClassExW(&Class);  // a second form of the same class finds it registered
  HWND Window = CreateWindowExW(FormExStyle, W(FClassName), L"", FormStyle(FBorderIcons), CW_USEDEFAULT, CW_USEDEFAULT, 400, 300,
                                nullptr, nullptr, Instance(), this);
  FHandle = Window;
}

TForm::~TForm() {
  if (Application().MainForm() == this) Application().SetMainForm(nullptr);
  DestroyHandle();
  // Brushes from GetSysColorBrush (top bit set) belong to the system and are not deleted.
  if (FBrush && !(FColor & 0x80000000u)) DeleteObject(static_cast<HBRUSH>(FBrush));
}

void TForm::DestroyHandle() {
  HWND Window = static_cast<HWND>(FHandle);
  if (!Window) return;
  // Clearing GWLP_USERDATA and FHandle first sends the destruction messages to DefWindowProcW
  // instead of a form being torn down.
  SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
  FHandle = nullptr;
  DestroyWindow(Window);
}

String TForm::Caption() const {
  wchar_t Buffer[512];
  // Reads at most 511 characters into the fixed buffer.
  int Length = GetWindowTextW(static_cast<HWND>(FHandle), Buffer, 512);
  return FromWide(Buffer, static_cast<size_t>(std::max(Length, 0)));
}

void TForm::SetCaption(const String& Value) { SetWindowTextW(static_cast<HWND>(FHandle), W(Value)); }

// Converts 96-DPI units to pixels: Scale(100) at 120 DPI is 125.
int32_t TForm::Scale(int32_t Value96) const { return MulDiv(Value96, FPixelsPerInch, 96); }

void TForm::SetClientSize(int32_t aWidth, int32_t aHeight) {
  FClientWidth = aWidth;
  FClientHeight = aHeight;
  RECT R{0, 0, Scale(aWidth), Scale(aHeight)};
  HWND Window = static_cast<HWND>(FHandle);
  // The size given is the client area; the window size adds the frame the current style needs.
  AdjustWindowRectEx(&R, static_cast<DWORD>(GetWindowLongW(Window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(Window, GWL_EXSTYLE)));
  SetWindowPos(Window, nullptr, 0, 0, R.right - R.left, R.bottom - R.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetBorderIcons(TBorderIcons Value) {
  FBorderIcons = Value;
  HWND Window = static_cast<HWND>(FHandle);
  const LONG Visible = GetWindowLongW(Window, GWL_STYLE) & WS_VISIBLE;
  // The style is replaced but WS_VISIBLE is kept. SWP_FRAMECHANGED recomputes the frame, and the
  // client size is then applied again for the new frame.
  SetWindowLongW(Window, GWL_STYLE, static_cast<LONG>(FormStyle(Value)) | Visible);
  SetWindowPos(Window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  SetClientSize(FClientWidth, FClientHeight);
}

void TForm::SetColor(TColor Value) {
  if (FBrush && !(FColor & 0x80000000u)) DeleteObject(static_cast<HBRUSH>(FBrush));
  // The brush is rebuilt lazily by the next BackgroundBrush call.
  FBrush = nullptr;
  FColor = Value;
  InvalidateRect(static_cast<HWND>(FHandle), nullptr, TRUE);
}

void* TForm::BackgroundBrush() {
  // Created on first use and kept until the colour changes or the form is destroyed.
  if (!FBrush)
    FBrush = (FColor & 0x80000000u) ? static_cast<void*>(GetSysColorBrush(static_cast<int>(FColor & 0xFF)))
                                    : static_cast<void*>(CreateSolidBrush(ColorToRGB(FColor)));
  return FBrush;
}

bool TForm::Visible() const { return FHandle && IsWindowVisible(static_cast<HWND>(FHandle)); }

void TForm::Show() {
  HWND Window = static_cast<HWND>(FHandle);
  if (!Window) return;
  // Positioned on the first show only. poDesktopCenter centres over the virtual screen that spans
  // all monitors, and poScreenCenter over the primary monitor.
  if (!FShownOnce) {
    FShownOnce = true;
    RECT R;
    GetWindowRect(Window, &R);
    const int Width = R.right - R.left, Height = R.bottom - R.top;
    int X = R.left, Y = R.top;
    if (FPosition == poDesktopCenter) {
      X = GetSystemMetrics(SM_XVIRTUALSCREEN) + (GetSystemMetrics(SM_CXVIRTUALSCREEN) - Width) / 2;
      Y = GetSystemMetrics(SM_YVIRTUALSCREEN) + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - Height) / 2;
    } else if (FPosition == poScreenCenter) {
      X = (GetSystemMetrics(SM_CXSCREEN) - Width) / 2;
      Y = (GetSystemMetrics(SM_CYSCREEN) - Height) / 2;
    }
    SetWindowPos(Window, nullptr, X, Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(Window, SW_SHOWNORMAL);
  SetForegroundWindow(Window);
  UpdateWindow(Window);
  HWND Focus = GetFocus();
  // The focus goes to the first tab stop when no window of this form holds it.
  if (!Focus || GetAncestor(Focus, GA_ROOT) != Window) {
    if (HWND First = GetNextDlgTabItem(Window, nullptr, FALSE)) ::SetFocus(First);
  }
}

// Hides rather than destroys; closing the main form also ends Run's loop.
void TForm::Close() {
  HWND Window = static_cast<HWND>(FHandle);
  if (Window) ShowWindow(Window, SW_HIDE);
  if (Application().MainForm() == this) Application().Terminate();
}

void TForm::RegisterControl(TControl& Control) { FControls.push_back(&Control); }

void TForm::UnregisterControl(TControl& Control) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), &Control), FControls.end());
}

// Tab order follows Z-order: each tab-stop control with a non-negative TabOrder is placed after
// the previous one. The stable sort keeps registration order for equal values; orders 2, 0, 1 give
// the Z-order 0, 1, 2.
void TForm::UpdateTabOrder() {
  std::vector<TControl*> Ordered;
  for (TControl* C : FControls)
    if (C->TabStop() && C->TabOrder() >= 0) Ordered.push_back(C);
  std::stable_sort(Ordered.begin(), Ordered.end(), [](TControl* A, TControl* B) { return A->TabOrder() < B->TabOrder(); });
  HWND After = HWND_TOP;
  for (TControl* C : Ordered) {
    SetWindowPos(static_cast<HWND>(C->Handle()), After, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    After = static_cast<HWND>(C->Handle());
  }
}

intptr_t TForm::WndProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  HWND Window = static_cast<HWND>(FHandle);
  switch (Msg) {
    case WM_COMMAND: {
      // Child notifications are routed through ControlOf on the sending HWND; windows without a
      // TControl fall through to DefWindowProcW.
      TControl* Control = ControlOf(reinterpret_cast<HWND>(LParam));
      if (!Control) break;
      switch (HIWORD(WParam)) {
        // Handlers run inside CallHandler, so their exceptions reach the application's handler and
        // not the message loop.
        case BN_CLICKED: CallHandler(Control, [Control] { Control->Click(); }); return 0;
        case EN_CHANGE: CallHandler(Control, [Control] { Control->DoChange(); }); return 0;
        default: break;
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* Item = reinterpret_cast<DRAWITEMSTRUCT*>(LParam);
      if (TControl* Control = ControlOf(Item->hwndItem)) {
        Control->Paint(Item);
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      // A null brush leaves the colouring to default processing.
      if (TControl* Control = ControlOf(reinterpret_cast<HWND>(LParam)))
        if (void* Brush = Control->CtlColor(reinterpret_cast<HDC>(WParam))) return reinterpret_cast<intptr_t>(Brush);
      break;
    case WM_ERASEBKGND: {
      RECT R;
      GetClientRect(Window, &R);
      // The class has no background brush, so the whole client area is painted with the form's
      // brush here; returning 1 marks it erased.
      FillRect(reinterpret_cast<HDC>(WParam), &R, static_cast<HBRUSH>(BackgroundBrush()));
      return 1;
    }
    case WM_SETCURSOR:
      // Only the form's own client area is handled here; controls get their own WM_SETCURSOR
      // through the subclass.
      if (LOWORD(LParam) == HTCLIENT && reinterpret_cast<HWND>(WParam) == Window && ApplyCursor(crDefault)) return TRUE;
      break;
    case WM_ACTIVATE:
      // Like a dialog: the focus comes back to the control that had it, or goes to the first
      // control in the tab order, never to the bare form.
      if (LOWORD(WParam) == WA_INACTIVE) {
        HWND Focus = GetFocus();
        if (Focus && IsChild(Window, Focus)) FLastFocus = Focus;
      } else {
        HWND Target = (FLastFocus && IsWindow(static_cast<HWND>(FLastFocus)) && IsWindowEnabled(static_cast<HWND>(FLastFocus)))
                          ? static_cast<HWND>(FLastFocus)
                          : GetNextDlgTabItem(Window, nullptr, FALSE);
        if (Target) {
          ::SetFocus(Target);
          return 0;
        }
      }
      break;
    case WM_NEXTDLGCTL: {
      // The keyboard navigation asks this of a dialog; the form answers as one would.
      HWND Target = LOWORD(LParam) ? reinterpret_cast<HWND>(WParam) : GetNextDlgTabItem(Window, GetFocus(), WParam != 0);
      if (Target) {
        ::SetFocus(Target);
        if (SendMessageW(Target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(Target, EM_SETSEL, 0, -1);
      }
      return 0;
    }
    // The close box goes through Close, so a form is hidden, not destroyed.
    case WM_CLOSE: CallHandler(this, [this] { Close(); }); return 0;
    default: break;
  }
  return DefWindowProcW(Window, Msg, static_cast<WPARAM>(WParam), static_cast<LPARAM>(LParam));
}

// ---------------------------------------------------------------------------------------------
// TApplication and TScreen

TApplication& Application() {
  // One per process, created on first use.
  static TApplication Instance;
  return Instance;
}

TScreen& Screen() {
  static TScreen Instance;
  return Instance;
}

void TApplication::Initialize() {
  // Sizes are scaled by the form itself, so the system must not stretch the window's bitmap.
  using SetProcessDPIAwareFn = BOOL(WINAPI*)();
  // SetProcessDPIAware is looked up at run time and skipped when user32 does not export it.
  if (HMODULE User = GetModuleHandleW(L"user32.dll"))
    if (auto Fn = reinterpret_cast<SetProcessDPIAwareFn>(reinterpret_cast<void*>(GetProcAddress(User, "SetProcessDPIAware")))) Fn();
  INITCOMMONCONTROLSEX Init{sizeof(Init), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&Init);
}

// Returns false only for WM_QUIT, which also marks termination. Other messages first get dialog
// keyboard handling from their top-level window.
bool TApplication::DispatchOne(void* Message) {
  MSG& Msg = *static_cast<MSG*>(Message);
  if (Msg.message == WM_QUIT) {
    FTerminated = true;
    return false;
  }
  HWND Root = Msg.hwnd ? GetAncestor(Msg.hwnd, GA_ROOT) : nullptr;
  if (Root && IsDialogMessageW(Root, &Msg)) return true;
  TranslateMessage(&Msg);
  DispatchMessageW(&Msg);
  return true;
}

void TApplication::Run() {
  // Showing goes through CallHandler, so an exception there is reported instead of leaving Run.
  if (FMainForm) CallHandler(FMainForm, [this] { FMainForm->Show(); });
  MSG Msg;
  while (!FTerminated) {
    BOOL Got = GetMessageW(&Msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
    if (Got <= 0) break;
    DispatchOne(&Msg);
  }
}

void TApplication::Terminate() {
  FTerminated = true;
  // Wakes a loop waiting in GetMessage; unlike WM_QUIT it leaves nothing behind for later loops.
  PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

// Drains the queue without waiting; a WM_QUIT found here sets FTerminated through DispatchOne.
void TApplication::ProcessMessages() {
  MSG Msg;
  while (PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE)) DispatchOne(&Msg);
}

// An empty FTitle falls back to the executable's name without folder and extension:
// "C:\Apps\tool.exe" gives "tool".
String TApplication::Title() const {
  if (!FTitle.empty()) return FTitle;
  wchar_t Path[MAX_PATH];
  DWORD Length = GetModuleFileNameW(nullptr, Path, MAX_PATH);
  return ChangeFileExt(ExtractFileName(FromWide(Path, Length), PathSeparators), u"", PathSeparators);
}

// OnException takes over when set; the crash reporter's Install sets it. Otherwise a plain error
// box shows the exception's text.
void TApplication::HandleException(TObject* Sender, std::exception_ptr Error) {
  try {
    if (OnException) {
      OnException(Sender, Error);
      return;
    }
    String Text = u"Unknown exception";
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& E) {
      const char* What = E.what();
      // what() is read as UTF-8 with length -1, so the terminator is counted. std::max keeps a
      // one-character buffer when the conversion fails.
      const int Length = MultiByteToWideChar(CP_UTF8, 0, What, -1, nullptr, 0);
      std::wstring Wide(static_cast<size_t>(std::max(Length, 1)), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, What, -1, Wide.data(), Length);
      Text = FromWide(Wide.c_str());
    } catch (...) {
    }
    TDialogRequest Request;
    Request.Caption = Title();
    Request.Text = Text;
    Request.Icon = TDialogIcon::Error;
    Request.Buttons = {MsgDlgButtonText(mbOK)};
    // OK is also the cancel button, so Escape and the close box dismiss the box.
    Request.CancelButton = 0;
    DialogPresenter().ShowDialog(Request);
  } catch (...) {
    // Nothing may leave the handler of last resort: the message loop would lose its window.
  }
}

// Applied at once and remembered, so ApplyCursor keeps it on each later WM_SETCURSOR.
void TScreen::SetCursor(TCursor Value) {
  FCursor = Value;
  ::SetCursor(LoadCursorW(nullptr, SystemCursor(Value)));
}

// Runs event-handler code and turns any exception into a call to Application().HandleException
// with the sender.
void CallHandler(TObject* Sender, const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (...) {
    Application().HandleException(Sender, std::current_exception());
  }
}

}  // namespace zp
