// A modal Win32 window of our own, the base of the settings, IP filter and files windows: a
// fixed-size popup with the system menu and the minimize button, its client area and controls
// placed in design pixels (scaled to the monitor), the windows' font, keyboard navigation in the
// controls' creation order (the tab order), and a modal loop that dispatches the thread timer,
// so the service keeps running while it is open.
// Per-monitor DPI aware: moved to a monitor of another DPI, it scales its controls and font again.
// Owns its window and font; borrows the owner window, which outlives it.
#pragma once

#include "gui/win32/Win32Api.h"

#include <string>
#include <utility>
#include <vector>

namespace kesh {

// A control's place in design pixels, relative to the window's client area.
struct TDesignRect {
  int left;
  int top;
  int width;
  int height;
};

class TWin32Form {
 public:
  // Creates the window hidden, centred on the owner (or the screen when there is none).
  TWin32Form(HWND owner, const std::string& caption, int clientWidth, int clientHeight);
  virtual ~TWin32Form();
  TWin32Form(const TWin32Form&) = delete;
  TWin32Form& operator=(const TWin32Form&) = delete;

  HWND Handle() const { return window_; }
  // Shows the window and runs its modal loop until EndModal (or the window is closed).
  void ShowModal();
  void EndModal() { modalDone_ = true; }
  bool ModalDone() const { return modalDone_; }
  // Moves the window's top-left corner to a screen point.
  void MoveTo(int left, int top);

 protected:
  // Creates a child control; `id` is its WM_COMMAND identifier. Children in creation order are
  // the tab order.
  HWND AddControl(const wchar_t* className, const std::string& text, DWORD style, TDesignRect place, int id = 0,
                  DWORD exStyle = 0);
  // Gives a control a hint shown when the mouse rests on it.
  void AddHint(HWND control, const std::string& hint);
  // Call after the controls exist.
  void ApplyWindowFont();
  int Dpi() const { return dpi_; }

  // WM_COMMAND from a control or menu item.
  virtual void OnCommand(int id, int code, HWND control) {}
  // WM_NOTIFY from a common control.
  virtual LRESULT OnNotify(NMHDR* header) { return 0; }
  // After the window moved to a monitor of another DPI and its placed controls, font and size
  // followed; a window that lays out controls of its own does so again here.
  virtual void OnDpiChanged() {}
  // Anything else; the default handles closing, and a change of DPI.
  virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void ApplyDpi(int dpi, const RECT& suggested);

  HWND owner_;
  HWND window_ = nullptr;
  HWND tooltip_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;
  bool modalDone_ = false;
  // Every control placed by AddControl, to be placed again for another DPI.
  std::vector<std::pair<HWND, TDesignRect>> placed_;
};

}  // namespace kesh
