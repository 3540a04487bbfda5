// Float kernels of the online network: the eight-lane sum, the matrix
// products, the exponential family and the coding-cost table.
//
// The network's outputs drive an arithmetic coder, and the decoder retrains
// the same network on the same bytes, so every float must come out the same
// on every machine and with every compiler flag set we build with. The rules
// that guarantee it:
//   - single precision, one round-to-nearest-even rounding per operation;
//   - no fused multiply-add (nn/ is compiled with -ffp-contract=off and the
//     vector code writes separate multiplies and adds);
//   - no reassociation: every sum follows the order written beside it;
//   - subnormals are produced and used as they are (no FTZ/DAZ).
// Swapping the two operands of one addition or multiplication is harmless.
//
// Every kernel has a plain scalar form in namespace nn::ref that states the
// order literally; the AVX2 forms used by the network must give the same
// bits (nn/numerics_test.cpp compares them on awkward lengths).
//
// Thread-safety: all kernels are re-entrant. Scratch() is per thread; the
// cost table is built once under a thread-safe static initialisation.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__FAST_MATH__)
#error "nn/ must not be compiled with fast-math: the network's floats are part of the format"
#endif

namespace nn {

// The offset of row `row` of a row-major matrix `width` wide.
inline std::size_t Idx(int row, int width) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
}

// ---------------------------------------------------------------- sums
//
// The eight-lane sum of v[0..n): lane l(i mod 8) += v[i] for ascending i,
// lanes starting at +0.0, then ((l0 + l4) + (l1 + l5)) + ((l2 + l6) + (l3 + l7)).
float Sum8(const float* v, std::size_t n);
// The eight-lane sum of the rounded products a[i] * b[i].
float Dot8(const float* a, const float* b, std::size_t n);
// The eight-lane sum divided by (float)n in one rounded division.
inline float Mean8(const float* v, std::size_t n) { return Sum8(v, n) / static_cast<float>(n); }

// ------------------------------------------------------------- products
//
// y[r] = Dot8(row r of W, x) for r < rows; W is rows x cols, row-major.
// Writes y[0..rows) only; rows <= 0 writes nothing, cols <= 0 gives +0.0.
void Gemv(const float* W, const float* x, float* y, int rows, int cols);

// out[r*ldOut + j] += A[r*ldA + i] * W[i*N + j] for i = 0..K-1 in order,
// each step one rounded product and one rounded addition (out += A*W).
void AccAW(float* out, int ldOut, const float* A, int ldA, const float* W, int rows, int K,
           int N);

// out[k*N + j] += A[t*ldA + k] * B[t*ldB + j] for t = 0..T-1 in order
// (out += A^T * B, out M x N contiguous). Transposes A into Scratch(M*T)
// first; nothing happens when T <= 0 or M <= 0.
void AccAtB(float* out, const float* A, int ldA, const float* B, int ldB, int T, int M, int N);

// The calling thread's scratch floats, at least n of them. Grows (zero tail)
// but never shrinks; contents are undefined to callers. A pointer into it
// stays valid only until the next call that grows it.
float* Scratch(unsigned long long n);

// ---------------------------------------------------- exp, sigmoid, tanh
//
// Exp: clamp to [-87, 88] (NaN maps to -87), split x = n*ln2 + r with
// n = floor(x*log2e + 0.5), a degree-5 polynomial in r, times 2^n. Each line
// is one rounded operation in exactly this order; the constants are the
// float32 values nearest to the decimals.
inline float Exp(float x) {
  if (!(x > -87.0f)) {
    x = -87.0f;
  } else if (x > 88.0f) {
    x = 88.0f;
  }
  float t = x * 1.44269502f;
  t = t + 0.5f;
  const float n = std::floor(t);
  float r = x - n * 0.693359375f;
  r = r + n * 2.12194442e-4f;
  float p = r * 1.98756912e-4f;
  p = p + 1.39819994e-3f;
  p = p * r;
  p = p + 8.33345205e-3f;
  p = p * r;
  p = p + 4.16657962e-2f;
  p = p * r;
  p = p + 1.66666657e-1f;
  p = p * r;
  p = p + 0.5f;
  p = p * r;
  p = p * r;
  p = p + r;
  p = p + 1.0f;
  // After the clamp n lies in [-126, 127], so 2^n is a normal float.
  const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<int>(n) + 127) << 23;
  return p * std::bit_cast<float>(bits);
}

inline float Sigmoid(float a) { return 1.0f / (Exp(-a) + 1.0f); }

inline float Tanh(float a) { return 2.0f / (Exp(-2.0f * a) + 1.0f) - 1.0f; }

// out[i] = Sigmoid(in[i]) for i < n (in and out may be the same buffer).
void SigmoidArray(const float* in, float* out, int n);

// ------------------------------------------------------------------ cost
//
// Cost in 1/256 bit of an event of probability p/4096, p clamped to
// [0, 4095]: round(-log2(p/4096) * 256), with 3072 for p = 0.
int Cost256(int p);

// ------------------------------------------------ scalar reference forms
//
// The same kernels written as the plain loops that define them. Slow; for
// tests that prove the vector forms bit-identical.
namespace ref {
float Sum8(const float* v, std::size_t n);
float Dot8(const float* a, const float* b, std::size_t n);
void Gemv(const float* W, const float* x, float* y, int rows, int cols);
void AccAW(float* out, int ldOut, const float* A, int ldA, const float* W, int rows, int K,
           int N);
void AccAtB(float* out, const float* A, int ldA, const float* B, int ldB, int T, int M, int N);
void SigmoidArray(const float* in, float* out, int n);
}  // namespace ref

}  // namespace nn
