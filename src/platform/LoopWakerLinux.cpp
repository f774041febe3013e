/*
 * Wakes the loop through an eventfd counter: Wake adds one, making it readable, and Drain reads it
 * back to zero.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/LoopWaker.h"

namespace kesh {

TLoopWaker::TLoopWaker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error(std::string("eventfd failed: ") + std::strerror(errno));
}

TLoopWaker::~TLoopWaker() {
  if (fd_ >= 0) close(fd_);
}

void TLoopWaker::Wake() {
  const uint64_t one = 1;
  // A full counter (EAGAIN) is already readable; nothing is lost.
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void TLoopWaker::Drain() {
  uint64_t count = 0;
  // One read takes the whole count and resets it; on a zero counter it fails with EAGAIN and the
  // loop ends.
  while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace kesh
