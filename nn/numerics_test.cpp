// The network's kernels: the fixed values of the exponential family and
// the cost table, the eight-lane order, and the vector forms against the
// scalar definitions on awkward lengths and awkward values.
#include "nn/numerics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "nn/model.h"

namespace nn {
namespace {

// Compares bit patterns, so +0.0 and -0.0 count as different, which a float == would hide.
std::uint32_t BitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

// Random floats over many magnitudes, with zeros of both signs and
// subnormals mixed in: the values where a wrong order or a flush shows.
std::vector<float> Awkward(std::mt19937& rng, std::size_t n) {
  // In three of ten draws the value is +0.0, -0.0 or unit*1e-39, which lies below the smallest
  // normal float (about 1.18e-38) and so is subnormal or zero; the other seven scale a value in
  // [-1, 1) by 2^e for e in [-30, 30].
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> kind(0, 9), expo(-30, 30);
  std::vector<float> v(n);
  for (float& x : v) {
    switch (kind(rng)) {
      case 0: x = 0.0f; break;
      case 1: x = -0.0f; break;
      case 2: x = unit(rng) * 1e-39f; break;  // subnormal
      default: x = std::ldexp(unit(rng), expo(rng)); break;
    }
  }
  return v;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Sigmoid(1000) clamps to the same Exp(-87) as Sigmoid(87), about 1.6e-38, which vanishes when
// added to 1; Sigmoid(-88) is 1/Exp(88), about 6.05e-39, and -1000 clamps to the same argument, so
// both must give the same subnormal bits.
TEST(NnNumerics, SigmoidAndExpFixedValues) {
  EXPECT_EQ(Sigmoid(87.0f), 1.0f);
  EXPECT_EQ(Sigmoid(1000.0f), 1.0f);
  EXPECT_EQ(Sigmoid(0.0f), 0.5f);
  // The subnormal nearest to 6.05460149e-39: subnormals must survive.
  const float tiny = 6.05460149e-39f;
  ASSERT_EQ(std::fpclassify(tiny), FP_SUBNORMAL);
  EXPECT_EQ(BitsOf(Sigmoid(-88.0f)), BitsOf(tiny));
  EXPECT_EQ(BitsOf(Sigmoid(-1000.0f)), BitsOf(tiny));
  EXPECT_EQ(Sigmoid(std::numeric_limits<float>::quiet_NaN()), 1.0f);  // NaN clamps to -87
  // A step of 0.0371 gives over 4700 points across the clamp range; each result must be normal and
  // within a relative 1e-6 of the double exp.
  for (float x = -87.0f; x <= 88.0f; x += 0.0371f) {
    const float e = Exp(x);
    ASSERT_TRUE(std::isnormal(e)) << x;
    ASSERT_NEAR(e / std::exp(x), 1.0, 1e-6) << x;
  }
  // -2a >= 88 gives exactly -1; the centre is exact.
  EXPECT_EQ(Tanh(-44.0f), -1.0f);
  EXPECT_EQ(Tanh(-50.0f), -1.0f);
  EXPECT_EQ(Tanh(0.0f), 0.0f);
}

// Worked values: p = 1 gives 12 * 256 = 3072, like p = 0; p = 3 gives (12 - log2 3) * 256 =
// 2666.25, so 2666; p = 3072 gives 106.25, so 106; p = 4095 gives about 0.09, so 0; -5 and 5000
// clamp to 0 and 4095.
TEST(NnNumerics, CostTable) {
  struct Case {
    int p, cost;
  } cases[] = {{-5, 3072}, {0, 3072},   {1, 3072},    {2, 2816}, {3, 2666},
               {1024, 512}, {2048, 256}, {3072, 106}, {4095, 0}, {5000, 0}};
  for (const Case& c : cases) EXPECT_EQ(Cost256(c.p), c.cost) << c.p;
  // Every in-range entry, built by the table's own series, must equal the rounding of the library
  // log2.
  for (int i = 1; i < 4096; ++i) {
    ASSERT_EQ(Cost256(i), std::lround(-std::log2(i / 4096.0) * 256)) << i;
  }
}

// With 13 columns lanes 0 to 4 take two products (i and i + 8) and lanes 5 to 7 one; the masked
// tail only adds +0.0 to lanes 5 to 7, so the expectation uses p[5], p[6] and p[7] directly. One
// row sends Gemv through Dot8.
TEST(NnNumerics, EightLaneOrderWithThirteenColumns) {
  std::mt19937 rng(7);
  const std::vector<float> w = Awkward(rng, 13), x = Awkward(rng, 13);
  float p[13];
  for (int i = 0; i < 13; ++i) p[i] = w[i] * x[i];
  const float l0 = p[0] + p[8], l1 = p[1] + p[9], l2 = p[2] + p[10], l3 = p[3] + p[11];
  const float l4 = p[4] + p[12];
  const float expect = ((l0 + l4) + (l1 + p[5])) + ((l2 + p[6]) + (l3 + p[7]));
  float y = 0;
  Gemv(w.data(), x.data(), &y, 1, 13);
  EXPECT_EQ(BitsOf(y), BitsOf(expect));
}

// Five rows put rows 0 to 3 through the four-row block and row 4 through Dot8; with row 4 a copy
// of row 0, both paths must give the same bits over 21 columns (16 plus a tail of 5).
TEST(NnNumerics, GemvRowBlocksAndEmptyShapes) {
  std::mt19937 rng(3);
  std::vector<float> w = Awkward(rng, 5 * 21), x = Awkward(rng, 21);
  std::copy(w.begin(), w.begin() + 21, w.begin() + 4 * 21);  // row 4 = row 0
  float y[5];
  Gemv(w.data(), x.data(), y, 5, 21);
  EXPECT_EQ(BitsOf(y[4]), BitsOf(y[0]));

  float untouched[2] = {7.0f, 7.0f};
  Gemv(w.data(), x.data(), untouched, 0, 21);
  EXPECT_EQ(untouched[0], 7.0f);
  // Zero columns must write +0.0 to each row, checked by bits so -0.0 would fail.
  Gemv(w.data(), x.data(), untouched, 2, 0);
  EXPECT_EQ(BitsOf(untouched[0]), BitsOf(0.0f));
  EXPECT_EQ(BitsOf(untouched[1]), BitsOf(0.0f));
}

// The vector kernels against their scalar definitions.
TEST(NnNumerics, VectorKernelsMatchScalarBitForBit) {
  std::mt19937 rng(11);
  // Lengths sit below, at and above multiples of 8, 32 and 64, covering full groups and partial
  // last groups.
  for (int n : {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 95, 96, 101, 257}) {
    const std::vector<float> a = Awkward(rng, n), b = Awkward(rng, n);
    ASSERT_EQ(BitsOf(Sum8(a.data(), n)), BitsOf(ref::Sum8(a.data(), n))) << n;
    ASSERT_EQ(BitsOf(Dot8(a.data(), b.data(), n)), BitsOf(ref::Dot8(a.data(), b.data(), n))) << n;
  }
  for (int rows : {1, 2, 3, 4, 5, 7, 9}) {
    for (int cols : {0, 1, 5, 8, 13, 24, 37}) {
      const std::vector<float> w = Awkward(rng, rows * cols), x = Awkward(rng, cols);
      std::vector<float> y(rows, 9.0f), r(rows, 9.0f);
      Gemv(w.data(), x.data(), y.data(), rows, cols);
      ref::Gemv(w.data(), x.data(), r.data(), rows, cols);
      ASSERT_TRUE(SameBits(y, r)) << rows << "x" << cols;
    }
  }
  for (int rows : {1, 3, 6}) {
    for (int K : {1, 4, 13}) {
      for (int N : {1, 7, 8, 19, 40, 67}) {
        // Strides wider than the rows leave padding in out, and whole buffers are compared, so any
        // write past N shows; N = 67 takes a 64 block plus a tail of 3, and 40 a 32 block plus one
        // group of 8.
        const int ldA = K + 2, ldOut = N + 3;
        const std::vector<float> A = Awkward(rng, rows * ldA), W = Awkward(rng, K * N);
        std::vector<float> o = Awkward(rng, rows * ldOut), r = o;
        AccAW(o.data(), ldOut, A.data(), ldA, W.data(), rows, K, N);
        ref::AccAW(r.data(), ldOut, A.data(), ldA, W.data(), rows, K, N);
        ASSERT_TRUE(SameBits(o, r)) << rows << " " << K << " " << N;
      }
    }
  }
  for (int T : {0, 1, 2, 5, 9}) {
    for (int M : {1, 3, 12}) {
      for (int N : {1, 6, 8, 20, 35}) {
        const int ldA = M + 1, ldB = N + 2;
        const std::vector<float> A = Awkward(rng, T * ldA), B = Awkward(rng, T * ldB);
        std::vector<float> o = Awkward(rng, M * N), r = o;
        AccAtB(o.data(), A.data(), ldA, B.data(), ldB, T, M, N);
        ref::AccAtB(r.data(), A.data(), ldA, B.data(), ldB, T, M, N);
        ASSERT_TRUE(SameBits(o, r)) << T << " " << M << " " << N;
      }
    }
  }
}

TEST(NnNumerics, VectorSigmoidAndAdamMatchScalar) {
  std::mt19937 rng(5);
  std::vector<float> in = Awkward(rng, 203);
  // Arguments around both clamps, and a NaN.
  const float edges[] = {-88.0f, -87.5f, -87.0f, -86.9f, 86.9f, 87.0f, 88.0f, 88.5f, 1e30f, -1e30f,
                         std::numeric_limits<float>::quiet_NaN()};
  in.insert(in.end(), std::begin(edges), std::end(edges));
  std::uniform_real_distribution<float> wide(-100.0f, 100.0f);
  for (int i = 0; i < 500; ++i) in.push_back(wide(rng));
  std::vector<float> v(in.size()), r(in.size());
  // n = 5 runs only the scalar tail, 8 only one vector, 13 both; both outputs start zeroed, so
  // unwritten entries match too.
  for (int n : {0, 5, 8, 13, static_cast<int>(in.size())}) {
    SigmoidArray(in.data(), v.data(), n);
    ref::SigmoidArray(in.data(), r.data(), n);
    ASSERT_TRUE(SameBits(v, r)) << n;
  }

  // AdamUpdate must match its scalar form on weights and both moment arrays, and must leave every
  // gradient at 0.
  for (int n : {1, 7, 8, 29, 64}) {
    std::vector<float> w = Awkward(rng, n), g = Awkward(rng, n), m = Awkward(rng, n);
    std::vector<float> var = Awkward(rng, n);
    for (float& x : var) x = std::fabs(x);
    std::vector<float> w2 = w, g2 = g, m2 = m, var2 = var;
    const AdamConsts k{0.75f, 0.0123f, 0.1f, 0.999f, 0.001f, 0.0316f, 1e-8f};
    AdamUpdate(w.data(), g.data(), m.data(), var.data(), n, k);
    ref::AdamUpdate(w2.data(), g2.data(), m2.data(), var2.data(), n, k);
    ASSERT_TRUE(SameBits(w, w2) && SameBits(m, m2) && SameBits(var, var2)) << n;
    for (float x : g) ASSERT_EQ(x, 0.0f);
  }
}

TEST(NnNumerics, ScratchIsPerThreadAndNeverShrinks) {
  float* a = Scratch(16);
  a[3] = 42.0f;
  EXPECT_EQ(Scratch(4), a);  // smaller: unchanged
  EXPECT_EQ(Scratch(4)[3], 42.0f);
  float* other = nullptr;
  // Another thread gets its own buffer, so its write to index 3 must not reach this thread's 42.
  std::thread t([&] {
    other = Scratch(64);
    other[3] = 1.0f;
  });
  t.join();
  EXPECT_NE(other, a);
  EXPECT_EQ(Scratch(16)[3], 42.0f);
}

}  // namespace
}  // namespace nn
