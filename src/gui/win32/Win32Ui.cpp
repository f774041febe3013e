/*
 * Holds the helpers the Win32 views share. They scale design pixels by the window's DPI against
 * kDesignDpi, find a face for Chinese text once per process, create and apply the window font, and
 * move window text to and from UTF-8.
 */
#include "gui/win32/Win32Ui.h"

#include <vector>

#include "platform/win32/WideText.h"

namespace kesh {
namespace {

constexpr const wchar_t* kPreferredFace = L"SimSun";

// Returning 0 stops the enumeration at the first usable face.
int CALLBACK NoteFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found) {
  // Vertical-writing families start with '@'; they are never what a window wants.
  if (font->lfFaceName[0] == L'@') return 1;
  *reinterpret_cast<std::wstring*>(found) = font->lfFaceName;
  return 0;
}

// With no face name, any family of the given charset matches.
std::wstring FindFace(const wchar_t* face, BYTE charset) {
  LOGFONTW wanted{};
  wanted.lfCharSet = charset;
  if (face != nullptr) lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
  std::wstring found;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, NoteFace, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

}  // namespace

void EnableDpiAwareness() { SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2); }

// Falls back to the system DPI, then to kDesignDpi when both report 0.
int WindowDpi(HWND window) {
  UINT dpi = window != nullptr ? GetDpiForWindow(window) : 0;
  if (dpi == 0) dpi = GetDpiForSystem();
  return dpi == 0 ? kDesignDpi : static_cast<int>(dpi);
}

// MulDiv rounds the result, so 20 design pixels at 144 DPI give 30.
int Scale(int designPixels, int dpi) { return MulDiv(designPixels, dpi, kDesignDpi); }

// Tries the preferred face, then any GB2312 family, then the default GUI font's face. The answer
// is computed once and kept.
std::wstring ChineseFaceName() {
  static const std::wstring face = [] {
    std::wstring found = FindFace(kPreferredFace, DEFAULT_CHARSET);
    if (found.empty()) found = FindFace(nullptr, GB2312_CHARSET);
    if (found.empty()) {
      LOGFONTW gui{};
      GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
      found = gui.lfFaceName;
    }
    return found;
  }();
  return face;
}

HFONT CreateWindowFont(int dpi) {
  // A negative height asks for that character height rather than that cell height.
  return CreateFontW(-Scale(kFontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     ChineseFaceName().c_str());
}

void ApplyFont(HWND window, HFONT font) {
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  EnumChildWindows(
      window,
      [](HWND child, LPARAM value) -> BOOL {
        SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(value), TRUE);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(font));
}

void SetText(HWND window, const std::string& utf8) { SetWindowTextW(window, Utf8ToWide(utf8).c_str()); }

// The length GetWindowTextW returns is used, since the text can be shorter than the first
// estimate.
std::string GetText(HWND window) {
  std::vector<wchar_t> text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1);
  int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  return WideToUtf8(std::wstring_view(text.data(), static_cast<size_t>(length)));
}

}  // namespace kesh
