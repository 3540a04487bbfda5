// The network's layers and model: seeded initial weights, gradients
// against finite differences, and the Adam step's bookkeeping.
#include "nn/model.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "nn/hgrn_layer.h"
#include "nn/lstm_layer.h"
#include "nn/numerics.h"

namespace nn {
namespace {

// Raw bits, so weight checks are exact.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// A window of 4 keeps finite differences cheap. With replays 0, horizon 64 is accepted.
Config Tiny(int kind, int hidden, int layers, int embed, int hash_bits) {
  Config c;
  c.kind = kind;
  c.hidden = hidden;
  c.layers = layers;
  c.embed = embed;
  c.window = 4;
  c.replays = 0;
  c.horizon = 64;
  c.hash_bits = hash_bits;
  return c;
}

TEST(NnModel, SeededWeightsMatchTheFixedDraws) {
  // Repeats WeightRng's seed mix for seed 1, so a change to either constant or to SplitMix64 fails
  // here.
  std::uint64_t s = 1 * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  EXPECT_EQ(SplitMix64(s), 0x2A4C004B6AE97D7Full);

  Config c1 = LevelConfig(1);
  c1.hash_bits = 0;  // the hashed rows start at zero and draw nothing
  const Model m1(c1);
  // The first two Bell draws. Layer 0's gate_w[0] comes after all embedding draws, so together
  // these pin the draw order.
  EXPECT_EQ(Bits(m1.embeddings[0].w[0]), 0xBE8669F0u);
  EXPECT_EQ(Bits(m1.embeddings[0].w[1]), 0x3E28BE64u);
  const auto* layer0 = dynamic_cast<const HgrnLayer*>(m1.stack[0].get());
  ASSERT_NE(layer0, nullptr);
  EXPECT_EQ(Bits(layer0->gate_w.w[0]), 0xBC5F4837u);
  // The constructor never draws out_w, so it starts at zero.
  EXPECT_EQ(m1.out_w.w[1], 0.0f);
  EXPECT_EQ(layer0->norm_gain.w[0], 1.0f);

  // Forget floors rise from 0.5 to 0.9 over the layers above the first.
  const float floors[] = {0.0f, 0.5f, 0.58f, 0.66f, 0.74f, 0.82f};
  // With L = 6 the floor is 0.5 + 0.08 * (k - 1) above layer 0.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(dynamic_cast<const HgrnLayer*>(m1.stack[k].get())->floor, floors[k]) << k;
  }

