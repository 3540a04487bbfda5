// The QMXB payload: a large block cut into 2 to 16 parts, each a QMX1
// stream coded on a thread of its own.
//
//   0 "QMXB"  4 version 1  5 part count c
//   6 + 16k: u64 raw length of part k (1..2^40), u64 packed length
//   6 + 16c: the parts' payloads back to back, nothing after them
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "codecs/qelmix/qelmix.h"

namespace qelmix {

inline constexpr u8 kPartsVersion = 1;
inline constexpr int kMaxParts = 16;
// The model memory one part may ask for.
inline constexpr u64 kPartModelLimit = u64{1} << 28;

struct Parts {
  int count = 0;
  u64 raw[kMaxParts] = {};
  u64 packed[kMaxParts] = {};
  u64 header_size = 0;
};

// False when data is no parts payload; true with out filled for a valid
// one; throws "qelmix: bad parts header" for a broken one.
bool parse_parts(const u8* data, u64 len, Parts& out);

// Codes the block in `count` parts on threads; the QMXB payload.
std::vector<u8> compress_parts(const u8* data, u64 n, const Options& options, vorn::Progress* progress,
                               int count);
// One part of a QMXB payload: a QMX1 stream whose model fits kPartModelLimit.
std::vector<u8> compress_part(const u8* data, u64 n, const Options& options,
                              vorn::Progress* progress);
// The part count to split into after the shared-content check; 1 = none.
int choose_parts(const u8* data, u64 n, int parts);
// The share of sampled 64-byte windows that also occur in another part.
double shared_ratio(const u8* data, u64 n, const std::vector<u64>& bounds, int c);
std::vector<u64> part_bounds(u64 n, int c);

// Decodes a parsed parts payload into out on threads.
void decompress_parts(const u8* payload, u64 len, const Parts& parts, u8* out, u64 out_len,
                      vorn::Progress* progress);
// One part: any complete payload but a parts payload.
void decompress_part(const u8* payload, u64 len, u8* out, u64 out_len, vorn::Progress* progress);

// Runs job(k) for k in 0..count-1 on up to count threads (the caller's
// included); rethrows the first exception after every worker stopped.
template <class Job>
void run_parts(int count, Job&& job) {
  int w = static_cast<int>(std::thread::hardware_concurrency());
  if (w == 0) w = 1;
  w = std::min(w, count);
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::exception_ptr first;
  auto worker = [&] {
    while (!stop.load()) {
      const int k = next.fetch_add(1);
      if (k >= count) break;
      try {
        job(k);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!first) first = std::current_exception();
        stop.exchange(true);
        break;
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    for (int i = 1; i < w; ++i) threads.emplace_back(worker);
  } catch (...) {
    // Fewer threads than asked: the ones started and the caller do the work.
  }
  worker();
  for (std::thread& t : threads) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace qelmix
