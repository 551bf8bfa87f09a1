// The window layer: a small form and control set on raw Win32, in the terms the installer's window uses.
//
// Every control owns one real window, created at construction as a child of its form, so each
// setter acts on the live window and tests can drive the window with ordinary messages. Sizes
// and positions are given in pixels at 96 dpi and scaled to the DPI of the monitor the form
// starts on. The header is free of <windows.h>; handles travel as opaque pointers.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/strings.h"

namespace zp {

// Opaque window handle (an HWND inside the backend).
using TWindowHandle = void*;

// Colours: 0x00BBGGRR, or a system colour index with the high bit set.
using TColor = uint32_t;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clGrayText = 0x80000011;

enum TCursor : int32_t { crDefault = 0, crArrow = -2, crHourGlass = -11, crHandPoint = -21 };

using TFontStyles = uint32_t;
inline constexpr TFontStyles fsBold = 1;
inline constexpr TFontStyles fsItalic = 2;
inline constexpr TFontStyles fsUnderline = 4;

// A font by name and height in pixels at 96 dpi (negative: character height, as LOGFONT).
class TFont {
public:
  const String& Name() const { return FName; }
  void SetName(const String& Value);
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  void Assign(const TFont& Source);

  // Called after every change; the owning control re-applies the font.
  std::function<void()> OnChange;

private:
  void Changed();
  String FName = u"Tahoma";
  int32_t FHeight = -11;
  TFontStyles FStyle = 0;
  TColor FColor = clWindowText;
};

class TForm;

// A 24x24 (or 16x16) bitmap from the program's resources; the colour of its bottom-left pixel is
// transparent, and a grey copy is drawn while the control is disabled.
class TGlyph {
public:
  TGlyph();
  ~TGlyph();
  TGlyph(const TGlyph&) = delete;
  TGlyph& operator=(const TGlyph&) = delete;
  // Loads the BITMAP resource of that name; false (and no glyph) when it is missing.
  bool LoadFromResourceName(const String& Name);
  bool Empty() const;
  int32_t Width() const;
  int32_t Height() const;
  struct TImpl;
  TImpl& Impl() { return *FImpl; }

private:
  std::unique_ptr<TImpl> FImpl;
};

// Base of every control: one child window of the owning form.
class TControl : public TObject {
public:
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // Runs once right after construction, before the owner applies its own settings.
  virtual void AfterConstruction() {}

  TWindowHandle Handle() const { return FHandle; }
  TForm& Owner() const { return FOwner; }

  int32_t Left() const { return FLeft; }
  int32_t Top() const { return FTop; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  void SetBounds(int32_t aLeft, int32_t aTop, int32_t aWidth, int32_t aHeight);

  // The window text (Caption of labels and buttons, Text of edits).
  String Caption() const;
  void SetCaption(const String& Value);

  bool Enabled() const;
  void SetEnabled(bool Value);

  TFont& Font() { return FFont; }
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value) { FCursor = Value; }

  // Position in the tab order among the windowed controls that take the focus; -1 for others.
  int32_t TabOrder() const { return FTabOrder; }
  void SetTabOrder(int32_t Value);
  bool TabStop() const { return FTabStop; }

  bool Focused() const;
  void SetFocus();

  TNotifyEvent OnClick;
  virtual void Click();

  // Backend hooks (called by the window procedures).
  virtual void DoEnter() {}
  virtual void DoExit() {}
  virtual void DoChange() {}
  virtual void Paint(void* /*DrawItemStruct*/) {}
  // Colours of a static or edit child: returns a brush handle, or nullptr for the defaults.
  virtual void* CtlColor(void* DC);

protected:
  // ClassName is a registered or system window class; Style and ExStyle as for CreateWindowEx.
  TControl(TForm& aOwner, const wchar_t* ClassName, uint32_t Style, uint32_t ExStyle, bool aTabStop);
  void ApplyFont();
  // Controls that size themselves to their content do it here; called after every change of
  // bounds, text or font.
  virtual void AdjustSize() {}
  // Resizes the window to PixelWidth x PixelHeight at its place and keeps the 96-dpi size in step.
  void SetActualSize(int32_t PixelWidth, int32_t PixelHeight);

private:
  TForm& FOwner;
  TWindowHandle FHandle = nullptr;
  void* FFontHandle = nullptr;
  TFont FFont;
  TCursor FCursor = crDefault;
  int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  int32_t FTabOrder = -1;
  bool FTabStop = false;
};

// Static text; with AutoSize (the default) the label takes the size of its text in its font.
class TRzLabel : public TControl {
public:
  explicit TRzLabel(TForm& aOwner);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);

protected:
  void AdjustSize() override;

private:
  bool FAutoSize = true;
};

// Single-line edit. DoExit runs when the field loses the focus.
class TRzEdit : public TControl {
public:
  explicit TRzEdit(TForm& aOwner);
  String Text() const { return Caption(); }
  void SetText(const String& Value) { SetCaption(Value); }
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value) { FAutoSize = Value; }
  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  TColor ReadOnlyColor() const { return FReadOnlyColor; }
  void SetReadOnlyColor(TColor Value);
  bool ReadOnlyColorOnFocus() const { return FReadOnlyColorOnFocus; }
  void SetReadOnlyColorOnFocus(bool Value);

  TNotifyEvent OnExit;
  TNotifyEvent OnChange;
  void DoExit() override;
  void DoChange() override;
  void* CtlColor(void* DC) override;

private:
  bool FAutoSize = false;
  TColor FReadOnlyColor = clWindow;
  bool FReadOnlyColorOnFocus = false;
};

