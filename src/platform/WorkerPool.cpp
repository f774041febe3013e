#include "platform/WorkerPool.h"

#include <algorithm>
#include <exception>

#include "platform/Log.h"
#include "platform/ThreadPriority.h"

namespace kesh {

int TWorkerPool::DefaultSize() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, cores - 1);
}

TWorkerPool::TWorkerPool(int threads) {
  threads = std::max(1, threads);
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { WorkerMain(); });
}

TWorkerPool::~TWorkerPool() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TWorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TWorkerPool::SetBeforeJobHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(mutex_);
  beforeJob_ = std::move(hook);
}

void TWorkerPool::WorkerMain() {
  LowerThisThreadPriority();  // a long pack must not hold up the loop on a shared core
  while (true) {
    std::function<void()> job;
    std::function<void()> hook;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      hook = beforeJob_;
    }
    // A job reports its own failures through its result; this only keeps a stray exception from
    // ending the program.
    try {
      if (hook) hook();
      job();
    } catch (const std::exception& error) {
      AddLogLine(std::string("[Exception] worker: ") + error.what());
    } catch (...) {
      AddLogLine("[Exception] worker: unknown error");
    }
  }
}

}  // namespace kesh
