/*
 * Exercises SendServiceNotification, which sends text as one datagram to a Unix socket named by a
 * path or by an abstract name written with a leading '@'. ManagerSocket binds a receiving socket
 * under the same name so a test can read back what arrived. Names that cannot be used, or a path
 * with no socket bound to it, must make the call return false with an error text.
 */
#include "platform/ServiceNotify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "support/TempDir.h"

namespace kesh {
namespace {

// A datagram socket bound as a service manager's would be: a path, or an abstract name ('@').
class ManagerSocket {
 public:
  explicit ManagerSocket(const std::string& name) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // The length covers only the name's bytes with no terminating NUL, which matters for an
    // abstract name since its length defines it.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    // '@' stands for the leading NUL byte of an abstract name.
    if (name[0] == '@') address.sun_path[0] = '\0';
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    timeval timeout{10, 0};  // bounds the wait for a datagram that never comes
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~ManagerSocket() { close(fd_); }
  bool Bound() const { return bound_; }
  std::string Receive() {
    char buffer[512];
    // A timeout or error gives an empty string, so the test fails on the comparison.
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(ServiceNotify, OneDatagramReachesAPathOrAnAbstractSocket) {
  test::TempDir dir;
  // The process id keeps parallel runs from binding the same abstract name.
  const std::string names[] = {dir.File("notify"), "@kesh-test-notify-" + std::to_string(getpid())};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ManagerSocket manager(name);
    ASSERT_TRUE(manager.Bound());
    std::string error;
    ASSERT_TRUE(SendServiceNotification(name, "READY=1\nSTATUS=listening", &error)) << error;
    EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=listening");
  }
}

TEST(ServiceNotify, UnusableNamesAndMissingSocketsAreReportedNotFatal) {
  test::TempDir dir;
  // Empty, a bare '@', a relative path, a name longer than sun_path holds, and a path where
  // nothing is bound.
  const std::string names[] = {"", "@", "relative/notify", std::string(200, '/'), dir.File("nobody-listens")};
  for (const std::string& name : names) {
    std::string error;
    EXPECT_FALSE(SendServiceNotification(name, "READY=1", &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

}  // namespace
}  // namespace kesh
