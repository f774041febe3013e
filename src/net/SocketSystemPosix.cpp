// The socket seam on Linux: BSD sockets and errno.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/SocketSystem.h"

namespace kesh {

// On failure this returns -1 with the reason in errno. SOCK_CLOEXEC keeps the descriptor out of
// programs started by exec. `nonBlocking` sets SOCK_NONBLOCK in the same call.
int SocketOpenTcp(bool nonBlocking) {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

int SocketAccept(int listener, sockaddr_in& peer) {
  socklen_t length = sizeof peer;
  // On Linux an accepted socket does not take the listener's file flags, so non-blocking mode and
  // close-on-exec are asked for here. `length` goes in as the buffer size and comes back as the
  // address size.
  return ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

// Both ends of the pair are non-blocking and close-on-exec from the start.
bool SocketPair(int pair[2]) {
  return socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0;
}

// close() on a socket releases the descriptor even when it reports an error.
void SocketClose(int fd) { ::close(fd); }

long SocketSend(int fd, const void* data, size_t count) {
  // With MSG_NOSIGNAL, a send to a closed peer fails with EPIPE instead of raising SIGPIPE.
  // MSG_DONTWAIT keeps this one call from waiting, even on a blocking socket.
  return ::send(fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long SocketSendBuffers(int fd, const SocketBuffer* buffers, int count) {
  iovec vectors[kMaxSocketBuffers];
  int used = 0;
  // Buffers past kMaxSocketBuffers are not offered in this call. The result counts only the bytes
  // taken, so the caller sends the remainder later.
  for (int i = 0; i < count && used < kMaxSocketBuffers; ++i) {
    vectors[used].iov_base = const_cast<void*>(buffers[i].data);
    vectors[used].iov_len = buffers[i].size;
    ++used;
  }
  // Zeroing the message leaves no address, no control data and no flags, as a connected stream
  // socket needs.
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = static_cast<size_t>(used);
  return ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long SocketSendFile(int fd, int fileFd, uint64_t offset, size_t count) {
  // sendfile has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE, which by default ends
  // the process. The server ignores it already; any other host of this code gets it ignored here,
  // unless it has a handler of its own.
  static const bool kSigpipeHandled = [] {
    struct sigaction current {};
    // Passing a null new action only reads the current one. SIG_IGN is set only when the action is
    // still the default. As a static local, this runs once, on the first call.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)kSigpipeHandled;
  // The socket is non-blocking, so this never waits.
  off_t at = static_cast<off_t>(offset);
  // sendfile advances the local copy `at`, never the caller's offset, so the caller moves `offset`
  // on by the returned count.
  return ::sendfile(fd, fileFd, &at, count);
}

long SocketReceive(int fd, void* into, size_t count, bool peek) {
  // With `peek`, the bytes stay queued and the next receive reads them again.
  return ::recv(fd, into, count, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
}

void SocketSetTimeouts(int fd, int milliseconds) {
  // For example, 2500 ms becomes 2 s and 500000 µs. A value of 0 turns the timeouts off.
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Without MSG_DONTWAIT this waits on a blocking socket, for no longer than any timeout from
// SocketSetTimeouts.
long SocketSendWaiting(int fd, const void* data, size_t count) { return ::send(fd, data, count, MSG_NOSIGNAL); }

long SocketReceiveWaiting(int fd, void* into, size_t count) { return ::recv(fd, into, count, 0); }

int SocketBytesWaiting(int fd) {
  int waiting = 0;
  // A failed ioctl reads as 0, the same as nothing waiting.
  return ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : 0;
}

int SocketPendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears the pending error.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

void SocketSetIntOption(int fd, int level, int name, int value) { setsockopt(fd, level, name, &value, sizeof value); }

void SocketSetListenerAddressOptions(int fd) { SocketSetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1); }

void SocketSetCork(int fd, bool on) { SocketSetIntOption(fd, IPPROTO_TCP, TCP_CORK, on ? 1 : 0); }

int SocketLastError() { return errno; }

// EINTR counts as would-block, so the caller simply tries again later.
bool SocketWouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

bool SocketConnectPending(int code) { return code == EINPROGRESS || code == EINTR; }

// ECONNABORTED and EPROTO mean a connection failed before it was taken; the listener itself is
// still usable.
bool SocketAcceptRetry(int code) { return code == EINTR || code == ECONNABORTED || code == EPROTO; }

// A receive or send that runs past an SO_RCVTIMEO or SO_SNDTIMEO timeout fails with EAGAIN.
bool SocketTimedOut(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

bool SocketAddressInUse(int code) { return code == EADDRINUSE; }

bool SocketAccessDenied(int code) { return code == EACCES; }

bool SocketAddressNotLocal(int code) { return code == EADDRNOTAVAIL; }

int SocketInvalidArgumentCode() { return EINVAL; }

int SocketAddressNotAvailableCode() { return EADDRNOTAVAIL; }

int SocketConnectionRefusedCode() { return ECONNREFUSED; }

std::string SocketErrorText(int code) { return std::strerror(code); }

std::string SocketLookupErrorText(int result) { return gai_strerror(result); }

// inet_aton also takes shorter forms, such as "10.1" for 10.0.0.1.
bool ParseIPv4(const std::string& text, in_addr& out) { return inet_aton(text.c_str(), &out) != 0; }

}  // namespace kesh
