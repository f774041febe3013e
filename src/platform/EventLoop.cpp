#include "platform/EventLoop.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "platform/Log.h"

namespace kesh {

TEventLoop::TEventLoop() : onException_([](const std::string& message) { AddLogLine(message); }) {
  Watch(waker_.Fd(), kFdReadable, [this](uint32_t) { RunPosted(); });
}

void TEventLoop::Post(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> guard(postedLock_);
    posted_.push_back(std::move(call));
  }
  waker_.Wake();
}

// Runs inside the waker's own event; each posted call is dispatched as an event of its own, so
// what it defers runs right after it.
void TEventLoop::RunPosted() {
  waker_.Drain();
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> guard(postedLock_);
    batch.swap(posted_);
  }
  for (std::function<void()>& call : batch) Dispatch(call);
}

TEventLoop::~TEventLoop() = default;

uint64_t TEventLoop::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void TEventLoop::Watch(int fd, uint32_t interest, FdHandler handler) {
  // The tag names the descriptor and this registration, so a lookup is one hash probe and an
  // event for an earlier registration of the same number is recognised as stale.
  uint64_t tag = (nextTag_++ << 32) | static_cast<uint32_t>(fd);
  auto shared = std::make_shared<FdHandler>(std::move(handler));
  auto found = watches_.find(fd);
  if (found == watches_.end()) {
    poller_.Add(fd, interest, tag);
    watches_.emplace(fd, FdWatch{tag, interest, std::move(shared)});
  } else {
    poller_.Modify(fd, interest, tag);
    found->second = FdWatch{tag, interest, std::move(shared)};
  }
}

void TEventLoop::SetInterest(int fd, uint32_t interest) {
  auto found = watches_.find(fd);
  if (found == watches_.end() || found->second.interest == interest) return;
  found->second.interest = interest;
  poller_.Modify(fd, interest, found->second.tag);
}

void TEventLoop::Unwatch(int fd) {
  if (watches_.erase(fd) != 0) poller_.Remove(fd);
}

TEventLoop::TimerId TEventLoop::StartTimer(uint32_t intervalMs, std::function<void()> handler) {
  TimerId id = nextTimerId_++;
  timers_.push_back({id, intervalMs, NowMs() + intervalMs, true, false,
                     std::make_shared<std::function<void()>>(std::move(handler))});
  return id;
}

TEventLoop::TimerId TEventLoop::StartOneShot(uint32_t delayMs, std::function<void()> handler) {
  TimerId id = StartTimer(delayMs, std::move(handler));
  timers_.back().repeating = false;
  return id;
}

void TEventLoop::StopTimer(TimerId id) {
  std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
}

bool TEventLoop::IsTimerActive(TimerId id) const {
  return std::any_of(timers_.begin(), timers_.end(), [id](const Timer& timer) { return timer.id == id; });
}

void TEventLoop::Defer(std::function<void()> call) { deferred_.push_back({depth_, std::move(call)}); }

void TEventLoop::SetExceptionHandler(std::function<void(const std::string&)> handler) {
  onException_ = std::move(handler);
}

int TEventLoop::MsUntilNextTimer() const {
  if (timers_.empty()) return -1;
  uint64_t now = NowMs();
  uint64_t soonest = UINT64_MAX;
  for (const Timer& timer : timers_) {
    if (!timer.running) soonest = std::min(soonest, timer.dueMs);
  }
  if (soonest == UINT64_MAX) return -1;
  return soonest <= now ? 0 : static_cast<int>(std::min<uint64_t>(soonest - now, INT32_MAX));
}

// Runs one event's work, then the calls that work deferred. Items queued at this depth or
// deeper are due now; those queued by an outer handler wait until that handler returns.
void TEventLoop::Dispatch(const std::function<void()>& work) {
  ++depth_;
  try {
    work();
  } catch (const std::exception& error) {
    onException_(error.what());
  } catch (...) {
    onException_("unknown error");
  }
  --depth_;
  RunDeferred(depth_ + 1);
}

void TEventLoop::RunDeferred(int minDepth) {
  while (true) {
    auto due = std::find_if(deferred_.begin(), deferred_.end(),
                            [minDepth](const Deferred& item) { return item.depth >= minDepth; });
    if (due == deferred_.end()) return;
    std::function<void()> call = std::move(due->call);
    deferred_.erase(due);
    ++depth_;
    try {
      call();
    } catch (const std::exception& error) {
      onException_(error.what());
    } catch (...) {
      onException_("unknown error");
    }
    --depth_;
  }
}

void TEventLoop::HandleReady() {
  // A nested ProcessMessages reuses ready_, so work on a copy of this batch.
  std::vector<TPoller::Ready> batch;
  batch.swap(ready_);
  for (const TPoller::Ready& item : batch) {
    // The descriptor may have been unwatched, or closed and reused, by an earlier handler of
    // this batch: only the registration the event was meant for gets it.
    auto found = watches_.find(static_cast<int>(item.tag & 0xFFFFFFFFu));
    if (found == watches_.end() || found->second.tag != item.tag) continue;
    std::shared_ptr<FdHandler> handler = found->second.handler;
    uint32_t events = item.events;
    Dispatch([&handler, events] { (*handler)(events); });
  }
}

void TEventLoop::RunDueTimers() {
  uint64_t now = NowMs();
  std::vector<TimerId> due;
  for (const Timer& timer : timers_) {
    if (!timer.running && timer.dueMs <= now) due.push_back(timer.id);
  }
  for (TimerId id : due) {
    auto found = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (found == timers_.end() || found->running) continue;  // stopped by an earlier handler
    std::shared_ptr<std::function<void()>> handler = found->handler;
    if (found->repeating) {
      found->running = true;
    } else {
      timers_.erase(found);
    }
    Dispatch([&handler] { (*handler)(); });
    found = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (found != timers_.end()) {
      found->running = false;
      found->dueMs = NowMs() + found->intervalMs;
    }
  }
}

void TEventLoop::ProcessMessages() { RunOnce(0); }

void TEventLoop::RunOnce(int maxWaitMs) {
  int wait = maxWaitMs;
  int untilTimer = MsUntilNextTimer();
  if (untilTimer >= 0 && (wait < 0 || untilTimer < wait)) wait = untilTimer;
  if (!deferred_.empty() && depth_ == 0) wait = 0;
  // A nested call reuses ready_ only after HandleReady took its batch out.
  poller_.Wait(wait, ready_);
  HandleReady();
  RunDueTimers();
  if (depth_ == 0) RunDeferred(0);
}

void TEventLoop::Run() {
  quit_ = false;
  while (!quit_) RunOnce(-1);
}

}  // namespace kesh
