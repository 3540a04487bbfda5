// Construction, backward pass and Adam step of the network.
//
// The initial weights are drawn in a fixed order from a SplitMix64
// generator and computed in double before one rounding to float, so that
// encoder and decoder start from the same bits. The double-precision steps
// of Step() (gradient norm, bias correction) are the only doubles of the
// training path.
#include "nn/model.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "nn/hgrn_layer.h"
#include "nn/lstm_layer.h"
#include "nn/numerics.h"

namespace nn {
namespace {

// SplitMix64 weight generator.
class WeightRng {
 public:
  // The test recomputes this same mix for seed 1 and pins the first output, so changing either
  // constant changes every initial weight and with it the coded bytes.
  explicit WeightRng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  std::uint64_t Next() { return SplitMix64(s_); }
  // The top 53 bits of one output, times 2^-53, give a double in [0, 1); 53 bits fit the double
  // mantissa exactly.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Twelve uniforms summed in draw order, minus 6, times 0.3.
  float Bell() {
    // Each uniform has mean 1/2 and variance 1/12, so the sum has mean 6 and variance 1 and the
    // result has mean 0 and spread 0.3. Each Bell weight takes twelve generator outputs, rounded
    // to float once.
    double s = 0.0;
    for (int i = 0; i < 12; ++i) s = s + Uniform();
    return static_cast<float>((s - 6.0) * 0.3);
  }
  float Flat(double r) {
    // Maps u in [0, 1) to [-r, r); with r = 0.125, u = 0.75 gives (1.5 - 1) * 0.125 = 0.0625.
    const double u = Uniform();
    return static_cast<float>(((u + u) - 1.0) * r);
  }
  void FillFlat(std::vector<float>& w, int fan_in) {
    // fan_in 64 gives r = 0.125. Every element of w takes one draw, in storage order.
    const double r = 1.0 / std::sqrt(static_cast<double>(fan_in));
    for (float& x : w) x = Flat(r);
  }

