#include "LoadEngine.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>

#include "HttpResponse.h"
#include "ProcStats.h"
#include "platform/CodePage.h"
#include "protocol/ClientFrames.h"
#include "resources/Resources.h"

namespace kesh::bench {
namespace {

constexpr size_t kReadChunkBytes = 256 * 1024;  // room made for one receive
constexpr size_t kMinReadRoomBytes = 64 * 1024; // below this much free room the buffer is compacted or grown
constexpr int kMaxConnecting = 256;             // connects in progress at once (the server's backlog is finite)
constexpr int kMaxEvents = 1024;
constexpr int kMaxWaitMs = 20;                  // the loop looks at the clock at least this often
constexpr int kMaxReceivesPerEvent = 8;         // one busy connection must not starve the others
constexpr size_t kDiscardReadBytes = 1024;      // a receive in discard mode: heads and short replies
constexpr size_t kDiscardSinkBytes = 16u << 20; // the most one discarding receive drops

uint64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t SecondsToNs(double seconds) { return static_cast<uint64_t>(seconds * 1e9); }

struct Connection {
  enum State { kUnopened, kConnecting, kLoggingIn, kReady, kClosed };
  int fd = -1;
  State state = kUnopened;
  const std::vector<const TMixItem*>* items = nullptr;
  size_t next = 0;                 // the item this connection asks next
  std::vector<uint8_t> in;         // received bytes [inBegin, inEnd)
  size_t inBegin = 0;
  size_t inEnd = 0;
  std::string out;                 // request bytes not yet taken by the socket, from outBegin
  size_t outBegin = 0;
  bool wantWrite = false;
  std::deque<uint64_t> sentAt;     // send time of each request in flight, oldest first
  uint64_t seen = 0;               // replies completed, for the checksum sampling
  bool haveHead = false;           // HTTP: the head of the current response is parsed
  THttpHead head;
  // Discard mode: the rest of the current reply's body, dropped in the kernel as it arrives,
  // and what the reply is counted as once it is gone.
  uint64_t discardLeft = 0;
  int discardCode = 0;
  uint64_t discardBody = 0;
  uint64_t discardBlock = 0;
};

class Engine {
 public:
  Engine(const TEngineConfig& config, TEngineResult& result) : config_(config), result_(result) {}
  ~Engine() {
    for (Connection& c : connections_) {
      if (c.fd >= 0) close(c.fd);
    }
    if (epoll_ >= 0) close(epoll_);
  }

  void Run();

 private:
  bool Fail(const std::string& why) {
    if (result_.error.empty()) result_.error = why;
    return false;
  }
  bool ResolveServer();
  bool ConnectAll();
  bool OpenOne(size_t index);
  void Handle(size_t index, uint32_t events);
  void FinishConnect(Connection& c);
  void ReadFrom(Connection& c);
  void ParseWire(Connection& c);
  void ParseHttp(Connection& c);
  void Completed(Connection& c, int code, uint64_t bodyBytes, uint64_t blockBytes, bool checksumOk);
  void SendRequests(Connection& c, int count);
  // Adds the connection's next request to its unsent bytes; the caller flushes.
  void QueueRequest(Connection& c, uint64_t now);
  void Flush(Connection& c);
  void SetWriteInterest(Connection& c, bool want);
  void Drop(Connection& c, bool countIt);
  void Compact(Connection& c, size_t need);
  // Starts dropping a reply whose head has been read: takes the body bytes already buffered and
  // leaves the rest to DiscardFrom. `bufferedBody` is what the buffer holds past the head.
  void BeginDiscard(Connection& c, size_t headBytes, size_t bufferedBody, int code, uint64_t body, uint64_t block);
  // Drops what arrived of the current body; false while some of it is still to come.
  bool DiscardFrom(Connection& c);
  void Poll(int timeoutMs);

