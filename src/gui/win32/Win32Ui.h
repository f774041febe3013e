// Small helpers every Win32 view shares: UTF-8 texts into and out of controls, sizes in design
// pixels (96 dots per inch) scaled to a window's monitor, and the windows' font (SimSun where the
// system has it, else its default Chinese font). Owns nothing; the font belongs to the caller.
#pragma once

#include "gui/win32/Win32Api.h"

#include <string>

namespace kesh {

// Design pixels are the 96-DPI pixels the layouts are given in.
constexpr int kDesignDpi = 96;
// The windows' font: a character height of 12 design pixels.
constexpr int kFontHeight = 12;

// Marks the process as per-monitor DPI aware (once, before the first window).
void EnableDpiAwareness();
int WindowDpi(HWND window);
int Scale(int designPixels, int dpi);

// The face name the windows use: "SimSun" when installed, else the first Chinese (GB 2312)
// family the system has, else the system's default dialog face.
std::wstring ChineseFaceName();
// A new font of kFontHeight design pixels for `dpi`; the caller deletes it.
HFONT CreateWindowFont(int dpi);
// Sets the font on the window and on every child window.
void ApplyFont(HWND window, HFONT font);

void SetText(HWND window, const std::string& utf8);
std::string GetText(HWND window);

}  // namespace kesh
