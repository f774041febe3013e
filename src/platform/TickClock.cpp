/*
 * Returns monotonic milliseconds cut to 32 bits, or the test value while the override flag is set.
 */
#include "platform/TickClock.h"

#include <atomic>
#include <ctime>

namespace kesh {
namespace {

std::atomic<bool> g_overridden{false};
std::atomic<uint32_t> g_testNow{0};

}  // namespace

uint32_t GetTickCount() {
  if (g_overridden.load(std::memory_order_relaxed)) return g_testNow.load(std::memory_order_relaxed);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 5000 s and 250,000,000 ns give 5,000,250 ms; the cast keeps the low 32 bits, so the count
  // wraps about every 49.7 days.
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SetTestTickCount(uint32_t now) {
  g_testNow.store(now);
  g_overridden.store(true);
}

void AdvanceTestTickCount(uint32_t milliseconds) {
  // Without a set value, the test clock starts from the real time.
  if (!g_overridden.load()) SetTestTickCount(GetTickCount());
  g_testNow.fetch_add(milliseconds);
}

void ClearTestTickCount() { g_overridden.store(false); }

}  // namespace kesh
