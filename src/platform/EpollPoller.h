// The operating system's readiness mechanism (epoll) behind the event loop's interface.
// Owns the epoll descriptor; borrows the watched descriptors (it never closes them).
// Only TEventLoop uses it. Each registration carries a 64-bit tag chosen by the caller, so a
// descriptor number reused after a close cannot receive a stale event meant for the old one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/FdEvents.h"

namespace kesh {

class TEpollPoller {
 public:
  struct Ready {
    uint64_t tag;
    uint32_t events;  // FdEvents bits
  };

  TEpollPoller();
  ~TEpollPoller();
  TEpollPoller(const TEpollPoller&) = delete;
  TEpollPoller& operator=(const TEpollPoller&) = delete;

  // The epoll descriptor itself: readable when any watched descriptor is ready (for a GUI
  // toolkit's notifier).
  int Fd() const { return epollFd_; }

  void Add(int fd, uint32_t interest, uint64_t tag);
  void Modify(int fd, uint32_t interest, uint64_t tag);
  void Remove(int fd);

  // Waits at most timeoutMs (0: no wait, -1: until ready) and replaces `ready` with what is
  // ready. Returns the count; an interrupted wait returns 0.
  int Wait(int timeoutMs, std::vector<Ready>& ready);

 private:
  int epollFd_;
};

}  // namespace kesh
