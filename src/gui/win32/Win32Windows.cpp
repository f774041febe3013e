#include "gui/win32/Win32Windows.h"

#include <memory>

#include "admin/GeneralConfig.h"
#include "admin/FilesConfig.h"
#include "admin/IPaddrFilterWindow.h"
#include "gui/win32/Win32FilesWindow.h"
#include "gui/win32/Win32GeneralConfigWindow.h"
#include "gui/win32/Win32IPaddrFilterWindow.h"

namespace kesh {
namespace {

// What the windows are opened with, shared by the hooks for the program's run.
struct TWindowsContext {
  TWin32MainWindow& window;
  TFrmMain& frm;
  TWin32Dialogs& dialogs;
};

// While one of these windows is open, the operator's message boxes belong to it (they open over
// it and keep it disabled); afterwards they go back to the window they belonged to before.
class TDialogsOwner {
 public:
  TDialogsOwner(TWin32Dialogs& dialogs, HWND window) : dialogs_(dialogs), previous_(dialogs.Owner()) {
    dialogs_.SetOwner(window);
  }
  ~TDialogsOwner() { dialogs_.SetOwner(previous_); }
  TDialogsOwner(const TDialogsOwner&) = delete;
  TDialogsOwner& operator=(const TDialogsOwner&) = delete;

 private:
  TWin32Dialogs& dialogs_;
  HWND previous_;
};

// Each window lives only while it is shown, and its logic with it: every opening starts from
// the current settings.
void ShowFiles(TWindowsContext& context, int activePageIndex) {
  TServerContext& server = context.frm.Context();
  TFrmFilesDlg form(TFilesDlgSources{server.wzl, server.pak, server.map, server.wav, server.data, server.passwords,
                                     server.settings, server.ConfigPath(), context.dialogs});
  TWin32FilesWindow view(form, context.dialogs.Owner());
  view.Open(activePageIndex);
  TDialogsOwner owner(context.dialogs, view.Handle());
  view.ShowModal();
}

void ShowSettings(TWindowsContext& context) {
  TfrmGeneralConfig form(context.frm.Context().settings, context.frm.Context().ConfigPath(), context.dialogs);
  TWin32GeneralConfigWindow view(form, context.dialogs.Owner());
  // Opening may already tell the operator about a reserved resources name, before the window shows.
  view.Open();
  TDialogsOwner owner(context.dialogs, view.Handle());
  view.ShowModal();
}

void ShowIPFilter(TWindowsContext& context) {
  TFrmMain& frm = context.frm;
  TIPaddrFilterActions actions(frm.IPaddrFilter(), frm.ServerSocket(), context.dialogs,
                               [&frm](const std::string& address) { frm.CloseConnect(address); });
  TWin32IPaddrFilterWindow view(actions, context.dialogs.Owner());
  view.Open();
  TDialogsOwner owner(context.dialogs, view.Handle());
  view.ShowModal();
}

}  // namespace

void ConnectWin32Windows(TWin32MainWindow& window, TFrmMain& frm, TWin32Dialogs& dialogs) {
  auto context = std::make_shared<TWindowsContext>(TWindowsContext{window, frm, dialogs});
  window.onShowFiles = [context] { ShowFiles(*context, fpWzl); };
  window.onShowSettings = [context] { ShowSettings(*context); };
  window.onShowIPFilter = [context] { ShowIPFilter(*context); };
  // At service start and at the Data reload the window opens on the archive passwords; the
  // controller waits for it, so the passwords saved there apply to the archives it opens next.
  frm.SetShowPasswordWindow([context] { ShowFiles(*context, fpPak); });
}

}  // namespace kesh
