/*
 * Opens outgoing connections. DoActivate sets Active, then has the connection object create a
 * descriptor, check the address, fire seConnecting and start a non-blocking connect; the outcome
 * arrives later as readiness. Events and errors of the connection go to the owning component,
 * whose SocketEvent keeps Active in step.
 */
#include "net/ClientSocket.h"

#include "net/SocketError.h"
#include "net/SocketSystem.h"

namespace kesh {
namespace {

constexpr TAsyncStyles kConnectionStyles =
    AsyncStyleBit(asRead) | AsyncStyleBit(asWrite) | AsyncStyleBit(asConnect) | AsyncStyleBit(asClose);

}  // namespace

TClientWinSocket::TClientWinSocket(TEventLoop& loop, TClientSocket& owner)
    : TCustomWinSocket(loop, kConnectionStyles), m_Owner(owner) {}

void TClientWinSocket::Open(const std::string& address, int port) {
  if (Fd() >= 0) throw ESocketError(kAlreadyOpenMessage);
  int fd = SocketOpenTcp(true);
  if (fd < 0) throw ESocketError(kCreateSocketMessage);
  AttachHandle(fd);
  // Taken before any handler runs, since the seConnecting or error handler may destroy this
  // object.
  std::weak_ptr<char> life = LifeToken();
  sockaddr_in remote{};
  if (!ResolveAddress(address, port, "connect", remote)) return;
  SetNoDelay(fd);
  // Watches for writability before connect is called, so a pending connect finishes through
  // readiness.
  BeginConnecting();
  DoEvent(seConnecting);
  if (life.expired() || Fd() != fd) return;  // the handler closed it
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    int error = SocketLastError();
    // In progress: the outcome arrives as readiness.
    if (!SocketConnectPending(error)) CallFailed("connect", error);
  }
}

bool TClientWinSocket::DoEvent(TSocketEvent event) { return m_Owner.SocketEvent(this, event); }

void TClientWinSocket::DoError(TErrorEvent event, int& errorCode) { m_Owner.SocketError(this, event, errorCode); }

TClientSocket::TClientSocket(TEventLoop& loop) : TCustomSocket(loop), m_Socket(loop, *this) {}

TClientSocket::~TClientSocket() { m_Socket.CloseSilently(); }

void TClientSocket::DoActivate(bool value) {
  if (value) {
    // Set before Open so a disconnect fired during Open clears it again.
    SetActiveState(true);
    try {
      m_Socket.Open(Address(), Port());
    } catch (...) {
      // Failures that closed the socket already reported the disconnect; the others (no
      // socket could be made) leave the component inactive too.
      if (m_Socket.Fd() < 0) SetActiveState(false);
      throw;
    }
  } else if (m_Socket.Fd() >= 0) {
    // The disconnect event clears Active.
    m_Socket.Close();
  } else {
    // Active is set with no descriptor open, so only the flag is cleared.
    SetActiveState(false);
  }
}

}  // namespace kesh
