/*
 * Answers, once per process, whether a window can be created here, and pumps the calling thread's
 * queued messages to their windows.
 */
#include "win32gui/Win32TestSupport.h"

namespace kesh::test {

bool WindowsAvailable() {
  // A hidden 1x1 popup of the built-in STATIC class is a cheap probe, and the static local keeps
  // the answer.
  static const bool available = [] {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (probe == nullptr) return false;
    DestroyWindow(probe);
    return true;
  }();
  return available;
}

void DispatchPending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace kesh::test
