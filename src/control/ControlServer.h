// TControlServer: the server's control channel for kesh-ctl (net/LocalSocket.h: open to the
// server's account only; a Unix domain socket on Linux, a named pipe on Windows): each connection
// sends one request line and gets "OK" or "ERROR", the answer, the close; `log -f` streams on.
// Owns the listener, its path while ours, and every connection with its bounded buffers; borrows
// the loop and calls the handler, which may let events run inside it, so connections are looked up
// again after it returns. Used by TControlHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/LocalSocket.h"
#include "platform/EventLoop.h"

namespace kesh {

// The control socket's file name in the program folder.
inline constexpr const char* kControlSocketName = "kesh-update-server.sock";

// Whether a server answers on the control socket at `path` (a connection is accepted).
bool ControlSocketAnswers(const std::string& path);

// What the handler answers to one request line.
struct TControlReply {
  bool ok = true;
  std::string body;     // complete text (or JSON), ending with a line break
  bool follow = false;  // keep the connection and stream each new log line to it
  bool json = false;    // a follower gets each line as a JSON object {"line": ...}
};

class TControlServer {
 public:
  static constexpr size_t kMaxRequestBytes = 1024;              // one request line, its line end included
  static constexpr int kMaxConnections = 8;                     // followers included
  static constexpr size_t kMaxReplyBytes = 8 * 1024 * 1024;     // one answer
  static constexpr size_t kMaxFollowerBacklogBytes = 1024 * 1024;  // unsent log text of one follower
  static constexpr uint32_t kRequestTimeoutMs = 10000;          // to send the request line
  static constexpr uint32_t kReplyTimeoutMs = 30000;            // an answer nobody takes
  static constexpr uint32_t kSweepIntervalMs = 1000;            // how often the timeouts are checked
  static constexpr int kListenBacklog = 16;
  static constexpr int kMaxAcceptsPerEvent = 16;                // fairness with the game clients
  static constexpr size_t kReadChunkBytes = 4096;
  // After an accept that failed for want of descriptors or memory, the listener stops asking
  // for readiness this long: the waiting connection would otherwise be reported on every pass.
  static constexpr uint32_t kAcceptRetryDelayMs = 100;

  using Handler = std::function<TControlReply(const std::string& requestLine)>;

  TControlServer(TEventLoop& loop, Handler handler);
  ~TControlServer();
  TControlServer(const TControlServer&) = delete;
  TControlServer& operator=(const TControlServer&) = delete;

  // Listens on `path`. A stale socket left by a server that died is replaced; anything else at
  // the path (a live server's socket, a file, a folder, a link) is left alone and the open fails
  // with the reason in `*error`.
  bool Open(const std::string& path, std::string* error);
  // Closes every connection and the listener, and removes the path if it is still our socket.
  void Close();
  bool IsOpen() const { return listener_.IsOpen(); }
  const std::string& Path() const { return path_; }

  // Streams log lines to every follower. A follower whose unsent text would pass
  // kMaxFollowerBacklogBytes is cut off (closed, and the cut is logged).
  void Broadcast(const std::vector<std::string>& lines);

  // Connections open now (followers included), and followers among them.
  int ConnectionCount() const;
  int FollowerCount() const;

  // Closes connections past their request or answer time (the sweep timer calls it; tests call
  // it directly with the test clock).
  void SweepIdleConnections();

 private:
  enum class TState { Reading, Answering, Writing, Following, Closed };
  struct TConnection {
    uint64_t id = 0;
    int fd = -1;
    TState state = TState::Reading;
    bool json = false;
    std::string input;
    std::string output;
    size_t outputSent = 0;
    uint32_t sinceTick = 0;  // accepted, or last progress of its answer
  };

  void OnListenerReady();
  // Stops watching the listener for kAcceptRetryDelayMs; the first failure of an episode is
  // logged, the retries that fail again are not.
  void PauseAccepting(const std::string& failure);
  void OnConnectionReady(uint64_t id, uint32_t events);
  void ReadRequest(TConnection& connection);
  void Answer(uint64_t id, const std::string& line);
  // Queues text and tries to send it at once; false when the connection was closed meanwhile.
  bool Queue(TConnection& connection, const std::string& text);
  void Flush(TConnection& connection);
  void UpdateInterest(TConnection& connection);
  // Queues a refusal and closes once it is sent (or at once when it cannot be).
  void Refuse(TConnection& connection, const std::string& reason);
  void CloseConnection(TConnection& connection);
  TConnection* Find(uint64_t id);

  TEventLoop& loop_;
  Handler handler_;
  std::string path_;
  TLocalListener listener_;
  TEventLoop::TimerId sweepTimer_ = 0;
  TEventLoop::TimerId acceptRetryTimer_ = 0;
  bool acceptFailing_ = false;  // accepts fail since the last one that succeeded (logged once)
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::unique_ptr<TConnection>> connections_;
  // Expires with the server: deferred removals of closed connections check it first.
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace kesh
