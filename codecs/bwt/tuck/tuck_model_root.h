// Coding of the 256 root byte counts of a tuck block.
//
// The counts are grouped in buckets of ⌊log2(count + 1)⌋. First the number of
// byte values in each bucket is coded, each within the bounds that the block
// size and the buckets already coded leave; then, byte value by byte value,
// which bucket it falls in (one bit per bucket passed, weighed by how many
// values remain in that bucket and above it) and its count within the
// bucket, again within the bounds left by the counts still to come. All
// sums are signed 64-bit.
#pragma once

// Included from tuck_model.h.

namespace vorn::tuck {

template <int kMode, typename Tracer>
bool Model<kMode, Tracer>::RootFrequencies(u32* f, u32 n) {
  constexpr int kBuckets = 33;
  i64 h[kBuckets] = {};
  if constexpr (kMode == kEncode) {
    for (int s = 0; s < 256; ++s) ++h[Log2(u64{f[s]} + 1)];
  }

  // How many byte values fall in each bucket.
  i64 a = 256, rmin = n, rmax = n;
  for (int j = 0; j < kBuckets && a > 0; ++j) {
    const i64 top = (i64{1} << (j + 1)) - 2;     // largest count of bucket j
    const i64 next = (i64{1} << (j + 1)) - 1;    // smallest count above it
    const i64 hi = a * top < rmin ? a - 1 : a;
    const i64 lo = std::max<i64>(0, a - rmax / next);
    if constexpr (kMode == kDecode) {
      if (lo > hi) return false;
      h[j] = Uniform(0, static_cast<u32>(lo), static_cast<u32>(hi));
    } else {
      Uniform(static_cast<u32>(h[j]), static_cast<u32>(lo), static_cast<u32>(hi));
    }
    rmin -= h[j] * top;
    rmax -= h[j] * ((i64{1} << j) - 1);
    a -= h[j];
  }
  if (a != 0) return false;

  i64 above[kBuckets];
  i64 omin = 0, omax = 0, sum = 0;
  for (int j = kBuckets - 1; j >= 0; --j) {
    above[j] = sum;
    sum += h[j];
    omin += h[j] * ((i64{1} << j) - 1);
    omax += h[j] * ((i64{1} << (j + 1)) - 2);
  }

  // Each byte value's bucket, then its count within the bucket.
  i64 left = n;
  for (int s = 0; s < 256; ++s) {
    int t = 0;
    if constexpr (kMode == kEncode) {
      t = static_cast<int>(Log2(u64{f[s]} + 1));
      for (int j = 0; j < t; ++j) {
        if (h[j] > 0) Fixed(1, static_cast<u32>(h[j]), static_cast<u32>(above[j]));
        --above[j];
      }
      if (above[t] > 0) Fixed(0, static_cast<u32>(h[t]), static_cast<u32>(above[t]));
    } else {
      for (;; ++t) {
        if (t >= kBuckets) return false;
        if (h[t] == 0) {
          --above[t];
          continue;
        }
        if (above[t] == 0) break;
        if (Fixed(0, static_cast<u32>(h[t]), static_cast<u32>(above[t])) == 0) break;
        --above[t];
      }
    }
    --h[t];
    omin -= (i64{1} << t) - 1;
    omax -= (i64{1} << (t + 1)) - 2;
    const i64 lo = std::max<i64>((i64{1} << t) - 1, left - omax);
    const i64 hi = std::min<i64>((i64{1} << (t + 1)) - 2, left - omin);
    if constexpr (kMode == kDecode) {
      if (lo > hi || lo < 0) return false;
      f[s] = Uniform(0, static_cast<u32>(lo), static_cast<u32>(hi));
    } else {
      Uniform(f[s], static_cast<u32>(lo), static_cast<u32>(hi));
    }
    left -= f[s];
  }
  return left == 0;
}

}  // namespace vorn::tuck
