// The control channel's transport: a stream endpoint named by a path that only the server's own
// account (and, on Windows, administrators) may open. On Linux a Unix domain socket file with
// mode 0600; on Windows a named pipe whose connections reach the event loop as socket pairs, so
// the loop still watches sockets only. Connections handed out are non-blocking descriptors of the
// socket seam (SocketReceive, SocketSend, SocketClose); the caller owns them.
// Used by the control server (listener), the configuration check and kesh-ctl (connect).
// LocalSocketPosix.cpp and win32/LocalSocketWin.cpp implement it.
#pragma once

#include <memory>
#include <string>

namespace kesh {

class TLocalListener {
 public:
  TLocalListener();
  ~TLocalListener();  // closes, as Close()
  TLocalListener(const TLocalListener&) = delete;
  TLocalListener& operator=(const TLocalListener&) = delete;

  // Listens at `path`. An endpoint left by a server that died is replaced; anything else there (a
  // live server's endpoint, a file, a folder, a link) is left alone and the open fails with the
  // reason in `*error`.
  bool Open(const std::string& path, int backlog, std::string* error);
  // Stops listening and removes the path if it is still our endpoint.
  void Close();
  bool IsOpen() const;
  // Readable on the event loop while a connection waits.
  int Fd() const;
  // The next waiting connection, or -1: none waits (then `*failure` stays empty) or accepting
  // failed (`*failure` says why).
  int Accept(std::string* failure);

  struct TState;

 private:
  std::unique_ptr<TState> state_;
};

// Whether a server answers at `path` (a connection is accepted).
bool LocalEndpointAnswers(const std::string& path);

// The client side, for kesh-ctl: one connection to the endpoint at a path.
class TLocalConnection {
 public:
  TLocalConnection();
  ~TLocalConnection();  // closes
  TLocalConnection(const TLocalConnection&) = delete;
  TLocalConnection& operator=(const TLocalConnection&) = delete;

  // False with a sentence for the operator in `*why` (nothing there, nobody listening, no
  // permission, ...).
  bool Connect(const std::string& path, std::string* why);
  bool SendAll(const std::string& text);
  // One read: the count, 0 at the end (a reset after the answer counts as the end), -1 on a
  // timeout or failure. timeoutMs -1 waits without limit.
  long ReceiveSome(char* buffer, size_t size, int timeoutMs);
  void Close();

  struct TState;

 private:
  std::unique_ptr<TState> state_;
};

}  // namespace kesh
