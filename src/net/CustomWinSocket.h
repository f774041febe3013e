// One non-blocking TCP endpoint of the socket layer (TCustomWinSocket), the component base that
// receives its events (TCustomSocket), and the layer's enumerations and handler shapes.
// A TCustomWinSocket owns its descriptor and its registration on the event loop; the loop is
// borrowed and outlives it. Components borrow the loop the same way. ServerSocket.h and
// ClientSocket.h build on this; the application includes JSocket.h.
#pragma once

#include "net/SocketSystem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/EventLoop.h"

namespace kesh {

// The order of every enumeration fixes its values.
enum TSocketEvent { seLookup, seConnecting, seConnect, seDisconnect, seListen, seAccept, seWrite, seRead };
enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };
enum TAsyncStyle { asRead, asWrite, asOOB, asAccept, asConnect, asClose };
enum TLookupState { lsIdle, lsLookupAddress, lsLookupService };
enum TServerType { stNonBlocking, stThreadBlocking };
enum TClientType { ctNonBlocking, ctBlocking };

// A set of TAsyncStyle: bit (1 << style) stands for that style.
using TAsyncStyles = uint8_t;
constexpr TAsyncStyles AsyncStyleBit(TAsyncStyle style) { return static_cast<TAsyncStyles>(1u << style); }

// An operating-system socket handle as callers see it (they print it in decimal).
using TSocket = uintptr_t;
constexpr TSocket kInvalidSocket = ~TSocket{0};

class TCustomSocket;
class TCustomWinSocket;

// Sender is the component; Socket is the endpoint the event is about, borrowed for the duration
// of the call (a server connection stays valid until the event after its disconnect event).
using TSocketNotifyEvent = std::function<void(TCustomSocket* Sender, TCustomWinSocket* Socket)>;
// Setting ErrorCode to 0 marks the error as handled; otherwise the layer raises ESocketError.
using TSocketErrorEvent =
    std::function<void(TCustomSocket* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode)>;

// Every call runs on the event loop's thread, so there is no per-socket lock: a handler that
// runs inside Close, SendBuf or ReceiveBuf (error and disconnect events) is a nested call on
// the same thread, and the state checks below are written for that nesting.
class TCustomWinSocket {
 public:
  virtual ~TCustomWinSocket();
  TCustomWinSocket(const TCustomWinSocket&) = delete;
  TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

  // kInvalidSocket while no descriptor is open.
  TSocket SocketHandle() const;
  // True from connect (or listen) until the descriptor is closed; still true while the
  // disconnect event runs, so a last message sent from that handler goes out.
  bool Connected() const { return m_boConnected; }
  TAsyncStyles ASyncStyles() const { return m_ASyncStyles; }

  // One non-blocking send. Returns the bytes taken (maybe fewer than count), 0 when not
  // connected, -1 when nothing was taken: WSAGetLastError() is then kWSAEWOULDBLOCK (nothing else
  // happens; a write event follows once there is room) or the failure, which has already fired
  // the error event and closed the connection.
  int SendBuf(const void* buf, int count);
  // One send of several pieces in order (scatter-gather), as SendBuf otherwise: the bytes taken
  // (possibly fewer than all), or -1 as SendBuf. At most kMaxSendPieces pieces are used. A piece
  // that is also in a file (`file` >= 0: the same bytes at `fileOffset`) is sent from the file by
  // reference, in a send of its own: the pieces before it go first, it goes when it is first.
  struct SendPiece {
    const void* data;
    size_t size;
    int file = -1;
    uint64_t fileOffset = 0;
  };
  static constexpr int kMaxSendPieces = 16;
  int64_t SendPieces(const SendPiece* pieces, int count);
  // The bytes of `text` unchanged (callers convert to the wire code page themselves).
  int SendText(const std::string& text);
  // Bytes readable now; 0 when not connected.
  int ReceiveLength();
  // One non-blocking receive: the count read, 0 when not connected or the peer has closed, -1
  // when it would block or failed (failures as for SendBuf). count == -1 asks ReceiveLength.
  int ReceiveBuf(void* buf, int count);
  // Everything waiting now; empty when nothing is, when closed, or when the receive failed.
  std::string ReceiveText();

  // The peer's dotted IPv4 address and port as accepted or connected; empty / 0 once closed.
  // Remembered at connect time, so they still answer after a reset (the disconnect event needs
  // them when the system itself no longer knows the peer).
  std::string RemoteAddress() const;
  int RemotePort() const;
  // The local port the descriptor is bound to; 0 when none is open.
  int LocalPort() const;

  // The close sequence: disconnect event first (the socket still open), then the descriptor is
  // closed. A no-op when already closed or while the disconnect event of this socket runs.
  void Close();

  // Owned by the application; the layer never reads or changes it.
  int nIndex = 0;

 protected:
  TCustomWinSocket(TEventLoop& loop, TAsyncStyles styles);

  TEventLoop& Loop() const { return m_Loop; }
  int Fd() const { return m_Fd; }
  // Expires when this object is destroyed: code that ran a handler checks it before touching
  // members again, since a handler may destroy the socket (server deactivation does).
  std::weak_ptr<char> LifeToken() const { return m_Life; }

