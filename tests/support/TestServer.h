// A real server for end-to-end tests: a TFrmMain on its own event loop in a background thread,
// with a temporary home folder, listening on an ephemeral loopback port. Tests talk to it over
// TCP with TMicroClient and run code on the server's thread with OnServer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Main.h"
#include "support/TempDir.h"

namespace kesh::test {

class TestServer {
 public:
  // Lays out nothing: write the client folder and Config.ini through Home() first, then Start.
  TestServer();
  ~TestServer();

  const TempDir& Home() const { return home_; }
  // Starts the loop; with `beginService` the service is started at once (port from Config.ini,
  // 0 = ephemeral, which Start writes unless Config.ini already names a port).
  void Start(bool beginService = true);
  void Stop();
  int Port() const { return port_; }

  // Runs `work` on the server's thread and waits for it.
  void OnServer(const std::function<void(TFrmMain&)>& work);
  // Hooks that must be set before Start.
  std::function<void(TFrmMain&)> beforeStart;

  // Waits until a log line containing `text` has appeared (false after a generous limit that
  // only guards against a hang).
  bool WaitForLog(const std::string& text);
  std::vector<std::string> LogLines();

 private:
  void ThreadMain(bool beginService);

  TempDir home_;
  std::thread thread_;
  int wakeFd_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::function<void(TFrmMain&)>> work_;
  std::vector<std::string> log_;
  bool ready_ = false;
  bool stop_ = false;
  std::atomic<int> port_{0};
};

}  // namespace kesh::test
