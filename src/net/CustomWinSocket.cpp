#include "net/CustomWinSocket.h"

#include <exception>

#include "net/SocketError.h"
#include "net/SocketSystem.h"

namespace kesh {
namespace {

// A read event that no handler takes discards what is waiting, in reads of this size, at most
// this many per event (the rest goes at the next pass: the descriptor stays readable).
constexpr size_t kDiscardChunkBytes = 16 * 1024;
constexpr int kMaxDiscardReadsPerEvent = 16;

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TCustomWinSocket::TCustomWinSocket(TEventLoop& loop, TAsyncStyles styles)
    : m_Loop(loop), m_ASyncStyles(styles), m_Life(std::make_shared<char>(0)) {}

TCustomWinSocket::~TCustomWinSocket() { CloseSilently(); }

TSocket TCustomWinSocket::SocketHandle() const { return m_Fd < 0 ? kInvalidSocket : static_cast<TSocket>(m_Fd); }

void TCustomWinSocket::AttachHandle(int fd) {
  m_Fd = fd;
  m_boConnected = false;
  m_boConnecting = false;
  m_boClosing = false;
  m_boWantWrite = false;
  m_boReadArmed = true;
}

void TCustomWinSocket::WatchHandle() {
  m_Loop.Watch(m_Fd, Interest(), [this](uint32_t events) { HandleReadiness(events); });
}

void TCustomWinSocket::UpdateInterest() {
  if (m_Fd >= 0) m_Loop.SetInterest(m_Fd, Interest());
}

// Writability is asked for only while a write event is owed: level-triggered readiness would
// otherwise report every idle connection on every pass.
uint32_t TCustomWinSocket::Interest() const {
  if (m_boConnecting) return kFdWritable;
  uint32_t interest = 0;
  if (m_boReadArmed) interest |= kFdReadable;
  if (m_boWantWrite) interest |= kFdWritable;
  return interest;
}

void TCustomWinSocket::SetPeer(uint32_t addressNetworkOrder, uint16_t port) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr address{};
  address.s_addr = addressNetworkOrder;
  inet_ntop(AF_INET, &address, text, sizeof text);
  m_sRemoteAddress = text;
  m_nRemotePort = port;
}

void TCustomWinSocket::BeginConnecting() {
  m_boConnecting = true;
  WatchHandle();
}

std::string TCustomWinSocket::RemoteAddress() const { return m_Fd < 0 ? std::string() : m_sRemoteAddress; }

int TCustomWinSocket::RemotePort() const { return m_Fd < 0 ? 0 : m_nRemotePort; }

int TCustomWinSocket::LocalPort() const {
  if (m_Fd < 0) return 0;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(m_Fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

int TCustomWinSocket::PendingError(int fd) {
  return SocketPendingError(fd);
}

// Replies leave as whole blocks from the send pump; a short last segment (a 14-byte login
// reply) should not wait for the peer's delayed acknowledgement.
void TCustomWinSocket::SetNoDelay(int fd) {
  SocketSetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

bool TCustomWinSocket::ResolveAddress(const std::string& address, int port, const char* api, sockaddr_in& out) {
  if (address.empty()) {
    int code = kNoAddressErrorCode;
    std::weak_ptr<char> life = m_Life;
    int fd = m_Fd;
    DoError(eeLookup, code);
    if (!life.expired()) Disconnect(fd);
    if (code != 0) throw ESocketError(kNoAddressMessage);
    return false;
  }
  if (port < 0 || port > 0xFFFF) {
    CallFailed(api, SocketInvalidArgumentCode());
    return false;
  }
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  // Text that is no address is refused as "address not available" rather than turned into the
  // all-ones address, which this system would even let a listener bind.
  if (!ParseIPv4(address, out.sin_addr)) {
    CallFailed(api, SocketAddressNotAvailableCode());
    return false;
  }
  return true;
}

void TCustomWinSocket::CallFailed(const char* api, int systemCode) {
  WSASetLastError(systemCode);
  int code = -1;
  std::weak_ptr<char> life = m_Life;
  int fd = m_Fd;
  std::exception_ptr failure;
  try {
    DoError(eeConnect, code);
  } catch (...) {
    failure = std::current_exception();
  }
  // The descriptor is of no further use after a failed bind, listen or connect.
  if (!life.expired()) Disconnect(fd);
  if (failure) std::rethrow_exception(failure);
  if (code != 0) throw ESocketError(WindowsSocketErrorMessage(systemCode, api));
}

int TCustomWinSocket::TransferFailed(TErrorEvent kind, int systemCode, const char* api) {
  WSASetLastError(systemCode);
  int code = systemCode;
  std::weak_ptr<char> life = m_Life;
  int fd = m_Fd;
  std::exception_ptr failure;
  try {
    DoError(kind, code);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.expired()) Disconnect(fd);
  if (failure) std::rethrow_exception(failure);
  if (code != 0) throw ESocketError(WindowsSocketErrorMessage(systemCode, api));
  // Handlers above may have run socket calls of their own; the caller reads this failure.
  WSASetLastError(systemCode);
  return -1;
}

void TCustomWinSocket::NotifyError(TErrorEvent kind, int systemCode, bool closeAfter) {
  int code = systemCode;
  std::weak_ptr<char> life = m_Life;
  int fd = m_Fd;
  std::exception_ptr failure;
  try {
    DoError(kind, code);
  } catch (...) {
    failure = std::current_exception();
  }
  // A connection whose notification carried an error is dead; left open, its level-triggered
  // error readiness would wake the loop on every pass.
  if (closeAfter && !life.expired()) Disconnect(fd);
  if (failure) std::rethrow_exception(failure);
  if (code != 0) throw ESocketError(AsyncSocketErrorMessage(code));
}

int TCustomWinSocket::SendFailed(const char* api) {
  int error = SocketLastError();
  if (!SocketWouldBlock(error)) return TransferFailed(eeSend, error, api);
  // A full socket is no failure: wait for the write event.
  WSASetLastError(kWSAEWOULDBLOCK);
  if (!m_boWantWrite) {
    m_boWantWrite = true;
    UpdateInterest();
  }
  return -1;
}

int TCustomWinSocket::SendBuf(const void* buf, int count) {
  if (!m_boConnected || m_Fd < 0 || count <= 0) return 0;
  long sent = SocketSend(m_Fd, buf, static_cast<size_t>(count));
  if (sent >= 0) return static_cast<int>(sent);
  return SendFailed("send");
}

int64_t TCustomWinSocket::SendPieces(const SendPiece* pieces, int count) {
  if (!m_boConnected || m_Fd < 0 || count <= 0) return 0;
  static_assert(kMaxSendPieces <= kMaxSocketBuffers, "every piece fits one gather send");
  SocketBuffer buffers[kMaxSendPieces];
  int used = 0;
  const SendPiece* fromFile = nullptr;
  for (int i = 0; i < count && used < kMaxSendPieces; ++i) {
    if (pieces[i].size == 0) continue;
    if (pieces[i].file >= 0) {
      if (used == 0) fromFile = &pieces[i];
      break;
    }
    buffers[used].data = pieces[i].data;
    buffers[used].size = pieces[i].size;
    ++used;
  }
  if (used == 0 && fromFile == nullptr) return 0;
  long sent = fromFile != nullptr ? SocketSendFile(m_Fd, fromFile->file, fromFile->fileOffset, fromFile->size)
                                  : SocketSendBuffers(m_Fd, buffers, used);
  if (sent >= 0) return static_cast<int64_t>(sent);
  return SendFailed(fromFile != nullptr ? "sendfile" : "sendmsg");
}

int TCustomWinSocket::SendText(const std::string& text) { return SendBuf(text.data(), static_cast<int>(text.size())); }

int TCustomWinSocket::ReceiveLength() {
  if (!m_boConnected || m_Fd < 0) return 0;
  return SocketBytesWaiting(m_Fd);
}

int TCustomWinSocket::ReceiveBuf(void* buf, int count) {
  if (count == -1) return ReceiveLength();
  if (!m_boConnected || m_Fd < 0 || count < 0) return 0;
  ArmRead();
  long got = SocketReceive(m_Fd, buf, static_cast<size_t>(count), false);
  if (got >= 0) return static_cast<int>(got);
  int error = SocketLastError();
  if (SocketWouldBlock(error)) {
    WSASetLastError(kWSAEWOULDBLOCK);
    return -1;
  }
  return TransferFailed(eeReceive, error, "recv");
}

std::string TCustomWinSocket::ReceiveText() {
  if (!m_boConnected || m_Fd < 0) return {};
  ArmRead();
  int waiting = ReceiveLength();
  if (waiting <= 0) return {};
  std::string text(static_cast<size_t>(waiting), '\0');
  // The receive may close (and, through a handler, destroy) this socket: only locals after it.
  int got = ReceiveBuf(text.data(), waiting);
  if (got <= 0) return {};
  text.resize(static_cast<size_t>(got));
  return text;
}

void TCustomWinSocket::ArmRead() {
  if (m_boReadArmed) return;
  m_boReadArmed = true;
  UpdateInterest();
}

void TCustomWinSocket::Close() { Disconnect(m_Fd); }

void TCustomWinSocket::Disconnect(int fd) {
  if (m_Fd < 0 || fd != m_Fd || m_boClosing) return;
  m_boClosing = true;
  std::weak_ptr<char> life = m_Life;
  std::exception_ptr failure;
  try {
    DoEvent(seDisconnect);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.expired()) {
    ScheduleRelease();
    ReleaseHandle();
  }
  if (failure) std::rethrow_exception(failure);
}

void TCustomWinSocket::CloseSilently() { ReleaseHandle(); }

void TCustomWinSocket::ReleaseHandle() {
  if (m_Fd < 0) return;
  m_Loop.Unwatch(m_Fd);
  SocketClose(m_Fd);
  m_Fd = -1;
  m_boConnected = false;
  m_boConnecting = false;
  m_boClosing = false;
  m_boWantWrite = false;
  m_boReadArmed = true;
  m_sRemoteAddress.clear();
  m_nRemotePort = 0;
}

// Turns one readiness report into events, in the order error, read, write. Every handler may
// close or destroy this socket, so each step re-checks before going on.
void TCustomWinSocket::HandleReadiness(uint32_t events) {
  const int fd = m_Fd;
  if (fd < 0) return;
  if (m_boConnecting) {
    FinishConnect(events);
    return;
  }
  if (events & kFdError) {
    int error = PendingError(fd);
    if (error != 0) {
      NotifyError(eeDisconnect, error, true);
      return;
    }
    // Hang-up without an error and without readability asked for: the peer is gone.
    if (!(events & kFdReadable)) {
      Disconnect(fd);
      return;
    }
  }
  std::weak_ptr<char> life = m_Life;
  // A read event already delivered and not yet answered by a receive owes nothing more (the
  // report is stale when a nested dispatch runs inside that event's handler).
  if ((events & kFdReadable) && m_boReadArmed) {
    char probe;
    long peeked = SocketReceive(fd, &probe, 1, true);
    if (peeked == 0) {
      Disconnect(fd);  // the peer closed and everything it sent has been read
      return;
    }
    if (peeked < 0) {
      int error = SocketLastError();
      if (!SocketWouldBlock(error)) {
        NotifyError(eeReceive, error, true);
        return;
      }
    } else {
      DeliverRead(fd);
      if (life.expired() || m_Fd != fd) return;
    }
  }
  if ((events & kFdWritable) && m_boWantWrite) {
    m_boWantWrite = false;
    UpdateInterest();
    DoEvent(seWrite);
  }
}

void TCustomWinSocket::DeliverRead(int fd) {
  std::weak_ptr<char> life = m_Life;
  m_boReadArmed = false;  // a receive inside the handler arms it again
  bool handled = false;
  try {
    handled = DoEvent(seRead);
  } catch (...) {
    if (!life.expired() && m_Fd == fd && !m_boReadArmed) UpdateInterest();
    throw;
  }
  if (life.expired() || m_Fd != fd) return;
  if (!handled) {
    // Nobody will ever receive these bytes; left waiting they would keep the descriptor
    // readable and hide the peer's close behind them.
    m_boReadArmed = true;
    DiscardWaiting(fd);
    return;
  }
  // The handler received nothing: stop asking for readability until something receives, as
  // the event is not reported again before then. Errors and hang-ups are still reported.
  if (!m_boReadArmed) UpdateInterest();
}

void TCustomWinSocket::DiscardWaiting(int fd) {
  char scrap[kDiscardChunkBytes];
  for (int i = 0; i < kMaxDiscardReadsPerEvent; ++i) {
    long got = SocketReceive(fd, scrap, sizeof scrap, false);
    if (got < static_cast<long>(sizeof scrap)) return;
  }
}

void TCustomWinSocket::FinishConnect(uint32_t events) {
  const int fd = m_Fd;
  int error = PendingError(fd);
  sockaddr_in peer{};
  if (error == 0) {
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      if (!(events & kFdError)) return;  // still in progress
      error = SocketLastError();
    }
  }
  if (error != 0) {
    NotifyError(eeConnect, error, true);
    return;
  }
  m_boConnecting = false;
  SetConnected();
  SetPeer(peer.sin_addr.s_addr, ntohs(peer.sin_port));
  m_boReadArmed = true;
  UpdateInterest();
  DoEvent(seConnect);
}

// ----- TCustomSocket -----

void TCustomSocket::SetActive(bool value) {
  if (value != m_boActive) DoActivate(value);
}

void TCustomSocket::SetAddress(const std::string& value) {
  if (EqualsIgnoringAsciiCase(value, m_sAddress)) return;
  if (m_boActive) throw ESocketError(kChangeWhileActiveMessage);
  m_sAddress = value;
}

void TCustomSocket::SetPort(int value) {
  if (value == m_nPort) return;
  if (m_boActive) throw ESocketError(kChangeWhileActiveMessage);
  m_nPort = value;
}

bool TCustomSocket::SocketEvent(TCustomWinSocket* socket, TSocketEvent event) {
  switch (event) {
    case seConnecting:
      return FireSocketHandler(OnConnecting, this, socket);
    case seConnect:
      m_boActive = true;
      return FireSocketHandler(OnConnect, this, socket);
    case seListen:
      m_boActive = true;
      return FireSocketHandler(OnListen, this, socket);
    case seDisconnect:
      m_boActive = false;
      return FireSocketHandler(OnDisconnect, this, socket);
    case seRead:
      return FireSocketHandler(OnRead, this, socket);
    case seWrite:
      return FireSocketHandler(OnWrite, this, socket);
    default:
      return false;
  }
}

void TCustomSocket::SocketError(TCustomWinSocket* socket, TErrorEvent event, int& errorCode) {
  FireSocketHandler(OnError, this, socket, event, errorCode);
}

}  // namespace kesh
