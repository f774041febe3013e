// The window of the Windows build: the Win32 views over the same controller the Qt build drives,
// with our event loop run from the Win32 message loop.
#include "app/AppRun.h"

#ifdef KESH_HAVE_WIN32_GUI

// First: it keeps <windows.h> from renaming the operator dialogs' MessageBox.
#include "gui/win32/Win32Api.h"

#include <cstdio>

#include "core/Main.h"
#include "gui/win32/Win32Dialogs.h"
#include "gui/win32/Win32LoopDriver.h"
#include "gui/win32/Win32MainWindow.h"
#include "gui/win32/Win32Ui.h"
#include "gui/win32/Win32Windows.h"
#include "platform/EventLoop.h"
#include "platform/StopSignals.h"

namespace kesh {

bool WindowBuilt() { return true; }

int RunWindow(const TAppOptions& options, int&, char**) {
  EnableDpiAwareness();
  TEventLoop loop;
  TWin32Dialogs dialogs;
  TFrmMain frmMain(loop, dialogs, options.home);
  // The log lines also go to the console the program was started from, if any.
  frmMain.SetLogSink([](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  TWin32MainWindow window(frmMain);
  window.SetQuitOnDestroy(true);
  dialogs.SetOwner(window.Handle());
  ConnectWin32Windows(window, frmMain, dialogs);
  TWin32LoopDriver driver(loop);

  loop.Watch(options.signalFd, kFdReadable, [&](uint32_t) {
    TakeStopRequests(options.signalFd);
    // A stop signal is a confirmed close: no question, the service stops, the window goes once
    // every client is gone.
    frmMain.SetClosing(true);
    frmMain.ExitCommand();
  });

  frmMain.Start();
  window.Show();
  int result = driver.Run();
  loop.Unwatch(options.signalFd);
  return result;
}

}  // namespace kesh

#endif
