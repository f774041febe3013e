/*
 * Builds an AF_UNIX datagram address from the socket name and sends the state text as one datagram
 * on a socket opened and closed for the call; NotifyServiceManager takes the name from the
 * environment and logs a failure.
 */
#include "platform/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

namespace kesh {

bool SendServiceNotification(const std::string& socketName, const std::string& state, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketName.size() < 2 || (socketName[0] != '/' && socketName[0] != '@') ||
      socketName.size() > sizeof address.sun_path) {
    *error = "unusable notify socket name '" + socketName + "'";
    return false;
  }
  std::memcpy(address.sun_path, socketName.data(), socketName.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size());
  // An '@' name becomes an abstract address by turning '@' into NUL, and its length counts no
  // terminator; a path needs one more byte for its NUL, so a path that fills sun_path exactly is
  // refused.
  if (socketName[0] == '@') {
    address.sun_path[0] = '\0';  // abstract: the name is the bytes after the NUL, not terminated
  } else if (socketName.size() == sizeof address.sun_path) {
    *error = "notify socket path too long: " + socketName;
    return false;
  } else {
    length += 1;  // the path's terminating NUL
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ssize_t sent;
  do {
    sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  // errno is saved before close, which may change it.
  const int code = errno;
  close(fd);
  // A datagram is sent whole or fails, so any count other than the full size is reported as an
  // error.
  if (sent != static_cast<ssize_t>(state.size())) {
    *error = "sending to " + socketName + ": " + (sent < 0 ? std::strerror(code) : "message cut short");
    return false;
  }
  return true;
}

bool NotifyServiceManager(const std::string& state) {
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr || *socketName == '\0') return true;
  std::string error;
  if (SendServiceNotification(socketName, state, &error)) return true;
  AddLogLine("服务管理器通知失败: " + error);
  return false;
}

}  // namespace kesh
