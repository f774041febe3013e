// Wakes the event loop from another thread: a descriptor the loop watches becomes readable when
// Wake() is called. Linux uses an eventfd (LoopWakerLinux.cpp); Windows, whose WSAPoll watches
// sockets only, a connected loopback socket pair (win32/LoopWakerWin.cpp).
// Owns the descriptors. Threads: Wake() from any thread; Fd() and Drain() on the loop thread.
#pragma once

namespace kesh {

class TLoopWaker {
 public:
  TLoopWaker();
  ~TLoopWaker();
  TLoopWaker(const TLoopWaker&) = delete;
  TLoopWaker& operator=(const TLoopWaker&) = delete;

  int Fd() const { return fd_; }
  void Wake();
  // Makes the descriptor unreadable again; call before handling what the wake announced.
  void Drain();

 private:
  int fd_ = -1;       // what the loop watches
  int sendFd_ = -1;   // the end Wake() writes to where that is not fd_ itself (a socket pair)
};

}  // namespace kesh
