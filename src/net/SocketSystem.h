// The socket seam: the few socket calls whose spelling or error reporting differs between the
// BSD sockets of Linux and Winsock, as one set of functions over int descriptors (a Winsock
// handle fits in 32 bits). Stateless; sockets passed in are borrowed unless a function says it
// closes or returns one. Called by the socket layer (net/), the client code and the control
// socket; SocketSystemPosix.cpp and win32/SocketSystemWin.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace kesh {

// A new TCP socket (IPv4), non-blocking when asked, not inherited by child processes; -1 on
// failure (SocketLastError() says why).
int SocketOpenTcp(bool nonBlocking);
// The next waiting connection, non-blocking and not inherited, with its peer; -1 when none.
int SocketAccept(int listener, sockaddr_in& peer);
// Two connected non-blocking stream sockets (a wake-up channel between threads); false when
// they cannot be made.
bool SocketPair(int pair[2]);
// Releases the descriptor; an error from the system is of no use at this point.
void SocketClose(int fd);
// One send of at most `count` bytes that never waits and never raises SIGPIPE; -1 on failure.
long SocketSend(int fd, const void* data, size_t count);
// One gather send of `count` buffers, in order, that never waits and never raises SIGPIPE: the
// bytes taken (possibly fewer than all), -1 on failure. At most kMaxSocketBuffers are used.
struct SocketBuffer {
  const void* data;
  size_t size;
};
constexpr int kMaxSocketBuffers = 16;
long SocketSendBuffers(int fd, const SocketBuffer* buffers, int count);
// One send of `count` bytes of the file `fileFd` from `offset`, by reference where the system can
// (sendfile), as SocketSend otherwise. Windows has none: -1, and callers never ask it there.
long SocketSendFile(int fd, int fileFd, uint64_t offset, size_t count);
// One receive that never waits (`peek`: leaves the bytes waiting); -1 on failure.
long SocketReceive(int fd, void* into, size_t count, bool peek);
// A blocking socket's send and receive time limit; 0 waits without limit.
void SocketSetTimeouts(int fd, int milliseconds);
// Send and receive on a blocking socket, waiting up to its time limits; -1 on failure.
long SocketSendWaiting(int fd, const void* data, size_t count);
long SocketReceiveWaiting(int fd, void* into, size_t count);
// Bytes waiting to be received, 0 when unknown.
int SocketBytesWaiting(int fd);
// The error a connect or a readiness report left on the socket (0: none).
int SocketPendingError(int fd);
void SocketSetIntOption(int fd, int level, int name, int value);
// Before a listener's bind: a restart may take the port back while old connections linger, but
// no second program may bind a port that a listener holds.
void SocketSetListenerAddressOptions(int fd);
// Sets or clears the option that holds back partial segments while a reply is assembled; a
// no-op where the system has no such option.
void SocketSetCork(int fd, bool on);

// The system's code for the last failed call on this thread.
int SocketLastError();
// Classes of codes the layer treats alike.
bool SocketWouldBlock(int code);        // try again later (or interrupted)
bool SocketConnectPending(int code);    // a non-blocking connect goes on in the background
bool SocketAcceptRetry(int code);       // that connection died in the backlog; accept the next
bool SocketTimedOut(int code);          // a blocking socket's time limit passed
bool SocketAddressInUse(int code);      // bind: another socket holds the port
bool SocketAccessDenied(int code);      // bind: the port needs privileges
bool SocketAddressNotLocal(int code);   // bind: no interface of this machine has the address
// The system's codes for the two failures the layer reports on its own, and for a refused
// connect (what a peer sees when nobody listens).
int SocketInvalidArgumentCode();
int SocketAddressNotAvailableCode();
int SocketConnectionRefusedCode();
// The system's text for a code, and for a failed getaddrinfo's result.
std::string SocketErrorText(int code);
std::string SocketLookupErrorText(int result);

// A dotted IPv4 address (inet_aton's forms); false when `text` is none.
bool ParseIPv4(const std::string& text, in_addr& out);

}  // namespace kesh