  // Equal configs give equal weights; level 2 shares only the embeddings.
  const Model again(c1);
  // Compared list against list in optimiser order.
  for (std::size_t i = 0; i < m1.params.size(); ++i) {
    ASSERT_EQ(m1.params[i]->w, again.params[i]->w) << i;
  }
  Config c2 = LevelConfig(2);
  c2.hash_bits = 0;
  const Model m2(c2);
  ASSERT_NE(m2.in_proj, nullptr);
  EXPECT_EQ(m1.in_proj, nullptr);
  // Level 2 keeps E = 64 and the seed, so its embeddings take the same draws. Its projection draws
  // next, which shifts layer 0's gate weights.
  for (int i = 0; i < kFeatures; ++i) EXPECT_EQ(m1.embeddings[i].w, m2.embeddings[i].w);
  const auto* l2 = dynamic_cast<const HgrnLayer*>(m2.stack[0].get());
  EXPECT_NE(Bits(l2->gate_w.w[0]), Bits(layer0->gate_w.w[0]));
  // Eight HGRN layers of width 96, one slice each; layer 3's slice starts after three of them.
  EXPECT_EQ(m2.state_size, 96 * 8);
  EXPECT_EQ(m2.state_offsets[3], 96 * 3);
}

TEST(NnModel, RefusesConfigsItCannotBuild) {
  // Each case spoils one field of a valid tiny config, so every throw comes from that field alone.
  const auto bad = [](auto change) {
    Config c = Tiny(0, 4, 1, 4, 0);
    change(c);
    return c;
  };
  // hash_bits 40 exceeds 26, and hidden 2^20 exceeds 4096.
  const Config cases[] = {
      bad([](Config& c) { c.kind = 2; }),       bad([](Config& c) { c.hidden = 0; }),
      bad([](Config& c) { c.embed = -1; }),     bad([](Config& c) { c.layers = 0; }),
      bad([](Config& c) { c.window = 0; }),     bad([](Config& c) { c.hash_bits = 40; }),
      bad([](Config& c) { c.hidden = 1 << 20; }),
      bad([](Config& c) {
        c.replays = 1;
        c.horizon = 3;  // shorter than the window
      }),
  };
  for (const Config& c : cases) EXPECT_THROW(Model m(c), std::invalid_argument);

  // A thread that flushes subnormals or rounds otherwise cannot reproduce
  // the network's floats.
  const unsigned csr = _mm_getcsr();
  // Each bit lies inside the mask the constructor tests. The saved control word is restored after
  // every case, so later tests run in the default mode.
  for (unsigned bits : {0x8000u, 0x0040u, 0x2000u}) {
    _mm_setcsr(csr | bits);
    EXPECT_THROW(Model m(Tiny(0, 4, 1, 4, 0)), std::runtime_error) << bits;
    _mm_setcsr(csr);
  }
  EXPECT_TRUE(ValidConfig(LevelConfig(1)));
  EXPECT_TRUE(ValidConfig(LevelConfig(2)));
}

// ------------------------------------------------------ gradient checks
//
// Loss of a layer over T steps: sum of C[t][k] * out[t][k], in double.
// Backward with dOut = C gives its gradient; central differences of the
// float forward pass, taken in double, must agree within float noise.

std::vector<float> Random(std::mt19937& rng, std::size_t n, float scale) {
  // Drawn from the test's seeded engine, so any failure reproduces.
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

void ExpectClose(double analytic, double numeric, const std::string& what) {
  // Allowed gap: 3e-3 absolute plus 3% of the larger magnitude, room for float rounding in the
  // forward pass.
  EXPECT_NEAR(analytic, numeric, 3e-3 + 3e-2 * std::max(std::fabs(analytic), std::fabs(numeric)))
      << what;
}

void CheckLayerGradients(Layer& layer, int T, std::mt19937& rng) {
  const int in = layer.in_width, out = layer.out_width;
  std::vector<Param*> params;
  layer.Params(params);
  // Random weights make every gradient path nonzero.
  for (Param* p : params) p->w = Random(rng, p->size(), 0.6f);
  const std::vector<float> X = Random(rng, static_cast<std::size_t>(T) * in, 1.0f);
  const std::vector<float> C = Random(rng, static_cast<std::size_t>(T) * out, 1.0f);
  const std::vector<float> S0 = Random(rng, layer.state_width, 0.5f);

  const auto loss = [&](const std::vector<float>& x) {
    // Every call restarts from S0, so perturbed runs share the start state. A stateless layer gets
    // nullptr.
    std::vector<float> st = S0, y(out);
    double sum = 0;
    for (int t = 0; t < T; ++t) {
      layer.Forward(t, x.data() + t * in, st.empty() ? nullptr : st.data(), y.data());
      for (int k = 0; k < out; ++k) sum += static_cast<double>(C[t * out + k]) * y[k];
    }
    return sum;
  };

  // One forward pass fills the caches that Backward reads. Gradients are zeroed first because
  // Backward adds to them.
  loss(X);
  std::vector<float> dIn(static_cast<std::size_t>(T) * in, 0.0f);
  for (Param* p : params) std::fill(p->g.begin(), p->g.end(), 0.0f);
  layer.Backward(T, C.data(), dIn.data());

  const float h = 1e-3f;
  for (std::size_t pi = 0; pi < params.size(); ++pi) {
    Param& p = *params[pi];
    // About seven samples per parameter: size 20 gives stride 3 and indices 0, 3, ..., 18.
    for (std::size_t i = 0; i < p.size(); i += 1 + p.size() / 7) {
      const float keep = p.w[i];
      p.w[i] = keep + h;
      const double up = loss(X);
      p.w[i] = keep - h;
      const double down = loss(X);
      p.w[i] = keep;
      ExpectClose(p.g[i], (up - down) / (2.0 * h),
                  "param " + std::to_string(pi) + " element " + std::to_string(i));
    }
  }
  // Every input element is checked, not a sample.
  for (std::size_t i = 0; i < X.size(); ++i) {
    std::vector<float> x = X;
    x[i] = X[i] + h;
    const double up = loss(x);
    x[i] = X[i] - h;
    const double down = loss(x);
    ExpectClose(dIn[i], (up - down) / (2.0 * h), "input " + std::to_string(i));
  }
}

TEST(NnModel, LayerGradientsMatchFiniteDifferences) {
  std::mt19937 rng(17);
  {
    // Projects 3 to 5 and runs only 3 of its 4 window positions.
    InProj p(3, 5, 4);
    CheckLayerGradients(p, 3, rng);
  }
  // Checked with and without a forget floor.
  for (float floor : {0.0f, 0.66f}) {
    HgrnLayer hgrn(5, 4, floor);
    CheckLayerGradients(hgrn, 4, rng);
  }
  {
    LstmLayer lstm(3, 4, 4);
    CheckLayerGradients(lstm, 4, rng);
  }
  {
    LstmLayer lstm(3, 4, 4);  // one step: no recurrent product
    CheckLayerGradients(lstm, 1, rng);
    // After a one-step backward the test expects dh_carry to end all zero.
    EXPECT_EQ(lstm.dh_carry, std::vector<float>(4, 0.0f));
  }
}

// The whole model: summed binary cross-entropy of the eight tree nodes of
// each step, divided by T.
struct Window {
  std::vector<std::array<int, kFeatures>> features;
  std::vector<std::array<std::uint32_t, kHashes>> hashes;
  std::vector<std::uint8_t> bytes;
};

Window RandomWindow(std::mt19937& rng, int T) {
  Window w;
  for (int t = 0; t < T; ++t) {
    std::array<int, kFeatures> f;
    for (int i = 0; i < kFeatures; ++i) f[i] = static_cast<int>(rng() % kFeatSizes[i]);
    w.features.push_back(f);
    w.hashes.push_back({static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()),
                        static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())});
    w.bytes.push_back(static_cast<std::uint8_t>(rng()));
  }
  return w;
}

