// AVX2 forms of the network's kernels, and the scalar forms that define them.
//
// The vector forms keep each output's order of operations: the eight-lane
// sum maps lane i mod 8 onto vector lane i mod 8, so a plain vector
// accumulator is exactly the eight accumulators; a partial last group is
// loaded with the missing lanes as +0.0, and adding +0.0 to a lane changes
// nothing (a lane that starts at +0.0 can never hold -0.0 under
// round-to-nearest). Multiplies and adds are separate instructions: never
// _mm256_fmadd_ps here.
#include "nn/numerics.h"

#include <immintrin.h>

#include <vector>

namespace nn {
namespace {

// Lane masks for a partial group of r < 8 floats: load from kTailMask + 8 - r.
alignas(32) constexpr std::int32_t kTailMask[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                    0,  0,  0,  0,  0,  0,  0,  0};

inline __m256i TailMask(std::size_t r) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTailMask + 8 - r));
}

// ((l0 + l4) + (l1 + l5)) + ((l2 + l6) + (l3 + l7)).
inline float Reduce8(__m256 acc) {
  const __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  // s = {l0+l4, l1+l5, l2+l6, l3+l7}; hadd pairs neighbours: {s0+s1, s2+s3, ..}.
  const __m128 h = _mm_hadd_ps(s, s);
  return _mm_cvtss_f32(_mm_hadd_ps(h, h));
}

// Exp of eight lanes, the same operations as nn::Exp in the same order.
inline __m256 Exp8(__m256 x) {
  const __m256 lo = _mm256_set1_ps(-87.0f);
  // "not (x > -87)" also catches NaN.
  x = _mm256_blendv_ps(lo, x, _mm256_cmp_ps(x, lo, _CMP_GT_OQ));
  x = _mm256_min_ps(x, _mm256_set1_ps(88.0f));
  __m256 t = _mm256_mul_ps(x, _mm256_set1_ps(1.44269502f));
  t = _mm256_add_ps(t, _mm256_set1_ps(0.5f));
  const __m256 n = _mm256_floor_ps(t);
  __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(n, _mm256_set1_ps(0.693359375f)));
  r = _mm256_add_ps(r, _mm256_mul_ps(n, _mm256_set1_ps(2.12194442e-4f)));
  __m256 p = _mm256_mul_ps(r, _mm256_set1_ps(1.98756912e-4f));
  p = _mm256_add_ps(p, _mm256_set1_ps(1.39819994e-3f));
  p = _mm256_mul_ps(p, r);
  p = _mm256_add_ps(p, _mm256_set1_ps(8.33345205e-3f));
  p = _mm256_mul_ps(p, r);
  p = _mm256_add_ps(p, _mm256_set1_ps(4.16657962e-2f));
  p = _mm256_mul_ps(p, r);
  p = _mm256_add_ps(p, _mm256_set1_ps(1.66666657e-1f));
  p = _mm256_mul_ps(p, r);
  p = _mm256_add_ps(p, _mm256_set1_ps(0.5f));
  p = _mm256_mul_ps(p, r);
  p = _mm256_mul_ps(p, r);
  p = _mm256_add_ps(p, r);
  p = _mm256_add_ps(p, _mm256_set1_ps(1.0f));
  const __m256i e = _mm256_slli_epi32(
      _mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
}

inline __m256 Sigmoid8(__m256 a) {
  const __m256 neg = _mm256_xor_ps(a, _mm256_set1_ps(-0.0f));
  const __m256 one = _mm256_set1_ps(1.0f);
  return _mm256_div_ps(one, _mm256_add_ps(Exp8(neg), one));
}

// Adds row block [j, j + 8*V) of out over the i (or t) loop; shared by
// AccAW and AccAtB. a[i] scales row i of B (stride ldB); out has V vectors.
template <int V>
inline void AccumulateBlock(float* out, const float* a, std::size_t a_stride, const float* B,
                            std::size_t ldB, int count) {
  __m256 acc[V];
  for (int v = 0; v < V; ++v) acc[v] = _mm256_loadu_ps(out + 8 * v);
  for (int i = 0; i < count; ++i) {
    const __m256 s = _mm256_broadcast_ss(a + i * a_stride);
    const float* row = B + i * ldB;
    for (int v = 0; v < V; ++v) {
      acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(s, _mm256_loadu_ps(row + 8 * v)));
    }
  }
  for (int v = 0; v < V; ++v) _mm256_storeu_ps(out + 8 * v, acc[v]);
}

