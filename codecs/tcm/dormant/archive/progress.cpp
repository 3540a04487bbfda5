/*
 * Runs a background thread that redraws a progress line at a fixed interval. AutoUpdater::Run
 * waits delay_ms_ under mutex_, then calls the derived Print with that lock still held, until Stop
 * sets done_ and wakes it. ProgressThread turns a stream position into a half-percent figure that
 * it rewrites in place with backspaces. AnalyzerProgressThread reports files, bytes and a
 * KiB-per-second rate. Both constructors call Start last and both destructors call Stop first, so
 * Print never runs on a partly built or partly destroyed object.
 */
#include "codecs/tcm/dormant/archive/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "codecs/tcm/tcm_utilities.h"

namespace tcm {

void AutoUpdater::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A later call returns here once the thread is joined, so the base destructor's Stop after the
    // derived one does nothing.
    if (done_ && !thread_.joinable()) return;
    done_ = true;
  }
  // The notify comes after the lock is released so the woken thread can take mutex_ at once; join
  // then waits out any Print already running.
  cond_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void AutoUpdater::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done_) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms_);
    // A spurious wake-up waits the rest of the cycle; a stop ends at once.
    if (cond_.wait_until(lock, end, [this] { return done_; })) return;
    Print();
  }
}

ProgressThread::ProgressThread(std::string message, const Stream* in_stream, u64 total,
                               std::ostream* err, u64 delay_ms)
    : AutoUpdater(delay_ms), in_stream_(in_stream), total_(total), message_(std::move(message)), err_(err) {
  Start();
}

ProgressThread::~ProgressThread() {
  Stop();
  if (last_length_ > 0 && err_ != nullptr) *err_ << Erase() << std::flush;
}

std::string ProgressThread::Erase() const {
  const size_t n = static_cast<size_t>(last_length_);
  return std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b');
}

void ProgressThread::Print() {
  if (total_ == 0) return;
  const u64 pos = std::min(in_stream_->tell(), total_);
  // pos * 200 stays exact for any block below 2^56 bytes.
  const int step = static_cast<int>(static_cast<unsigned __int128>(pos) * 200 / total_);
  if (step == last_step_) return;
  last_step_ = step;
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f", step * 0.5);
  const std::string text = message_ + " => " + percent + "%";
  // The previous text is erased before the new one is written; last_length_ records only the text
  // length, not the erase sequence.
  const std::string line = (last_length_ > 0 ? Erase() : std::string()) + text;
  last_length_ = static_cast<int>(text.size());
  if (err_ != nullptr) *err_ << line << std::flush;
}

AnalyzerProgressThread::AnalyzerProgressThread(std::ostream* out, u64 delay_ms)
    : AutoUpdater(delay_ms), start_time_(std::clock()), out_(out) {
  Start();
}

void AnalyzerProgressThread::Print() {
  // std::clock counts processor time; a zero result is raised to 1 ms so the rate below never
  // divides by zero.
  u64 elapsed = static_cast<u64>((std::clock() - start_time_) * 1000 / CLOCKS_PER_SEC);
  if (elapsed == 0) elapsed = 1;
  const u64 bytes = done_bytes_ + (file_stream_ != nullptr ? file_stream_->tell() : 0);
  // Whole KiB per second: 3072 bytes in 1500 ms gives 3 / 1.5 = 2.
  const u64 rate = static_cast<u64>(static_cast<double>(bytes >> 10) / (static_cast<double>(elapsed) / 1000.0));
  if (out_ != nullptr) {
    *out_ << "Analyzed " << done_files_ << " size=" << PrettySize(bytes) << " " << rate << "KB/s   \t\r"
          << std::flush;
  }
}

}  // namespace tcm