  const TEngineConfig& config_;
  TEngineResult& result_;
  std::vector<std::vector<const TMixItem*>> groups_;
  std::vector<Connection> connections_;
  sockaddr_in server_{};
  int epoll_ = -1;
  int connecting_ = 0;
  int ready_ = 0;
  bool loading_ = false;    // the load phase has begun: requests flow, closes count as disconnects
  bool measuring_ = false;  // inside the window
  uint64_t idlePollNs_ = 0; // busy-poll mode: time in polls that found nothing
  std::string loginFrame_;
};

bool Engine::ResolveServer() {
  server_.sin_family = AF_INET;
  server_.sin_port = htons(static_cast<uint16_t>(config_.port));
  if (inet_pton(AF_INET, config_.address.c_str(), &server_.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(config_.address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return Fail("cannot resolve " + config_.address);
  }
  server_.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

bool Engine::OpenOne(size_t index) {
  Connection& c = connections_[index];
  c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  // Requests are small frames sent back to back; they must not wait for acknowledgements.
  setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT;
  event.data.u64 = index;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event) != 0) return Fail(std::string("epoll_ctl: ") + std::strerror(errno));
  c.wantWrite = true;
  c.state = Connection::kConnecting;
  ++connecting_;
  if (connect(c.fd, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) != 0 && errno != EINPROGRESS) {
    return Fail(std::string("connect: ") + std::strerror(errno));
  }
  return true;
}

void Engine::SetWriteInterest(Connection& c, bool want) {
  if (c.wantWrite == want || c.fd < 0) return;
  c.wantWrite = want;
  epoll_event event{};
  event.events = EPOLLIN | (want ? EPOLLOUT : 0u);
  event.data.u64 = static_cast<uint64_t>(&c - connections_.data());
  epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
}

void Engine::Drop(Connection& c, bool countIt) {
  if (c.fd < 0) return;
  if (c.state == Connection::kConnecting) --connecting_;
  if (c.state == Connection::kReady) --ready_;
  close(c.fd);
  c.fd = -1;
  c.state = Connection::kClosed;
  c.sentAt.clear();
  if (countIt) ++result_.disconnects;
}

void Engine::FinishConnect(Connection& c) {
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) {
    Fail(std::string("connect: ") + std::strerror(error));
    Drop(c, false);
    return;
  }
  --connecting_;
  if (config_.http) {
    c.state = Connection::kReady;
    ++ready_;
    SetWriteInterest(c, false);
    return;
  }
  c.state = Connection::kLoggingIn;
  c.out = loginFrame_;
  c.outBegin = 0;
  Flush(c);
}

void Engine::Flush(Connection& c) {
  while (c.outBegin < c.out.size()) {
    ssize_t sent = send(c.fd, c.out.data() + c.outBegin, c.out.size() - c.outBegin, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        SetWriteInterest(c, true);
        return;
      }
      if (errno == EINTR) continue;
      Drop(c, loading_);
      return;
    }
    c.outBegin += static_cast<size_t>(sent);
  }
  c.out.clear();
  c.outBegin = 0;
  SetWriteInterest(c, false);
}

void Engine::QueueRequest(Connection& c, uint64_t now) {
  const TMixItem* item = (*c.items)[c.next];
  c.next = (c.next + 1) % c.items->size();
  c.out += item->request;
  c.sentAt.push_back(now);
}

void Engine::SendRequests(Connection& c, int count) {
  if (c.fd < 0 || c.items == nullptr || c.items->empty()) return;
  uint64_t now = NowNs();
  for (int i = 0; i < count; ++i) QueueRequest(c, now);
  Flush(c);
}

// Makes at least `need` bytes of room after inBegin, moving the unread bytes to the front first.
void Engine::Compact(Connection& c, size_t need) {
  if (c.inBegin > 0) {
    std::memmove(c.in.data(), c.in.data() + c.inBegin, c.inEnd - c.inBegin);
    c.inEnd -= c.inBegin;
    c.inBegin = 0;
  }
  if (c.in.size() < need) c.in.resize(need);
}

void Engine::BeginDiscard(Connection& c, size_t headBytes, size_t bufferedBody, int code, uint64_t body,
                          uint64_t block) {
  uint64_t bodyLeft = block - headBytes;
  c.inBegin += headBytes + bufferedBody;
  c.discardLeft = bodyLeft - bufferedBody;
  c.discardCode = code;
  c.discardBody = body;
  c.discardBlock = block;
  if (c.inBegin == c.inEnd) c.inBegin = c.inEnd = 0;
}

bool Engine::DiscardFrom(Connection& c) {
  while (c.discardLeft > 0) {
    // With MSG_TRUNC a TCP receive writes nothing, but the buffer is still declared as large as
    // the request (sanitizers check the range): an untouched sink that costs no memory.
    static char sink[kDiscardSinkBytes];
    size_t ask = static_cast<size_t>(std::min<uint64_t>(c.discardLeft, sizeof sink));
    ssize_t got = recv(c.fd, sink, ask, MSG_TRUNC | MSG_DONTWAIT);
    if (got == 0) {
      Drop(c, loading_);
      return false;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) Drop(c, loading_);
      return false;
    }
    c.discardLeft -= static_cast<uint64_t>(got);
  }
  ++c.seen;
  Completed(c, c.discardCode, c.discardBody, c.discardBlock, true);
  return true;
}