 private:
  // Advanced by SplitMix64 on every draw. Because Flat takes one output and Bell twelve, the kind
  // of each fill decides which outputs all later weights receive.
  std::uint64_t s_;
};



}  // namespace

// Adds the increment to the kept state, then scrambles a copy with two xor-shift-multiply rounds
// and a final xor-shift. The outputs depend only on the start state and the number of calls.
std::uint64_t SplitMix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Any level of 2 or more yields the same level-2 settings; level 1 and anything below it keep the
// defaults.
Config LevelConfig(int level) {
  Config c;  // the defaults are level 1
  if (level >= 2) {
    c.hidden = 96;
    c.layers = 8;
    c.hash_bits = 22;
  }
  return c;
}

bool ValidConfig(const Config& c) {
  if (c.kind != 0 && c.kind != 1) return false;
  if (c.hidden <= 0 || c.hidden > kMaxWidth || c.embed <= 0 || c.embed > kMaxWidth) return false;
  if (c.layers <= 0 || c.layers > kMaxLayers) return false;
  if (c.window <= 0 || c.window > kMaxWindow) return false;
  // hash_bits has only an upper bound: zero or negative values pass and mean no hashed rows.
  if (c.hash_bits > kMaxHashBits) return false;
  // With replays at 0, a horizon of 0 is accepted.
  if (c.replays < 0 || c.horizon < 0 || c.horizon > kMaxHorizon) return false;
  // A replay must always find the window just trained.
  if (c.replays > 0 && c.horizon < c.window) return false;
  return true;
}

// Returns its argument so it can run in the member-initialiser list. cfg is Model's first member,
// so a refused config throws before any parameter is allocated.
static const Config& Checked(const Config& c) {
  if (!ValidConfig(c)) throw std::invalid_argument("nn: invalid network config");
  // Flush-to-zero, denormals-are-zero (a fast-math start-up file sets both)
  // or another rounding mode would silently change every float the network
  // computes, and with it the coded bytes. Refuse rather than mis-code.
  if (_mm_getcsr() & 0xE040) throw std::runtime_error("nn: float mode is not round-to-nearest with subnormals");
  return c;
}

// An LSTM stack gives the output nodes every layer's h side by side (H * L floats per step); an
// HGRN stack gives only its top layer's H. Level 1 built as kind 1 would give 64 * 6 = 384.
Model::Model(const Config& config)
    : cfg(Checked(config)),
      hidden(config.hidden),
      layers(config.layers),
      embed(config.embed),
      window(config.window),
      out_width(config.kind == 1 ? config.hidden * config.layers : config.hidden),
      is_lstm(config.kind == 1),
      out_w(Idx(256, out_width)),
      out_b(256) {
  const int H = hidden, L = layers, E = embed, T = window;
  // One generator serves the whole constructor. The draw order (embeddings, projection, layers
  // bottom to top, each in field order) is part of the weights: moving any fill changes every
  // weight drawn after it.
  WeightRng rng(cfg.seed);

  embeddings.reserve(kFeatures);
  for (int i = 0; i < kFeatures; ++i) {
    embeddings.emplace_back(Idx(kFeatSizes[i], E));
    // Embeddings are drawn first, feature by feature. Configs with equal E and seed therefore
    // share them exactly.
    for (float& w : embeddings.back().w) w = rng.Bell();
  }

  if (!is_lstm) {
    // With E == H there is no projection, and the summed input goes straight into the first layer.
    if (E != H) {
      in_proj = std::make_unique<InProj>(E, H, T);
      rng.FillFlat(in_proj->W.w, E);
      rng.FillFlat(in_proj->b.w, E);
    }
    for (int k = 0; k < L; ++k) {
      // Layer 0 gets floor 0, and layers 1..L-1 rise linearly from 0.5 to 0.9. With L = 6, k = 2
      // gives 0.4 * 1 / 5 + 0.5 = 0.58. L - 1 is never zero here, since k >= 1 needs L >= 2.
      const float floor =
          k == 0 ? 0.0f : static_cast<float>((0.4 * (k - 1)) / (L - 1) + 0.5);
      auto layer = std::make_unique<HgrnLayer>(H, T, floor);
      // norm_gain starts at 1 and draws nothing. The gate weights, projection weights and bias
      // then draw in that order, all scaled by fan-in H.
      std::fill(layer->norm_gain.w.begin(), layer->norm_gain.w.end(), 1.0f);
      rng.FillFlat(layer->gate_w.w, H);
      rng.FillFlat(layer->proj_w.w, H);
      rng.FillFlat(layer->proj_b.w, H);
      stack.push_back(std::move(layer));
    }
  } else {
    for (int k = 0; k < L; ++k) {
      // Layer 0 reads the E-wide input; higher layers read the H-wide h of the layer below.
      auto layer = std::make_unique<LstmLayer>(k == 0 ? E : H, H, T);
      // The scale uses H for every matrix, the first layer's input too.
      rng.FillFlat(layer->w_in.w, H);
      rng.FillFlat(layer->w_rec.w, H);
      rng.FillFlat(layer->b_in.w, H);
      rng.FillFlat(layer->b_rec.w, H);
      stack.push_back(std::move(layer));
    }
  }

  // Optimiser order: embeddings, projection, layers bottom to top, then out_w and out_b. Step both
  // sums the gradient norm and updates in this order.
  for (Param& p : embeddings) params.push_back(&p);
  if (in_proj) in_proj->Params(params);
  for (auto& layer : stack) {
    layer->Params(params);
    // Each layer's state slice starts at the running total. Eight HGRN layers of width 96 give
    // offsets 0, 96, ..., 672 and state_size 768.
    state_offsets.push_back(state_size);
    state_size += layer->state_width;
  }
  params.push_back(&out_w);
  params.push_back(&out_b);

  if (cfg.hash_bits > 0) {
    // The row index is the top hash_bits bits of a 32-bit hash, so hash_bits 20 gives shift 12 and
    // 2^20 rows. Rows and both moments start at zero and take no draws.
    hash_shift = 32 - cfg.hash_bits;
    hash_count = std::size_t{1} << cfg.hash_bits;
    hash_rows = MakeZeroed<float>(hash_count * E);
    hash_m = MakeZeroed<float>(hash_count * E);
    hash_v = MakeZeroed<float>(hash_count * E);
    hash_idx.assign(Idx(T, kHashes), 0);
  }

  x_cache.assign(Idx(T, E), 0.0f);
  x_grad.assign(Idx(T, std::max(E, H)), 0.0f);
  top_cache.assign(Idx(T, out_width), 0.0f);
  top_grad.assign(Idx(T, out_width), 0.0f);
  node_prob.assign(Idx(T, kTreeDepth), 0.0f);
  feat_ids.assign(Idx(T, kFeatures), 0);
  targets.assign(T, 0);
  // Plane 0 holds the stack input and plane i + 1 the output of layer i. The LSTM stack writes
  // into top_cache instead and needs no planes.
  if (!is_lstm) acts.assign(Idx(L + 1, T) * H, 0.0f);
  grad_a.assign(Idx(T, H), 0.0f);
  grad_b.assign(Idx(T, H), 0.0f);
  grad_c.assign(Idx(T, H), 0.0f);
  // Reserved for the most rows one window can touch (T * kHashes), so Backward's assigns stay
  // within capacity.
  touched.reserve(Idx(T, kHashes));
  hash_grad.reserve(Idx(T, kHashes) * E);
}

Model::~Model() = default;

void Model::Forward(int t, const int (&features)[kFeatures],
                    const std::uint32_t (&hashes)[kHashes], float* state) {
  const int E = embed, H = hidden, T = window;
  // Row t of every cache is overwritten. Backward reads rows 0..T-1, so each position must be run
  // once per window before it.
  float* x = x_cache.data() + Idx(t, E);
  std::int32_t* ids = feat_ids.data() + Idx(t, kFeatures);
  for (int i = 0; i < kFeatures; ++i) ids[i] = features[i];

  // Fixed summation order: feature 0 is copied, then features 1..6 and the hashed rows are added.
  // Float addition rounds at each step, so this order is part of the result.
  const float* row0 = embeddings[0].w.data() + Idx(features[0], E);
  std::copy(row0, row0 + E, x);
  for (int i = 1; i < kFeatures; ++i) {
    const float* row = embeddings[i].w.data() + Idx(features[i], E);
    for (int k = 0; k < E; ++k) x[k] = x[k] + row[k];
  }
  if (hash_count != 0) {
    std::uint32_t* idx = hash_idx.data() + Idx(t, kHashes);
    for (int j = 0; j < kHashes; ++j) {
      // The row index is kept for Backward and Step.
      idx[j] = hashes[j] >> hash_shift;
      const float* row = hash_rows.get() + static_cast<std::size_t>(idx[j]) * E;
      for (int k = 0; k < E; ++k) x[k] = x[k] + row[k];
    }
  }

  float* top = top_cache.data() + Idx(t, out_width);
  if (!is_lstm) {
    // acts[i][t] at (i * T + t) * H.
    auto act = [&](int i) { return acts.data() + (Idx(i, T) + t) * H; };
    if (in_proj) {
      // The projection holds no state (nullptr) and writes plane 0.
      in_proj->Forward(t, x, nullptr, act(0));
    } else {
      std::copy(x, x + E, act(0));
    }
    for (int i = 0; i < layers; ++i) {
      // Layer i reads plane i, updates its own state slice and writes plane i + 1.
      stack[i]->Forward(t, act(i), state + state_offsets[i], act(i + 1));
    }
    std::copy(act(layers), act(layers) + H, top);
  } else {
    for (int i = 0; i < layers; ++i) {
      // Layer i's h sits at offset i * H of the top row, so layer i reads the slice that layer i -
      // 1 has just written.
      const float* in = i == 0 ? x : top + Idx(i - 1, H);
      stack[i]->Forward(t, in, state + state_offsets[i], top + Idx(i, H));
    }
  }
}

float Model::NodeLogit(int t, unsigned n) const {
  const float dot = Dot8(top_cache.data() + Idx(t, out_width), out_w.w.data() + Idx(n, out_width),
                         out_width);
  return dot + out_b.w[n];
}

void Model::Backward(int T) {
  const int W = out_width, E = embed, H = hidden;
  // Scaling by inv gives the gradient of the mean loss over the window.
  const float inv = 1.0f / static_cast<float>(T);

  // 1-2. Output nodes: weight gradients and the gradient of top_cache.
  std::fill(top_grad.begin(), top_grad.end(), 0.0f);
  for (int t = 0; t < T; ++t) {
    const unsigned y = targets[t];
    const float* top = top_cache.data() + Idx(t, W);
    float* tg = top_grad.data() + Idx(t, W);
    for (int d = 0; d < kTreeDepth; ++d) {
      // Node on y's path at depth d: 1 at d = 0, then 2n + bit. For y = 165 (10100101), d = 1
      // gives n = 421 >> 7 = 3 with bit 0, and d = 2 gives n = 6.
      const unsigned n = (y + 256) >> (8 - d);
      const unsigned bit = (y >> (7 - d)) & 1;
      // p - bit is the binary cross-entropy gradient with respect to the logit. It feeds both
      // out_w's gradient and top_grad, through the same node row.
      const float m = (node_prob[Idx(t, kTreeDepth) + d] - static_cast<float>(bit)) * inv;
      float* g = out_w.g.data() + Idx(n, W);
      const float* w = out_w.w.data() + Idx(n, W);
      for (int k = 0; k < W; ++k) {
        g[k] = g[k] + m * top[k];
        tg[k] = tg[k] + m * w[k];
      }
      out_b.g[n] = out_b.g[n] + m;
    }
  }

  // 3-4. The stack, top layer first.
  if (!is_lstm) {
    // grad_a and grad_b alternate as dOut and dIn. The swap turns each layer's dIn into the dOut
    // of the layer below it.
    std::copy(top_grad.begin(), top_grad.begin() + Idx(T, H), grad_a.begin());
    float* d_out = grad_a.data();
    float* d_in = grad_b.data();
    for (int i = layers - 1; i >= 0; --i) {
      stack[i]->Backward(T, d_out, d_in);
      std::swap(d_out, d_in);
    }
    // d_out now holds the last layer's dIn.
    if (in_proj) {
      in_proj->Backward(T, d_out, x_grad.data());
    } else {
      // Without a projection E == H, so the stack's input gradient is the gradient of the summed
      // input.
      std::copy(d_out, d_out + Idx(T, H), x_grad.data());
    }
  } else {
    const float* below = nullptr;  // dIn of the layer above
    for (int i = layers - 1; i >= 0; --i) {
      // An LSTM layer's h feeds both the output nodes (its slice of top_grad) and the layer above
      // (rows of below), so its dOut is their sum. The top layer has only the first.
      for (int t = 0; t < T; ++t) {
        const float* tg = top_grad.data() + Idx(t, W) + Idx(i, H);
        float* gc = grad_c.data() + Idx(t, H);
        if (below) {
          const float* b = below + Idx(t, H);
          for (int k = 0; k < H; ++k) gc[k] = tg[k] + b[k];
        } else {
          std::copy(tg, tg + H, gc);
        }
      }
      // Consecutive layers get different buffers, so layer i never writes over the dIn that layer
      // i + 1 left in below. Layer 0 writes x_grad.
      float* d_in = i == 0 ? x_grad.data()
                           : ((layers - 1 - i) % 2 == 0 ? grad_b.data() : grad_a.data());
      stack[i]->Backward(T, grad_c.data(), d_in);
      below = d_in;
    }
  }

  // 5. Embedding rows.
  for (int t = 0; t < T; ++t) {
    const float* xg = x_grad.data() + Idx(t, E);
    for (int i = 0; i < kFeatures; ++i) {
      // The input is a plain sum, so every feature's row at step t receives the whole input
      // gradient. A row used at several steps accumulates each of them.
      float* g = embeddings[i].g.data() + Idx(feat_ids[Idx(t, kFeatures) + i], E);
      for (int k = 0; k < E; ++k) g[k] = g[k] + xg[k];
    }
  }

  // 6. Hashed rows: one summed gradient per distinct row.
  if (hash_count != 0) {
    // Hashes hitting rows 5, 3, 5, 9 give touched = 3, 5, 9. Row 5's slot then sums both
    // gradients, so Step updates each row once.
    touched.assign(hash_idx.begin(), hash_idx.begin() + Idx(T, kHashes));
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    hash_grad.assign(touched.size() * E, 0.0f);
    for (int t = 0; t < T; ++t) {
      const float* xg = x_grad.data() + Idx(t, E);
      for (int j = 0; j < kHashes; ++j) {
        const std::uint32_t row = hash_idx[Idx(t, kHashes) + j];
        const std::size_t p =
            std::lower_bound(touched.begin(), touched.end(), row) - touched.begin();
        float* g = hash_grad.data() + p * E;
        for (int k = 0; k < E; ++k) g[k] = g[k] + xg[k];
      }
    }
  }
}

void Model::Step() {
  const int E = embed;
  // 1. Squared gradient norm, in double over float eight-lane sums.
  double total = 0.0;
  // Float eight-lane dot products per parameter, accumulated in double across parameters.
  // Hashed-row gradients count toward the same norm.
  for (const Param* p : params) total = total + static_cast<double>(Dot8(p->g.data(), p->g.data(), p->size()));
  if (!hash_grad.empty()) {
    total = total + static_cast<double>(Dot8(hash_grad.data(), hash_grad.data(), hash_grad.size()));
  }
  // 2. Clipping scale.
  float scale = 1.0f;
  if (cfg.clip > 0) {
    // Scaling applies only when the norm exceeds clip: clip 1 with norm 4 gives about 0.25. The
    // 1e-6 keeps a zero norm finite.
    const double q = static_cast<double>(cfg.clip) / (std::sqrt(total) + 1e-6);
    if (q < 1.0) scale = static_cast<float>(q);
  }
  // 3-4. Bias correction.
  beta1_pow = beta1_pow * static_cast<double>(cfg.beta1);
  beta2_pow = beta2_pow * static_cast<double>(cfg.beta2);
  const double c1 = 1.0 - beta1_pow;
  const double c2 = 1.0 - beta2_pow;
  AdamConsts k;
  k.scale = scale;
  k.step = static_cast<float>(static_cast<double>(cfg.lr) / c1);
  k.one1 = 1.0f - cfg.beta1;
  k.beta2 = cfg.beta2;
  k.one2 = 1.0f - cfg.beta2;
  // Dividing sqrt(v) by sqrt(c2) corrects v's bias. On a first step from zero moments the update
  // is about lr times the sign of the gradient.
  k.sc2 = static_cast<float>(std::sqrt(c2));
  k.eps = 1e-8f;

  // 5. Dense parameters.
  for (Param* p : params) AdamUpdate(p->w.data(), p->g.data(), p->m.data(), p->v.data(), p->size(), k);

  // 6. Touched hashed rows, with their own learning rate.
  if (!hash_grad.empty()) {
    // Hashed rows use lr * hash_lr_mult under the same correction. Rows not touched this window
    // keep their weights and moments unchanged.
    k.step = static_cast<float>(static_cast<double>(cfg.lr * cfg.hash_lr_mult) / c1);
    for (std::size_t p = 0; p < touched.size(); ++p) {
      const std::size_t e = static_cast<std::size_t>(touched[p]) * E;
      AdamUpdate(hash_rows.get() + e, hash_grad.data() + p * E, hash_m.get() + e, hash_v.get() + e,
                 E, k);
    }
    // An empty hash_grad makes a Step without a new Backward skip the rows; touched keeps its last
    // contents.
    hash_grad.clear();
  }
}

void AdamUpdate(float* w, float* g, float* m, float* v, std::size_t n, const AdamConsts& k) {
  const __m256 scale = _mm256_set1_ps(k.scale), step = _mm256_set1_ps(k.step);
  const __m256 one1 = _mm256_set1_ps(k.one1), beta2 = _mm256_set1_ps(k.beta2);
  const __m256 one2 = _mm256_set1_ps(k.one2), sc2 = _mm256_set1_ps(k.sc2);
  const __m256 eps = _mm256_set1_ps(k.eps), zero = _mm256_setzero_ps();
  std::size_t i = 0;
  // Eight floats per pass, each lane doing ref::AdamUpdate's operations in the same order. For n =
  // 20, two vector passes run and 4 elements go to the scalar loop.
  for (; i + 8 <= n; i += 8) {
    const __m256 gp = _mm256_mul_ps(scale, _mm256_loadu_ps(g + i));
    __m256 mi = _mm256_loadu_ps(m + i);
    // Adds (g' - m) * one1 to m, which equals beta1 * m + (1 - beta1) * g'.
    mi = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(gp, mi), one1), mi);
    __m256 vi = _mm256_loadu_ps(v + i);
    vi = _mm256_add_ps(_mm256_mul_ps(beta2, vi), _mm256_mul_ps(_mm256_mul_ps(one2, gp), gp));
    const __m256 den = _mm256_add_ps(_mm256_div_ps(_mm256_sqrt_ps(vi), sc2), eps);
    const __m256 wi = _mm256_sub_ps(_mm256_loadu_ps(w + i), _mm256_div_ps(_mm256_mul_ps(step, mi), den));
    _mm256_storeu_ps(m + i, mi);
    _mm256_storeu_ps(v + i, vi);
    _mm256_storeu_ps(w + i, wi);
    // Zeroing each gradient as it is consumed is how Step clears them.
    _mm256_storeu_ps(g + i, zero);
  }
  if (i < n) ref::AdamUpdate(w + i, g + i, m + i, v + i, n - i, k);
}

namespace ref {
void AdamUpdate(float* w, float* g, float* m, float* v, std::size_t n, const AdamConsts& k) {
  for (std::size_t i = 0; i < n; ++i) {
    const float gp = k.scale * g[i];
    // The same expressions as the vector path, one element at a time.
    m[i] = (gp - m[i]) * k.one1 + m[i];
    v[i] = k.beta2 * v[i] + (k.one2 * gp) * gp;
    w[i] = w[i] - (k.step * m[i]) / (std::sqrt(v[i]) / k.sc2 + k.eps);
    g[i] = 0.0f;
  }
}
}  // namespace ref

}  // namespace nn
