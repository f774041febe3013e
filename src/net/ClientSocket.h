// The outgoing client component (TClientSocket) and its connection (TClientWinSocket).
// TClientSocket owns its connection object for its whole life; the connection object opens a new
// descriptor at each activation. Borrows the event loop. The gateway link uses one.
#pragma once

#include <string>

#include "net/CustomWinSocket.h"

namespace kesh {

class TClientSocket;

class TClientWinSocket final : public TCustomWinSocket {
 public:
  TClientSocket& ClientSocket() const { return m_Owner; }

 private:
  friend class TClientSocket;

  TClientWinSocket(TEventLoop& loop, TClientSocket& owner);
  // Creates the socket, fires seConnecting and starts a non-blocking connect. Raises
  // "Socket already open" / "Can't create new socket"; a connect refused at once is reported
  // like a failed call (OnError eeConnect, then closed).
  void Open(const std::string& address, int port);

  bool DoEvent(TSocketEvent event) override;
  void DoError(TErrorEvent event, int& errorCode) override;

  TClientSocket& m_Owner;
};

// Activation connects to Address:Port: Active reads true at once, OnConnect follows on success;
// a failure fires OnError (eeConnect), after which the socket is closed (OnDisconnect, Active
// false). Deactivation closes the connection, connected or still connecting, with OnDisconnect.
class TClientSocket final : public TCustomSocket {
 public:
  explicit TClientSocket(TEventLoop& loop);
  // Closes without firing any event.
  ~TClientSocket() override;

  TClientWinSocket& Socket() { return m_Socket; }
  const TClientWinSocket& Socket() const { return m_Socket; }

 private:
  void DoActivate(bool value) override;

  TClientWinSocket m_Socket;
};

}  // namespace kesh