void Engine::ReadFrom(Connection& c) {
  for (int round = 0; round < kMaxReceivesPerEvent && c.fd >= 0; ++round) {
    if (c.discardLeft > 0) {
      if (!DiscardFrom(c)) return;
      if (c.fd >= 0 && c.outBegin < c.out.size() && !c.wantWrite) Flush(c);
      continue;
    }
    if (c.in.size() - c.inEnd < kMinReadRoomBytes) {
      Compact(c, c.inEnd - c.inBegin + kReadChunkBytes);
      if (c.in.size() - c.inEnd < kMinReadRoomBytes) c.in.resize(c.inEnd + kReadChunkBytes);
    }
    // Discarding, a receive takes little more than a reply head, so that a large body is dropped
    // rather than copied out and checked: the generator then costs about the same per reply
    // whatever its size, for either protocol.
    size_t room = c.in.size() - c.inEnd;
    if (config_.discardBodies && loading_) room = std::min(room, kDiscardReadBytes);
    ssize_t got = recv(c.fd, c.in.data() + c.inEnd, room, 0);
    if (got == 0) {
      Drop(c, loading_ || c.state == Connection::kLoggingIn);
      if (!loading_) Fail("the server closed a connection while logging in");
      return;
    }
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      Drop(c, loading_);
      if (!loading_) Fail(std::string("recv: ") + std::strerror(errno));
      return;
    }
    c.inEnd += static_cast<size_t>(got);
    if (config_.pipeline == 0 && loading_) {
      // Idle connections are not meant to receive anything; count it and throw it away.
      if (measuring_) result_.wireBytes += static_cast<uint64_t>(got);
      c.inBegin = c.inEnd = 0;
      continue;
    }
    if (config_.http) {
      ParseHttp(c);
    } else {
      ParseWire(c);
    }
    // The requests that replace the replies of this receive leave in one send.
    if (c.fd >= 0 && c.outBegin < c.out.size() && !c.wantWrite) Flush(c);
    if (static_cast<size_t>(got) < room) return;  // drained: no need to ask again
  }
}

void Engine::ParseWire(Connection& c) {
  while (c.fd >= 0 && c.inEnd > c.inBegin) {
    TReplyBlock block;
    const uint8_t* front = c.in.data() + c.inBegin;
    size_t available = c.inEnd - c.inBegin;
    TReplyCut cut = CutReplyBlock(front, available, block);
    if (cut == TReplyCut::kIncomplete) {
      if (available >= kReplyHeaderSize) {
        std::optional<TReplyHeader> header = ParseReplyHeader(front, available);
        if (config_.discardBodies && c.state == Connection::kReady && header->Signature == kReplySignature) {
          BeginDiscard(c, kReplyHeaderSize, available - kReplyHeaderSize, header->Code, header->Length,
                       kReplyHeaderSize + uint64_t{header->Length});
          return;
        }
        size_t need = kReplyHeaderSize + header->Length;
        if (c.in.size() - c.inBegin < need) Compact(c, need + kReadChunkBytes);
      }
      return;
    }
    if (cut != TReplyCut::kComplete) {
      ++result_.protocolErrors;
      Drop(c, false);
      if (!loading_) Fail("a reply out of step while logging in");
      return;
    }
    uint16_t code = block.Header.Code;
    c.inBegin += block.BlockSize;
    if (c.state == Connection::kLoggingIn) {
      if (code != kReplyLoginAccepted) {
        Fail("login refused (reply " + std::to_string(code) + ")");
        Drop(c, false);
        return;
      }
      c.state = Connection::kReady;
      ++ready_;
      continue;
    }
    bool checksumOk = true;
    ++c.seen;
    if (config_.verifyEvery > 0 && c.seen % static_cast<uint64_t>(config_.verifyEvery) == 0) {
      checksumOk = BodyChecksum(block.Body.data(), block.Body.size()) == block.Header.Checksum;
    }
    Completed(c, code, block.Body.size(), block.BlockSize, checksumOk);
  }
  if (c.inBegin == c.inEnd) c.inBegin = c.inEnd = 0;
}

