// Wakes the event loop from another thread: a descriptor the loop watches becomes readable when
// Wake() is called. Linux uses an eventfd (LoopWakerLinux.cpp); another system supplies its own
// source file behind this same interface.
// Owns the descriptor. Threads: Wake() from any thread; Fd() and Drain() on the loop thread.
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
  int fd_ = -1;
};

}  // namespace kesh
