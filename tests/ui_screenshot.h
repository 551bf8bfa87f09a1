// Window tests' helpers: a message pump, and a screenshot of a window saved as a PNG
// in the build tree (stored deflate blocks, so no compressor is needed), for people to look at.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/ui/forms.h"
#include "tests/test_support.h"

namespace zp::test {

// Dispatches messages for a while, so timers and posted messages run.
inline void Pump(int Milliseconds) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  while (std::chrono::steady_clock::now() < End) {
    Application().ProcessMessages();
    Sleep(10);
  }
}

namespace screenshot {

inline void PutBE32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int Shift = 24; Shift >= 0; Shift -= 8) Out.push_back(static_cast<uint8_t>(V >> Shift));
}

inline void PutChunk(std::vector<uint8_t>& Png, const char* Type, const std::vector<uint8_t>& Data) {
  PutBE32(Png, static_cast<uint32_t>(Data.size()));
  std::vector<uint8_t> Body(Type, Type + 4);
  Body.insert(Body.end(), Data.begin(), Data.end());
  Png.insert(Png.end(), Body.begin(), Body.end());
  PutBE32(Png, Crc32(std::span<const uint8_t>(Body)));
}

// RGB rows, top to bottom.
inline std::vector<uint8_t> EncodePng(int Width, int Height, const std::vector<uint8_t>& Rgb) {
  std::vector<uint8_t> Raw;
  for (int Y = 0; Y < Height; ++Y) {
    Raw.push_back(0);  // filter: none
    Raw.insert(Raw.end(), Rgb.begin() + static_cast<ptrdiff_t>(Y) * Width * 3, Rgb.begin() + static_cast<ptrdiff_t>(Y + 1) * Width * 3);
  }
  std::vector<uint8_t> Z = {0x78, 0x01};  // zlib header: deflate, 32K window, no dictionary
  for (size_t Pos = 0; Pos < Raw.size() || Pos == 0;) {
    const size_t Len = std::min<size_t>(65535, Raw.size() - Pos);
    const bool Last = Pos + Len == Raw.size();
    Z.push_back(Last ? 1 : 0);  // BFINAL, BTYPE 00: stored
    Z.push_back(static_cast<uint8_t>(Len));
    Z.push_back(static_cast<uint8_t>(Len >> 8));
    Z.push_back(static_cast<uint8_t>(~Len));
    Z.push_back(static_cast<uint8_t>(~Len >> 8));
    Z.insert(Z.end(), Raw.begin() + static_cast<ptrdiff_t>(Pos), Raw.begin() + static_cast<ptrdiff_t>(Pos + Len));
    Pos += Len;
    if (Last) break;
  }
  uint32_t A = 1, B = 0;  // Adler-32 of the raw data
  for (uint8_t C : Raw) {
    A = (A + C) % 65521;
    B = (B + A) % 65521;
  }
  PutBE32(Z, (B << 16) | A);
  std::vector<uint8_t> Png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> Header;
  PutBE32(Header, static_cast<uint32_t>(Width));
  PutBE32(Header, static_cast<uint32_t>(Height));
  Header.insert(Header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter method, no interlace
  PutChunk(Png, "IHDR", Header);
  PutChunk(Png, "IDAT", Z);
  PutChunk(Png, "IEND", {});
  return Png;
}

}  // namespace screenshot

// Brings the window to the top, repaints it and writes its client area to FileName.
inline void WriteWindowScreenshot(HWND Window, const char* FileName) {
  SetWindowPos(Window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  RedrawWindow(Window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump(300);
  RECT Client;
  GetClientRect(Window, &Client);
  const int Width = Client.right, Height = Client.bottom;
  HDC WindowDC = GetDC(Window);
  HDC Mem = CreateCompatibleDC(WindowDC);
  BITMAPINFO Info{};
  Info.bmiHeader.biSize = sizeof(Info.bmiHeader);
  Info.bmiHeader.biWidth = Width;
  Info.bmiHeader.biHeight = -Height;
  Info.bmiHeader.biPlanes = 1;
  Info.bmiHeader.biBitCount = 32;
  void* Bits = nullptr;
  HBITMAP Dib = CreateDIBSection(WindowDC, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
  ASSERT_TRUE(Dib && Bits);
  HGDIOBJ Old = SelectObject(Mem, Dib);
  BitBlt(Mem, 0, 0, Width, Height, WindowDC, 0, 0, SRCCOPY);
  GdiFlush();
  std::vector<uint8_t> Rgb(static_cast<size_t>(Width) * Height * 3);
  const auto* Px = static_cast<const uint32_t*>(Bits);
  for (size_t I = 0; I < static_cast<size_t>(Width) * Height; ++I) {
    Rgb[I * 3] = static_cast<uint8_t>(Px[I] >> 16);
    Rgb[I * 3 + 1] = static_cast<uint8_t>(Px[I] >> 8);
    Rgb[I * 3 + 2] = static_cast<uint8_t>(Px[I]);
  }
  SelectObject(Mem, Old);
  DeleteObject(Dib);
  DeleteDC(Mem);
  ReleaseDC(Window, WindowDC);

  // The capture must show the window, not an empty screen: the button face dominates.
  const COLORREF Face = GetSysColor(COLOR_BTNFACE);
  size_t FacePixels = 0;
  for (size_t I = 0; I < Rgb.size(); I += 3)
    if (Rgb[I] == GetRValue(Face) && Rgb[I + 1] == GetGValue(Face) && Rgb[I + 2] == GetBValue(Face)) ++FacePixels;
  EXPECT_GT(FacePixels, Rgb.size() / 3 / 2);

  const auto Png = screenshot::EncodePng(Width, Height, Rgb);
  std::ofstream Out(FileName, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Png.data()), static_cast<std::streamsize>(Png.size()));
  EXPECT_TRUE(Out.good());
}

inline void WriteWindowScreenshot(TForm& Form, const char* FileName) {
  WriteWindowScreenshot(static_cast<HWND>(Form.Handle()), FileName);
}

}  // namespace zp::test
