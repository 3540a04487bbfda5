/*
 * Runs queued functions on worker threads. Workers take tasks from a shared FIFO queue under one
 * mutex and wait on a condition variable. The destructor sets the stopping state, wakes and joins
 * the workers, then drops any tasks left unrun.
 */
#include "deflate/task_pool.h"

namespace inflex {

namespace {

vorn::u64 DefaultThreads() {
  const unsigned hardware = std::thread::hardware_concurrency();
  // One core is left free; with a single core, or a count reported as 0, this asks for 0 threads,
  // and _init still starts one worker.
  return hardware > 1 ? hardware - 1 : 0;
}

}  // namespace

TaskPool::TaskPool() : TaskPool(DefaultThreads()) {}

TaskPool::TaskPool(vorn::u64 threads) : threadCount_(threads) {}

void TaskPool::_init() {
  state_ = kRunning;
  const vorn::u64 workers = threadCount_ == 0 ? 1 : threadCount_;
  for (vorn::u64 i = 0; i < workers; ++i) threads_.emplace_back([this] { worker(); });
}

void TaskPool::worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return state_ == kStopping || !queue_.empty(); });
      // Stopping takes precedence over queued work, so tasks still queued at destruction never
      // run.
      if (state_ == kStopping) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

TaskPool::~TaskPool() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    state_ = kStopping;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  queue_.clear();  // dropped unrun: their futures report a broken promise
}

TaskPool& globalTaskPool() {
  static TaskPool pool;
  return pool;
}

void StartInflexPool() {
  static std::once_flag once;
  // Runs at most once, waiting until an empty task submitted to the global pool has finished.
  std::call_once(once, [] { globalTaskPool().addTask([] {}).wait(); });
}

}  // namespace inflex
