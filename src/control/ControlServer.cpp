#include "control/ControlServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "control/ControlJson.h"
#include "platform/Log.h"
#include "platform/TickClock.h"

namespace kesh {
namespace {

constexpr mode_t kSocketMode = 0600;         // the server's user only
constexpr mode_t kSocketUmask = 0177;        // so the socket is never wider, not even for a moment
constexpr size_t kMaxDiscardBytes = 64 * 1024;  // unread request bytes dropped before a close
constexpr size_t kCompactAfterBytes = 64 * 1024;  // sent output kept in front before it is erased

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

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

TSocketLiveness ProbeSocket(const std::string& path, std::string* why) {
  sockaddr_un address;
  FillAddress(path, address);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = SystemError("socket");
    return TSocketLiveness::Unknown;
  }
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int code = errno;
  close(fd);
  if (rc == 0 || code == EAGAIN || code == EINPROGRESS) return TSocketLiveness::Live;
  if (code == ECONNREFUSED || code == ENOENT) return TSocketLiveness::Stale;
  *why = std::strerror(code);
  return TSocketLiveness::Unknown;
}

// Drops what the peer sent and we will never read, so closing does not turn into a reset that
// could cost the peer the end of our answer.
void DiscardInput(int fd) {
  char sink[4096];
  size_t dropped = 0;
  while (dropped < kMaxDiscardBytes) {
    ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) return;
    dropped += static_cast<size_t>(n);
  }
}

}  // namespace

bool ControlSocketAnswers(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return false;
  std::string why;
  return ProbeSocket(path, &why) == TSocketLiveness::Live;
}

TControlServer::TControlServer(TEventLoop& loop, Handler handler) : loop_(loop), handler_(std::move(handler)) {}

TControlServer::~TControlServer() { Close(); }

bool TControlServer::Open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (IsOpen()) return fail("the control socket is already open at " + path_);
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    return fail("the control socket path is empty or longer than " + std::to_string(sizeof address.sun_path - 1) +
                " bytes: " + path);
  }
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return fail(path + " exists and is not a socket; it is left alone");
    std::string why;
    switch (ProbeSocket(path, &why)) {
      case TSocketLiveness::Live:
        return fail(path + " is the control socket of a running server");
      case TSocketLiveness::Unknown:
        return fail(path + " exists and cannot be checked (" + why + "); it is left alone");
      case TSocketLiveness::Stale:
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
    errno = bindError;
    return fail(SystemError("cannot bind the control socket " + path));
  }
  struct stat created {};
  if (chmod(path.c_str(), kSocketMode) != 0 || lstat(path.c_str(), &created) != 0 || listen(fd, kListenBacklog) != 0) {
    std::string why = SystemError("cannot set up the control socket " + path);
    close(fd);
    unlink(path.c_str());
    return fail(why);
  }
  listenFd_ = fd;
  path_ = path;
  socketDevice_ = created.st_dev;
  socketInode_ = created.st_ino;
  loop_.Watch(listenFd_, kFdReadable, [this](uint32_t) { OnListenerReady(); });
  sweepTimer_ = loop_.StartTimer(kSweepIntervalMs, [this] { SweepIdleConnections(); });
  return true;
}

void TControlServer::Close() {
  for (auto& [id, connection] : connections_) CloseConnection(*connection);
  loop_.StopTimer(sweepTimer_);
  sweepTimer_ = 0;
  if (acceptRetryTimer_ != 0) loop_.StopTimer(acceptRetryTimer_);
  acceptRetryTimer_ = 0;
  acceptFailing_ = false;
  if (listenFd_ < 0) return;
  loop_.Unwatch(listenFd_);
  close(listenFd_);
  listenFd_ = -1;
  struct stat current {};
  if (lstat(path_.c_str(), &current) == 0 && current.st_dev == socketDevice_ && current.st_ino == socketInode_) {
    unlink(path_.c_str());
  }
}

int TControlServer::ConnectionCount() const {
  int count = 0;
  for (const auto& [id, connection] : connections_) count += connection->state != TState::Closed ? 1 : 0;
  return count;
}

int TControlServer::FollowerCount() const {
  int count = 0;
  for (const auto& [id, connection] : connections_) count += connection->state == TState::Following ? 1 : 0;
  return count;
}

TControlServer::TConnection* TControlServer::Find(uint64_t id) {
  auto found = connections_.find(id);
  return found == connections_.end() ? nullptr : found->second.get();
}

