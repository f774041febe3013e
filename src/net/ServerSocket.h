// The listening server component (TServerSocket), its listener (TServerWinSocket) and the
// connections the listener accepts (TServerClientWinSocket).
// TServerSocket owns its listener; the listener owns every connection object in Connections
// until that object is released, one event after its disconnect event, or until deactivation.
// Borrows the event loop. The service controller creates one and handles its client events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/CustomWinSocket.h"

namespace kesh {

class TServerSocket;
class TServerWinSocket;

// One accepted connection. Handlers receive it as a borrowed pointer that stays valid until the
// event after its disconnect event has been handled, or until the server is deactivated.
class TServerClientWinSocket final : public TCustomWinSocket {
 public:
  TServerWinSocket& ServerWinSocket() const { return m_ServerWinSocket; }

 private:
  friend class TServerWinSocket;

  TServerClientWinSocket(TServerWinSocket& server, int fd, uint32_t peerAddress, uint16_t peerPort);
  // Watches the descriptor and fires the connect event (the object is already listed).
  void Start();

  bool DoEvent(TSocketEvent event) override;
  void DoError(TErrorEvent event, int& errorCode) override;
  void ScheduleRelease() override;

  TServerWinSocket& m_ServerWinSocket;
  bool m_boReleaseQueued = false;
};

// The listener. Connections lists the connection objects in the order they were accepted; a
// closed connection stays listed (with an empty RemoteAddress) until its release.
class TServerWinSocket final : public TCustomWinSocket {
 public:
  ~TServerWinSocket() override;

  int ActiveConnections() const { return static_cast<int>(m_Connections.size()); }
  // The connection at 0-based index (< ActiveConnections, else std::out_of_range); borrowed.
  TServerClientWinSocket* Connections(int index) const { return m_Connections.at(static_cast<size_t>(index)).get(); }
  TServerSocket& ServerSocket() const { return m_Owner; }

 private:
  friend class TServerSocket;
  friend class TServerClientWinSocket;

  TServerWinSocket(TEventLoop& loop, TServerSocket& owner);

  // Bind, seListen, listen; raises ESocketError when a step fails (the socket is closed again).
  void Listen(const std::string& address, int port);
  // Deactivation: destroys every connection, newest first and without events, then closes the
  // listener with its disconnect event.
  void Disconnect(int fd) override;
  // The same without any event (destruction).
  void Shutdown();
  void DestroyConnections();
  void Release(TServerClientWinSocket* connection);

  void HandleReadiness(uint32_t events) override;
  uint32_t Interest() const override;
  void PauseAccepting();
  void StopAcceptTimer();

  bool DoEvent(TSocketEvent event) override;
  void DoError(TErrorEvent event, int& errorCode) override;

  TServerSocket& m_Owner;
  std::vector<std::unique_ptr<TServerClientWinSocket>> m_Connections;
  TEventLoop::TimerId m_AcceptTimer = 0;
  bool m_boAcceptPaused = false;
};

// The server component. Activation listens on Address:Port; deactivation destroys the remaining
// connections without OnClientDisconnect (close them first to have it fire).
class TServerSocket final : public TCustomSocket {
 public:
  explicit TServerSocket(TEventLoop& loop);
  // Deactivates without firing any event.
  ~TServerSocket() override;

  TServerWinSocket& Socket() { return m_Socket; }
  const TServerWinSocket& Socket() const { return m_Socket; }
  // The port the listener is bound to (useful with Port 0); 0 while inactive.
  int BoundPort() const { return m_Socket.LocalPort(); }

  // Events of accepted connections; Socket is the connection (a TServerClientWinSocket).
  TSocketNotifyEvent OnClientConnect;
  TSocketNotifyEvent OnClientDisconnect;
  TSocketNotifyEvent OnClientRead;
  TSocketNotifyEvent OnClientWrite;
  TSocketErrorEvent OnClientError;

 private:
  friend class TServerClientWinSocket;

  void DoActivate(bool value) override;
  bool ClientEvent(TServerClientWinSocket* socket, TSocketEvent event);
  void ClientError(TServerClientWinSocket* socket, TErrorEvent event, int& errorCode);

  TServerWinSocket m_Socket;
};

}  // namespace kesh
