/*
 * Base of the modal windows: the constructor registers one window class, sizes a hidden popup from
 * a client size in design pixels scaled for the owner's DPI, and centres it on the owner or the
 * work area. WindowProc ties each HWND to its object through GWLP_USERDATA and routes messages to
 * the virtual OnMessage, which splits out WM_COMMAND and WM_NOTIFY for subclasses and handles
 * Escape, closing and DPI changes. Derived constructors create controls with AddControl, which
 * records their design rectangles, and then call ApplyWindowFont; ApplyDpi replays those
 * rectangles and remakes the font when the DPI changes. ShowModal runs its own message loop until
 * EndModal sets modalDone_.
 */
#include "gui/win32/Win32Form.h"

#include "gui/win32/Win32Ui.h"
#include "platform/win32/WideText.h"

namespace kesh {
namespace {

constexpr const wchar_t* kFormClassName = L"KeshForm";
// Fixed single border with the system menu and the minimize button only.
// No WS_CLIPCHILDREN: group boxes are drawn through, over the window's own background.
constexpr DWORD kFormStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

}  // namespace

TWin32Form::TWin32Form(HWND owner, const std::string& caption, int clientWidth, int clientHeight) : owner_(owner) {
  // The static's initializer runs on the first construction only, so the class is registered once
  // per process.
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TWin32Form::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system-colour index plus one is how a class background names a system colour rather than a
    // brush handle.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kFormClassName;
    return RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
  // The window starts at the owner's DPI, read before the window exists, so its first size is
  // already scaled.
  dpi_ = WindowDpi(owner_);
  RECT frame{0, 0, Scale(clientWidth, dpi_), Scale(clientHeight, dpi_)};
  // Grows the scaled client rectangle by the caption and borders of this style at this DPI, giving
  // the outer size.
  AdjustWindowRectExForDpi(&frame, kFormStyle, FALSE, kFormExStyle, static_cast<UINT>(dpi_));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT area{};
  if (owner_ != nullptr) {
    GetWindowRect(owner_, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  // Centres the frame on the area: an owner spanning 100 to 900 with a width of 400 gives a left
  // of (100 + 900 - 400) / 2 = 300; this travels in lpCreateParams to WindowProc's WM_NCCREATE.
  window_ = CreateWindowExW(kFormExStyle, kFormClassName, Utf8ToWide(caption).c_str(), kFormStyle,
                            (area.left + area.right - width) / 2, (area.top + area.bottom - height) / 2, width,
                            height, owner_, nullptr, GetModuleHandleW(nullptr), this);
  // The font is made after the window but reaches the controls only when a subclass calls
  // ApplyWindowFont once they exist.
  font_ = CreateWindowFont(dpi_);
}

TWin32Form::~TWin32Form() {
  // The windows go before the font, so no control is left holding a deleted font.
  if (window_ != nullptr) DestroyWindow(window_);
  if (tooltip_ != nullptr) DestroyWindow(tooltip_);
  if (font_ != nullptr) DeleteObject(font_);
}

void TWin32Form::MoveTo(int left, int top) {
  SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND TWin32Form::AddControl(const wchar_t* className, const std::string& text, DWORD style, TDesignRect place, int id,
                            DWORD exStyle) {
  // WS_CHILD and WS_VISIBLE are always added, and the design rectangle is scaled to the current
  // DPI.
  HWND control = CreateWindowExW(exStyle, className, Utf8ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                         Scale(place.left, dpi_), Scale(place.top, dpi_), Scale(place.width, dpi_),
                         Scale(place.height, dpi_), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
  // Recorded so that ApplyDpi can place the control again from its design rectangle.
  placed_.emplace_back(control, place);
  return control;
}

void TWin32Form::ApplyDpi(int dpi, const RECT& suggested) {
  // suggested is the rectangle given with WM_DPICHANGED; taking it keeps the window sized for the
  // new monitor.
  dpi_ = dpi;
  SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  for (const auto& [control, place] : placed_) {
    MoveWindow(control, Scale(place.left, dpi_), Scale(place.top, dpi_), Scale(place.width, dpi_),
               Scale(place.height, dpi_), TRUE);
  }
  // The new font is applied before the old one is deleted, so no control points at a freed font.
  HFONT old = font_;
  font_ = CreateWindowFont(dpi_);
  ApplyWindowFont();
  if (old != nullptr) DeleteObject(old);
  // Subclasses lay out their own controls last, after the placed ones have their new rectangles.
  OnDpiChanged();
}

void TWin32Form::AddHint(HWND control, const std::string& hint) {
  // One tooltip window serves every hint and is created with the first.
  if (tooltip_ == nullptr) {
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0,
                               0, 0, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Multi-line hints break at their '\n'.
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, Scale(600, dpi_));
  }
  std::wstring text = Utf8ToWide(hint);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  // TTF_IDISHWND makes uId the control's handle, and TTF_SUBCLASS lets the tooltip watch that
  // control's mouse messages itself.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text.data();
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TWin32Form::ApplyWindowFont() {
  ApplyFont(window_, font_);
  if (tooltip_ != nullptr) SendMessageW(tooltip_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

void TWin32Form::ShowModal() {
  modalDone_ = false;
  // The owner is disabled while the window is open and re-enabled only if it was enabled before.
  const bool ownerWasEnabled = owner_ != nullptr && IsWindowEnabled(owner_);
  if (ownerWasEnabled) EnableWindow(owner_, FALSE);
  ShowWindow(window_, SW_SHOW);
  // The first control in the tab order gets the focus.
  if (HWND first = GetNextDlgTabItem(window_, nullptr, FALSE)) SetFocus(first);
  MSG message;
  while (!modalDone_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    // IsDialogMessageW gives Tab, the arrow keys, Enter and Escape their dialog behaviour; Escape
    // arrives as WM_COMMAND with IDCANCEL.
    if (IsDialogMessageW(window_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // GetMessageW returns zero on WM_QUIT, which this loop has consumed; posting it again lets the
  // outer loop quit too.
  if (!modalDone_) PostQuitMessage(static_cast<int>(message.wParam));  // WM_QUIT belongs to the outer loop
  // The owner comes back before this window hides, so the activation returns to it.
  if (ownerWasEnabled) EnableWindow(owner_, TRUE);
  ShowWindow(window_, SW_HIDE);
}

LRESULT TWin32Form::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL && lParam == 0) {  // Escape
        EndModal();
        return 0;
      }
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<NMHDR*>(lParam));
    case WM_CLOSE:
      EndModal();
      return 0;
    case WM_DPICHANGED:
      // HIWORD(wParam) is the new DPI, and lParam points at the suggested window rectangle.
      ApplyDpi(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT CALLBACK TWin32Form::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // WM_NCCREATE carries lpCreateParams; the object is stored in GWLP_USERDATA so every later
    // message finds it.
    auto* self = static_cast<TWin32Form*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TWin32Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  // Messages before WM_NCCREATE and WM_NCDESTROY itself go to DefWindowProcW; the pointer is
  // cleared on WM_NCDESTROY so nothing reaches the object through a window being destroyed.
  if (self == nullptr || message == WM_NCDESTROY) return DefWindowProcW(window, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

}  // namespace kesh
