/*
 * Runs the server's main form on its own thread, and the test thread drives it. The test thread
 * queues work or sets stop_ under mutex_, then writes one byte to a socket pair. The loop's watch
 * on the other end drains those bytes, runs the queued work on the server thread and notifies
 * changed_. Log lines also arrive through changed_. Start blocks until ready_ is set. The
 * destructor calls Stop before closing the socket pair, so the loop never waits on a closed
 * socket.
 */
#include "support/TestServer.h"

#include <chrono>
#include <stdexcept>

#include "net/SocketSystem.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"

namespace kesh::test {
namespace {

// How long WaitForLog waits for a line before it reports that none came: a guard against a hang,
// not a measure of speed (under Wine the server takes several times as long as on Linux).
constexpr int kLogWaitLimitSeconds = 30;

}  // namespace

TestServer::TestServer() {
  if (!SocketPair(wakeFd_)) throw std::runtime_error("socket pair");
}

TestServer::~TestServer() {
  Stop();
  SocketClose(wakeFd_[0]);
  SocketClose(wakeFd_[1]);
}

void TestServer::Start(bool beginService) {
  // Without a config, listen on loopback at port 0 so the system picks a free port.
  if (!FileExists(home_.File("Config.ini"))) home_.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\n");
  thread_ = std::thread([this, beginService] { ThreadMain(beginService); });
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns only after ThreadMain has begun service and stored the bound port, so Port() is valid
  // from here on.
  changed_.wait(lock, [this] { return ready_; });
}

void TestServer::ThreadMain(bool beginService) {
  TEventLoop loop;
  THeadlessDialogs dialogs;
  TFrmMain frm(loop, dialogs, home_.path().string());
  frm.SetKeepLogPane(false);
  frm.SetLogSink([this](const std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.insert(log_.end(), lines.begin(), lines.end());
    changed_.notify_all();
  });
  if (beforeStart) beforeStart(frm);
  loop.Watch(wakeFd_[0], kFdReadable, [&](uint32_t) {
    char drain[64];
    // Empties the wake channel, so one pass serves every byte sent since the last pass.
    while (SocketReceive(wakeFd_[0], drain, sizeof drain, false) > 0) {
    }
    std::vector<std::function<void(TFrmMain&)>> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Work is taken under the lock and run outside it, because work that logs reenters mutex_
      // through the log sink.
      work.swap(work_);
      if (stop_) loop.Quit();
    }
    for (auto& item : work) item(frm);
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  });
  frm.Start(false);
  if (beginService) {
    frm.BeginService();
    port_ = frm.ServerSocket().BoundPort();
  }
  frm.ShowLogLines();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = true;
    changed_.notify_all();
  }
  loop.Run();
  // After Quit, end the service and flush the last log lines before removing the watch on the wake
  // socket.
  frm.EndService();
  frm.ShowLogLines();
  loop.Unwatch(wakeFd_[0]);
}

void TestServer::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  SocketSend(wakeFd_[1], "s", 1);  // a full channel already wakes the loop
  thread_.join();
}

void TestServer::OnServer(const std::function<void(TFrmMain&)>& work) {
  // done lives on this stack; the wait below keeps it alive until the queued item has set it.
  std::atomic<bool> done{false};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_.push_back([&](TFrmMain& frm) {
      work(frm);
      done = true;
    });
  }
  SocketSend(wakeFd_[1], "w", 1);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done.load(); });
}

bool TestServer::WaitForLog(const std::string& text) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Each notification rescans the whole log; the call returns false once the limit passes with no
  // match.
  return changed_.wait_for(lock, std::chrono::seconds(kLogWaitLimitSeconds), [&] {
    for (const std::string& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

std::vector<std::string> TestServer::LogLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

}  // namespace kesh::test
