// Helpers of the socket layer tests: a plain blocking TCP peer on loopback that the tests drive
// by hand (it is not on the event loop), and a bounded loop runner.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/EventLoop.h"

namespace kesh::test {

// Longest a test waits for something to happen: about two seconds of loop passes.
constexpr int kMaxWaitPasses = 200;
constexpr int kPassWaitMs = 10;
constexpr int kPeerWaitMs = 2000;

// Runs the loop until `done` holds or about two seconds have passed; returns `done()`.
template <typename Pred>
bool RunUntil(TEventLoop& loop, Pred done) {
  for (int i = 0; i < kMaxWaitPasses && !done(); ++i) loop.RunOnce(kPassWaitMs);
  return done();
}

// Runs a few passes that wait for nothing: what is ready now gets handled.
inline void RunIdlePasses(TEventLoop& loop, int passes) {
  for (int i = 0; i < passes; ++i) loop.RunOnce(1);
}

// Whether any watched descriptor is ready right now: the loop's own descriptor is readable
// then. An idle socket layer must leave it quiet, or the loop would wake on every pass.
inline bool LoopHasReadyDescriptor(const TEventLoop& loop) {
  pollfd p{loop.PollFd(), POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// A port on loopback where nobody listens (bound once, then closed).
inline int ClosedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A hand-driven TCP client. The listener's backlog completes its connect without the loop.
class RawPeer {
 public:
  // receiveBuffer > 0 shrinks the receive buffer before connecting (so the window is small).
  explicit RawPeer(int port, int receiveBuffer = 0) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << errno;
  }
  ~RawPeer() { Close(); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  int LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Everything readable now, without waiting; notes the end of the stream.
  std::string ReadAvailable() {
    std::string got;
    char buffer[16384];
    while (fd_ >= 0) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) eof_ = true;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) eof_ = true;  // reset counts as the end too
      break;
    }
    return got;
  }

  // Waits (about two seconds at most) for `count` bytes or the end of the stream.
  std::string ReadAtLeast(size_t count) {
    std::string got;
    for (int waited = 0; got.size() < count && !eof_ && waited < kPeerWaitMs; waited += kPassWaitMs) {
      got += ReadAvailable();
      if (got.size() < count && !eof_) WaitReadable(kPassWaitMs);
    }
    return got;
  }

  // True when the server side closed the stream within about two seconds; unread bytes are
  // consumed on the way.
  bool WaitForEnd() {
    for (int waited = 0; !eof_ && waited < kPeerWaitMs; waited += kPassWaitMs) {
      ReadAvailable();
      if (!eof_) WaitReadable(kPassWaitMs);
    }
    return eof_;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Closes with a reset instead of an orderly end.
  void Reset() {
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
  }

 private:
  void WaitReadable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, ms);
  }

  int fd_;
  bool eof_ = false;
};

// Waits without running the loop until `fd` reports an error or hang-up (a reset has arrived).
inline bool WaitForHangUp(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, kPeerWaitMs) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace kesh::test
