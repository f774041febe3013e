// The main window's Qt view: menu, the three labels, the log pane and the status bar. It only
// renders TFrmMain's state (a few times a second and on every command) and forwards commands.
// Borrows the controller (it outlives the window). The settings, IP filter and files windows
// are opened through hooks that the program sets, so this view knows nothing of them.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <array>
#include <functional>

#include "core/Main.h"

namespace kesh {

class TMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainWindow(TFrmMain& frm);

  // Menu commands that open the other windows.
  std::function<void()> onShowFiles;     // "查看文件(&F)"
  std::function<void()> onShowSettings;  // "基本设置(&G)"
  std::function<void()> onShowIPFilter;  // "安全过滤(&S)"
  // Runs a start, stop or reload unless one is running already, and says whether it ran. The
  // program shares it with the control socket's commands: their starts and reloads let events
  // run inside them and must never nest. Unset: the command runs directly.
  std::function<bool(const std::function<void()>& work)> runExclusive;

  // Pulls the controller's state into the widgets.
  void Render();

  // For tests and the program: the widgets and actions by their roles.
  QAction* MENU_CONTROL_START = nullptr;
  QAction* MENU_CONTROL_STOP = nullptr;
  QAction* MENU_CONTROL_RELOADFILEFROMDATA = nullptr;
  QAction* MENU_CONTROL_RELOADFILEFROMMAP = nullptr;
  QAction* MENU_CONTROL_RELOADFILEFROMWAV = nullptr;
  QAction* MENU_CONTROL_CLEARLOG = nullptr;
  QAction* MENU_CONTROL_EXIT = nullptr;
  QAction* MENU_VIEW_LOG = nullptr;
  QAction* MENU_VIEW_FILES = nullptr;
  QAction* MENU_OPTION_GENERAL = nullptr;
  QAction* MENU_OPTION_IPFILTER = nullptr;
  QAction* MENU_HELP_ABOUT = nullptr;
  QPlainTextEdit* MemoLog = nullptr;
  QLabel* LabelSendBlockSize = nullptr;
  QLabel* LabelLoadFileName = nullptr;
  QLabel* LabeStatusMsg = nullptr;
  std::array<QLabel*, 4> StatusPanels{};

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenu();
  void BuildBody();

  TFrmMain& frm_;
  QTimer renderTimer_;
  size_t shownLogLines_ = 0;
  bool closeDone_ = false;
};

}  // namespace kesh
