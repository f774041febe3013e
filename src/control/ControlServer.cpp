/*
 * Runs the control channel on the event loop: accepts local connections, reads one request line
 * from each, passes it to the handler, writes the reply and closes, or for a follower keeps
 * streaming the broadcast log lines. A connection normally goes from Reading to Answering, then to
 * Writing or Following, and finally to Closed; UpdateInterest derives the loop's readiness
 * interest from that state and the unsent output. Connections are found again by id after the
 * handler and after flushes, because the handler may run events that close them. A closed
 * connection is erased only by a deferred task guarded by life_, and a sweep timer closes
 * connections stalled in Reading or Writing.
 */
#include "control/ControlServer.h"

#include <exception>

#include "control/ControlJson.h"
#include "net/SocketSystem.h"
#include "platform/Log.h"
#include "platform/TickClock.h"

namespace kesh {
namespace {

constexpr size_t kMaxDiscardBytes = 64 * 1024;  // unread request bytes dropped before a close
constexpr size_t kCompactAfterBytes = 64 * 1024;  // sent output kept in front before it is erased

// Drops what the peer sent and we will never read, so closing does not turn into a reset that
// could cost the peer the end of our answer.
void DiscardInput(int fd) {
  // The loop stops at kMaxDiscardBytes, so a peer that keeps sending cannot hold up the close; it
  // also stops at the first read that returns nothing or fails.
  char sink[4096];
  size_t dropped = 0;
  while (dropped < kMaxDiscardBytes) {
    long n = SocketReceive(fd, sink, sizeof sink, false);
    if (n <= 0) return;
    dropped += static_cast<size_t>(n);
  }
}

}  // namespace

bool ControlSocketAnswers(const std::string& path) { return LocalEndpointAnswers(path); }

TControlServer::TControlServer(TEventLoop& loop, Handler handler) : loop_(loop), handler_(std::move(handler)) {}

TControlServer::~TControlServer() { Close(); }

bool TControlServer::Open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // A second Open is refused and the listener already open is left as it is.
  if (IsOpen()) return fail("the control socket is already open at " + path_);
  if (!listener_.Open(path, kListenBacklog, error)) return false;
  path_ = path;
  // The watch and the sweep timer start only after the listener has opened; Close stops both.
  loop_.Watch(listener_.Fd(), kFdReadable, [this](uint32_t) { OnListenerReady(); });
  sweepTimer_ = loop_.StartTimer(kSweepIntervalMs, [this] { SweepIdleConnections(); });
  return true;
}

