#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QStatusBar>

#include "gui/MainWindow.h"
#include "platform/Log.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

// One application for the whole suite; the offscreen platform needs no display.
QApplication& App() {
  static int argc = 1;
  static char name[] = "test_gui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(MainWindowView, ShowsTheControllersStateAndForwardsCommands) {
  App();
  test::TempDir home;
  home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=0\r\n");
  TEventLoop loop;
  TScriptedDialogs dialogs;
  TFrmMain frm(loop, dialogs, home.path().string());
  TMainWindow window(frm);
  EXPECT_EQ(window.windowTitle().toStdString(), "Quellmark 微端服务器 [更新日期: 2015/08/08]");
  // A client area of 488 x 310 below the menu bar, the 19-pixel status bar inside it.
  EXPECT_EQ(window.size(), QSize(488, 310 + window.menuBar()->sizeHint().height()));
  EXPECT_EQ(window.statusBar()->height(), 19);
  EXPECT_EQ(window.StatusPanels[0]->text().toStdString(), "6212");
  EXPECT_EQ(window.StatusPanels[2]->text().toStdString(), "连接用户:0");
  EXPECT_TRUE(window.MENU_CONTROL_START->isEnabled());

  window.MENU_CONTROL_START->trigger();
  EXPECT_TRUE(frm.ServiceStarted());
  EXPECT_FALSE(window.MENU_CONTROL_START->isEnabled());
  EXPECT_TRUE(window.MENU_CONTROL_STOP->isEnabled());
  frm.ShowLogLines();
  window.Render();
  EXPECT_TRUE(window.MemoLog->toPlainText().contains(QStringLiteral("服务器启动成功...")));

  frm.Timer1Timer();
  window.Render();
  EXPECT_EQ(window.StatusPanels[1]->text().toStdString(), "已启动");

  dialogs.AnswerMessage(TDialogResult::Ok);
  window.MENU_CONTROL_CLEARLOG->trigger();
  EXPECT_TRUE(window.MemoLog->toPlainText().isEmpty());

  // Closing asks first; a refusal keeps the window and the service.
  dialogs.AnswerMessage(TDialogResult::No);
  window.show();
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(frm.ServiceStarted());
  dialogs.AnswerMessage(TDialogResult::Yes);
  window.MENU_CONTROL_EXIT->trigger();
  EXPECT_FALSE(frm.ServiceStarted());
  QApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
}

// Start, stop and the reloads share the control socket's exclusion: while another is running the
// click is skipped (and logged), never nested inside it.
TEST(MainWindowView, StartStopAndReloadsRunOnlyWhenNoOtherIsRunning) {
  App();
  test::TempDir home;
  home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=0\r\n");
  TEventLoop loop;
  TScriptedDialogs dialogs;
  TFrmMain frm(loop, dialogs, home.path().string());
  TMainWindow window(frm);
  bool busy = true;
  int ran = 0;
  window.runExclusive = [&](const std::function<void()>& work) {
    if (busy) return false;
    ++ran;
    work();
    return true;
  };
  TakeLogLines();
  window.MENU_CONTROL_START->trigger();
  EXPECT_FALSE(frm.ServiceStarted());
  bool logged = false;
  for (const std::string& line : TakeLogLines()) logged = logged || line.find("菜单命令跳过") != std::string::npos;
  EXPECT_TRUE(logged);

  busy = false;
  window.MENU_CONTROL_START->trigger();
  EXPECT_TRUE(frm.ServiceStarted());
  window.MENU_CONTROL_RELOADFILEFROMMAP->trigger();
  window.MENU_CONTROL_STOP->trigger();
  EXPECT_FALSE(frm.ServiceStarted());
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace kesh