void Engine::ParseHttp(Connection& c) {
  while (c.fd >= 0 && c.inEnd > c.inBegin) {
    const char* front = reinterpret_cast<const char*>(c.in.data() + c.inBegin);
    size_t available = c.inEnd - c.inBegin;
    if (!c.haveHead) {
      THttpCut cut = CutHttpHead(front, available, c.head);
      if (cut == THttpCut::kIncomplete) return;
      if (cut == THttpCut::kBad) {
        ++result_.protocolErrors;
        Drop(c, false);
        return;
      }
      c.haveHead = true;
    }
    size_t need = c.head.headBytes + c.head.contentLength;
    if (available < need && config_.discardBodies && !c.head.close) {
      c.haveHead = false;
      BeginDiscard(c, c.head.headBytes, available - c.head.headBytes, c.head.status, c.head.contentLength, need);
      return;
    }
    if (available < need) {
      if (c.in.size() - c.inBegin < need) Compact(c, need + kReadChunkBytes);
      return;
    }
    c.inBegin += need;
    c.haveHead = false;
    ++c.seen;
    bool close = c.head.close;
    Completed(c, c.head.status, c.head.contentLength, need, true);
    if (close) {
      Drop(c, loading_);
      return;
    }
  }
  if (c.inBegin == c.inEnd) c.inBegin = c.inEnd = 0;
}

void Engine::Completed(Connection& c, int code, uint64_t bodyBytes, uint64_t blockBytes, bool checksumOk) {
  uint64_t now = NowNs();
  if (c.sentAt.empty()) {
    ++result_.protocolErrors;  // a reply nobody asked for
    return;
  }
  uint64_t sent = c.sentAt.front();
  c.sentAt.pop_front();
  if (measuring_) {
    ++result_.replies;
    result_.bodyBytes += bodyBytes;
    result_.wireBytes += blockBytes;
    result_.latency.Record(now - sent);
    ++result_.codes[code];
    if (!checksumOk) ++result_.checksumFailures;
  }
  // Closed loop: one answered, one more asked (sent once the receive has been parsed).
  if (loading_ && c.items != nullptr && !c.items->empty()) QueueRequest(c, now);
}

void Engine::Handle(size_t index, uint32_t events) {
  Connection& c = connections_[index];
  if (c.fd < 0) return;
  if (c.state == Connection::kConnecting) {
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) FinishConnect(c);
    return;
  }
  if (events & EPOLLIN) ReadFrom(c);
  if (c.fd >= 0 && (events & EPOLLOUT)) Flush(c);
  if (c.fd >= 0 && (events & (EPOLLERR | EPOLLHUP)) && !(events & EPOLLIN)) {
    Drop(c, loading_);
    if (!loading_) Fail("a connection failed while logging in");
  }
}

void Engine::Poll(int timeoutMs) {
  epoll_event events[kMaxEvents];
  uint64_t before = timeoutMs == 0 && measuring_ ? NowNs() : 0;
  int count = epoll_wait(epoll_, events, kMaxEvents, timeoutMs);
  if (count == 0 && before != 0) idlePollNs_ += NowNs() - before;
  for (int i = 0; i < count; ++i) Handle(static_cast<size_t>(events[i].data.u64), events[i].events);
}

