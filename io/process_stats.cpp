/*
 * Reads getrusage for the calling process: processor time adds the user and system timevals, peak
 * memory scales ru_maxrss to bytes, and both return 0 when the call fails.
 */
#include "io/process_stats.h"

#include <sys/resource.h>

namespace vorn {

double ProcessCpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  auto seconds = [](const timeval& t) {
    // For example, 2 s and 500000 us give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

u64 PeakResidentBytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0) return 0;
  // Linux reports ru_maxrss in KiB.
  return static_cast<u64>(usage.ru_maxrss) * 1024;
}

}  // namespace vorn
