// The socket seam on Windows: Winsock, its own error codes (WSAGetLastError) and handles that
// are not inherited by child processes.
#include <windows.h>

#include <algorithm>

#include "net/SocketSystem.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinsockStartup.h"

namespace kesh {
namespace {

int MakeNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on);
}

int Prepare(SOCKET socket, bool nonBlocking) {
  if (socket == INVALID_SOCKET) return -1;
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  if (nonBlocking && MakeNonBlocking(socket) != 0) {
    const int error = WSAGetLastError();
    closesocket(socket);
    WSASetLastError(error);
    return -1;
  }
  return static_cast<int>(socket);
}

}  // namespace

int SocketOpenTcp(bool nonBlocking) {
  EnsureWinsock();
  return Prepare(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), nonBlocking);
}

// An accepted socket inherits the listener's non-blocking mode; it is set again all the same.
// Winsock has no socketpair: two connected loopback sockets stand in. The listener lives only until the one connection is taken, and the accepted peer must be our own
// connecting socket, so no other program can slip in between.
bool SocketPair(int pair[2]) {
  EnsureWinsock();
  const int listener = SocketOpenTcp(false);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 && listen(listener, 1) == 0;
  const int writer = ok ? SocketOpenTcp(false) : -1;
  ok = writer >= 0 && connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  sockaddr_in local{};
  int localLength = sizeof local;
  ok = ok && getsockname(writer, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
  sockaddr_in peer{};
  const int reader = ok ? SocketAccept(listener, peer) : -1;
  SocketClose(listener);
  if (reader < 0 || peer.sin_port != local.sin_port || peer.sin_addr.s_addr != local.sin_addr.s_addr) {
    if (reader >= 0) SocketClose(reader);
    if (writer >= 0) SocketClose(writer);
    return false;
  }
  if (MakeNonBlocking(static_cast<SOCKET>(writer)) != 0) {
    SocketClose(reader);
    SocketClose(writer);
    return false;
  }
  pair[0] = reader;
  pair[1] = writer;
  return true;
}

int SocketAccept(int listener, sockaddr_in& peer) {
  int length = sizeof peer;
  return Prepare(::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&peer), &length), true);
}

void SocketClose(int fd) { closesocket(static_cast<SOCKET>(fd)); }

// Winsock has no SIGPIPE; a send on a reset connection just fails.
long SocketSend(int fd, const void* data, size_t count) {
  const int chunk = static_cast<int>(std::min<size_t>(count, 1u << 30));
  return ::send(static_cast<SOCKET>(fd), static_cast<const char*>(data), chunk, 0);
}

// WSASend without an overlapped structure on a non-blocking socket is one synchronous gather
// send: it takes what fits, or fails with WSAEWOULDBLOCK. The result is a 32-bit long here, so
// one call offers at most kMaxGatherBytes (the caller sends the rest next time).
long SocketSendBuffers(int fd, const SocketBuffer* buffers, int count) {
  constexpr size_t kMaxGatherBytes = 1u << 30;
  WSABUF vectors[kMaxSocketBuffers];
  int used = 0;
  size_t offered = 0;
  for (int i = 0; i < count && used < kMaxSocketBuffers && offered < kMaxGatherBytes; ++i) {
    const size_t take = std::min(buffers[i].size, kMaxGatherBytes - offered);
    vectors[used].buf = const_cast<char*>(static_cast<const char*>(buffers[i].data));
    vectors[used].len = static_cast<ULONG>(take);
    offered += take;
    ++used;
  }
  DWORD sent = 0;
  if (WSASend(static_cast<SOCKET>(fd), vectors, static_cast<DWORD>(used), &sent, 0, nullptr, nullptr) != 0) return -1;
  return static_cast<long>(sent);
}

long SocketSendFile(int, int, uint64_t, size_t) {
  WSASetLastError(WSAEOPNOTSUPP);
  return -1;
}

long SocketReceive(int fd, void* into, size_t count, bool peek) {
  const int chunk = static_cast<int>(std::min<size_t>(count, 1u << 30));
  return ::recv(static_cast<SOCKET>(fd), static_cast<char*>(into), chunk, peek ? MSG_PEEK : 0);
}

void SocketSetTimeouts(int fd, int milliseconds) {
  DWORD timeout = static_cast<DWORD>(milliseconds);
  setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}

// On a blocking socket the plain calls wait.
long SocketSendWaiting(int fd, const void* data, size_t count) { return SocketSend(fd, data, count); }

long SocketReceiveWaiting(int fd, void* into, size_t count) { return SocketReceive(fd, into, count, false); }

int SocketBytesWaiting(int fd) {
  u_long waiting = 0;
  return ioctlsocket(static_cast<SOCKET>(fd), FIONREAD, &waiting) == 0 ? static_cast<int>(waiting) : 0;
}

int SocketPendingError(int fd) {
  int error = 0;
  int length = sizeof error;
  if (getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return WSAGetLastError();
  }
  return error;
}

void SocketSetIntOption(int fd, int level, int name, int value) {
  setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// Winsock's SO_REUSEADDR would let a second listener take the port; exclusive use is what Linux
// gives, and Windows rebinds a port with lingering connections without being asked.
void SocketSetListenerAddressOptions(int fd) { SocketSetIntOption(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }

// Winsock has no corking; replies leave as the send pump hands them over.
void SocketSetCork(int, bool) {}

int SocketLastError() { return WSAGetLastError(); }

bool SocketWouldBlock(int code) { return code == WSAEWOULDBLOCK || code == WSAEINTR; }

bool SocketConnectPending(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS || code == WSAEINTR; }

bool SocketAcceptRetry(int code) { return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAEINTR; }

bool SocketTimedOut(int code) { return code == WSAETIMEDOUT; }

bool SocketAddressInUse(int code) { return code == WSAEADDRINUSE; }

bool SocketAccessDenied(int code) { return code == WSAEACCES; }

bool SocketAddressNotLocal(int code) { return code == WSAEADDRNOTAVAIL; }

int SocketInvalidArgumentCode() { return WSAEINVAL; }

int SocketAddressNotAvailableCode() { return WSAEADDRNOTAVAIL; }

int SocketConnectionRefusedCode() { return WSAECONNREFUSED; }

std::string SocketErrorText(int code) { return SystemErrorText(static_cast<unsigned long>(code)); }

// getaddrinfo's results are Winsock error codes.
std::string SocketLookupErrorText(int result) { return SocketErrorText(result); }

// inet_pton takes only the four-part dotted form; that is the form Config.ini and the block
// list hold.
bool ParseIPv4(const std::string& text, in_addr& out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }

}  // namespace kesh
