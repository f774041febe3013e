// The loop's cross-thread wake-up on Windows: WSAPoll cannot wait on an event object, so the loop
// watches one end of a connected loopback socket pair and Wake() sends a byte on the other.
#include <stdexcept>
#include <string>

#include "net/SocketSystem.h"
#include "platform/LoopWaker.h"

namespace kesh {
namespace {

// Bytes read per receive while draining; a few wake-ups between two passes are all there is.
constexpr size_t kDrainChunkBytes = 64;

}  // namespace

TLoopWaker::TLoopWaker() {
  int pair[2];
  if (!SocketPair(pair)) {
    throw std::runtime_error("loop wake-up socket pair failed: " + SocketErrorText(SocketLastError()));
  }
  fd_ = pair[0];
  sendFd_ = pair[1];
}

TLoopWaker::~TLoopWaker() {
  if (sendFd_ >= 0) SocketClose(sendFd_);
  if (fd_ >= 0) SocketClose(fd_);
}

// Winsock sockets may be sent on from any thread. A full send buffer (would block) means the
// reading end is readable already; nothing is lost.
void TLoopWaker::Wake() {
  const char one = 1;
  SocketSend(sendFd_, &one, 1);
}

void TLoopWaker::Drain() {
  char drained[kDrainChunkBytes];
  while (SocketReceive(fd_, drained, sizeof drained, false) == static_cast<long>(sizeof drained)) {
  }
}

}  // namespace kesh
