// Ascending sort of the parser's row offsets (non-negative, below 2^30):
// least-significant-digit radix sort in passes of 10 bits, skipping the
// passes the largest value does not need; small queues use std::sort. Any
// ascending sort gives the same order, so this is no part of the format.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorn::tuck {

inline void SortOffsets(std::vector<std::int32_t>& items, std::vector<std::int32_t>& scratch) {
  constexpr std::size_t kSmall = 512;
  constexpr int kBits = 10;
  constexpr std::uint32_t kMask = (1u << kBits) - 1;
  const std::size_t n = items.size();
  if (n < kSmall) {
    std::sort(items.begin(), items.end());
    return;
  }
  std::uint32_t top = 0;
  for (std::int32_t v : items) top |= static_cast<std::uint32_t>(v);
  scratch.resize(n);
  std::int32_t* from = items.data();
  std::int32_t* to = scratch.data();
  for (int shift = 0; shift < 30 && (top >> shift) != 0; shift += kBits) {
    std::size_t start[kMask + 2] = {};
    for (std::size_t i = 0; i < n; ++i) ++start[((static_cast<std::uint32_t>(from[i]) >> shift) & kMask) + 1];
    for (std::uint32_t b = 1; b <= kMask + 1; ++b) start[b] += start[b - 1];
    for (std::size_t i = 0; i < n; ++i) to[start[(static_cast<std::uint32_t>(from[i]) >> shift) & kMask]++] = from[i];
    std::swap(from, to);
  }
  if (from != items.data()) items.swap(scratch);
}

}  // namespace vorn::tuck
