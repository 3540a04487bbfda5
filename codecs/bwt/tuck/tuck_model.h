// The tuck model: codes one split count (`Predict`) and the 256 root byte
// counts of a block (`RootFrequencies`) on the tuck range coder.
//
// One template serves both directions: Model<kEncode> codes the values it
// is given, Model<kDecode> returns the values it reads, and both make the
// same model updates in the same order. A split count is coded as a few
// adaptive binary decisions of nine kinds; each decision looks up a count
// pair through its kind's state map, halves the pair once it passes the
// pair's limit, codes with the pair's two counts and then counts the bit.
// The state maps fold a large, sparse context space onto few pairs; they
// and the limits are fixed data (tuck_tables.h).
//
// An optional Tracer (used only by the table training tool) sees every
// adaptive decision before it is coded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "codecs/bwt/tuck/tuck_coder.h"
#include "codecs/bwt/tuck/tuck_tables.h"

namespace vorn::tuck {

inline constexpr int kEncode = 0;
inline constexpr int kDecode = 1;

struct NoTracer {
  void operator()(int, u32, u32) const {}
};

template <int kMode, typename Tracer = NoTracer>
class Model {
 public:
  using Coder = std::conditional_t<kMode == kEncode, RangeEncoder, RangeDecoder>;

  explicit Model(Coder& coder, Tracer tracer = Tracer())
      : coder_(coder), tables_(TuckTables()), tracer_(tracer) {
    for (auto& pair : pairs_) pair = CountPair{1, 1};
  }

  Coder& coder() { return coder_; }

  // Codes (encoder) or returns (decoder) v with 0 <= v <= min(total, a).
  // REQUIRES: 1 <= a <= b, total <= b, 2*max(0, total - a) <= b - a,
  // rem >= 2, 0 <= context < 32. The decoder always returns a value in range.
  u32 Predict(u32 v, u32 total, u32 a, u32 b, u32 rem, u32 context) {
    const u32 over = total > a ? total - a : 0;
    const u32 top = total - over;  // the largest possible value
    u32 b2 = b - 2 * over;
    if (b2 < a) [[unlikely]] b2 = a;  // keeps q11 and q7 in range
    const u32 q11 = Ratio(11, a, b2);
    const u32 rem_log = std::min<u32>(Log2(rem - 1), 3);

    if (top <= 3) {
      const u32 x = context + 32 * std::min<u32>(rem - 2, 7) +
                    256 * std::min<u32>(Log2(u64{over} + 1), 3) +
                    1024 * (u64{a} + b - over == rem) + 2048 * (a == top) + 4096 * q11;
      if (top == 1) return Bit(kT1M0, x, v);
      if (top == 2) {
        if (!Bit(kT2M0, x, v == 0 || v == 2)) return 1;
        return Bit(kT2M1, x, v == 2) ? 2 : 0;
      }
      if (Bit(kT3M0, x, v == 0 || v == 3)) return Bit(kT3M1, x, v == 3) ? 3 : 0;
      return 1 + Bit(kT3M2, x, v == 2);
    }

    const u32 y = 8 * context + std::min<u32>(Log2(top - 3), 7) + 256 * rem_log +
                  1024 * (a == top) + 2048 * (total > a) + 4096 * q11;
    if (Bit(kTxM0, y, v == 0 || v == top)) return Bit(kTxM1, y, v == top) ? top : 0;

    const u32 q7 = Ratio(7, a, b2);
    const u32 z = 16 * (std::min<u32>(top - 4, 15) + 16 * (context % 4) + 64 * q7 +
                        512 * rem_log + 2048 * (over >= top));
    u32 lo = 1, hi = top - 1, node = 1;
    do {
      const u32 mid = lo + (hi - lo + 1) / 2;
      const u32 bit = Bit(kTxM2, z + node, v >= mid);
      node = 2 * node + bit;
      if (bit) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    } while (lo != hi && node <= 15);
    if (lo == hi) return lo;
    if constexpr (kMode == kEncode) {
      coder_.Interval(v, lo, hi);
      return v;
    } else {
      return coder_.Interval(lo, hi);
    }
  }

  // Codes the 256 byte counts f[0..255] of a block of n bytes (they sum to
  // n). The decoder fills f and returns false when the stream cannot be a
  // valid coding of such counts; the encoder always returns true.
  bool RootFrequencies(u32* f, u32 n);

  // One value of [lo, hi] with the interval code. REQUIRES: lo <= hi.
  u32 Uniform(u32 v, u32 lo, u32 hi) {
    if constexpr (kMode == kEncode) {
      coder_.Interval(v, lo, hi);
      return v;
    } else {
      return coder_.Interval(lo, hi);
    }
  }

 private:
  struct CountPair {
    u16 c0, c1;
  };

  // ⌊f·a/b⌋ for a small factor f; a 32-bit division whenever the product
  // fits, as it nearly always does.
  static u32 Ratio(u32 f, u32 a, u32 b) {
    if (a <= 0x0FFFFFFFu) [[likely]] return f * a / b;
    return static_cast<u32>(u64{f} * a / b);
  }

  // One adaptive decision of a kind at context value x; returns the bit.
  u32 Bit(int kind, u32 x, u32 bit) {
    const KindTables& t = tables_[kind];
    const u32 p = t.states[x];
    CountPair& pair = pairs_[t.first_pair + p];
    if (u32{pair.c0} + pair.c1 > t.limits[p]) {
      pair.c0 = static_cast<u16>((pair.c0 + 1) >> 1);
      pair.c1 = static_cast<u16>((pair.c1 + 1) >> 1);
    }
    if constexpr (kMode == kEncode) {
      tracer_(kind, x, bit);
      coder_.BitCounts(bit, pair.c0, pair.c1);
    } else {
      bit = coder_.BitCounts(pair.c0, pair.c1);
    }
    if (bit) {
      ++pair.c1;
    } else {
      ++pair.c0;
    }
    return bit;
  }

  // A bit with fixed counts (c0, c1), both at least 1.
  u32 Fixed(u32 bit, u32 c0, u32 c1) {
    if constexpr (kMode == kEncode) {
      coder_.BitCounts(bit, c0, c1);
      return bit;
    } else {
      return coder_.BitCounts(c0, c1);
    }
  }

  Coder& coder_;
  const KindTables* tables_;
  Tracer tracer_;
  CountPair pairs_[kTotalPairs];
};

}  // namespace vorn::tuck

#include "codecs/bwt/tuck/tuck_model_root.h"
