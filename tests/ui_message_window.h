// Window tests' view of the real message window: find it while its modal loop runs, answer it,
// and hold its geometry against what Win32 itself reports (the monitor's work area, each label's
// extent in its button's own font, the text's extent in the system's message font).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zp::test {

struct TMessageButton {
  std::wstring Text;
  RECT Bounds;  // in the window's client coordinates
  SIZE Label;   // GetTextExtentPoint32 of Text in the button's own font
};

struct TMessageGeometry {
  RECT Window;
  RECT Client;  // in screen coordinates
  RECT Work;    // work area of the monitor the window stands on
  std::vector<TMessageButton> Buttons;
};

namespace message_window {

struct TState {
  std::function<void(HWND)> Look;
  std::wstring Click;
  bool Found = false;
  int Ticks = 0;
};
inline TState* Current = nullptr;

inline BOOL CALLBACK FindBox(HWND Window, LPARAM Result) {
  wchar_t Class[32];
  GetClassNameW(Window, Class, 32);
  if (std::wstring(Class) == L"ZpMessageForm" && IsWindowVisible(Window)) {
    *reinterpret_cast<HWND*>(Result) = Window;
    return FALSE;
  }
  return TRUE;
}

inline VOID CALLBACK Inspect(HWND, UINT, UINT_PTR Timer, DWORD) {
  HWND Box = nullptr;
  // This thread's window only: other test programs may show theirs on the same desktop.
  EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&Box));
  if (!Box) {
    if (++Current->Ticks > 400) KillTimer(nullptr, Timer);  // never shown: the test fails on Found
    return;
  }
  KillTimer(nullptr, Timer);
  Current->Found = true;
  Current->Look(Box);
  if (!Current->Click.empty()) PostMessageW(FindWindowExW(Box, nullptr, L"BUTTON", Current->Click.c_str()), BM_CLICK, 0, 0);
}

inline BOOL CALLBACK CollectButton(HWND Button, LPARAM Into) {
  auto& Geometry = *reinterpret_cast<TMessageGeometry*>(Into);
  TMessageButton B;
  wchar_t Text[128];
  GetWindowTextW(Button, Text, 128);
  B.Text = Text;
  GetWindowRect(Button, &B.Bounds);
  MapWindowPoints(nullptr, GetParent(Button), reinterpret_cast<POINT*>(&B.Bounds), 2);
  HDC DC = GetDC(Button);
  HGDIOBJ Old = SelectObject(DC, reinterpret_cast<HFONT>(SendMessageW(Button, WM_GETFONT, 0, 0)));
  GetTextExtentPoint32W(DC, B.Text.c_str(), static_cast<int>(B.Text.size()), &B.Label);
  SelectObject(DC, Old);
  ReleaseDC(Button, DC);
  Geometry.Buttons.push_back(B);
  return TRUE;
}

}  // namespace message_window

// Runs Show, which opens one modal message window on this thread; once the window is up, Look
// sees it, then the button labelled Click answers it (with Click empty, Look answers it).
inline void WithMessageWindow(const std::function<void()>& Show, const std::function<void(HWND)>& Look,
                              const std::wstring& Click) {
  message_window::TState State{Look, Click};
  message_window::Current = &State;
  const UINT_PTR Timer = SetTimer(nullptr, 0, 50, message_window::Inspect);
  Show();
  KillTimer(nullptr, Timer);
  message_window::Current = nullptr;
  EXPECT_TRUE(State.Found) << "no message window was shown";
}

inline TMessageGeometry MeasureMessageWindow(HWND Box) {
  TMessageGeometry G{};
  GetWindowRect(Box, &G.Window);
  GetClientRect(Box, &G.Client);
  MapWindowPoints(Box, nullptr, reinterpret_cast<POINT*>(&G.Client), 2);
  MONITORINFO Info{};
  Info.cbSize = sizeof(Info);
  GetMonitorInfoW(MonitorFromWindow(Box, MONITOR_DEFAULTTONEAREST), &Info);
  G.Work = Info.rcWork;
  EnumChildWindows(Box, message_window::CollectButton, reinterpret_cast<LPARAM>(&G));
  return G;
}

// The whole window inside the work area; the buttons in one row inside the client area, apart
// from each other, each wider and taller than its label with room for its frame.
inline void ExpectReadableMessageWindow(const TMessageGeometry& G) {
  EXPECT_GE(G.Window.left, G.Work.left);
  EXPECT_GE(G.Window.top, G.Work.top);
  EXPECT_LE(G.Window.right, G.Work.right);
  EXPECT_LE(G.Window.bottom, G.Work.bottom);
  const int Edge = 2 * (GetSystemMetrics(SM_CXEDGE) + 1);
  const LONG ClientW = G.Client.right - G.Client.left, ClientH = G.Client.bottom - G.Client.top;
  for (size_t I = 0; I < G.Buttons.size(); ++I) {
    const auto& B = G.Buttons[I];
    SCOPED_TRACE(std::string(B.Text.begin(), B.Text.end()));
    EXPECT_LE(B.Label.cx + Edge, B.Bounds.right - B.Bounds.left) << "label wider than its button";
    EXPECT_LE(B.Label.cy + Edge, B.Bounds.bottom - B.Bounds.top) << "label taller than its button";
    EXPECT_EQ(B.Bounds.top, G.Buttons[0].Bounds.top) << "one row";
    EXPECT_GE(B.Bounds.left, 0);
    EXPECT_LE(B.Bounds.right, ClientW);
    EXPECT_LE(B.Bounds.bottom, ClientH);
    if (I > 0) {
      EXPECT_GT(B.Bounds.left, G.Buttons[I - 1].Bounds.right) << "overlaps the button before it";
    }
  }
}

}  // namespace zp::test