void TControlServer::OnListenerReady() {
  for (int i = 0; i < kMaxAcceptsPerEvent && listenFd_ >= 0; ++i) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) PauseAccepting(errno);
      return;
    }
    if (acceptFailing_) {
      acceptFailing_ = false;
      AddLogLine("控制接口: 恢复接受连接");
    }
    auto connection = std::make_unique<TConnection>();
    connection->id = nextId_++;
    connection->fd = fd;
    connection->sinceTick = GetTickCount();
    uint64_t id = connection->id;
    bool full = ConnectionCount() >= kMaxConnections;
    TConnection& added = *connections_.emplace(id, std::move(connection)).first->second;
    loop_.Watch(fd, kFdReadable, [this, id](uint32_t events) { OnConnectionReady(id, events); });
    if (full) {
      AddLogLine("控制接口: 连接数已满(" + std::to_string(kMaxConnections) + "), 拒绝新连接");
      Refuse(added, "too many control connections (at most " + std::to_string(kMaxConnections) + ")");
    }
  }
}

void TControlServer::PauseAccepting(int error) {
  if (!acceptFailing_) {
    acceptFailing_ = true;
    AddLogLine(std::string("控制接口: accept: ") + std::strerror(error) + ", 暂停接受连接");
  }
  if (acceptRetryTimer_ != 0 || listenFd_ < 0) return;
  loop_.SetInterest(listenFd_, 0);
  acceptRetryTimer_ = loop_.StartOneShot(kAcceptRetryDelayMs, [this] {
    acceptRetryTimer_ = 0;
    if (listenFd_ >= 0) loop_.SetInterest(listenFd_, kFdReadable);
  });
}

void TControlServer::OnConnectionReady(uint64_t id, uint32_t events) {
  TConnection* connection = Find(id);
  if (connection == nullptr || connection->state == TState::Closed) return;
  switch (connection->state) {
    case TState::Reading:
      ReadRequest(*connection);
      // A hang-up with no complete line left: nothing more will come.
      if ((events & kFdError) != 0 && connection->state == TState::Reading) CloseConnection(*connection);
      return;
    case TState::Answering:
      // The handler is still running (events nest inside it); only a dead peer matters here.
      if ((events & kFdError) != 0) CloseConnection(*connection);
      return;
    case TState::Writing:
    case TState::Following:
      if ((events & kFdReadable) != 0 && connection->state == TState::Following) {
        // A follower has nothing to say; its end of stream means it is gone.
        char sink[512];
        ssize_t n = recv(connection->fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          CloseConnection(*connection);
          return;
        }
      }
      if ((events & kFdWritable) != 0) Flush(*connection);
      if ((events & kFdError) != 0 && connection->state != TState::Closed) CloseConnection(*connection);
      return;
    case TState::Closed:
      return;
  }
}

void TControlServer::ReadRequest(TConnection& connection) {
  // At most one request line plus one byte is ever held: that byte proves a line too long.
  while (connection.state == TState::Reading) {
    char chunk[kReadChunkBytes];
    size_t room = kMaxRequestBytes + 1 - connection.input.size();
    ssize_t n = recv(connection.fd, chunk, std::min(room, sizeof chunk), MSG_DONTWAIT);
    if (n == 0) {
      CloseConnection(connection);  // gone before finishing its line: nothing to answer
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      CloseConnection(connection);
      return;
    }
    connection.input.append(chunk, static_cast<size_t>(n));
    size_t end = connection.input.find('\n');
    if (end == std::string::npos ? connection.input.size() > kMaxRequestBytes - 1 : end + 1 > kMaxRequestBytes) {
      Refuse(connection, "request line too long (at most " + std::to_string(kMaxRequestBytes) + " bytes)");
      return;
    }
    if (end == std::string::npos) continue;
    std::string line = connection.input.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    connection.input.clear();
    Answer(connection.id, line);
    return;
  }
}

