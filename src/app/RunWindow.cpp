#include "app/AppRun.h"

#ifdef KESH_HAVE_GUI

#include <QApplication>

#include "control/ControlHost.h"
#include "core/Main.h"
#include "gui/MainWindow.h"
#include "gui/QtDialogs.h"
#include "gui/QtLoopDriver.h"
#include "gui/Windows.h"
#include "platform/EventLoop.h"
#include "platform/StopSignals.h"

namespace kesh {

bool WindowBuilt() { return true; }

int RunWindow(const TAppOptions& options, int& argc, char** argv) {
  QApplication application(argc, argv);
  TEventLoop loop;
  TQtDialogs dialogs;
  TFrmMain frmMain(loop, dialogs, options.home);
  TMainWindow window(frmMain);
  dialogs.SetParent(&window);
  ConnectWindows(window, frmMain, dialogs);
  TQtLoopDriver driver(loop);

  // The control socket, so a desktop operator can script and watch the server as on a headless
  // one. The window shows the status bar and keeps its log pane, so no status line and no print.
  TControlHost::TOptions hostOptions;
  hostOptions.socketPath = options.controlSocket.empty() ? options.home + kControlSocketName : options.controlSocket;
  hostOptions.statusLogIntervalMs = 0;
  TControlHost host(loop, frmMain, hostOptions, nullptr);
  window.runExclusive = [&host](const std::function<void()>& work) { return host.Commands().RunExclusive(work); };

  loop.Watch(options.signalFd, kFdReadable, [&](uint32_t) {
    TakeStopRequests(options.signalFd);
    // A stop signal is a confirmed close: no question, the service stops, the window goes once
    // every client is gone.
    frmMain.SetClosing(true);
    frmMain.ExitCommand();
  });

  host.Start();
  window.show();
  int result = application.exec();
  loop.Unwatch(options.signalFd);
  return result;
}

}  // namespace kesh

#elif !defined(KESH_HAVE_WIN32_GUI)

namespace kesh {

bool WindowBuilt() { return false; }

int RunWindow(const TAppOptions& options, int&, char**) { return RunHeadless(options); }

}  // namespace kesh

#endif
