// The one-thread event loop the whole service runs on: descriptor readiness, millisecond
// timers, deferred calls and calls posted by worker threads, dispatched one at a time.
// Threads: everything on the loop thread, except Post, which any thread may call.
// Owns its poller, its timers and the queued deferred calls; borrows the watched descriptors.
// Handlers may nest: a handler that calls ProcessMessages() lets other ready events run inside
// it (long folder scans do). A timer never runs inside its own handler, and a deferred call
// never runs before the event that queued it has returned, however deep the nesting.
// An exception escaping a handler is passed to the exception handler (default: logged as its
// message) and the loop goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/LoopWaker.h"
#include "platform/Poller.h"

namespace kesh {

class TEventLoop {
 public:
  using FdHandler = std::function<void(uint32_t events)>;  // FdEvents bits
  using TimerId = uint64_t;

  TEventLoop();
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // Descriptors. Watching a descriptor again replaces its handler. Unwatch before closing it.
  void Watch(int fd, uint32_t interest, FdHandler handler);
  void SetInterest(int fd, uint32_t interest);
  void Unwatch(int fd);
  bool IsWatched(int fd) const { return watches_.count(fd) != 0; }

  // Repeating timer; the first run comes one interval from now. After a run the next is due one
  // interval later (late runs are not caught up).
  TimerId StartTimer(uint32_t intervalMs, std::function<void()> handler);
  // Runs once after delayMs.
  TimerId StartOneShot(uint32_t delayMs, std::function<void()> handler);
  // Stopping an unknown or already stopped timer does nothing; a timer may stop itself.
  void StopTimer(TimerId id);
  bool IsTimerActive(TimerId id) const;

  // Runs `call` after the event that is being handled now returns (or at the next dispatch when
  // called outside any handler).
  void Defer(std::function<void()> call);

  // The one call that may come from another thread (a worker handing back its result): runs
  // `call` on the loop thread as an event of its own, soon. Calls posted before the loop is
  // destroyed and not yet run are dropped with it.
  void Post(std::function<void()> call);

  // Handles everything that is ready now without waiting: ready descriptors, due timers,
  // deferred calls.
  void ProcessMessages();
  // Waits at most maxWaitMs (less when a timer is due sooner), then handles what is ready.
  void RunOnce(int maxWaitMs);
  // Runs until Quit().
  void Run();
  void Quit() { quit_ = true; }
  bool QuitRequested() const { return quit_; }

  // For a GUI toolkit driving this loop: the descriptor that becomes readable when a watched
  // descriptor is ready, and how long until the next timer is due (-1: no timer).
  int PollFd() const { return poller_.Fd(); }
  int MsUntilNextTimer() const;

  void SetExceptionHandler(std::function<void(const std::string& message)> handler);

 private:
  struct FdWatch {
    uint64_t tag;
    uint32_t interest;
    std::shared_ptr<FdHandler> handler;
  };
  struct Timer {
    TimerId id;
    uint32_t intervalMs;
    uint64_t dueMs;
    bool repeating;
    bool running;
    std::shared_ptr<std::function<void()>> handler;
  };
  struct Deferred {
    int depth;
    std::function<void()> call;
  };

  void Dispatch(const std::function<void()>& work);
  void RunPosted();
  void HandleReady();
  void RunDueTimers();
  void RunDeferred(int minDepth);
  static uint64_t NowMs();

  TPoller poller_;
  TLoopWaker waker_;
  std::mutex postedLock_;  // guards posted_ only; never held while a call runs
  std::vector<std::function<void()>> posted_;
  std::unordered_map<int, FdWatch> watches_;
  std::vector<TPoller::Ready> ready_;
  std::vector<Timer> timers_;
  std::vector<Deferred> deferred_;
  std::function<void(const std::string&)> onException_;
  uint64_t nextTag_ = 1;
  TimerId nextTimerId_ = 1;
  int depth_ = 0;  // handlers running right now, nested ones included
  bool quit_ = false;
};

}  // namespace kesh
