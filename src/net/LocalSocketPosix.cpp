// The control channel's transport on Linux: a Unix domain socket file with mode 0600.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/LocalSocket.h"
#include "platform/Log.h"

namespace kesh {
namespace {

constexpr mode_t kSocketMode = 0600;   // the server's user only
constexpr mode_t kSocketUmask = 0177;  // so the socket is never wider, not even for a moment

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Zeroing the whole address leaves a terminating NUL after the copied path, which is why the path
// must be strictly shorter than sun_path: with Linux's 108-byte sun_path, paths of up to 107 bytes
// fit. An empty path is rejected.
bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Whether a server listens on the socket at `path`: a connection is accepted (or queued), or the
// refusal says nobody listens. Anything else leaves it unknown and the socket is not touched.
enum class TSocketLiveness { Live, Stale, Unknown };

// The connect is non-blocking, so a live server whose backlog is full answers with EAGAIN at once
// instead of making the probe wait; that still counts as Live. ENOENT counts as Stale because the
// file can vanish between the caller's lstat and this connect.
TSocketLiveness ProbeSocket(const std::string& path, std::string* why) {
  sockaddr_un address;
  // The result is not checked here because both callers have already validated the path with
  // FillAddress.
  FillAddress(path, address);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = SystemError("socket");
    return TSocketLiveness::Unknown;
  }
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // errno is saved before close, which may overwrite it. When rc is 0 the saved code is not used.
  int code = errno;
  close(fd);
  if (rc == 0 || code == EAGAIN || code == EINPROGRESS) return TSocketLiveness::Live;
  if (code == ECONNREFUSED || code == ENOENT) return TSocketLiveness::Stale;
  *why = std::strerror(code);
  return TSocketLiveness::Unknown;
}

}  // namespace

struct TLocalListener::TState {
  int fd = -1;
  std::string path;
  dev_t device = 0;  // identity of the socket file we created, so Close never removes
  ino_t inode = 0;   // a file someone else put at the path since
};

TLocalListener::TLocalListener() : state_(std::make_unique<TState>()) {}

TLocalListener::~TLocalListener() { Close(); }

bool TLocalListener::IsOpen() const { return state_->fd >= 0; }

int TLocalListener::Fd() const { return state_->fd; }

// Steps in order: reject a second open, validate the path, and inspect whatever is at the path.
// Only a socket that refuses connections is removed. Then bind under a narrow umask, force the
// mode, record the file's identity and listen.
bool TLocalListener::Open(const std::string& path, int backlog, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (IsOpen()) return fail("the control socket is already open at " + state_->path);
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    return fail("the control socket path is empty or longer than " + std::to_string(sizeof address.sun_path - 1) +
                " bytes: " + path);
  }
  struct stat existing {};
  // lstat does not follow links, so a symlink to a socket counts as "not a socket" and is left
  // alone.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return fail(path + " exists and is not a socket; it is left alone");
    std::string why;
    switch (ProbeSocket(path, &why)) {
      case TSocketLiveness::Live:
        return fail(path + " is the control socket of a running server");
      case TSocketLiveness::Unknown:
        return fail(path + " exists and cannot be checked (" + why + "); it is left alone");
      case TSocketLiveness::Stale:
        // ENOENT is tolerated because another process may have removed the stale socket between
        // the probe and this unlink.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return fail(SystemError("cannot remove the stale socket " + path));
        AddLogLine("控制接口: 删除残留的控制套接字 " + path);
        break;
    }
  } else if (errno != ENOENT) {
    return fail(SystemError("cannot look at " + path));
  }

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(SystemError("socket"));
  // The umask is process-wide; the control socket opens on the main thread before any other
  // thread of ours creates files.
  mode_t previous = umask(kSocketUmask);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int bindError = errno;
  umask(previous);
  if (rc != 0) {
    close(fd);
    // close(fd) may change errno, so the bind's code is put back before SystemError reads it.
    errno = bindError;
    return fail(SystemError("cannot bind the control socket " + path));
  }
  struct stat created {};
  // chmod makes the mode exactly 0600 whatever the umask left. The lstat records the device and
  // inode that Close later compares. A failure in any of the three steps removes the file that was
  // just bound.
  if (chmod(path.c_str(), kSocketMode) != 0 || lstat(path.c_str(), &created) != 0 || listen(fd, backlog) != 0) {
    std::string why = SystemError("cannot set up the control socket " + path);
    close(fd);
    unlink(path.c_str());
    return fail(why);
  }
  state_->fd = fd;
  state_->path = path;
  state_->device = created.st_dev;
  state_->inode = created.st_ino;
  return true;
}

// The descriptor is closed first. The path is unlinked only if it still names the file this
// listener created, so a socket that a newer server bound at the same path survives.
void TLocalListener::Close() {
  if (state_->fd < 0) return;
  close(state_->fd);
  state_->fd = -1;
  struct stat current {};
  if (lstat(state_->path.c_str(), &current) == 0 && current.st_dev == state_->device &&
      current.st_ino == state_->inode) {
    unlink(state_->path.c_str());
  }
}

// On EAGAIN, EWOULDBLOCK, EINTR or ECONNABORTED (a connection that died in the queue) the result
// is -1 with `*failure` untouched, meaning nothing waits now. Only other errors fill it.
int TLocalListener::Accept(std::string* failure) {
  int fd = accept4(state_->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
    *failure = SystemError("accept");
  }
  return fd;
}

// An invalid path, and a probe that cannot decide (Unknown), both read as "does not answer".
bool LocalEndpointAnswers(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return false;
  std::string why;
  return ProbeSocket(path, &why) == TSocketLiveness::Live;
}

struct TLocalConnection::TState {
  int fd = -1;
};

TLocalConnection::TLocalConnection() : state_(std::make_unique<TState>()) {}

TLocalConnection::~TLocalConnection() { Close(); }

void TLocalConnection::Close() {
  if (state_->fd >= 0) close(state_->fd);
  state_->fd = -1;
}

// The socket is blocking, so connect waits for the server. Any earlier connection is closed first,
// so one object never holds two descriptors.
bool TLocalConnection::Connect(const std::string& path, std::string* why) {
  Close();
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    *why = "the socket path is too long: " + path;
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = SystemError("socket");
    return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int code = errno;
    close(fd);
    if (code == ENOENT) {
      *why = "no control socket at " + path + ": is a server running there?";
    } else if (code == ECONNREFUSED) {
      *why = "nothing listens on " + path + ": the server is not running";
    } else if (code == EACCES) {
      *why = "permission denied on " + path + ": run kesh-ctl as the server's user";
    } else {
      *why = "cannot connect to " + path + ": " + std::strerror(code);
    }
    return false;
  }
  state_->fd = fd;
  return true;
}

// MSG_NOSIGNAL turns a vanished peer into a failed send (EPIPE) instead of SIGPIPE. Partial sends
// loop until all bytes are taken, and a zero result counts as failure so the loop cannot spin.
bool TLocalConnection::SendAll(const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(state_->fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// After EINTR, poll restarts with the full timeout, so the total wait can exceed timeoutMs. A poll
// result of 0 is a timeout and gives -1. A reset reads as the end (0), because a server may reset
// the connection after sending its answer.
long TLocalConnection::ReceiveSome(char* buffer, size_t size, int timeoutMs) {
  pollfd ready{state_->fd, POLLIN, 0};
  while (true) {
    int rc = poll(&ready, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return -1;
    ssize_t n = read(state_->fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ECONNRESET) return 0;
    return n;
  }
}

}  // namespace kesh
