// TControlHost: what the server adds around the controller so an operator can do from a script
// what the window does: control socket and commands, the log ring, a status line a minute
// (headless), the SIGHUP reload and the delayed start. Owns the ring, commands and socket; borrows
// the loop and the controller (both outlive it). Created by app/RunHeadless, app/RunWindow and by
// tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/ControlCommands.h"
#include "control/ControlLog.h"
#include "control/ControlServer.h"
#include "control/StatusText.h"
#include "core/Main.h"

namespace kesh {

class TControlHost {
 public:
  static constexpr uint32_t kStatusLogIntervalMs = 60000;  // one status line a minute

  struct TOptions {
    std::string socketPath;  // empty: no control socket
    uint32_t statusLogIntervalMs = kStatusLogIntervalMs;  // 0: none (the window has its status bar)
    bool autoStart = true;   // start the service after TFrmMain::kStartTimerDelayMs
    // Called each time the listener has opened after a start (the delayed one or a command's):
    // the headless program tells its service manager it is ready.
    std::function<void()> onListening = nullptr;
  };

  // Installs itself as the controller's log sink: each batch of lines goes to `print` (may be
  // empty), into the ring and to the followers.
  using PrintLines = std::function<void(const std::vector<std::string>& lines)>;

  TControlHost(TEventLoop& loop, TFrmMain& frmMain, TOptions options, PrintLines print);
  ~TControlHost();
  TControlHost(const TControlHost&) = delete;
  TControlHost& operator=(const TControlHost&) = delete;

  // Starts the controller's timers, this host's timers and the control socket. A control socket
  // that cannot open is logged and left out; the service runs without it. Returns whether it opened.
  bool Start();

  // SIGHUP: the Data, Map and Wav reloads with the change of the file counts logged.
  void ReloadOnSignal();
  // Calls onListening when the listener has opened since the last look.
  void NoticeListener();
  // Logs the status line when the service runs (the timer's work), with the average send rate
  // since the previous call.
  void LogStatus();

  TControlCommands& Commands() { return commands_; }
  TControlServer& Server() { return server_; }
  TControlLogRing& LogRing() { return ring_; }

 private:
  TEventLoop& loop_;
  TFrmMain& frmMain_;
  TOptions options_;
  PrintLines print_;
  TControlLogRing ring_;
  TControlCommands commands_;
  TControlServer server_;
  TEventLoop::TimerId statusTimer_ = 0;
  TEventLoop::TimerId startTimer_ = 0;
  TAverageSendRate rate_;
  bool listening_ = false;  // as last seen by NoticeListener
};

}  // namespace kesh