bool Engine::ConnectAll() {
  const uint64_t start = NowNs();
  const uint64_t deadline = start + SecondsToNs(config_.connectTimeoutSeconds);
  size_t opened = 0;
  while (ready_ < config_.connections) {
    while (opened < connections_.size() && connecting_ < kMaxConnecting) {
      if (!OpenOne(opened++)) return false;
    }
    if (!result_.error.empty()) return false;
    if (NowNs() > deadline) {
      return Fail("only " + std::to_string(ready_) + " of " + std::to_string(config_.connections) +
                  " connections ready after " + std::to_string(config_.connectTimeoutSeconds) + " s");
    }
    Poll(kMaxWaitMs);
  }
  if (!result_.error.empty()) return false;
  result_.connected = ready_;
  result_.connectSeconds = static_cast<double>(NowNs() - start) / 1e9;
  return true;
}

void Engine::Run() {
  if (config_.mix == nullptr || config_.mix->empty()) {
    Fail("no requests in the mix");
    return;
  }
  if (config_.connections < 1) {
    Fail("at least one connection is needed");
    return;
  }
  // Thousands of connections need as many descriptors: take what the hard limit allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (!ResolveServer()) return;
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) {
    Fail("epoll_create1 failed");
    return;
  }
  groups_ = GroupByStream(*config_.mix);
  connections_.resize(static_cast<size_t>(config_.connections));
  for (size_t i = 0; i < connections_.size(); ++i) {
    Connection& c = connections_[i];
    c.items = &groups_[i % groups_.size()];
    // Connections of one group start at different items, so a mix of many files is spread out.
    c.next = (i / groups_.size()) % c.items->size();
  }
  loginFrame_ = BuildLoginFrame(Utf8ToGbk(config_.password));

  result_.serverRssBefore = ProcessRssBytes(config_.serverPids);
  result_.tcpBufferBefore = TcpBufferBytes();
  result_.slabBefore = KernelSlabBytes();
  if (!ConnectAll()) return;

  loading_ = true;
  const uint64_t loadStart = NowNs();
  const uint64_t windowStart = loadStart + SecondsToNs(config_.warmupSeconds);
  const uint64_t windowEnd = windowStart + SecondsToNs(config_.durationSeconds);
  double ownCpuStart = 0, serverCpuStart = 0;
  uint64_t measuredFrom = windowStart;
  auto beginWindow = [&] {
    measuring_ = true;
    idlePollNs_ = 0;
    measuredFrom = NowNs();
    ownCpuStart = OwnCpuSeconds();
    serverCpuStart = config_.serverPids.empty() ? 0 : ProcessCpuSeconds(config_.serverPids);
  };
  if (config_.warmupSeconds <= 0) beginWindow();
  if (config_.pipeline > 0) {
    for (Connection& c : connections_) SendRequests(c, config_.pipeline);
  }
  while (true) {
    uint64_t now = NowNs();
    if (!measuring_ && now >= windowStart) beginWindow();
    if (now >= windowEnd) break;
    if (config_.maxRequests > 0 && result_.replies >= config_.maxRequests) break;
    if (ready_ == 0) {
      Fail("every connection was closed");
      break;
    }
    uint64_t boundary = measuring_ ? windowEnd : windowStart;
    int wait = static_cast<int>(std::min<uint64_t>((boundary - now) / 1000000 + 1, kMaxWaitMs));
    Poll(config_.busyPoll ? 0 : wait);
  }
  uint64_t end = NowNs();
  if (!measuring_) beginWindow();
  result_.windowSeconds = static_cast<double>(end - measuredFrom) / 1e9;
  result_.ownCpuSeconds = OwnCpuSeconds() - ownCpuStart;
  // A polling generator is always on its core; what it had to do is the rest.
  result_.ownBusySeconds = config_.busyPoll
                               ? std::max(0.0, result_.ownCpuSeconds - static_cast<double>(idlePollNs_) / 1e9)
                               : result_.ownCpuSeconds;
  if (!config_.serverPids.empty()) result_.serverCpuSeconds = ProcessCpuSeconds(config_.serverPids) - serverCpuStart;
  result_.serverRssAfter = ProcessRssBytes(config_.serverPids);
  result_.serverRssPeak = ProcessPeakRssBytes(config_.serverPids);
  result_.tcpBufferAfter = TcpBufferBytes();
  result_.slabAfter = KernelSlabBytes();
  result_.ok = result_.error.empty();
}

}  // namespace

TEngineResult RunLoad(const TEngineConfig& config) {
  TEngineResult result;
  Engine engine(config, result);
  engine.Run();
  return result;
}

}  // namespace kesh::bench
