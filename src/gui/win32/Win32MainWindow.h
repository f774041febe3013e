// The main window's Win32 view: menu, the three labels, the log pane and the four-panel status
// bar. It only renders TFrmMain's state (a few times a second and after every command) and
// forwards commands to it; a double-click on the log pane is the clear-log command. The settings,
// IP filter and files windows are opened through hooks that the program sets, so this view knows
// nothing of them (their menu items stay disabled while a hook is unset).
// Borrows the controller (it outlives the window); owns its window, menu and font.
#pragma once

#include "gui/win32/Win32Api.h"

#include <array>
#include <functional>
#include <string>

#include "core/Main.h"

namespace kesh {

// The menu items' command identifiers (WM_COMMAND's low word).
enum TMainCommand : UINT {
  kCmdControlStart = 101,
  kCmdControlStop,
  kCmdControlReloadData,
  kCmdControlReloadMap,
  kCmdControlReloadWav,
  kCmdControlClearLog,
  kCmdControlExit,
  kCmdViewLog,
  kCmdViewFiles,
  kCmdOptionGeneral,
  kCmdOptionIPFilter,
  kCmdHelpAbout,
};

class TWin32MainWindow {
 public:
  // Creates the window hidden, centred on the screen.
  explicit TWin32MainWindow(TFrmMain& frm);
  ~TWin32MainWindow();
  TWin32MainWindow(const TWin32MainWindow&) = delete;
  TWin32MainWindow& operator=(const TWin32MainWindow&) = delete;

  // Menu commands that open the other windows.
  std::function<void()> onShowFiles;     // "查看文件(&F)"
  std::function<void()> onShowSettings;  // "基本设置(&G)"
  std::function<void()> onShowIPFilter;  // "安全过滤(&S)"

  void Show();
  // Pulls the controller's state into the controls.
  void Render();
  // The program ends its message loop when the window is gone.
  void SetQuitOnDestroy(bool quit) { quitOnDestroy_ = quit; }

  HWND Handle() const { return window_; }
  HMENU Menu() const { return menu_; }
  HWND MemoLog() const { return memoLog_; }
  HWND LabelSendBlockSize() const { return labelSendBlockSize_; }
  HWND LabelLoadFileName() const { return labelLoadFileName_; }
  HWND LabeStatusMsg() const { return labeStatusMsg_; }
  HWND StatusBar() const { return statusBar_; }
  // A status panel's text as the status bar holds it.
  std::string StatusPanelText(int index) const;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK LogPaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildMenu();
  void BuildBody();
  void Layout();
  void ApplyDpi(int dpi);
  void Command(UINT id);
  void Close();

  TFrmMain& frm_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HWND labelSendBlockSize_ = nullptr;
  HWND labelLoadFileName_ = nullptr;
  HWND labeStatusMsg_ = nullptr;
  HWND memoLog_ = nullptr;
  HWND statusBar_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;
  size_t shownLogLines_ = 0;
  bool closeDone_ = false;
  bool quitOnDestroy_ = false;
};

}  // namespace kesh