double RunWindow(Model& m, const Window& w, bool keep_probs) {
  // Every run starts from the same state of 0.1, so perturbed runs differ only in the one weight.
  std::vector<float> state(m.state_size, 0.1f);
  double loss = 0;
  for (int t = 0; t < m.window; ++t) {
    int f[kFeatures];
    std::uint32_t h[kHashes];
    std::copy(w.features[t].begin(), w.features[t].end(), f);
    std::copy(w.hashes[t].begin(), w.hashes[t].end(), h);
    m.Forward(t, f, h, state.data());
    const unsigned y = w.bytes[t];
    for (int d = 0; d < kTreeDepth; ++d) {
      const float l = m.NodeLogit(t, (y + 256) >> (8 - d));
      // The loss uses a double sigmoid. node_prob takes the network's float Sigmoid, the value
      // Backward reads.
      const double p = 1.0 / (1.0 + std::exp(-static_cast<double>(l)));
      loss -= std::log(((y >> (7 - d)) & 1) ? p : 1.0 - p);
      // Only the stored run writes probabilities and targets, so the finite-difference runs leave
      // them untouched.
      if (keep_probs) m.node_prob[t * kTreeDepth + d] = Sigmoid(l);
    }
    if (keep_probs) m.targets[t] = static_cast<std::uint8_t>(y);
  }
  return loss / m.window;
}

void CheckModelGradients(const Config& c) {
  std::mt19937 rng(23);
  Model m(c);
  // out_w starts at zero, which would make top_grad and every stack gradient zero; random weights
  // avoid that.
  for (Param* p : m.params) p->w = Random(rng, p->size(), 0.5f);
  if (m.hash_count) {
    // Hashed rows start at zero, so each gets a random value.
    for (std::size_t i = 0; i < m.hash_count * c.embed; ++i) m.hash_rows[i] = Random(rng, 1, 0.5f)[0];
  }
  const Window w = RandomWindow(rng, c.window);
  RunWindow(m, w, true);
  m.Backward(c.window);

  const float h = 1e-3f;
  const auto numeric = [&](float& weight) {
    const float keep = weight;
    weight = keep + h;
    const double up = RunWindow(m, w, false);
    weight = keep - h;
    const double down = RunWindow(m, w, false);
    weight = keep;
    return (up - down) / (2.0 * h);
  };
  for (std::size_t pi = 0; pi < m.params.size(); ++pi) {
    Param& p = *m.params[pi];
    // About five samples per parameter.
    for (std::size_t i = 0; i < p.size(); i += 1 + p.size() / 5) {
      ExpectClose(p.g[i], numeric(p.w[i]), "param " + std::to_string(pi) + " at " + std::to_string(i));
    }
  }
  if (m.hash_count) {
    ASSERT_FALSE(m.touched.empty());
    ASSERT_EQ(m.hash_grad.size(), m.touched.size() * c.embed);
    // Each element of every touched row is compared with its summed gradient, which also checks
    // that colliding lookups are merged.
    for (std::size_t p = 0; p < m.touched.size(); ++p) {
      for (int k = 0; k < c.embed; ++k) {
        ExpectClose(m.hash_grad[p * c.embed + k],
                    numeric(m.hash_rows[static_cast<std::size_t>(m.touched[p]) * c.embed + k]),
                    "hashed row " + std::to_string(m.touched[p]));
      }
    }
  }
}

