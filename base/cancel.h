// Cancellation and progress, as every layer sees them.
//
// The front-end owns an atomic cancel flag and an atomic byte counter and
// names them in Settings; the engine hands each codec call a Progress over
// the same two. Cancellation is cooperative: long loops ask Progress (or
// CancelRequested) between units of work. Inside a codec it travels as the
// Cancelled exception, which the codec's adapter or the engine catches, so
// it never crosses the Codec boundary; between engine steps it travels as
// Status::kCancelled. Only the message a front-end shows is "cancelled".
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"

namespace vorn {

// The message of every operation that stops on the cancel flag.
inline constexpr const char* kCancelledError = "cancelled";

// How a step that can fail or be stopped ended.
enum class Status : u8 {
  kOk = 0,
  kFailed = 1,     // the step put a message in the caller's error string
  kCancelled = 2,  // the cancel flag was seen; the caller's error string is
                   // left alone (an entry point turns this into "cancelled")
};

// Thrown by codec streams that see the cancel flag.
struct Cancelled {};

// True when a cancel flag is given and set.
inline bool CancelRequested(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load();
}

// Progress reporting and cancellation as seen by a codec. One per job; a
// codec that reports from several threads serialises calls of Add.
struct Progress {
  std::atomic<u64>* done = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  u64 bytes = 0;  // reported through this record so far
  // Where a failing codec call says why, in a short lower-case line; null
  // when the caller does not ask. Worker shares have none: the adapter fills
  // it from the record it was given.
  std::string* why = nullptr;

  bool Stopped() const { return CancelRequested(cancel); }
  // REQUIRES: the caller is inside a codec (the adapter catches Cancelled).
  void ThrowIfStopped() const {
    if (Stopped()) throw Cancelled{};
  }
  // Reports n more bytes done.
  void Add(u64 n) {
    bytes += n;
    if (done != nullptr) done->fetch_add(n);
  }
};

// The same questions of a Progress that may be absent.
inline bool Stopped(const Progress* progress) {
  return progress != nullptr && progress->Stopped();
}
inline void ThrowIfStopped(const Progress* progress) {
  if (Stopped(progress)) throw Cancelled{};
}
inline void AddProgress(Progress* progress, u64 n) {
  if (progress != nullptr) progress->Add(n);
}
// Tells the caller of a failing codec call why it failed, when it asks.
inline void SayWhy(Progress* progress, std::string text) {
  if (progress != nullptr && progress->why != nullptr) *progress->why = std::move(text);
}

// Progress records for work split over threads. A Progress belongs to one
// thread, so each of `count` workers gets a record of its own over the
// parent's counter and cancel flag; the parent's record takes their bytes
// when the shares go away (also when a worker threw). Without a parent every
// share is null.
class ProgressShares {
 public:
  ProgressShares(Progress* parent, int count) : parent_(parent) {
    if (parent_ == nullptr) return;
    own_.resize(static_cast<std::size_t>(count));
    for (Progress& p : own_) {
      p.done = parent_->done;
      p.cancel = parent_->cancel;
    }
  }
  ~ProgressShares() {
    for (const Progress& p : own_) parent_->bytes += p.bytes;
  }
  ProgressShares(const ProgressShares&) = delete;
  ProgressShares& operator=(const ProgressShares&) = delete;

  // The record of worker k, or null without a parent.
  Progress* operator[](int k) { return parent_ == nullptr ? nullptr : &own_[static_cast<std::size_t>(k)]; }

 private:
  Progress* parent_;
  std::vector<Progress> own_;
};

}  // namespace vorn
