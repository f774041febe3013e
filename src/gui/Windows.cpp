#include "gui/Windows.h"

#include <memory>

#include "admin/FilesConfig.h"
#include "admin/GeneralConfig.h"
#include "admin/IPaddrFilterWindow.h"
#include "gui/FilesDialog.h"
#include "gui/GeneralConfigDialog.h"
#include "gui/IPaddrFilterDialog.h"

namespace kesh {
namespace {

// What the three windows are opened with, shared by the hooks for the program's run.
struct TWindowsContext {
  TMainWindow& window;
  TFrmMain& frm;
  TQtDialogs& dialogs;
  QWidget* dialogsParent;  // the window the operator's message boxes open over right now
};

// While one of these windows is open, the operator's message boxes belong to it (they open over
// it, not over the window behind it); afterwards they go back to the window they belonged to
// before, which is another of these windows when the start or reload hook opens one over it.
class TDialogsOwner {
 public:
  TDialogsOwner(TWindowsContext& context, QWidget& window) : context_(context), previous_(context.dialogsParent) {
    Own(&window);
  }
  ~TDialogsOwner() { Own(previous_); }
  TDialogsOwner(const TDialogsOwner&) = delete;
  TDialogsOwner& operator=(const TDialogsOwner&) = delete;

 private:
  void Own(QWidget* window) {
    context_.dialogsParent = window;
    context_.dialogs.SetParent(window);
  }

  TWindowsContext& context_;
  QWidget* previous_;
};

// Centres a window's frame on its owner's frame. Qt's own placement centres on the owner's client
// area and guesses the frame's size, which leaves the window some 20 pixels too high. Before
// the window is first shown its frame is unknown: take the owner's decorations for it.
void CentreOnOwner(QWidget& window, const QWidget& owner) {
  const QRect ownerFrame = owner.frameGeometry();
  const QSize decorations = ownerFrame.size() - owner.geometry().size();
  const QSize frame = window.size() + decorations;
  window.move(ownerFrame.topLeft() +
              QPoint((ownerFrame.width() - frame.width()) / 2, (ownerFrame.height() - frame.height()) / 2));
}

// Each window lives only while it is shown, and its logic with it: every opening starts from
// the current settings and lists.
void ShowFiles(TWindowsContext& context, int activePageIndex) {
  TServerContext& server = context.frm.Context();
  TFrmFilesDlg form(TFilesDlgSources{server.wzl, server.pak, server.map, server.wav, server.data, server.passwords,
                                     server.settings, server.ConfigPath(), context.dialogs});
  TFilesDialog dialog(form, &context.window);
  dialog.Open(activePageIndex);
  CentreOnOwner(dialog, context.window);
  TDialogsOwner owner(context, dialog);
  dialog.exec();
}

void ShowSettings(TWindowsContext& context) {
  TfrmGeneralConfig form(context.frm.Context().settings, context.frm.Context().ConfigPath(), context.dialogs);
  TGeneralConfigDialog dialog(form, &context.window);
  // Opening may already tell the operator about a reserved resources name, before the window shows.
  dialog.Open();
  CentreOnOwner(dialog, context.window);
  TDialogsOwner owner(context, dialog);
  dialog.exec();
}

void ShowIPFilter(TWindowsContext& context) {
  TFrmMain& frm = context.frm;
  TIPaddrFilterActions actions(frm.IPaddrFilter(), frm.ServerSocket(), context.dialogs,
                               [&frm](const std::string& address) { frm.CloseConnect(address); });
  TIPaddrFilterDialog dialog(actions, &context.window);
  dialog.Open();
  TDialogsOwner owner(context, dialog);
  dialog.exec();
}

}  // namespace

void ConnectWindows(TMainWindow& window, TFrmMain& frm, TQtDialogs& dialogs) {
  auto context = std::make_shared<TWindowsContext>(TWindowsContext{window, frm, dialogs, &window});
  window.onShowFiles = [context] { ShowFiles(*context, fpWzl); };
  window.onShowSettings = [context] { ShowSettings(*context); };
  window.onShowIPFilter = [context] { ShowIPFilter(*context); };
  // At service start and at the Data reload the window opens on the archive passwords; the
  // controller waits for it, so the passwords saved there apply to the archives it opens next.
  frm.SetShowPasswordWindow([context] { ShowFiles(*context, fpPak); });
}

}  // namespace kesh
