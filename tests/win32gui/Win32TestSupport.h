// What the Win32 view suites share: whether this session can create windows at all (Wine needs a
// display for that), and handing the thread's pending window messages to their windows.
#pragma once

#include "gui/win32/Win32Api.h"

namespace kesh::test {

// True when a top-level window can be created here; the view cases skip with a reason otherwise.
bool WindowsAvailable();
// Dispatches every message waiting in this thread's queue (posted closes, timers due).
void DispatchPending();

}  // namespace kesh::test

// Skips the current case, saying why, when no window can be created.
#define KESH_REQUIRE_WINDOWS()                                                                      \
  do {                                                                                              \
    if (!::kesh::test::WindowsAvailable()) GTEST_SKIP() << "no display for Wine: windows cannot be created here"; \
  } while (0)
