#include <cstdio>

#include "app/AppRun.h"
#include "control/ControlHost.h"
#include "core/Main.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Log.h"
#include "platform/LogFile.h"
#include "platform/StopSignals.h"

namespace kesh {

int RunHeadless(const TAppOptions& options) {
  TEventLoop loop;
  THeadlessDialogs dialogs;
  TFrmMain frmMain(loop, dialogs, options.home);
  frmMain.SetKeepLogPane(false);

  TControlHost::TOptions hostOptions;
  hostOptions.socketPath = options.controlSocket.empty() ? options.home + kControlSocketName : options.controlSocket;
  TLogFile logFile(options.logFile);
  TControlHost host(loop, frmMain, hostOptions, [&](const std::vector<std::string>& lines) {
    if (!options.logFile.empty()) {
      logFile.Append(lines);
      return;
    }
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });

  loop.Watch(options.signalFd, kFdReadable, [&](uint32_t) {
    const TStopRequests requests = TakeStopRequests(options.signalFd);
    if (requests.stop) {
      // The stop itself runs once the loop has ended, so a start or reload that this signal
      // interrupted (its folder scans notice the quit) finishes first.
      AddLogLine("收到停止信号, 正在停止服务...");
      loop.Quit();
      return;
    }
    if (requests.reload) host.ReloadOnSignal();
  });

  host.Start();
  loop.Run();
  loop.Unwatch(options.signalFd);
  // As the operator's stop command does: clients closed, lists saved.
  frmMain.EndService();
  frmMain.ShowLogLines();
  return 0;
}

}  // namespace kesh
