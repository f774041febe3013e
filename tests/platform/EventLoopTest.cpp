/*
 * Tests the event loop: handlers for watched socket descriptors, repeating and one-shot timers,
 * guarding timers against re-entry through nested ProcessMessages, the ordering of deferred calls,
 * reporting of handler exceptions, and calls posted from another thread. Pipe supplies a connected
 * socket pair to watch, and RunUntil bounds how long a test may pump the loop. The last test
 * covers the tick clock's test override and its 32-bit wraparound.
 */
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/SocketSystem.h"
#include "platform/TickClock.h"

namespace kesh {
namespace {

// A connected pair of sockets: the loop watches sockets on every system (Windows polls nothing
// else).
struct Pipe {
  // Stays -1 until SocketPair fills it; the destructor closes both ends.
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_TRUE(SocketPair(fds)); }
  ~Pipe() {
    SocketClose(fds[0]);
    SocketClose(fds[1]);
  }
  int reader() const { return fds[0]; }
  int writer() const { return fds[1]; }
};

long SendBytes(int fd, const char* bytes, size_t count) { return SocketSend(fd, bytes, count); }
long ReceiveBytes(int fd, char* into, size_t count) { return SocketReceive(fd, into, count, false); }

// Runs the loop until `done` holds or about two seconds of real time have passed.
template <typename Pred>
void RunUntil(TEventLoop& loop, Pred done) {
  // 200 passes of at most 10 ms bound the wait near two seconds, and the loop stops as soon as
  // done holds.
  for (int i = 0; i < 200 && !done(); ++i) loop.RunOnce(10);
}

TEST(EventLoop, DescriptorReadinessReachesItsHandlerUntilUnwatched) {
  TEventLoop loop;
  Pipe pipe;
  int calls = 0;
  loop.Watch(pipe.reader(), kFdReadable, [&](uint32_t events) {
    EXPECT_TRUE(events & kFdReadable);
    char byte;
    // Reading the byte clears readiness so the handler is not called again for the same data.
    EXPECT_EQ(ReceiveBytes(pipe.reader(), &byte, 1), 1);
    ++calls;
  });
  ASSERT_EQ(SendBytes(pipe.writer(), "x", 1), 1);
  loop.ProcessMessages();
  EXPECT_EQ(calls, 1);
  // After Unwatch the second byte stays unread and no handler sees it.
  loop.Unwatch(pipe.reader());
  ASSERT_EQ(SendBytes(pipe.writer(), "y", 1), 1);
  loop.ProcessMessages();
  EXPECT_EQ(calls, 1);
}

TEST(EventLoop, HandlerThatUnwatchesAnotherReadyDescriptorSuppressesItsEvent) {
  TEventLoop loop;
  Pipe first, second;
  std::vector<std::string> seen;
  loop.Watch(first.reader(), kFdReadable, [&](uint32_t) {
    seen.push_back("first");
    loop.Unwatch(second.reader());
    loop.Unwatch(first.reader());
  });
  loop.Watch(second.reader(), kFdReadable, [&](uint32_t) {
    seen.push_back("second");
    loop.Unwatch(second.reader());
    loop.Unwatch(first.reader());
  });
  ASSERT_EQ(SendBytes(first.writer(), "x", 1), 1);
  ASSERT_EQ(SendBytes(second.writer(), "x", 1), 1);
  // Both readers are ready in the same pass, and whichever handler runs first unwatches both, so
  // the other's already gathered event must be dropped: exactly one entry, whatever the order.
  loop.ProcessMessages();
  EXPECT_EQ(seen.size(), 1u);
}

TEST(EventLoop, TimersRepeatOneShotsRunOnceAndStoppedTimersStop) {
  TEventLoop loop;
  int repeats = 0, once = 0;
  // A 1 ms period reaches 20 runs well within RunUntil's bound, and the 5 ms one-shot fires during
  // that time.
  TEventLoop::TimerId repeating = loop.StartTimer(1, [&] { ++repeats; });
  TEventLoop::TimerId oneShot = loop.StartOneShot(5, [&] { ++once; });
  RunUntil(loop, [&] { return repeats >= 20 && once == 1; });
  EXPECT_GE(repeats, 20);
  EXPECT_EQ(once, 1);
  EXPECT_FALSE(loop.IsTimerActive(oneShot));
  loop.StopTimer(repeating);
  int stoppedAt = repeats;
  // Several further passes after StopTimer leave the count unchanged.
  for (int i = 0; i < 5; ++i) loop.RunOnce(2);
  EXPECT_EQ(repeats, stoppedAt);
}

TEST(EventLoop, TimerIsNotReenteredByNestedProcessMessages) {
  TEventLoop loop;
  int depth = 0, maxDepth = 0, runs = 0;
  // The 2 ms sleep outlasts the 1 ms period, so the timer is due again when the handler calls
  // ProcessMessages; maxDepth 1 shows that the nested pass skips it.
  loop.StartTimer(1, [&] {
    ++depth;
    ++runs;
    maxDepth = std::max(maxDepth, depth);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    loop.ProcessMessages();
    --depth;
  });
  RunUntil(loop, [&] { return runs >= 5; });
  EXPECT_EQ(maxDepth, 1);
}

TEST(EventLoop, DeferredCallRunsAfterTheQueuingEventEvenAcrossNestedDispatch) {
  TEventLoop loop;
  Pipe outer, inner;
  std::vector<std::string> order;
  loop.Watch(inner.reader(), kFdReadable, [&](uint32_t) {
    char byte;
    EXPECT_EQ(ReceiveBytes(inner.reader(), &byte, 1), 1);
    order.push_back("inner");
    loop.Defer([&] { order.push_back("inner-deferred"); });
  });
  loop.Watch(outer.reader(), kFdReadable, [&](uint32_t) {
    char byte;
    EXPECT_EQ(ReceiveBytes(outer.reader(), &byte, 1), 1);
    order.push_back("outer");
    loop.Defer([&] { order.push_back("outer-deferred"); });
    ASSERT_EQ(SendBytes(inner.writer(), "x", 1), 1);
    loop.ProcessMessages();  // the inner event and its deferred call run here, not ours
    order.push_back("outer-end");
  });
  ASSERT_EQ(SendBytes(outer.writer(), "x", 1), 1);
  loop.ProcessMessages();
  // The outer deferred call waits until the outer handler returns, while the nested
  // ProcessMessages runs only the deferred call queued by the event it dispatched.
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "inner-deferred", "outer-end", "outer-deferred"}));
}

