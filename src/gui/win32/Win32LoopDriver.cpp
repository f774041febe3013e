#include "gui/win32/Win32LoopDriver.h"

namespace kesh {
namespace {

// The longest a window message waits while the event loop waits on its sockets.
constexpr int kMessageLatencyMs = 10;
// The modal loops' pump; Windows runs timers no faster than every 10 ms anyway.
constexpr UINT kModalPumpIntervalMs = USER_TIMER_MINIMUM;

// A thread timer's procedure gets no context; the one driver of the thread is kept here.
thread_local TEventLoop* tDrivenLoop = nullptr;

}  // namespace

TWin32LoopDriver::TWin32LoopDriver(TEventLoop& loop) : loop_(loop) {
  tDrivenLoop = &loop_;
  timer_ = SetTimer(nullptr, 0, kModalPumpIntervalMs, &TWin32LoopDriver::OnTimer);
}

TWin32LoopDriver::~TWin32LoopDriver() {
  if (timer_ != 0) KillTimer(nullptr, timer_);
  tDrivenLoop = nullptr;
}

void CALLBACK TWin32LoopDriver::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  // Also reached from our own loop below, where it is one more harmless pass. A handler that
  // opens a modal window nests another pump inside this one, which the event loop allows.
  if (tDrivenLoop != nullptr) tDrivenLoop->ProcessMessages();
}

int TWin32LoopDriver::Run(HWND dialog) {
  MSG message;
  for (;;) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
      if (dialog != nullptr && IsDialogMessageW(dialog, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    loop_.RunOnce(kMessageLatencyMs);
  }
}

}  // namespace kesh