void TControlServer::Close() {
  // Each connection is marked Closed and its descriptor closed, but it stays in the map until its
  // deferred erase runs; ConnectionCount skips it meanwhile.
  for (auto& [id, connection] : connections_) CloseConnection(*connection);
  loop_.StopTimer(sweepTimer_);
  sweepTimer_ = 0;
  if (acceptRetryTimer_ != 0) loop_.StopTimer(acceptRetryTimer_);
  acceptRetryTimer_ = 0;
  // With the flag cleared, the first failed accept after a reopen is logged again.
  acceptFailing_ = false;
  if (!listener_.IsOpen()) return;
  loop_.Unwatch(listener_.Fd());
  listener_.Close();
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
  // At most kMaxAcceptsPerEvent connections per readiness event; any still waiting are left for
  // later passes of the loop.
  for (int i = 0; i < kMaxAcceptsPerEvent && listener_.IsOpen(); ++i) {
    std::string failure;
    int fd = listener_.Accept(&failure);
    if (fd < 0) {
      // A negative descriptor with an empty failure means nothing was waiting; a described failure
      // pauses the listener.
      if (!failure.empty()) PauseAccepting(failure);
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
    // The count is taken before the new connection is added: with 8 open, the ninth is still
    // accepted, sent the refusal and closed once that is out.
    bool full = ConnectionCount() >= kMaxConnections;
    TConnection& added = *connections_.emplace(id, std::move(connection)).first->second;
    loop_.Watch(fd, kFdReadable, [this, id](uint32_t events) { OnConnectionReady(id, events); });
    if (full) {
      AddLogLine("控制接口: 连接数已满(" + std::to_string(kMaxConnections) + "), 拒绝新连接");
      Refuse(added, "too many control connections (at most " + std::to_string(kMaxConnections) + ")");
    }
  }
}

void TControlServer::PauseAccepting(const std::string& failure) {
  if (!acceptFailing_) {
    acceptFailing_ = true;
    AddLogLine("控制接口: " + failure + ", 暂停接受连接");
  }
  // Only one retry timer runs at a time, so a later failure while it waits changes nothing.
  // Interest 0 silences the listener without unwatching it, and the timer's callback restores
  // kFdReadable.
  if (acceptRetryTimer_ != 0 || !listener_.IsOpen()) return;
  loop_.SetInterest(listener_.Fd(), 0);
  acceptRetryTimer_ = loop_.StartOneShot(kAcceptRetryDelayMs, [this] {
    acceptRetryTimer_ = 0;
    if (listener_.IsOpen()) loop_.SetInterest(listener_.Fd(), kFdReadable);
  });
}

void TControlServer::OnConnectionReady(uint64_t id, uint32_t events) {
  TConnection* connection = Find(id);
  // Events for an id that is closed or already erased are ignored.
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
      // A Writing connection's readable events are not looked at; its request is already taken and
      // its interest is only writable.
      if ((events & kFdReadable) != 0 && connection->state == TState::Following) {
        // A follower has nothing to say; its end of stream means it is gone.
        char sink[512];
        long n = SocketReceive(connection->fd, sink, sizeof sink, false);
        // A read that would block is ignored, and bytes that do arrive are dropped.
        if (n == 0 || (n < 0 && !SocketWouldBlock(SocketLastError()))) {
          CloseConnection(*connection);
          return;
        }
      }
      if ((events & kFdWritable) != 0) Flush(*connection);
      // The flush may already have closed the connection, hence the state check before closing on
      // an error.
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
    // Example: after 1000 bytes with no line end, room is 1024 + 1 - 1000 = 25.
    size_t room = kMaxRequestBytes + 1 - connection.input.size();
    long n = SocketReceive(connection.fd, chunk, std::min(room, sizeof chunk), false);
    if (n == 0) {
      CloseConnection(connection);  // gone before finishing its line: nothing to answer
      return;
    }
    if (n < 0) {
      if (SocketWouldBlock(SocketLastError())) return;
      CloseConnection(connection);
      return;
    }
    connection.input.append(chunk, static_cast<size_t>(n));
    size_t end = connection.input.find('\n');
    // Example: 1024 bytes held with no line end is refused, since the line plus its line end would
    // pass 1024; a line end at index 1023 makes exactly 1024 bytes and is accepted.
    if (end == std::string::npos ? connection.input.size() > kMaxRequestBytes - 1 : end + 1 > kMaxRequestBytes) {
      Refuse(connection, "request line too long (at most " + std::to_string(kMaxRequestBytes) + " bytes)");
      return;
    }
    // Bytes after the first line end are dropped by the clear below: one request per connection.
    if (end == std::string::npos) continue;
    std::string line = connection.input.substr(0, end);
    // Accepts a CRLF line end as well as a bare LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    connection.input.clear();
    Answer(connection.id, line);
    return;
  }
}