// Push button with a glyph left of its text; takes the focus and is in the tab order.
class TRzBitBtn : public TControl {
public:
  explicit TRzBitBtn(TForm& aOwner);
  TGlyph& Glyph() { return FGlyph; }
  void Paint(void* DrawItemStruct) override;

private:
  TGlyph FGlyph;
};

// Speed button: never takes the focus, so the field being edited keeps it. While held down it
// repeats its click after RepeatDelay and then every RepeatInterval milliseconds; any window that
// takes the mouse capture (a modal dialog opened by the click) ends the repeating.
class TRzRapidFireButton : public TControl {
public:
  explicit TRzRapidFireButton(TForm& aOwner);
  TGlyph& Glyph() { return FGlyph; }
  uint32_t RepeatDelay() const { return FRepeatDelay; }
  void SetRepeatDelay(uint32_t Value) { FRepeatDelay = Value; }
  uint32_t RepeatInterval() const { return FRepeatInterval; }
  void SetRepeatInterval(uint32_t Value) { FRepeatInterval = Value; }

  // Backend state of the mouse tracking.
  struct TTracking {
    bool Down = false;
    bool Inside = false;
    bool Repeated = false;
  };
  TTracking& Tracking() { return FTracking; }

private:
  TGlyph FGlyph;
  uint32_t FRepeatDelay = 400;
  uint32_t FRepeatInterval = 100;
  TTracking FTracking;
};

enum TPosition : uint8_t { poDesigned, poScreenCenter, poDesktopCenter };
using TBorderIcons = uint32_t;
inline constexpr TBorderIcons biSystemMenu = 1;
inline constexpr TBorderIcons biMinimize = 2;
inline constexpr TBorderIcons biMaximize = 4;

// A top-level window. The window class is registered under the form's class name.
class TForm : public TObject {
public:
  explicit TForm(const String& ClassName);
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  TWindowHandle Handle() const { return FHandle; }
  const String& ClassName() const { return FClassName; }

  String Caption() const;
  void SetCaption(const String& Value);
  // Client size in pixels at 96 dpi.
  void SetClientSize(int32_t aWidth, int32_t aHeight);
  int32_t ClientWidth() const { return FClientWidth; }
  int32_t ClientHeight() const { return FClientHeight; }
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFont& Font() { return FFont; }

  // Monitor DPI the form was scaled for, and the scaling of a 96-dpi length.
  int32_t PixelsPerInch() const { return FPixelsPerInch; }
  int32_t Scale(int32_t Value96) const;

  bool Visible() const;
  // Shows the window; the first show places it as Position says.
  void Show();
  // Hides and destroys the window; closing the main form terminates the application.
  void Close();
  bool Closed() const { return FHandle == nullptr; }

  // Controls register themselves; the form routes child notifications back to them.
  void RegisterControl(TControl& Control);
  void UnregisterControl(TControl& Control);
  const std::vector<TControl*>& Controls() const { return FControls; }
  // Reorders the children so that keyboard navigation follows TabOrder.
  void UpdateTabOrder();
  void* BackgroundBrush();

  // Backend: the form's window procedure.
  intptr_t WndProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam);

private:
  void DestroyHandle();
  String FClassName;
  TWindowHandle FHandle = nullptr;
  TWindowHandle FLastFocus = nullptr;
  void* FBrush = nullptr;
  TFont FFont;
  TColor FColor = clBtnFace;
  TPosition FPosition = poDesigned;
  TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
  int32_t FClientWidth = 0, FClientHeight = 0;
  int32_t FPixelsPerInch = 96;
  bool FShownOnce = false;
  std::vector<TControl*> FControls;
};

// Constructs a control or form and runs its AfterConstruction, as the component streaming does.
template <class T, class... Args>
std::unique_ptr<T> CreateComponent(Args&&... args) {
  auto Component = std::make_unique<T>(std::forward<Args>(args)...);
  Component->AfterConstruction();
  return Component;
}

// The application object: main form, message loop and the one place unhandled exceptions reach.
class TApplication : public TObject {
public:
  // Marks the process DPI-aware and registers the common controls.
  void Initialize();
  // Creates a form; the first one created becomes the main form.
  template <class T>
  void CreateForm(std::unique_ptr<T>& Reference) {
    Reference = std::make_unique<T>();
    if (!FMainForm) FMainForm = Reference.get();
  }
  TForm* MainForm() const { return FMainForm; }
  void SetMainForm(TForm* Form) { FMainForm = Form; }
  // Shows the main form and runs the message loop until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // Lets a new Run start (tests run several loops in one process).
  void ResetTerminated() { FTerminated = false; }
  // Dispatches every waiting message and returns.
  void ProcessMessages();
  // Default: the program's file name without extension.
  String Title() const;
  void SetTitle(const String& Value) { FTitle = Value; }

  // Every exception a window handler does not catch comes here.
  void HandleException(TObject* Sender, std::exception_ptr Error);
  std::function<void(TObject* Sender, std::exception_ptr Error)> OnException;

private:
  bool DispatchOne(void* Msg);
  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  String FTitle;
};

TApplication& Application();

// The screen cursor: anything but crDefault overrides every control's own cursor.
class TScreen {
public:
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);

private:
  TCursor FCursor = crDefault;
};

TScreen& Screen();

// Runs Handler and passes any exception to the application, as the message loop does for every
// handler it calls; window procedures use it around every event they fire.
void CallHandler(TObject* Sender, const std::function<void()>& Handler);

}  // namespace zp
