// Start-up processor check. Built for baseline x86-64 (no AVX2 here) and
// run as the earliest static initialiser, so nothing compiled for
// x86-64-v3 runs on a processor that lacks it.
#include <unistd.h>

#include <cstdio>

namespace {

constexpr const char kMessage[] =
    "Ondrel needs a processor with AVX2 and FMA (x86-64-v3), and this one does not have them.\n"
    "Most PCs made since about 2015 do.";

__attribute__((constructor(101))) void CheckCpu() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("x86-64-v3")) return;
  std::fputs(kMessage, stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  _exit(1);
}

}  // namespace
