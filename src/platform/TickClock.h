// The 32-bit millisecond tick counter every timeout and eviction is measured with.
// Elapsed time is the unsigned difference now - then, so the counter's wrap does no harm.
// Tests replace the clock (SetTestTickCount) to run 30 s evictions or 120 s idle timeouts at once;
// the override is process-wide and only changes what GetTickCount returns, not when timers fire.
#pragma once

#include <cstdint>

namespace kesh {

// Milliseconds of the monotonic clock, truncated to 32 bits (or the test value while one is set).
uint32_t GetTickCount();

// Elapsed milliseconds from `then` to `now`, wrap-safe.
inline uint32_t TickDiff(uint32_t now, uint32_t then) { return now - then; }

// Test override: from now on GetTickCount returns `now` until advanced or cleared.
void SetTestTickCount(uint32_t now);
void AdvanceTestTickCount(uint32_t milliseconds);
void ClearTestTickCount();

}  // namespace kesh
