// ParallelFor: how planning phases spread independent per-item work over
// threads. The caller's thread is one of the workers; threads are started
// and joined per call, so nothing outlives it.
#pragma once

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "base/records.h"

namespace vorn {

// Calls fn(i) for i in [0, count) on up to `threads` workers (the caller
// included), handing out indices one at a time in increasing order. A call
// returning false stops the loop: no new index is started, running ones
// finish. Returns false when a call returned false. When the system refuses
// a thread, fewer workers (at least the caller) do all the items.
// REQUIRES: fn is safe to call concurrently for different indices and does
// not throw.
template <class Fn>
bool ParallelFor(u64 count, int threads, Fn&& fn) {
  if (threads <= 1 || count <= 1) {
    for (u64 i = 0; i < count; ++i) {
      if (!fn(i)) return false;
    }
    return true;
  }
  std::atomic<bool> go{true};
  std::atomic<u64> next{0};
  auto worker = [&] {
    while (go.load()) {
      u64 i = next.fetch_add(1);
      if (i >= count) break;
      if (!fn(i)) go.exchange(false);
    }
  };
  u64 workers = std::min<u64>(count, static_cast<u64>(threads));
  std::vector<std::thread> started;
  started.reserve(workers - 1);
  for (u64 t = 1; t < workers; ++t) {
    try {
      started.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the workers there are do every item
    }
  }
  worker();
  for (auto& t : started) t.join();
  return go.load();
}

}  // namespace vorn
