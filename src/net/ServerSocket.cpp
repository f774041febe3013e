#include "net/ServerSocket.h"

#include <algorithm>

#include "net/SocketError.h"
#include "net/SocketSystem.h"

namespace kesh {
namespace {

// The largest backlog there is; the system lowers it to its own limit.
constexpr int kListenBacklog = 0x7FFFFFFF;
// After an accept failure that is not about one connection (out of descriptors or memory), the
// listener stops asking for readiness this long; level-triggered readiness would otherwise
// report the same waiting connection on every pass.
constexpr uint32_t kAcceptRetryDelayMs = 100;

constexpr TAsyncStyles kConnectionStyles =
    AsyncStyleBit(asRead) | AsyncStyleBit(asWrite) | AsyncStyleBit(asConnect) | AsyncStyleBit(asClose);
constexpr TAsyncStyles kListenerStyles = AsyncStyleBit(asAccept);

}  // namespace

// ----- TServerClientWinSocket -----

TServerClientWinSocket::TServerClientWinSocket(TServerWinSocket& server, int fd, uint32_t peerAddress,
                                               uint16_t peerPort)
    : TCustomWinSocket(server.Loop(), kConnectionStyles), m_ServerWinSocket(server) {
  AttachHandle(fd);
  SetPeer(peerAddress, peerPort);
}

void TServerClientWinSocket::Start() {
  SetConnected();
  WatchHandle();
  DoEvent(seConnect);
}

bool TServerClientWinSocket::DoEvent(TSocketEvent event) {
  return m_ServerWinSocket.ServerSocket().ClientEvent(this, event);
}

void TServerClientWinSocket::DoError(TErrorEvent event, int& errorCode) {
  m_ServerWinSocket.ServerSocket().ClientError(this, event, errorCode);
}

// The object outlives the current event, so the handler that closed it (or any handler of the
// same event) may still use it. Deactivation may destroy it first: the life token makes the
// queued release a no-op then.
void TServerClientWinSocket::ScheduleRelease() {
  if (m_boReleaseQueued) return;
  m_boReleaseQueued = true;
  std::weak_ptr<char> life = LifeToken();
  TServerWinSocket* server = &m_ServerWinSocket;
  TServerClientWinSocket* self = this;
  Loop().Defer([life, server, self] {
    if (!life.expired()) server->Release(self);
  });
}

// ----- TServerWinSocket -----

TServerWinSocket::TServerWinSocket(TEventLoop& loop, TServerSocket& owner)
    : TCustomWinSocket(loop, kListenerStyles), m_Owner(owner) {}

TServerWinSocket::~TServerWinSocket() { Shutdown(); }

void TServerWinSocket::Listen(const std::string& address, int port) {
  if (Fd() >= 0) throw ESocketError(kListenOnOpenMessage);
  int fd = SocketOpenTcp(true);
  if (fd < 0) throw ESocketError(kCreateSocketMessage);
  AttachHandle(fd);
  std::weak_ptr<char> life = LifeToken();
  sockaddr_in local{};
  if (!ResolveAddress(address, port, "bind", local)) return;
  SocketSetListenerAddressOptions(fd);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    CallFailed("bind", SocketLastError());
    return;
  }
  WatchHandle();
  try {
    DoEvent(seListen);
  } catch (...) {
    // A failing OnListen handler leaves no half-open listener behind.
    if (!life.expired()) {
      CloseSilently();
      m_Owner.SetActiveState(false);
    }
    throw;
  }
  if (life.expired() || Fd() != fd) return;
  if (::listen(fd, kListenBacklog) != 0) {
    CallFailed("listen", SocketLastError());
    return;
  }
  SetConnected();
}

void TServerWinSocket::Disconnect(int fd) {
  if (Fd() < 0 || fd != Fd()) return;
  DestroyConnections();
  StopAcceptTimer();
  TCustomWinSocket::Disconnect(fd);
}

void TServerWinSocket::Shutdown() {
  DestroyConnections();
  StopAcceptTimer();
  CloseSilently();
}