// out[j] += sum over i of a[i*a_stride] * B[i*ldB + j], i ascending, for
// j < N: the common inner shape of AccAW and AccAtB.
inline void AccumulateRow(float* out, const float* a, std::size_t a_stride, const float* B,
                          std::size_t ldB, int count, int N) {
  // Eight accumulators hide the latency of the dependent adds.
  int j = 0;
  for (; j + 64 <= N; j += 64) AccumulateBlock<8>(out + j, a, a_stride, B + j, ldB, count);
  for (; j + 32 <= N; j += 32) AccumulateBlock<4>(out + j, a, a_stride, B + j, ldB, count);
  for (; j + 8 <= N; j += 8) AccumulateBlock<1>(out + j, a, a_stride, B + j, ldB, count);
  if (j < N) {
    const __m256i mask = TailMask(static_cast<std::size_t>(N - j));
    __m256 acc = _mm256_maskload_ps(out + j, mask);
    for (int i = 0; i < count; ++i) {
      const __m256 s = _mm256_broadcast_ss(a + i * a_stride);
      acc = _mm256_add_ps(acc, _mm256_mul_ps(s, _mm256_maskload_ps(B + i * ldB + j, mask)));
    }
    _mm256_maskstore_ps(out + j, mask, acc);
  }
}

}  // namespace

// ------------------------------------------------------------ vector forms

float Sum8(const float* v, std::size_t n) {
  __m256 acc = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) acc = _mm256_add_ps(acc, _mm256_loadu_ps(v + i));
  if (i < n) acc = _mm256_add_ps(acc, _mm256_maskload_ps(v + i, TailMask(n - i)));
  return Reduce8(acc);
}

float Dot8(const float* a, const float* b, std::size_t n) {
  __m256 acc = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  }
  if (i < n) {
    const __m256i mask = TailMask(n - i);
    acc = _mm256_add_ps(acc,
                        _mm256_mul_ps(_mm256_maskload_ps(a + i, mask), _mm256_maskload_ps(b + i, mask)));
  }
  return Reduce8(acc);
}

void Gemv(const float* W, const float* x, float* y, int rows, int cols) {
  if (rows <= 0) return;
  const std::size_t c = cols > 0 ? static_cast<std::size_t>(cols) : 0;
  const std::size_t full = c & ~std::size_t{7};
  const __m256i mask = TailMask(c - full);
  int r = 0;
  // Four rows share each load of x.
  for (; r + 4 <= rows; r += 4) {
    const float* w0 = W + static_cast<std::size_t>(r) * c;
    const float* w1 = w0 + c;
    const float* w2 = w1 + c;
    const float* w3 = w2 + c;
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    std::size_t i = 0;
    for (; i < full; i += 8) {
      const __m256 xv = _mm256_loadu_ps(x + i);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(w0 + i), xv));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(w1 + i), xv));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(w2 + i), xv));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(w3 + i), xv));
    }
    if (i < c) {
      const __m256 xv = _mm256_maskload_ps(x + i, mask);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_maskload_ps(w0 + i, mask), xv));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_maskload_ps(w1 + i, mask), xv));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_maskload_ps(w2 + i, mask), xv));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_maskload_ps(w3 + i, mask), xv));
    }
    y[r] = Reduce8(a0);
    y[r + 1] = Reduce8(a1);
    y[r + 2] = Reduce8(a2);
    y[r + 3] = Reduce8(a3);
  }
  for (; r < rows; ++r) y[r] = Dot8(W + static_cast<std::size_t>(r) * c, x, c);
}

void AccAW(float* out, int ldOut, const float* A, int ldA, const float* W, int rows, int K,
           int N) {
  if (N <= 0 || K <= 0) return;
  for (int r = 0; r < rows; ++r) {
    AccumulateRow(out + static_cast<std::size_t>(r) * ldOut, A + static_cast<std::size_t>(r) * ldA,
                  1, W, static_cast<std::size_t>(N), K, N);
  }
}

