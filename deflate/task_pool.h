// TaskPool: one first-in first-out queue of tasks served by a fixed set of
// worker threads, started on first use. The reconstruction drivers share one
// process-wide pool (globalTaskPool) for their per-meta-block work; they
// bound what they queue themselves, by twice threadCount().
//
// At process exit the pool stops: running tasks finish, queued ones are
// dropped (their futures report a broken promise).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/types.h"

namespace inflex {

class TaskPool {
 public:
  // threads: the worker count the drivers plan with; 0 means "run on the
  // calling thread" to them, and one worker is still started. By default
  // the hardware threads minus one.
  TaskPool();
  explicit TaskPool(vorn::u64 threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  vorn::u64 threadCount() const { return threadCount_; }
  // Lowers the thread count to at most maxThreads while no worker has
  // started; later calls change nothing.
  void bound(vorn::u64 maxThreads) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == kIdle) threadCount_ = std::min(threadCount_, maxThreads);
  }
  // Workers started so far (0 before the first task).
  size_t started() const { return threads_.size(); }

  // Queues f and returns its future; the result or exception of f reaches
  // the caller only through it. Starts the workers on first use.
  template <class F>
  auto addTask(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> future = task->get_future();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (state_ == kIdle) _init();
      queue_.emplace_back([task] { (*task)(); });
    }
    wake_.notify_one();
    return future;
  }

 private:
  enum State { kIdle = 0, kRunning = 1, kStopping = 2 };
  // REQUIRES: mutex_ held and state_ idle.
  void _init();
  void worker();

  int state_ = kIdle;
  vorn::u64 threadCount_ = 0;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

// The process-wide pool; starts no thread until its first task.
TaskPool& globalTaskPool();

// Starts the global pool once per process and returns only after a worker
// has run a task, so the pool is warm before any real work is queued.
// Concurrent first callers all wait for that.
void StartInflexPool();

}  // namespace inflex