void TServerWinSocket::DestroyConnections() {
  while (!m_Connections.empty()) {
    // Out of the list before it is destroyed, so the list never holds a dying object.
    std::unique_ptr<TServerClientWinSocket> newest = std::move(m_Connections.back());
    m_Connections.pop_back();
  }
}

void TServerWinSocket::Release(TServerClientWinSocket* connection) {
  auto found = std::find_if(m_Connections.begin(), m_Connections.end(),
                            [connection](const auto& listed) { return listed.get() == connection; });
  if (found == m_Connections.end()) return;
  std::unique_ptr<TServerClientWinSocket> released = std::move(*found);
  m_Connections.erase(found);
}

uint32_t TServerWinSocket::Interest() const { return m_boAcceptPaused ? 0u : static_cast<uint32_t>(kFdReadable); }

// Accepts until the backlog is empty. Each connection is listed before its connect event, so
// OnClientConnect already counts it; that handler may close it, or deactivate the server.
void TServerWinSocket::HandleReadiness(uint32_t events) {
  const int fd = Fd();
  if (fd < 0) return;
  if (events & kFdError) {
    int error = PendingError(fd);
    if (error != 0) {
      NotifyError(eeAccept, error, false);
      return;
    }
  }
  std::weak_ptr<char> life = LifeToken();
  while (true) {
    sockaddr_in peer{};
    int accepted = SocketAccept(fd, peer);
    if (accepted < 0) {
      int error = SocketLastError();
      // The connection died in the backlog, or a signal came: try the next one.
      if (SocketAcceptRetry(error)) continue;
      if (!SocketWouldBlock(error)) PauseAccepting();
      return;
    }
    SetNoDelay(accepted);
    std::unique_ptr<TServerClientWinSocket> connection(
        new TServerClientWinSocket(*this, accepted, peer.sin_addr.s_addr, ntohs(peer.sin_port)));
    TServerClientWinSocket* added = connection.get();
    m_Connections.push_back(std::move(connection));
    added->Start();
    if (life.expired() || Fd() != fd) return;
  }
}

void TServerWinSocket::PauseAccepting() {
  if (m_boAcceptPaused) return;
  m_boAcceptPaused = true;
  UpdateInterest();
  m_AcceptTimer = Loop().StartOneShot(kAcceptRetryDelayMs, [this] {
    m_AcceptTimer = 0;
    m_boAcceptPaused = false;
    UpdateInterest();
  });
}

void TServerWinSocket::StopAcceptTimer() {
  if (m_AcceptTimer != 0) Loop().StopTimer(m_AcceptTimer);
  m_AcceptTimer = 0;
  m_boAcceptPaused = false;
}

bool TServerWinSocket::DoEvent(TSocketEvent event) { return m_Owner.SocketEvent(this, event); }

void TServerWinSocket::DoError(TErrorEvent event, int& errorCode) { m_Owner.SocketError(this, event, errorCode); }

// ----- TServerSocket -----

TServerSocket::TServerSocket(TEventLoop& loop) : TCustomSocket(loop), m_Socket(loop, *this) {}

TServerSocket::~TServerSocket() { m_Socket.Shutdown(); }

void TServerSocket::DoActivate(bool value) {
  if (value) {
    m_Socket.Listen(Address(), Port());
  } else if (m_Socket.Fd() >= 0) {
    m_Socket.Close();
  } else {
    SetActiveState(false);
  }
}

bool TServerSocket::ClientEvent(TServerClientWinSocket* socket, TSocketEvent event) {
  switch (event) {
    case seConnect:
      return FireSocketHandler(OnClientConnect, this, socket);
    case seDisconnect:
      return FireSocketHandler(OnClientDisconnect, this, socket);
    case seRead:
      return FireSocketHandler(OnClientRead, this, socket);
    case seWrite:
      return FireSocketHandler(OnClientWrite, this, socket);
    default:
      return false;
  }
}

void TServerSocket::ClientError(TServerClientWinSocket* socket, TErrorEvent event, int& errorCode) {
  FireSocketHandler(OnClientError, this, socket, event, errorCode);
}

}  // namespace kesh