void AccAtB(float* out, const float* A, int ldA, const float* B, int ldB, int T, int M, int N) {
  const unsigned long long size =
      T > 0 && M > 0 ? static_cast<unsigned long long>(T) * static_cast<unsigned long long>(M) : 0;
  float* at = Scratch(size);
  if (T <= 0 || M <= 0 || N <= 0) return;
  // A transposed: row k holds A[0][k], A[1][k], ... so that the inner loop
  // below reads one contiguous row.
  for (int t = 0; t < T; ++t) {
    const float* a = A + static_cast<std::size_t>(t) * ldA;
    for (int k = 0; k < M; ++k) at[static_cast<std::size_t>(k) * T + t] = a[k];
  }
  for (int k = 0; k < M; ++k) {
    AccumulateRow(out + static_cast<std::size_t>(k) * N, at + static_cast<std::size_t>(k) * T, 1,
                  B, static_cast<std::size_t>(ldB), T, N);
  }
}

void SigmoidArray(const float* in, float* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, Sigmoid8(_mm256_loadu_ps(in + i)));
  for (; i < n; ++i) out[i] = Sigmoid(in[i]);
}

float* Scratch(unsigned long long n) {
  // One vector per thread, destroyed when the thread ends.
  thread_local std::vector<float> s;
  if (s.size() < n) s.resize(n, 0.0f);
  return s.data();
}

int Cost256(int p) {
  struct Table {
    std::uint16_t v[4096];
    Table() {
      v[0] = 3072;
      for (int i = 1; i < 4096; ++i) {
        int e = 0;
        const double m = std::frexp(i * 0.000244140625, &e);
        const double b = (m - 1.0) / (m + 1.0);
        const double q = b * b;
        double s = 0.0, c = b;
        // 2 * atanh(b) = ln(m): the series b + b^3/3 + ... to 21 terms.
        for (int j = 1; j <= 41; j += 2) {
          s = s + c / j;
          c = c * q;
        }
        const double value = 0.5 - ((s + s) / 0.6931471805599453 + e) * 256;
        v[i] = static_cast<std::uint16_t>(value);
      }
    }
  };
  static const Table table;
  return table.v[p < 0 ? 0 : (p > 4095 ? 4095 : p)];
}

// ------------------------------------------------------- scalar reference

namespace ref {

float Sum8(const float* v, std::size_t n) {
  float l[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) l[i % 8] = l[i % 8] + v[i];
  return ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7]));
}

float Dot8(const float* a, const float* b, std::size_t n) {
  float l[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const float p = a[i] * b[i];
    l[i % 8] = l[i % 8] + p;
  }
  return ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7]));
}

void Gemv(const float* W, const float* x, float* y, int rows, int cols) {
  const std::size_t c = cols > 0 ? static_cast<std::size_t>(cols) : 0;
  for (int r = 0; r < rows; ++r) y[r] = ref::Dot8(W + static_cast<std::size_t>(r) * c, x, c);
}

void AccAW(float* out, int ldOut, const float* A, int ldA, const float* W, int rows, int K,
           int N) {
  for (int r = 0; r < rows; ++r) {
    for (int j = 0; j < N; ++j) {
      float& o = out[static_cast<std::size_t>(r) * ldOut + j];
      for (int i = 0; i < K; ++i) {
        const float p = A[static_cast<std::size_t>(r) * ldA + i] * W[static_cast<std::size_t>(i) * N + j];
        o = o + p;
      }
    }
  }
}

void AccAtB(float* out, const float* A, int ldA, const float* B, int ldB, int T, int M, int N) {
  for (int k = 0; k < M; ++k) {
    for (int j = 0; j < N; ++j) {
      float& o = out[static_cast<std::size_t>(k) * N + j];
      for (int t = 0; t < T; ++t) {
        const float p = A[static_cast<std::size_t>(t) * ldA + k] * B[static_cast<std::size_t>(t) * ldB + j];
        o = o + p;
      }
    }
  }
}

void SigmoidArray(const float* in, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = nn::Sigmoid(in[i]);
}

}  // namespace ref
}  // namespace nn