TEST(NnModel, ModelGradientsMatchFiniteDifferences) {
  // Two hash bits give 4 rows for 16 lookups, so some rows are certainly shared.
  CheckModelGradients(Tiny(0, 4, 2, 3, 2));  // projection, colliding hashed rows
  CheckModelGradients(Tiny(0, 5, 3, 5, 0));  // no projection, no hashed rows
  // The top row is 4 * 3 = 12 wide.
  CheckModelGradients(Tiny(1, 4, 3, 3, 3));  // LSTM stack
}

TEST(NnModel, StepClearsGradientsAndUpdatesTouchedRowsOnce) {
  std::mt19937 rng(29);
  Config c = Tiny(0, 4, 2, 4, 2);  // four rows for 16 uses: collisions
  Model m(c);
  const Window w = RandomWindow(rng, c.window);
  RunWindow(m, w, true);
  m.Backward(c.window);
  ASSERT_TRUE(std::is_sorted(m.touched.begin(), m.touched.end()));
  ASSERT_EQ(std::adjacent_find(m.touched.begin(), m.touched.end()), m.touched.end());
  std::vector<bool> used(4, false);
  // At T = 4, hash_idx covers the whole window, so used marks exactly the rows looked up.
  for (std::uint32_t i : m.hash_idx) used[i] = true;
  for (std::uint32_t r = 0; r < 4; ++r) {
    EXPECT_EQ(used[r], std::binary_search(m.touched.begin(), m.touched.end(), r)) << r;
  }

  // One Adam step: from zero moments the first update of a weight with a
  // gradient moves it by about lr (times 3 for hashed rows).
  const std::uint32_t row = m.touched[0];
  // First element of the lowest touched row. On a first step it moves about lr * hash_lr_mult =
  // 0.003, or not at all with a zero gradient.
  const float before = m.hash_rows[row * c.embed];
  const float grad = m.hash_grad[0];
  m.Step();
  EXPECT_NEAR(std::fabs(m.hash_rows[row * c.embed] - before), grad != 0 ? 0.003 : 0.0, 1e-4);
  EXPECT_TRUE(m.hash_grad.empty());
  for (const Param* p : m.params) {
    for (float g : p->g) ASSERT_EQ(g, 0.0f);
  }
  // After one step the powers equal the float betas widened to double.
  EXPECT_DOUBLE_EQ(m.beta1_pow, 0.9f);
  EXPECT_DOUBLE_EQ(m.beta2_pow, 0.999f);
}

TEST(NnModel, ClippingAppliesOnlyAboveTheBound) {
  std::mt19937 rng(31);
  const Window w = RandomWindow(rng, 4);
  // Each run builds a fresh model from the same seed and trains twice on the same window, so runs
  // differ only in clip.
  const auto train = [&](float clip) {
    Config c = Tiny(0, 4, 1, 4, 0);
    c.clip = clip;
    Model m(c);
    RunWindow(m, w, true);
    m.Backward(4);
    m.Step();
    RunWindow(m, w, true);
    m.Backward(4);
    m.Step();
    return m.out_w.w;
  };
  // clip 0 disables clipping and 1e6 leaves scale at 1, so those weights must match bit for bit;
  // 1e-4 forces scaling.
  EXPECT_EQ(train(0.0f), train(1e6f));  // far above the norm: unscaled
  EXPECT_NE(train(0.0f), train(1e-4f));
}

}  // namespace
}  // namespace nn
