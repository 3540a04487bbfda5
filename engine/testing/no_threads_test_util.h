// For tests of what the engine does when the system refuses it threads: a
// process whose address space is capped just above what it uses cannot map
// a new thread's stack. Run it in a child process (EXPECT_EXIT).
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace vorn::test {

// The sanitizers reserve far more address space than any cap leaves.
// GCC names them with macros, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kNoThreadsUntestable = true;
#elif defined(__has_feature)
inline constexpr bool kNoThreadsUntestable =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kNoThreadsUntestable = false;
#endif

// Caps the address space 2 MiB above its present size, so that starting a
// thread (an 8 MiB stack) fails from now on.
inline void StartNoMoreThreads() {
  std::ifstream status("/proc/self/status");
  std::string key;
  unsigned long long kib = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kib;
      break;
    }
  }
  const rlim_t cap = static_cast<rlim_t>(kib + 2048) * 1024;
  const rlimit limit{cap, cap};
  setrlimit(RLIMIT_AS, &limit);
}

}  // namespace vorn::test
