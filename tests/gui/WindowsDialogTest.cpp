// The wiring of the main window's commands and of the controller's password window hook to the
// three windows: each opens modally (exec) as the right window, on the right page, filled from
// the running controller, and the caller goes on once it is closed.
#include "gui/Windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "gui/FilesDialog.h"
#include "gui/GeneralConfigDialog.h"
#include "gui/IPaddrFilterDialog.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

constexpr int kPollIntervalMs = 10;  // how often the closer looks for the modal window
constexpr int kMaxPolls = 500;       // then it closes whatever dialog is open, so nothing hangs

// The application another test of this program made, or one for this test alone.
class TestApplication {
 public:
  TestApplication() {
    if (QApplication::instance() == nullptr) own_ = std::make_unique<QApplication>(argc_, argv_);
  }

 private:
  static inline int argc_ = 1;
  static inline char name_[] = "test_gui";
  static inline char* argv_[] = {name_, nullptr};
  std::unique_ptr<QApplication> own_;
};

// Once a modal window of type T is up (inside the exec() that `open` runs), hands it to `inspect`
// and closes it. Returns whether one was seen. Polls a bounded number of times, then closes
// every dialog, so a window that never comes or never goes cannot hang the test.
template <typename T>
bool RunWithModal(const std::function<void()>& open, const std::function<void(T*)>& inspect) {
  bool seen = false;
  int polls = 0;
  QTimer closer;
  closer.setInterval(kPollIntervalMs);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget()); modal != nullptr && !seen) {
      seen = true;
      inspect(modal);
      modal->close();
    } else if (++polls > kMaxPolls) {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(widget) != nullptr && widget->isVisible()) widget->close();
      }
    }
  });
  closer.start();
  open();
  closer.stop();
  return seen;
}

// The window a message box of the Qt dialogs opens over, while `ask` asks.
QWidget* MessageBoxOwner(const std::function<void()>& ask) {
  QWidget* owner = nullptr;
  RunWithModal<QMessageBox>(ask, [&](QMessageBox* box) { owner = box->parentWidget(); });
  return owner;
}

class WindowsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=1\r\n");
    home.Write("Resources/Data/beta1.pak", "not an archive, but listed");
    dialogs.SetParent(&window);
    ConnectWindows(window, frm, dialogs);
    window.show();
  }

  TestApplication app;
  test::TempDir home;
  TEventLoop loop;
  TScriptedDialogs scripted;  // the controller's own questions
  TQtDialogs dialogs;
  TFrmMain frm{loop, scripted, home.path().string()};
  TMainWindow window{frm};
};

TEST_F(WindowsDialogTest, ServiceStartShowsTheFilesWindowModallyOnItsArchivePage) {
  std::string title;
  int page = -1;
  int rows = -1;
  bool checkBoxShown = false;
  bool listening = true;
  const bool seen = RunWithModal<TFilesDialog>([&] { frm.BeginService(); },
                                 [&](TFilesDialog* files) {
                                   title = files->windowTitle().toStdString();
                                   page = files->PageControl->currentIndex();
                                   rows = files->StringGridPak->rowCount();
                                   checkBoxShown = !files->CheckBoxShowSetPakPassword->isHidden();
                                   // Shown before the providers are initialised and the listener opens.
                                   listening = frm.ServerSocket().Active();
                                 });
  ASSERT_TRUE(seen);
  EXPECT_EQ(title, "所有文件");
  EXPECT_EQ(page, fpPak);
  EXPECT_EQ(rows, 2);  // ZaverUI.Pak and the archive found
  EXPECT_TRUE(checkBoxShown);
  EXPECT_FALSE(listening);
  EXPECT_TRUE(frm.ServiceStarted());
  EXPECT_TRUE(frm.ServerSocket().Active());
}

TEST_F(WindowsDialogTest, MenuCommandsOpenTheirWindowsModally) {
  frm.Context().settings.ShowSetPakPassword = false;
  frm.Context().settings.ServerPort = 7123;

  // The files and settings windows open centred on the main window.
  auto centred = [this](const QWidget* dialog) {
    const QPoint offset = dialog->frameGeometry().center() - window.frameGeometry().center();
    return std::abs(offset.x()) <= 1 && std::abs(offset.y()) <= 1;
  };
  EXPECT_TRUE(RunWithModal<TFilesDialog>([&] { window.MENU_VIEW_FILES->trigger(); }, [&](TFilesDialog* files) {
    EXPECT_EQ(files->PageControl->currentIndex(), fpWzl);
    EXPECT_TRUE(files->CheckBoxShowSetPakPassword->isHidden());
    EXPECT_TRUE(centred(files));
  }));
  EXPECT_TRUE(RunWithModal<TGeneralConfigDialog>([&] { window.MENU_OPTION_GENERAL->trigger(); },
                                                 [&](TGeneralConfigDialog* settings) {
                                                   EXPECT_EQ(settings->EditServerPort->text().toStdString(), "7123");
                                                   EXPECT_TRUE(centred(settings));
                                                 }));
  EXPECT_TRUE(RunWithModal<TIPaddrFilterDialog>([&] { window.MENU_OPTION_IPFILTER->trigger(); },
                                                [this](TIPaddrFilterDialog* filter) {
                                                  EXPECT_EQ(filter->frameGeometry().topLeft(),
                                                            window.frameGeometry().topLeft() + QPoint(0, 20));
                                                }));
}

TEST_F(WindowsDialogTest, AWindowsMessagesOpenOverItAndLaterOnesOverTheMainWindow) {
  QWidget* settingsWindow = nullptr;
  QWidget* refusalOwner = nullptr;
  EXPECT_TRUE(RunWithModal<TGeneralConfigDialog>([&] { window.MENU_OPTION_GENERAL->trigger(); },
                                                 [&](TGeneralConfigDialog* settings) {
                                                   settingsWindow = settings;
                                                   settings->EditKeshPath->selectAll();
                                                   settings->EditKeshPath->del();  // refused on OK
                                                   refusalOwner = MessageBoxOwner([&] { settings->ButtonOK->click(); });
                                                 }));
  ASSERT_NE(settingsWindow, nullptr);
  EXPECT_EQ(refusalOwner, settingsWindow);
  EXPECT_EQ(MessageBoxOwner([&] { dialogs.MessageBox("?", kNoticeTitle, TDialogButtons::Ok); }), &window);
}

}  // namespace
}  // namespace kesh
