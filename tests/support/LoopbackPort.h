// Loopback ports for tests of what a start does with its port (POSIX sockets: the tests that use
// these run on Linux only). TakenLoopbackPort holds a listener on a port for its lifetime;
// FreeLoopbackPort names a port that was free a moment ago.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kesh::test {

namespace detail {
// Binds a new socket to 127.0.0.1 on a port the system picks; returns it and the port.
inline int BindLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  port = ntohs(address.sin_port);
  return fd;
}
}  // namespace detail

class TakenLoopbackPort {
 public:
  TakenLoopbackPort() : fd_(detail::BindLoopback(port_)) {
    if (listen(fd_, 1) != 0) {
      close(fd_);
      throw std::runtime_error("cannot listen on a loopback port");
    }
  }
  ~TakenLoopbackPort() { close(fd_); }
  TakenLoopbackPort(const TakenLoopbackPort&) = delete;
  TakenLoopbackPort& operator=(const TakenLoopbackPort&) = delete;

  int Port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
};

inline int FreeLoopbackPort() {
  int port = 0;
  close(detail::BindLoopback(port));
  return port;
}

}  // namespace kesh::test
