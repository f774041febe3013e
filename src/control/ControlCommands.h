// TControlCommands: what a control request does: parses one line, runs the command on the
// controller as the window's menu and dialogs would, and answers as text or, with --json, JSON.
// Also the reload SIGHUP asks for. Borrows the controller and the log ring. Main thread only; a
// start, stop or reload lets events run inside it, so those never nest (a second is refused).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "control/ControlLog.h"
#include "control/ControlServer.h"
#include "core/Main.h"
#include "control/StatusText.h"

namespace kesh {

// The folders a reload covers.
enum class TReloadFolders { Data, Map, Wav, All };

class TControlCommands {
 public:
  TControlCommands(TFrmMain& frmMain, TControlLogRing& log);

  // One request line, e.g. "status --json", "block 10.0.0.7 --temp", "log -f".
  TControlReply Execute(const std::string& requestLine);

  // Runs a start, stop or reload unless one is running already; false when busy.
  bool RunExclusive(const std::function<void()>& work);
  bool Busy() const { return busy_; }

  // The reload of SIGHUP and of `reload`: the chosen reload commands, then one log line with the
  // file counts before and after. Refused (false, with the reason in `*refusal`) while the service
  // is stopped (its folders are only known from a start) or another start, stop or reload runs.
  bool Reload(TReloadFolders folders, const std::string& reason, std::string* refusal,
              TFolderCounts* before = nullptr, TFolderCounts* after = nullptr);

  // The commands and their arguments, one per line.
  static const char* Usage();

 private:
  struct TRequest;

  TControlReply Status(const TRequest& request);
  TControlReply Start(const TRequest& request);
  TControlReply Stop(const TRequest& request);
  TControlReply ReloadCommand(const TRequest& request);
  TControlReply Block(const TRequest& request);
  TControlReply Unblock(const TRequest& request);
  TControlReply Blocked(const TRequest& request);
  TControlReply Kick(const TRequest& request);
  TControlReply Connections(const TRequest& request);
  TControlReply Files(const TRequest& request);
  TControlReply Passwords(const TRequest& request);
  TControlReply Password(const TRequest& request);
  TControlReply Log(const TRequest& request);

  // Connections from `address` that the listener holds now.
  int ConnectionsFrom(const std::string& address);
  // Shows the waiting log lines (so they reach the ring) and returns those since `sequence`.
  std::vector<std::string> LoggedSince(uint64_t sequence);

  TFrmMain& frmMain_;
  TControlLogRing& log_;
  bool busy_ = false;
};

}  // namespace kesh
