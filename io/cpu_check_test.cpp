// The start-up check, run for real: the program started on an emulated
// processor without AVX2 must say so and stop before anything built for
// x86-64-v3 runs.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/vorn_program.h"

namespace {

TEST(CpuCheck, RefusesAProcessorWithoutAvx2) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime does not start under the emulator";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer runtime does not start under the emulator";
#endif
#endif
  const std::string program = vorn::testing::VornProgram();
  ASSERT_FALSE(program.empty()) << "no vorn program: set VORN_BIN, or build vorn beside the tests";
  if (std::system("command -v qemu-x86_64 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "qemu-x86_64 (Debian's qemu-user) is not installed";
  }
  // Nehalem: SSE4.2 but neither AVX2 nor FMA. Standard error only.
  std::string command = std::string("qemu-x86_64 -cpu Nehalem '") + program + "' 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(output,
            "Ondrel needs a processor with AVX2 and FMA (x86-64-v3), and this one does not have "
            "them.\nMost PCs made since about 2015 do.\n");
}

}  // namespace
