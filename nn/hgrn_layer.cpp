// Forward and backward passes of the input projection and the HGRN layer.
// Every formula keeps the operation order the format fixes; the comments
// with parentheses are that order. Element-wise loops carry no reduction,
// so the compiler may vectorise them without changing a bit; the sums go
// through the eight-lane kernels of nn/numerics.h.
#include "nn/hgrn_layer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "nn/numerics.h"

namespace nn {
namespace {

// Layer normalisation without gain: writes (v - mean) * r into out and
// returns r = 1 / sqrtf(var + 1e-5). Uses the scratch vector for squares.
float Normalise(const float* v, int n, float* out) {
  const float mean = Mean8(v, n);
  float* s = Scratch(n);
  for (int i = 0; i < n; ++i) {
    const float d = v[i] - mean;
    s[i] = d * d;
  }
  const float var = Mean8(s, n);
  const float r = 1.0f / std::sqrt(var + 1e-5f);
  for (int i = 0; i < n; ++i) out[i] = (v[i] - mean) * r;
  return r;
}

// Gradient through a normalisation: given g (the gradient of the normalised
// values) and hat (the normalised values) with inverse deviation r, writes
// ((g - mean(g)) - mean(g * hat) * hat) * r, and adds `add` when given.
void NormaliseBackward(const float* g, const float* hat, float r, int n, float* out,
                       const float* add) {
  float* s = Scratch(2 * static_cast<unsigned long long>(n));
  for (int i = 0; i < n; ++i) {
    s[i] = g[i];
    s[n + i] = g[i] * hat[i];
  }
  const float m1 = Mean8(s, n);
  const float m2 = Mean8(s + n, n);
  if (add) {
    for (int i = 0; i < n; ++i) out[i] = (((s[i] - m1) - (m2 * hat[i])) * r) + add[i];
  } else {
    for (int i = 0; i < n; ++i) out[i] = ((s[i] - m1) - (m2 * hat[i])) * r;
  }
}

// g[k] += rows[t][k] for t ascending, one rounded addition each.
void AddRows(float* g, const float* rows, int T, int width, int ld) {
  for (int t = 0; t < T; ++t) {
    const float* row = rows + Idx(t, ld);
    for (int k = 0; k < width; ++k) g[k] = g[k] + row[k];
  }
}

}  // namespace

// ------------------------------------------------------------- InProj

InProj::InProj(int in, int out, int window)
    : Layer(in, out, 0), W(Idx(out, in)), b(out), inputs(Idx(window, in), 0.0f) {}

void InProj::Params(std::vector<Param*>& list) {
  list.push_back(&W);
  list.push_back(&b);
}

void InProj::Forward(int t, const float* x, float*, float* out) {
  std::copy(x, x + in_width, inputs.data() + Idx(t, in_width));
  Gemv(W.w.data(), x, out, out_width, in_width);
  for (int k = 0; k < out_width; ++k) out[k] = out[k] + b.w[k];
}

void InProj::Backward(int T, const float* dOut, float* dIn) {
  const int E = in_width, H = out_width;
  AccAtB(W.g.data(), dOut, H, inputs.data(), E, T, H, E);
  AddRows(b.g.data(), dOut, T, H, H);
  std::fill(dIn, dIn + Idx(T, E), 0.0f);
  AccAW(dIn, E, dOut, H, W.w.data(), T, H, E);
}

// ----------------------------------------------------------- HgrnLayer

HgrnLayer::HgrnLayer(int width, int window, float forget_floor)
    : Layer(width, width, width),
      hidden(width),
      floor(forget_floor),
      norm_gain(width),
      norm_bias(width),
      gate_w(Idx(3 * width, width)),
      gate_b(3 * static_cast<std::size_t>(width)),
      proj_w(Idx(width, width)),
      proj_b(width),
      xhat(Idx(window, width), 0.0f),
      rstd(window, 0.0f),
      u(Idx(window, width), 0.0f),
      gates(Idx(window, 3 * width), 0.0f),
      h_prev(Idx(window, width), 0.0f),
      hhat(Idx(window, width), 0.0f),
      h_rstd(window, 0.0f),
      z(Idx(window, width), 0.0f),
      d_pre(Idx(window, 3 * width), 0.0f),
      d_u(Idx(window, width), 0.0f),
      d_z(Idx(window, width), 0.0f),
      pre(3 * static_cast<std::size_t>(width), 0.0f),
      work(width, 0.0f),
      dh_carry(width, 0.0f),
      dh(width, 0.0f),
      sig_(3 * static_cast<std::size_t>(width), 0.0f) {}

void HgrnLayer::Params(std::vector<Param*>& list) {
  list.push_back(&norm_gain);
  list.push_back(&norm_bias);
  list.push_back(&gate_w);
  list.push_back(&gate_b);
  list.push_back(&proj_w);
  list.push_back(&proj_b);
}

void HgrnLayer::Forward(int t, const float* x, float* state, float* out) {
  const int H = hidden;
  float* xh = xhat.data() + Idx(t, H);
  float* ut = u.data() + Idx(t, H);
  float* gt = gates.data() + Idx(t, 3 * H);
  float* hh = hhat.data() + Idx(t, H);
  float* zt = z.data() + Idx(t, H);

  // 1. Normalise the input, then gain and bias.
  rstd[t] = Normalise(x, H, xh);
  const float* gain = norm_gain.w.data();
  const float* bias = norm_bias.w.data();
  for (int i = 0; i < H; ++i) ut[i] = (gain[i] * xh[i]) + bias[i];

  // 2. Gate pre-activations.
  Gemv(gate_w.w.data(), ut, pre.data(), 3 * H, H);
  for (int j = 0; j < 3 * H; ++j) pre[j] = pre[j] + gate_b.w[j];

  // 3. The state before the step.
  std::copy(state, state + H, h_prev.data() + Idx(t, H));

  // 4. Gates and the new state.
  SigmoidArray(pre.data(), sig_.data(), 3 * H);
  const float lb = floor;
  const float one = 1.0f - lb;
  for (int i = 0; i < H; ++i) {
    const float sf = sig_[i];
    const float f = (one * sf) + lb;
    const float a = pre[H + i];
    const float cand = a * sig_[H + i];
    gt[i] = sf;
    gt[H + i] = a;
    gt[2 * H + i] = sig_[2 * H + i];
    state[i] = ((1.0f - f) * cand) + (f * state[i]);
  }

  // 5. Normalise the new state (no gain or bias) and gate it.
  h_rstd[t] = Normalise(state, H, hh);
  for (int i = 0; i < H; ++i) zt[i] = gt[2 * H + i] * hh[i];

  // 6. Projection plus the residual of the unnormalised input.
  Gemv(proj_w.w.data(), zt, work.data(), H, H);
  for (int i = 0; i < H; ++i) out[i] = (work[i] + proj_b.w[i]) + x[i];
}

void HgrnLayer::Backward(int T, const float* dOut, float* dIn) {
  const int H = hidden;
  const float lb = floor;
  const float one = 1.0f - lb;

  // 1-3. Projection gradients and the gradient of z.
  std::fill(dh_carry.begin(), dh_carry.end(), 0.0f);
  AccAtB(proj_w.g.data(), dOut, H, z.data(), H, T, H, H);
  AddRows(proj_b.g.data(), dOut, T, H, H);
  std::fill(d_z.begin(), d_z.begin() + Idx(T, H), 0.0f);
  AccAW(d_z.data(), H, dOut, H, proj_w.w.data(), T, H, H);

  // 4. The recurrence, last step first.
  float* sc = sig_.data();  // Sigmoid(a) of the step being undone
  for (int t = T - 1; t >= 0; --t) {
    const float* gt = gates.data() + Idx(t, 3 * H);
    const float* dz = d_z.data() + Idx(t, H);
    const float* hh = hhat.data() + Idx(t, H);
    const float* hp = h_prev.data() + Idx(t, H);
    float* dp = d_pre.data() + Idx(t, 3 * H);

    for (int i = 0; i < H; ++i) work[i] = gt[2 * H + i] * dz[i];
    NormaliseBackward(work.data(), hh, h_rstd[t], H, dh.data(), nullptr);
    SigmoidArray(gt + H, sc, H);
    for (int i = 0; i < H; ++i) {
      const float sf = gt[i];
      const float a = gt[H + i];
      const float so = gt[2 * H + i];
      const float s = sc[i];
      const float f = (one * sf) + lb;
      const float dt = dh[i] + dh_carry[i];
      dh_carry[i] = f * dt;
      dp[i] = ((((hp[i] - (a * s)) * dt) * one) * sf) * (1.0f - sf);
      dp[H + i] = (((1.0f - f) * dt) * s) * (((1.0f - s) * a) + 1.0f);
      dp[2 * H + i] = ((dz[i] * hh[i]) * so) * (1.0f - so);
    }
  }

  // 5-6. Gate weight gradients and the gradient of u.
  AccAtB(gate_w.g.data(), d_pre.data(), 3 * H, u.data(), H, T, 3 * H, H);
  AddRows(gate_b.g.data(), d_pre.data(), T, 3 * H, 3 * H);
  std::fill(d_u.begin(), d_u.begin() + Idx(T, H), 0.0f);
  AccAW(d_u.data(), H, d_pre.data(), 3 * H, gate_w.w.data(), T, 3 * H, H);

  // 7. Through the input normalisation, plus the residual path.
  const float* gain = norm_gain.w.data();
  float* gain_g = norm_gain.g.data();
  float* bias_g = norm_bias.g.data();
  for (int t = 0; t < T; ++t) {
    const float* du = d_u.data() + Idx(t, H);
    const float* xh = xhat.data() + Idx(t, H);
    float* din = dIn + Idx(t, H);
    std::copy(dOut + Idx(t, H), dOut + Idx(t, H) + H, din);
    for (int i = 0; i < H; ++i) work[i] = du[i] * gain[i];
    NormaliseBackward(work.data(), xh, rstd[t], H, din, din);
    for (int i = 0; i < H; ++i) {
      gain_g[i] = (du[i] * xh[i]) + gain_g[i];
      bias_g[i] = du[i] + bias_g[i];
    }
  }
}

}  // namespace nn
