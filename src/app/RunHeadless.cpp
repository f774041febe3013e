#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "app/AppRun.h"
#include "core/Main.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"

namespace kesh {

int RunHeadless(const TAppOptions& options) {
  TEventLoop loop;
  THeadlessDialogs dialogs;
  TFrmMain frmMain(loop, dialogs, options.home);
  frmMain.SetKeepLogPane(false);
  frmMain.SetLogSink([](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });

  loop.Watch(options.signalFd, kFdReadable, [&](uint32_t) {
    signalfd_siginfo info{};
    while (read(options.signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    // Stop as the operator's stop command does: clients closed, lists saved.
    frmMain.EndService();
    loop.Quit();
  });

  frmMain.Start();
  loop.Run();
  loop.Unwatch(options.signalFd);
  frmMain.ShowLogLines();
  return 0;
}

}  // namespace kesh
