// Forward and backward passes of the LSTM layer, in the operation order
// the format fixes (parentheses give it).
#include "nn/lstm_layer.h"

#include <algorithm>
#include <cstddef>

#include "nn/numerics.h"

namespace nn {

// The state holds h followed by c, hence a state width of twice the hidden width; every cache has
// one row per window step.
LstmLayer::LstmLayer(int in, int width, int window)
    : Layer(in, width, 2 * width),
      hidden(width),
      w_in(Idx(4 * width, in)),
      w_rec(Idx(4 * width, width)),
      b_in(4 * static_cast<std::size_t>(width)),
      b_rec(4 * static_cast<std::size_t>(width)),
      inputs(Idx(window, in), 0.0f),
      h_prev(Idx(window, width), 0.0f),
      c_prev(Idx(window, width), 0.0f),
      gates(Idx(window, 4 * width), 0.0f),
      c_tanh(Idx(window, width), 0.0f),
      d_pre(Idx(window, 4 * width), 0.0f),
      rec(4 * static_cast<std::size_t>(width), 0.0f),
      dh_carry(width, 0.0f),
      dc_carry(width, 0.0f) {}

void LstmLayer::Params(std::vector<Param*>& list) {
  list.push_back(&w_in);
  list.push_back(&w_rec);
  list.push_back(&b_in);
  list.push_back(&b_rec);
}

void LstmLayer::Forward(int t, const float* x, float* state, float* out) {
  const int H = hidden, N = in_width;
  float* h = state;
  float* c = state + H;
  // Keeps the input and the state from before the update, which Backward needs to form the weight
  // gradients.
  std::copy(x, x + N, inputs.data() + Idx(t, N));
  std::copy(h, h + H, h_prev.data() + Idx(t, H));
  std::copy(c, c + H, c_prev.data() + Idx(t, H));

  float* g = gates.data() + Idx(t, 4 * H);
  Gemv(w_in.w.data(), x, g, 4 * H, N);
  Gemv(w_rec.w.data(), h, rec.data(), 4 * H, H);
  // The recurrent and input parts each get their own bias, summed in this fixed grouping.
  for (int j = 0; j < 4 * H; ++j) g[j] = (b_rec.w[j] + rec[j]) + (b_in.w[j] + g[j]);

  float* ct = c_tanh.data() + Idx(t, H);
  // Gate blocks are input, forget, candidate and output; g is overwritten with their activations,
  // which Backward reads back from gates.
  for (int i = 0; i < H; ++i) {
    const float ig = Sigmoid(g[i]);
    const float fg = Sigmoid(g[H + i]);
    const float gg = Tanh(g[2 * H + i]);
    const float og = Sigmoid(g[3 * H + i]);
    g[i] = ig;
    g[H + i] = fg;
    g[2 * H + i] = gg;
    g[3 * H + i] = og;
    const float c_new = (fg * c[i]) + (ig * gg);
    const float tc = Tanh(c_new);
    ct[i] = tc;
    c[i] = c_new;
    h[i] = og * tc;
    out[i] = h[i];
  }
}

void LstmLayer::Backward(int T, const float* dOut, float* dIn) {
  const int H = hidden, N = in_width;
  std::fill(dh_carry.begin(), dh_carry.end(), 0.0f);
  std::fill(dc_carry.begin(), dc_carry.end(), 0.0f);

  // Walks the window backwards so that each step's carried h and c gradients come from the step
  // after it.
  for (int t = T - 1; t >= 0; --t) {
    const float* g = gates.data() + Idx(t, 4 * H);
    const float* ct = c_tanh.data() + Idx(t, H);
    const float* cp = c_prev.data() + Idx(t, H);
    const float* dout = dOut + Idx(t, H);
    float* dp = d_pre.data() + Idx(t, 4 * H);
    for (int i = 0; i < H; ++i) {
      const float ig = g[i], fg = g[H + i], gg = g[2 * H + i], og = g[3 * H + i];
      const float tc = ct[i];
      const float dh = dout[i] + dh_carry[i];
      // Adds the tanh derivative 1 - tc squared, times the output gate, to the cell gradient
      // carried from the step after.
      const float dc = ((1.0f - (tc * tc)) * (og * dh)) + dc_carry[i];
      dp[3 * H + i] = ((tc * dh) * og) * (1.0f - og);
      dp[i] = ((gg * dc) * ig) * (1.0f - ig);
      dp[H + i] = ((dc * cp[i]) * fg) * (1.0f - fg);
      dp[2 * H + i] = (1.0f - (gg * gg)) * (ig * dc);
      // The forget gate scales how much of this cell gradient reaches the previous cell.
      dc_carry[i] = fg * dc;
    }
    // The state gradient carried into the previous step; none is formed
    // for the window's first step.
    if (t > 0) {
      std::fill(dh_carry.begin(), dh_carry.end(), 0.0f);
      // Forms dh_carry as the transposed recurrent weights times this step's pre-activation
      // gradients, a single row.
      AccAW(dh_carry.data(), H, dp, 4 * H, w_rec.w.data(), 1, 4 * H, H);
    }
  }

  // Accumulates both weight gradients over all T steps at once from the cached inputs and previous
  // states.
  AccAtB(w_in.g.data(), d_pre.data(), 4 * H, inputs.data(), N, T, 4 * H, N);
  AccAtB(w_rec.g.data(), d_pre.data(), 4 * H, h_prev.data(), H, T, 4 * H, H);
  for (int t = 0; t < T; ++t) {
    const float* dp = d_pre.data() + Idx(t, 4 * H);
    for (int k = 0; k < 4 * H; ++k) {
      // Both biases enter the same pre-activation, so each receives the same gradient.
      b_in.g[k] = b_in.g[k] + dp[k];
      b_rec.g[k] = b_rec.g[k] + dp[k];
    }
  }
  // dIn is cleared first because AccAW adds into it.
  std::fill(dIn, dIn + Idx(T, N), 0.0f);
  AccAW(dIn, N, d_pre.data(), 4 * H, w_in.w.data(), T, 4 * H, N);
}

}  // namespace nn
