// The tuck range coder and model: exact bytes of the small cases, and
// round trips of long random step sequences (which reach carries through
// held-back 0xFF bytes and every branch of Predict).
#include "codecs/bwt/tuck/tuck_model.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vorn::tuck {
namespace {

using Bytes = std::vector<u8>;

// Runs the steps on an encoder over a buffer of room bytes, flushes, expects no overflow and trims
// the buffer to the bytes written, so room must exceed anything the steps can produce.
template <typename Steps>
Bytes Encode(Steps steps, std::size_t room = 1 << 20) {
  Bytes out(room);
  RangeEncoder coder(out.data(), out.data() + out.size());
  steps(coder);
  coder.Flush();
  EXPECT_FALSE(coder.Overflow());
  out.resize(coder.Written());
  return out;
}

TEST(TuckCoder, FirstByteIsZeroAndFlushIsFiveBytes) {
  const Bytes empty = Encode([](RangeEncoder&) {});
  // With nothing coded, the flush alone writes five zero bytes.
  EXPECT_EQ(empty, Bytes(5, 0));
  const Bytes some = Encode([](RangeEncoder& c) {
    for (int i = 0; i < 1000; ++i) c.EvenBit(1);
  });
  EXPECT_EQ(some[0], 0);
}

TEST(TuckCoder, IntervalEdges) {
  // lo == hi codes nothing.
  EXPECT_EQ(Encode([](RangeEncoder& c) { c.Interval(77, 77, 77); }), Bytes(5, 0));
  // A wide interval halves with even bits until at most 65,536 values are
  // left (four or five halvings for 2^20 + 1 values), then codes uniformly.
  const u32 v = 700001;
  const Bytes wide = Encode([&](RangeEncoder& c) { c.Interval(v, 0, 1u << 20); });
  // The same halving by hand: m is the width minus one and each even bit says whether v lies above
  // lo + m/2. For v = 700001 the bits are 1 (mid 524288), 0 (mid 786432), 1 (mid 655360), 0 (mid
  // 720896), leaving [655361, 720896] with m = 65535.
  const Bytes manual = Encode([&](RangeEncoder& c) {
    u32 lo = 0, hi = 1u << 20, m = hi - lo;
    int bits = 0;
    while (m > 65535) {
      m >>= 1;
      const u32 mid = lo + m;
      c.EvenBit(v > mid);
      ++bits;
      if (v > mid) {
        lo = mid + 1;
        m = hi - lo;
      } else {
        hi = mid;
      }
    }
    EXPECT_GE(bits, 4);
    c.Interval(v, lo, hi);
  });
  // The two streams must match byte for byte.
  EXPECT_EQ(wide, manual);
  RangeDecoder d(wide.data(), wide.data() + wide.size());
  EXPECT_EQ(d.Interval(0, 1u << 20), v);
  EXPECT_FALSE(d.Failed());
}

TEST(TuckCoder, RandomStepsRoundTrip) {
  struct Step {
    int kind;
    u32 a, b, v;
  };
  // A fixed seed keeps the step sequence the same on every run.
  std::mt19937 rng(11);
  std::vector<Step> steps;
  for (int i = 0; i < 200000; ++i) {
    switch (rng() % 4) {
      case 0: {  // skewed bits make long runs of 0xFF bytes and carries
        const u32 c0 = 1 + rng() % 3, c1 = 1 + rng() % 60000;
        // The bit is 1 except about once in 64, so c1 up to 60000 against c0 of 1 to 3 codes
        // mostly the likely bit.
        steps.push_back({0, c0, c1, rng() % 64 != 0});
        break;
      }
      case 1:
        steps.push_back({1, 0, 0, static_cast<u32>(rng() & 1)});
        break;
      default: {
        // Two in three intervals stay under 70,000 wide; the rest reach up to 2^30 and take the
        // halving path.
        const u32 lo = rng() % 1000, hi = lo + (rng() % 3 ? rng() % 70000 : rng() % (1u << 30));
        // The 32-bit random times the width, shifted down 32, lies in [0, hi - lo], so v is always
        // inside [lo, hi].
        steps.push_back({2, lo, hi, lo + static_cast<u32>((u64{rng()} * (hi - lo + 1)) >> 32)});
      }
    }
  }
  const Bytes out = Encode([&](RangeEncoder& c) {
    for (const Step& s : steps) {
      if (s.kind == 0) c.BitCounts(s.v, s.a, s.b);
      if (s.kind == 1) c.EvenBit(s.v);
      if (s.kind == 2) c.Interval(s.v, s.a, s.b);
    }
  }, 1 << 24);
  EXPECT_EQ(out[0], 0);
  RangeDecoder d(out.data(), out.data() + out.size());
  for (const Step& s : steps) {
    u32 got = 0;
    if (s.kind == 0) got = d.BitCounts(s.a, s.b);
    if (s.kind == 1) got = d.EvenBit();
    if (s.kind == 2) got = d.Interval(s.a, s.b);
    // ASSERT stops at the first mismatch, since every later step would decode from a shifted
    // state.
    ASSERT_EQ(got, s.v);
  }
  EXPECT_FALSE(d.Failed());
}

TEST(TuckCoder, DecoderRejectsBadStarts) {
  const Bytes high = {0, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0};
  // One above the accepted start value, the decoder fails at construction.
  EXPECT_TRUE(RangeDecoder(high.data(), high.data() + high.size()).Failed());
  const Bytes ok = {0, 0x7F, 0xFF, 0xFF, 0xFE, 0, 0};
  EXPECT_FALSE(RangeDecoder(ok.data(), ok.data() + ok.size()).Failed());
  const Bytes short_stream = {0, 1, 2, 3};
  // Four bytes are fewer than the five that a flush writes.
  EXPECT_TRUE(RangeDecoder(short_stream.data(), short_stream.data() + 4).Failed());
  // Reading past the payload fails.
  RangeDecoder d(ok.data(), ok.data() + ok.size());
  // A hundred bits run past the seven bytes given.
  for (int i = 0; i < 100; ++i) d.EvenBit();
  EXPECT_TRUE(d.Failed());
}

TEST(TuckModel, PredictRoundTrip) {
  struct Call {
    u32 v, total, a, b, rem, context;
  };
  std::mt19937 rng(3);
  std::vector<Call> calls;
  for (int i = 0; i < 100000; ++i) {
    // Random split situations as the parser makes them.
    const u32 scale = rng() % 3 == 0 ? 1000000 : rng() % 2 ? 60 : 8;
    const u32 free_left = 1 + rng() % scale, free_right = 1 + rng() % scale;
    // c is at most free_left + free_right - 1, so others is never zero.
    const u32 c = 1 + rng() % (free_left + free_right - 1);
    const u32 others = free_left + free_right - c;
    // k, c's part on the left, lies between max(0, c - free_right) and min(c, free_left), the only
    // splits the free places allow.
    const u32 k = std::max<std::int64_t>(0, std::int64_t{c} - free_right) +
                  rng() % (std::min(c, free_left) - std::max<std::int64_t>(0, std::int64_t{c} - free_right) + 1);
    const u32 a = std::min(free_left, free_right), b = std::max(free_left, free_right);
    const u32 rem = 2 + rng() % 20, context = rng() % 32;
    // The coded value is the smaller of c and others measured from the smaller side: with
    // free_left 3, free_right 5, c 4, k 1, v is 1.
    if (c <= others) {
      calls.push_back({free_left <= free_right ? k : c - k, c, a, b, rem, context});
    } else {
      calls.push_back({free_left <= free_right ? free_left - k : others - (free_left - k), others, a,
                       b, rem, context});
    }
  }
  Bytes out(1 << 24);
  RangeEncoder enc(out.data(), out.data() + out.size());
  {
    // Both models start from the same initial count pairs, so the decoder repeats every update in
    // order.
    Model<kEncode> model(enc);
    for (const Call& c : calls) model.Predict(c.v, c.total, c.a, c.b, c.rem, c.context);
  }
  enc.Flush();
  out.resize(enc.Written());
  RangeDecoder dec(out.data(), out.data() + out.size());
  Model<kDecode> model(dec);
  for (const Call& c : calls) {
    // The decoder ignores v and is passed 0.
    ASSERT_EQ(model.Predict(0, c.total, c.a, c.b, c.rem, c.context), c.v);
  }
  EXPECT_FALSE(dec.Failed());
}

Bytes EncodeRoot(const u32* f, u32 n) {
  return Encode([&](RangeEncoder& c) {
    Model<kEncode> model(c);
    u32 copy[256];
    // RootFrequencies takes a writable pointer, so the encoder gets a copy.
    std::copy(f, f + 256, copy);
    EXPECT_TRUE(model.RootFrequencies(copy, n));
  });
}

TEST(TuckModel, RootFrequencies) {
  // All bytes zero: only the size of bucket 0 (255 values) and one bit
  // (byte value 0 lies above bucket 0) are coded.
  u32 zeros[256] = {};
  zeros[0] = 5000;
  const Bytes expected = Encode([](RangeEncoder& c) {
    c.Interval(255, 0, 255);
    c.BitCounts(1, 255, 1);
  });
  EXPECT_EQ(EncodeRoot(zeros, 5000), expected);

  std::mt19937 rng(9);
  for (int round = 0; round < 200; ++round) {
    u32 f[256] = {};
    u32 n = 0;
    const int used = 1 + rng() % 256;
    for (int i = 0; i < used; ++i) {
      // Every third round uses counts below 5; the others below 2^k for a random k up to 23.
      const u32 x = round % 3 == 0 ? rng() % 5 : rng() % (1u << (rng() % 24));
      f[rng() % 256] += x;
      n += x;
    }
    // An empty block is skipped, as n must be positive.
    if (n == 0) continue;
    const Bytes out = EncodeRoot(f, n);
    RangeDecoder dec(out.data(), out.data() + out.size());
    Model<kDecode> model(dec);
    u32 back[256] = {};
    ASSERT_TRUE(model.RootFrequencies(back, n));
    ASSERT_TRUE(std::equal(f, f + 256, back)) << round;
    EXPECT_FALSE(dec.Failed());
  }
}

}  // namespace
}  // namespace vorn::tuck
