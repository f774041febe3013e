#include "gui/Windows.h"

#include "admin/FilesConfig.h"
#include "admin/GeneralConfig.h"
#include "admin/IPaddrFilterWindow.h"
#include "gui/FilesDialog.h"
#include "gui/GeneralConfigDialog.h"
#include "gui/IPaddrFilterDialog.h"

namespace kesh {
namespace {

// While one of these windows is open, the operator's message boxes belong to it (they open over
// it, not over the main window behind it); afterwards they belong to the main window again.
class TDialogsOwner {
 public:
  TDialogsOwner(TQtDialogs& dialogs, QWidget& window, QWidget& mainWindow) : dialogs_(dialogs), main_(mainWindow) {
    dialogs_.SetParent(&window);
  }
  ~TDialogsOwner() { dialogs_.SetParent(&main_); }
  TDialogsOwner(const TDialogsOwner&) = delete;
  TDialogsOwner& operator=(const TDialogsOwner&) = delete;

 private:
  TQtDialogs& dialogs_;
  QWidget& main_;
};

// Each window lives only while it is shown, and its logic with it: every opening starts from
// the current settings and lists.
void ShowFiles(TMainWindow& window, TFrmMain& frm, TQtDialogs& dialogs, int activePageIndex) {
  TServerContext& context = frm.Context();
  TFrmFilesDlg form(TFilesDlgSources{context.wzl, context.pak, context.map, context.wav, context.data,
                                     context.passwords, context.settings, context.ConfigPath(), dialogs});
  TFilesDialog dialog(form, &window);
  dialog.Open(activePageIndex);
  TDialogsOwner owner(dialogs, dialog, window);
  dialog.exec();
}

void ShowSettings(TMainWindow& window, TFrmMain& frm, TQtDialogs& dialogs) {
  TfrmGeneralConfig form(frm.Context().settings, frm.Context().ConfigPath(), dialogs);
  TGeneralConfigDialog dialog(form, &window);
  // Opening may already tell the operator about a reserved resources name, over the main window.
  dialog.Open();
  TDialogsOwner owner(dialogs, dialog, window);
  dialog.exec();
}

void ShowIPFilter(TMainWindow& window, TFrmMain& frm, TQtDialogs& dialogs) {
  TIPaddrFilterActions actions(frm.IPaddrFilter(), frm.ServerSocket(), dialogs,
                               [&frm](const std::string& address) { frm.CloseConnect(address); });
  TIPaddrFilterDialog dialog(actions, &window);
  dialog.Open();
  TDialogsOwner owner(dialogs, dialog, window);
  dialog.exec();
}

}  // namespace

void ConnectWindows(TMainWindow& window, TFrmMain& frm, TQtDialogs& dialogs) {
  window.onShowFiles = [&window, &frm, &dialogs] { ShowFiles(window, frm, dialogs, fpWzl); };
  window.onShowSettings = [&window, &frm, &dialogs] { ShowSettings(window, frm, dialogs); };
  window.onShowIPFilter = [&window, &frm, &dialogs] { ShowIPFilter(window, frm, dialogs); };
  // At service start and at the Data reload the window opens on the archive passwords; the
  // controller waits for it, so the passwords saved there apply to the archives it opens next.
  frm.SetShowPasswordWindow([&window, &frm, &dialogs] { ShowFiles(window, frm, dialogs, fpPak); });
}

}  // namespace kesh