void TControlServer::Answer(uint64_t id, const std::string& line) {
  TConnection* connection = Find(id);
  // Interest drops to none while the handler runs, so a nested pass of the loop reads nothing more
  // from this peer.
  connection->state = TState::Answering;
  UpdateInterest(*connection);
  TControlReply reply;
  try {
    reply = handler_(line);
  } catch (const std::exception& failure) {
    // A handler that throws still produces an ERROR answer, so the connection does not stay in
    // Answering.
    reply = {false, std::string("the command failed: ") + failure.what() + "\n", false, false};
  }
  // The handler may have let events run: the peer may be gone, or the server closed.
  connection = Find(id);
  if (connection == nullptr || connection->state != TState::Answering) return;
  std::string text = (reply.ok ? "OK\n" : "ERROR\n") + reply.body;
  // An oversized answer is replaced by a short error, and follow is dropped so the connection
  // closes once that is sent.
  if (text.size() > kMaxReplyBytes) {
    text = "ERROR\nthe answer is larger than " + std::to_string(kMaxReplyBytes) + " bytes\n";
    reply.follow = false;
  }
  connection->json = reply.json;
  // A failed command never follows, even when its reply asks to.
  connection->state = reply.ok && reply.follow ? TState::Following : TState::Writing;
  connection->sinceTick = GetTickCount();
  Queue(*connection, text);
}

bool TControlServer::Queue(TConnection& connection, const std::string& text) {
  // The sent prefix is erased only when more than 64 KiB of it has gone out and it is over half
  // the buffer: 100 KiB sent of 150 KiB is erased, leaving 50 KiB; 70 KiB sent of 200 KiB is kept.
  if (connection.outputSent > kCompactAfterBytes && connection.outputSent * 2 > connection.output.size()) {
    connection.output.erase(0, connection.outputSent);
    connection.outputSent = 0;
  }
  connection.output += text;
  Flush(connection);
  // Flush may have closed the connection, which the caller learns from false.
  return connection.state != TState::Closed;
}

void TControlServer::Flush(TConnection& connection) {
  while (connection.outputSent < connection.output.size()) {
    long n = SocketSend(connection.fd, connection.output.data() + connection.outputSent,
                        connection.output.size() - connection.outputSent);
    if (n > 0) {
      connection.outputSent += static_cast<size_t>(n);
      connection.sinceTick = GetTickCount();
      continue;
    }
    // A send of zero bytes, or any error other than would-block, counts as the peer being gone.
    if (n < 0 && SocketWouldBlock(SocketLastError())) break;
    CloseConnection(connection);  // the peer is gone
    return;
  }
  // Once the buffer is drained it is reset; a Writing connection closes here, while a Following
  // one stays open.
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
  // Writable interest is asked for only while output is owed, so a drained connection gets no
  // writable wakeups.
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
  // Writing makes Flush close the connection once the error line is out, and clearing the input
  // keeps the rejected bytes from being read as a request.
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
    // Both forms are built once per batch; each follower gets the one that matches the json flag
    // of the reply that made it follow.
    text += line + "\n";
    json += "{\"line\":" + JsonQuote(line) + "}\n";
  }
  // CloseConnection only marks the connection and defers the erase, so the map does not change
  // while this loop walks it.
  for (auto& [id, connection] : connections_) {
    if (connection->state != TState::Following) continue;
    const std::string& piece = connection->json ? json : text;
    size_t backlog = connection->output.size() - connection->outputSent;
    // Example: with 1 MiB less 10 bytes still unsent, a 20-byte batch would pass
    // kMaxFollowerBacklogBytes, so the follower is closed instead.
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
    // Idle time counts from the accept or from the last progress of the answer; Answering and
    // Following connections are never timed out here.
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
    // The unread input is drained before the close so the close does not become a reset.
    DiscardInput(connection.fd);
    SocketClose(connection.fd);
    connection.fd = -1;
  }
  // The object may live on until its deferred erase, so it is emptied and marked Closed; later
  // events and Broadcast then skip it.
  connection.state = TState::Closed;
  connection.input.clear();
  connection.output.clear();
  connection.outputSent = 0;
  // Removed after the current event: a handler further up the stack may still hold it.
  std::weak_ptr<char> life = life_;
  uint64_t id = connection.id;
  // The weak pointer expires with the server, so a deferred task that runs after the server is
  // destroyed skips the erase instead of touching the map.
  loop_.Defer([this, life, id] {
    if (!life.expired()) connections_.erase(id);
  });
}

}  // namespace kesh
