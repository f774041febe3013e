// Drives our event loop from the Win32 message loop. The program's own message loop handles
// window messages, then lets the event loop wait on its sockets for a short while, so a ready
// socket is served at once and a window message waits at most that long. Inside modal loops
// (message boxes, dialogs, a menu being open, a window being moved) a thread timer pumps the
// event loop, so the service keeps running while the operator answers.
// Borrows the loop (it must outlive the driver); owns its thread timer. One driver per thread.
#pragma once

#include "gui/win32/Win32Api.h"

#include "platform/EventLoop.h"

namespace kesh {

class TWin32LoopDriver {
 public:
  explicit TWin32LoopDriver(TEventLoop& loop);
  ~TWin32LoopDriver();
  TWin32LoopDriver(const TWin32LoopDriver&) = delete;
  TWin32LoopDriver& operator=(const TWin32LoopDriver&) = delete;

  // Runs until WM_QUIT; returns its exit code. `dialog` (may be null) gets keyboard navigation.
  int Run(HWND dialog = nullptr);

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);

  TEventLoop& loop_;
  UINT_PTR timer_ = 0;
};

}  // namespace kesh