  // Takes ownership of an open descriptor (not yet watched).
  void AttachHandle(int fd);
  // Registers the descriptor on the loop with the interest of Interest().
  void WatchHandle();
  void UpdateInterest();
  // Connected now; the first write event follows (once) as soon as the socket is writable.
  void SetConnected() {
    m_boConnected = true;
    m_boWantWrite = true;
  }
  void SetPeer(uint32_t addressNetworkOrder, uint16_t port);
  void BeginConnecting();
  // Converts Address/Port for bind or connect. An empty address fires the error event (eeLookup,
  // kNoAddressErrorCode), closes the socket and raises unless handled; returns false then, or when
  // the port is out of range or the text is no IPv4 address (reported as a failed `api` call).
  bool ResolveAddress(const std::string& address, int port, const char* api, sockaddr_in& out);

  // Error paths; each fires the error event, closes the socket when asked (after the handler, a
  // no-op if the handler closed it) and raises ESocketError unless the handler set the code to 0.
  // A failed call: ErrorCode is -1, the message carries the system's code.
  void CallFailed(const char* api, int systemCode);
  // A failed send or receive: ErrorCode is the system's code; returns -1 once handled.
  int TransferFailed(TErrorEvent kind, int systemCode, const char* api);
  // A send that took nothing (`api` failed): -1 with kWSAEWOULDBLOCK and write interest when the
  // socket is full, else the failure as TransferFailed reports it.
  int SendFailed(const char* api);
  // A readiness notification that carried an error.
  void NotifyError(TErrorEvent kind, int systemCode, bool closeAfter);

  // The close sequence for descriptor fd (ignored when fd is not the current one).
  virtual void Disconnect(int fd);
  // Called in the close sequence after the disconnect event, before the descriptor closes.
  virtual void ScheduleRelease() {}
  virtual void HandleReadiness(uint32_t events);
  virtual uint32_t Interest() const;
  // Returns whether a handler was assigned (a read event nobody handles discards the data).
  virtual bool DoEvent(TSocketEvent event) = 0;
  virtual void DoError(TErrorEvent event, int& errorCode) = 0;

  // Closes the descriptor without any event (destruction, deactivation of the listener).
  void CloseSilently();

  static int PendingError(int fd);
  static void SetNoDelay(int fd);

 private:
  void ReleaseHandle();
  void FinishConnect(uint32_t events);
  void DeliverRead(int fd);
  void ArmRead();
  static void DiscardWaiting(int fd);

  TEventLoop& m_Loop;
  int m_Fd = -1;
  TAsyncStyles m_ASyncStyles;
  bool m_boConnected = false;
  bool m_boConnecting = false;
  bool m_boClosing = false;    // the disconnect event of this socket is running
  bool m_boWantWrite = false;  // a write event is owed (after connect, or after a would-block)
  bool m_boReadArmed = true;   // cleared by a read event, set again by the next receive
  std::string m_sRemoteAddress;
  int m_nRemotePort = 0;
  std::shared_ptr<char> m_Life;
};

// The component base: the properties and the events of a server or client component's own
// socket. Borrows the event loop. Handlers are plain members; assign them before activating.
class TCustomSocket {
 public:
  virtual ~TCustomSocket() = default;
  TCustomSocket(const TCustomSocket&) = delete;
  TCustomSocket& operator=(const TCustomSocket&) = delete;

  // Reads the live state: true while listening, connecting or connected.
  bool Active() const { return m_boActive; }
  void SetActive(bool value);
  // Address and Port may change only while inactive ("Can't change value while socket is
  // active"); setting the value already held does nothing (text compared ignoring ASCII case).
  const std::string& Address() const { return m_sAddress; }
  void SetAddress(const std::string& value);
  int Port() const { return m_nPort; }
  void SetPort(int value);

  TSocketNotifyEvent OnConnecting;
  TSocketNotifyEvent OnConnect;
  TSocketNotifyEvent OnDisconnect;
  TSocketNotifyEvent OnListen;
  TSocketNotifyEvent OnRead;
  TSocketNotifyEvent OnWrite;
  TSocketErrorEvent OnError;

 protected:
  explicit TCustomSocket(TEventLoop& loop) : m_Loop(loop) {}

  TEventLoop& Loop() const { return m_Loop; }
  virtual void DoActivate(bool value) = 0;
  // Events and errors of the component's own socket; they keep Active in step.
  bool SocketEvent(TCustomWinSocket* socket, TSocketEvent event);
  void SocketError(TCustomWinSocket* socket, TErrorEvent event, int& errorCode);
  void SetActiveState(bool value) { m_boActive = value; }

 private:
  friend class TServerWinSocket;
  friend class TClientWinSocket;

  TEventLoop& m_Loop;
  bool m_boActive = false;
  std::string m_sAddress;
  int m_nPort = 0;
};

// Calls a handler when one is assigned; returns whether it was. The handler is copied first so
// that it may reassign itself while it runs.
template <typename Handler, typename... Args>
bool FireSocketHandler(const Handler& handler, Args&&... args) {
  if (!handler) return false;
  Handler call = handler;
  call(std::forward<Args>(args)...);
  return true;
}

}  // namespace kesh
