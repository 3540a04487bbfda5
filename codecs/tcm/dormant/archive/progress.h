// Progress lines printed beside a long job of the tcm archiver.
//
// AutoUpdater owns a thread that waits one interval, then calls Print
// with the mutex held, until it is stopped. Derived classes call Start
// once they are complete and Stop first thing in their destructor, so the
// thread never sees a half-destroyed object; destruction therefore also
// ends the thread cleanly when the job fails and unwinds.
//
// Thread-safety: what Print reads is either changed under mutex() or read
// through atomics (stream positions).
#pragma once

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "codecs/tcm/stream.h"

namespace tcm {

class AutoUpdater {
 public:
  explicit AutoUpdater(u64 delay_ms) : delay_ms_(delay_ms) {}
  virtual ~AutoUpdater() { Stop(); }
  AutoUpdater(const AutoUpdater&) = delete;
  AutoUpdater& operator=(const AutoUpdater&) = delete;

  std::mutex& mutex() { return mutex_; }
  // Calls Print once with the mutex held (what the thread does each cycle).
  void PrintNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    Print();
  }

 protected:
  virtual void Print() = 0;
  void Start() { thread_ = std::thread(&AutoUpdater::Run, this); }
  // Ends the thread and waits for it; harmless when repeated.
  void Stop();

 private:
  void Run();

  bool done_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  u64 delay_ms_;
};

// "<message> => 37.5%" on `err`, rewritten in place (backspaces) when the
// half-percent step changes; erased when the thread ends. A total of 0
// shows nothing.
class ProgressThread final : public AutoUpdater {
 public:
  ProgressThread(std::string message, const Stream* in_stream, u64 total, std::ostream* err,
                 u64 delay_ms = 100);
  ~ProgressThread() override;

 protected:
  void Print() override;

 private:
  std::string Erase() const;

  const Stream* in_stream_;
  u64 total_;
  int last_length_ = 0;
  int last_step_ = -1;
  std::string message_;
  std::ostream* err_;
};

// "Analyzed <files> size=<size> <rate>KB/s   \t\r" on `out`.
class AnalyzerProgressThread final : public AutoUpdater {
 public:
  explicit AnalyzerProgressThread(std::ostream* out, u64 delay_ms = 250);
  ~AnalyzerProgressThread() override { Stop(); }

  // Changed under mutex().
  const Stream* file_stream_ = nullptr;
  u64 done_bytes_ = 0;
  u64 done_files_ = 0;

 protected:
  void Print() override;

 private:
  std::clock_t start_time_;
  std::ostream* out_;
};

}  // namespace tcm