void TControlServer::Answer(uint64_t id, const std::string& line) {
  TConnection* connection = Find(id);
  connection->state = TState::Answering;
  UpdateInterest(*connection);
  TControlReply reply;
  try {
    reply = handler_(line);
  } catch (const std::exception& failure) {
    reply = {false, std::string("the command failed: ") + failure.what() + "\n", false, false};
  }
  // The handler may have let events run: the peer may be gone, or the server closed.
  connection = Find(id);
  if (connection == nullptr || connection->state != TState::Answering) return;
  std::string text = (reply.ok ? "OK\n" : "ERROR\n") + reply.body;
  if (text.size() > kMaxReplyBytes) {
    text = "ERROR\nthe answer is larger than " + std::to_string(kMaxReplyBytes) + " bytes\n";
    reply.follow = false;
  }
  connection->json = reply.json;
  connection->state = reply.ok && reply.follow ? TState::Following : TState::Writing;
  connection->sinceTick = GetTickCount();
  Queue(*connection, text);
}

bool TControlServer::Queue(TConnection& connection, const std::string& text) {
  if (connection.outputSent > kCompactAfterBytes && connection.outputSent * 2 > connection.output.size()) {
    connection.output.erase(0, connection.outputSent);
    connection.outputSent = 0;
  }
  connection.output += text;
  Flush(connection);
  return connection.state != TState::Closed;
}

void TControlServer::Flush(TConnection& connection) {
  while (connection.outputSent < connection.output.size()) {
    ssize_t n = send(connection.fd, connection.output.data() + connection.outputSent,
                     connection.output.size() - connection.outputSent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      connection.outputSent += static_cast<size_t>(n);
      connection.sinceTick = GetTickCount();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    CloseConnection(connection);  // the peer is gone
    return;
  }
  if (connection.outputSent == connection.output.size()) {
    connection.output.clear();
    connection.outputSent = 0;
    if (connection.state == TState::Writing) {
      CloseConnection(connection);  // the answer is out: one request per connection
      return;
    }
  }
  UpdateInterest(connection);
}

void TControlServer::UpdateInterest(TConnection& connection) {
  if (connection.fd < 0) return;
  uint32_t owed = connection.outputSent < connection.output.size() ? kFdWritable : 0u;
  uint32_t interest = 0;
  switch (connection.state) {
    case TState::Reading: interest = kFdReadable; break;
    case TState::Answering: interest = 0; break;
    case TState::Writing: interest = owed; break;
    case TState::Following: interest = kFdReadable | owed; break;
    case TState::Closed: return;
  }
  loop_.SetInterest(connection.fd, interest);
}

void TControlServer::Refuse(TConnection& connection, const std::string& reason) {
  connection.state = TState::Writing;
  connection.input.clear();
  connection.sinceTick = GetTickCount();
  Queue(connection, "ERROR\n" + reason + "\n");
}

void TControlServer::Broadcast(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::string text;
  std::string json;
  for (const std::string& line : lines) {
    text += line + "\n";
    json += "{\"line\":" + JsonQuote(line) + "}\n";
  }
  for (auto& [id, connection] : connections_) {
    if (connection->state != TState::Following) continue;
    const std::string& piece = connection->json ? json : text;
    size_t backlog = connection->output.size() - connection->outputSent;
    if (backlog + piece.size() > kMaxFollowerBacklogBytes) {
      // A follower that does not read is cut off rather than buffered without end.
      AddLogLine("控制接口: 日志跟随连接读取过慢(积压超过" + std::to_string(kMaxFollowerBacklogBytes) + "字节), 已断开");
      CloseConnection(*connection);
      continue;
    }
    Queue(*connection, piece);
  }
}

void TControlServer::SweepIdleConnections() {
  uint32_t now = GetTickCount();
  for (auto& [id, connection] : connections_) {
    uint32_t idle = TickDiff(now, connection->sinceTick);
    if (connection->state == TState::Reading && idle > kRequestTimeoutMs) {
      CloseConnection(*connection);
    } else if (connection->state == TState::Writing && idle > kReplyTimeoutMs) {
      CloseConnection(*connection);
    }
  }
}

void TControlServer::CloseConnection(TConnection& connection) {
  if (connection.state == TState::Closed) return;
  if (connection.fd >= 0) {
    loop_.Unwatch(connection.fd);
    DiscardInput(connection.fd);
    close(connection.fd);
    connection.fd = -1;
  }
  connection.state = TState::Closed;
  connection.input.clear();
  connection.output.clear();
  connection.outputSent = 0;
  // Removed after the current event: a handler further up the stack may still hold it.
  std::weak_ptr<char> life = life_;
  uint64_t id = connection.id;
  loop_.Defer([this, life, id] {
    if (!life.expired()) connections_.erase(id);
  });
}

}  // namespace kesh
