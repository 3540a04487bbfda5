// Runs the online network's byte predictor alone over files and prints,
// per file, the ideal code length in bits per byte and the speed, so the
// network can be judged without the coder around it.
//
// Usage: nn_bench [--level=1|2] [--bytes=N] FILE...
//   --level  the network configuration (default 1)
//   --bytes  code only the first N bytes of each file
// The context the coder would give (expected byte, bracket class, line and
// word lengths) comes from the small context model of nn/testing/feed.h.
// Time is split into the forward pass of each byte (Begin), and End, which
// includes the training of each window and its replay.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nn/predictor.h"
#include "nn/testing/feed.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> ReadFile(const char* path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() > limit) data.resize(limit);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  int level = 1;
  std::size_t limit = ~std::size_t{0};
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--level=", 8) == 0) {
      level = std::atoi(argv[i] + 8);
    } else if (std::strncmp(argv[i], "--bytes=", 8) == 0) {
      limit = std::strtoull(argv[i] + 8, nullptr, 10);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: nn_bench [--level=1|2] [--bytes=N] FILE...\n");
    return 2;
  }
  std::printf("%-28s %5s %10s %9s %9s %7s\n", "file", "level", "bytes", "bits/B", "KB/s", "fwd %");
  for (const char* path : files) {
    const std::vector<std::uint8_t> data = ReadFile(path, limit);
    if (data.empty()) {
      std::fprintf(stderr, "cannot read %s\n", path);
      return 1;
    }
    const auto t0 = Clock::now();
    nn::Predictor predictor(nn::LevelConfig(level));
    const auto t1 = Clock::now();
    const std::clock_t c1 = std::clock();
    nn::testing::Feeder feeder(predictor);
    // Begin runs the forward pass; End trains and replays. Timing both
    // sides of every byte costs little next to the network.
    double begin_s = 0;
    Clock::time_point mark;
    const nn::testing::FeedStats st = feeder.Feed(
        data.data(), data.size(), [&](std::size_t) { mark = Clock::now(); },
        [&](std::size_t, unsigned) {
          begin_s += std::chrono::duration<double>(Clock::now() - mark).count();
        });
    const auto t2 = Clock::now();
    const double cpu_s = static_cast<double>(std::clock() - c1) / CLOCKS_PER_SEC;
    const double run_s = std::chrono::duration<double>(t2 - t1).count();
    const char* name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
    std::printf("%-28s %5d %10zu %9.4f %9.2f %6.1f%%\n", name, level, data.size(),
                st.bits / static_cast<double>(data.size()), data.size() / 1024.0 / run_s,
                100.0 * begin_s / run_s);
    // On a shared machine the wall clock includes waiting for a core; the
    // process's processor time says what the network itself costs.
    std::printf("  set-up %.2f s, coding %.2f s wall, %.2f s processor (%.2f KB/s)\n",
                std::chrono::duration<double>(t1 - t0).count(), run_s, cpu_s,
                data.size() / 1024.0 / cpu_s);
  }
  return 0;
}
