// A worker's lowered priority is its own: the thread that asks drops, the others keep theirs.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ThreadPriority.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kesh {
namespace {

// The calling thread's priority on this system's own scale, where a larger number runs sooner.
int ThisThreadPriority() {
#ifdef _WIN32
  return GetThreadPriority(GetCurrentThread());
#else
  return -getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
#endif
}

TEST(ThreadPriority, OnlyTheCallingThreadIsLowered) {
  const int before = ThisThreadPriority();
  int lowered = before;
  std::thread([&] {
    LowerThisThreadPriority();
    lowered = ThisThreadPriority();
  }).join();
  EXPECT_LT(lowered, before);
  EXPECT_EQ(ThisThreadPriority(), before);
}

}  // namespace
}  // namespace kesh