TEST(EventLoop, ExceptionFromHandlerIsReportedAndLoopGoesOn) {
  TEventLoop loop;
  std::vector<std::string> reported;
  loop.SetExceptionHandler([&](const std::string& message) { reported.push_back(message); });
  int after = 0;
  // The message of the exception thrown here goes to the exception handler, and the next one-shot
  // still runs.
  loop.StartOneShot(0, [] { throw std::runtime_error("boom"); });
  loop.StartOneShot(0, [&] { ++after; });
  RunUntil(loop, [&] { return after == 1; });
  EXPECT_EQ(reported, std::vector<std::string>{"boom"});
  EXPECT_EQ(after, 1);
}

// Workers hand their results back through Post: the call must wake a loop that is waiting with
// nothing else to do, run on the loop thread, and keep the order in which one thread posted.
TEST(EventLoop, CallsPostedFromAnotherThreadWakeTheWaitingLoopAndRunInOrderOnIt) {
  // Far longer than the test takes: a post that failed to wake the loop shows as a failure here
  // rather than as a hang.
  constexpr int kWaitMs = 60000;
  // Each RunOnce returns after running at least one posted call, so kPosts passes cover the worst
  // case of one call per pass.
  constexpr int kPosts = 100;
  TEventLoop loop;
  const std::thread::id loopThread = std::this_thread::get_id();
  std::vector<int> ran;
  bool allOnLoopThread = true;
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) {
      // i is captured by value; ran and allOnLoopThread are touched only on the loop thread, so
      // they need no lock.
      loop.Post([&, i] {
        ran.push_back(i);
        allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
      });
    }
  });
  for (int pass = 0; pass < kPosts && static_cast<int>(ran.size()) < kPosts; ++pass) loop.RunOnce(kWaitMs);
  // Joined before the asserts so the poster thread has finished before ran is checked.
  poster.join();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kPosts));
  for (int i = 0; i < kPosts; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);
  EXPECT_TRUE(allOnLoopThread);
}

TEST(TickClock, TestOverrideWrapsLikeTheRealCounter) {
  // 0xFFFFFF00 plus 0x200 wraps past 2^32 to 0x100, and TickDiff still yields 0x200 because the
  // subtraction is unsigned 32-bit.
  SetTestTickCount(0xFFFFFF00u);
  uint32_t then = GetTickCount();
  AdvanceTestTickCount(0x200);
  EXPECT_EQ(GetTickCount(), 0x100u);
  EXPECT_EQ(TickDiff(GetTickCount(), then), 0x200u);
  // Restores the real counter for later tests.
  ClearTestTickCount();
}

}  // namespace
}  // namespace kesh
