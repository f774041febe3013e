// A small pool of worker threads for heavy work that observes nothing (reading and packing a
// whole file): jobs take immutable inputs and hand their result back to the loop thread through
// TEventLoop::Post; a job never touches client objects, providers' lists or counters.
// Owns its threads and the queued jobs. Portable (std::thread).
// Threads: Submit and the destructor are called on the loop thread; jobs run on the workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kesh {

class TWorkerPool {
 public:
  // The cores minus the loop's own, at least one.
  static int DefaultSize();

  explicit TWorkerPool(int threads);
  // Jobs not yet started are dropped; running ones finish first (their results are posted to a
  // loop that must still exist: destroy the pool before the loop).
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  int Size() const { return static_cast<int>(threads_.size()); }
  void Submit(std::function<void()> job);

  // For tests: called on the worker right before each job, so a test can hold a worker (block in
  // the hook) without relying on timing. Set it before jobs are submitted.
  void SetBeforeJobHook(std::function<void()> hook);

 private:
  void WorkerMain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::function<void()> beforeJob_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kesh
