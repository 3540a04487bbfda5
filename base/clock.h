// A monotonic clock in seconds, for the phase timings and block reports.
#pragma once

#include <chrono>

namespace vorn {

// Seconds since an arbitrary fixed point; only differences mean anything.
inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vorn
