#include <cstdio>

#include "app/AppRun.h"
#include "control/ControlHost.h"
#include "control/JournalLog.h"
#include "core/Main.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Log.h"
#include "platform/LogFile.h"
#include "platform/ServiceNotify.h"
#include "platform/StopSignals.h"
#include "settings/ClientFolder.h"
#include "settings/MShare.h"

namespace kesh {
namespace {

// A reason the program ends on standard error; under the journal it is an error line. A service
// has no terminal: there it goes to the log file too, where its operator looks.
void PrintFatal(TLogFile& logFile, const std::string& text) {
  const std::string line = "kesh-update-server: " + text;
  if (!logFile.Path().empty()) logFile.Append({line});
  std::fprintf(stderr, "%s\n", StandardErrorIsJournal() ? JournalLine(TLogPriority::Error, line).c_str() : line.c_str());
}

}  // namespace

int RunHeadless(const TAppOptions& options) {
  TLogFile logFile(options.logFile);
  // Nobody watches a headless log: a client folder that cannot be served ends the program at
  // once, with the reason, rather than a start that "succeeds" and serves nothing.
  if (std::optional<std::string> problem = ConfiguredClientFolderProblem(options.home)) {
    PrintFatal(logFile, std::string("KeshFilePath in ") + kConfigFileName + ": " + *problem);
    return 1;
  }
  TEventLoop loop;
  THeadlessDialogs dialogs;
  TFrmMain frmMain(loop, dialogs, options.home);
  frmMain.SetKeepLogPane(false);
  frmMain.SetRefuseBadClientFolder(true);

  TControlHost::TOptions hostOptions;
  hostOptions.socketPath = options.controlSocket.empty() ? options.home + kControlSocketName : options.controlSocket;
  // Under systemd (Type=notify) the service counts as started once clients can connect.
  hostOptions.onListening = [&frmMain] {
    NotifyServiceManager("READY=1\nSTATUS=listening on " + frmMain.ServerSocket().Address() + ":" +
                         std::to_string(frmMain.ServerSocket().BoundPort()));
  };
  // A service without a terminal logs to its file; under systemd each line carries its priority
  // for the journal; elsewhere it prints as it is.
  const bool journal = StandardOutputIsJournal();
  TLogPriorityClassifier priorities;
  TControlHost host(loop, frmMain, hostOptions, [&](const std::vector<std::string>& lines) {
    if (!options.logFile.empty()) {
      logFile.Append(lines);
      return;
    }
    for (const std::string& line : lines) {
      std::printf("%s\n", journal ? JournalLine(priorities.Classify(line), line).c_str() : line.c_str());
    }
    std::fflush(stdout);
  });

  loop.Watch(options.signalFd, kFdReadable, [&](uint32_t) {
    const TStopRequests requests = TakeStopRequests(options.signalFd);
    if (requests.stop) {
      // The stop itself runs once the loop has ended, so a start or reload that this signal
      // interrupted (its folder scans notice the quit) finishes first.
      AddLogLine("收到停止信号, 正在停止服务...");
      NotifyServiceManager("STOPPING=1");
      loop.Quit();
      return;
    }
    if (requests.reload) host.ReloadOnSignal();
  });

  // A server that could not start serves nothing: it ends with the reason, so a service manager
  // shows it failed instead of active. A stop signal that cut the start short is a stop.
  int exitCode = 0;
  frmMain.SetOnAutoStartFailed([&](const std::string& reason) {
    if (loop.QuitRequested()) return;
    PrintFatal(logFile, "the service could not start: " + reason);
    exitCode = kExitNotStarted;
    loop.Quit();
  });

  host.Start();
  loop.Run();
  loop.Unwatch(options.signalFd);
  if (exitCode == 0) {
    // As the operator's stop command does: clients closed, lists saved.
    frmMain.EndService();
  }
  frmMain.ShowLogLines();
  std::fflush(stderr);
  return exitCode;
}

}  // namespace kesh
