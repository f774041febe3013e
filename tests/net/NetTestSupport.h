// Helpers of the socket layer tests: a plain blocking TCP peer on loopback that the tests drive
// by hand (it is not on the event loop), and a bounded loop runner.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#endif

#include <string>

#include "net/SocketSystem.h"
#include "platform/EventLoop.h"

namespace kesh::test {

#ifdef _WIN32
using pollfd = WSAPOLLFD;
inline int poll(pollfd* fds, unsigned long count, int timeoutMs) { return WSAPoll(fds, count, timeoutMs); }
#endif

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

#ifndef _WIN32
// Whether any watched descriptor is ready right now: the loop's own descriptor is readable
// then. An idle socket layer must leave it quiet, or the loop would wake on every pass. (Windows
// has no such descriptor: WSAPoll is asked about each socket on every pass.)
inline bool LoopHasReadyDescriptor(const TEventLoop& loop) {
  pollfd p{loop.PollFd(), POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}
#endif

// A port on loopback where nobody listens (bound once, then closed).
inline int ClosedLoopbackPort() {
  int fd = SocketOpenTcp(false);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  SocketClose(fd);
  return ntohs(address.sin_port);
}

// A hand-driven TCP client. The listener's backlog completes its connect without the loop.
class RawPeer {
 public:
  // receiveBuffer > 0 shrinks the receive buffer before connecting (so the window is small).
  explicit RawPeer(int port, int receiveBuffer = 0) : fd_(SocketOpenTcp(false)) {
    if (receiveBuffer > 0) SocketSetIntOption(fd_, SOL_SOCKET, SO_RCVBUF, receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << SocketLastError();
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
    ASSERT_EQ(SocketSendWaiting(fd_, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  }

  // Everything readable now, without waiting; notes the end of the stream.
  std::string ReadAvailable() {
    std::string got;
    char buffer[16384];
    while (fd_ >= 0) {
      // Only what is there: the peer socket blocks, so it is asked first.
      pollfd p{static_cast<decltype(pollfd::fd)>(fd_), POLLIN, 0};
      if (poll(&p, 1, 0) != 1) break;
      long n = SocketReceiveWaiting(fd_, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) eof_ = true;
      if (n < 0 && !SocketWouldBlock(SocketLastError())) eof_ = true;  // reset counts as the end too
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
    if (fd_ >= 0) SocketClose(fd_);
    fd_ = -1;
  }

  // Closes with a reset instead of an orderly end.
  void Reset() {
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    Close();
  }

 private:
  void WaitReadable(int ms) {
    pollfd p{static_cast<decltype(pollfd::fd)>(fd_), POLLIN, 0};
    poll(&p, 1, ms);
  }

  int fd_;
  bool eof_ = false;
};

// Waits without running the loop until `fd` reports an error or hang-up (a reset has arrived).
inline bool WaitForHangUp(int fd) {
  pollfd p{static_cast<decltype(pollfd::fd)>(fd), 0, 0};
  return poll(&p, 1, kPeerWaitMs) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace kesh::test
