// The trainable network behind the byte predictor.
//
// Per byte, seven categorical embeddings and four hashed context rows are
// summed into one input vector of width E; an optional projection (E != H)
// and a stack of L recurrent layers (HGRN for kind 0, LSTM for kind 1) turn
// it into the vector the output nodes read; 255 logistic nodes of a binary
// tree (node 1 the first bit, then 2n + bit) give the byte's probability.
// The predictor (nn/predictor.h) runs the forward pass one byte at a time
// through Forward; after each window of T bytes it calls Backward(T) and
// then Step(), one Adam update of every parameter. Initial weights come
// from a seeded generator; the draw order is part of the format.
//
// Member names follow the format's description of the model; the codec's
// bit coder reads top_cache, out_w and out_b directly between two bytes.
//
// Thread-safety: one thread owns a model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "io/large_pages.h"
#include "nn/layer.h"

namespace nn {

class InProj;

// Zero-filled arrays whose large blocks are fresh anonymous mappings: only
// the pages the network touches ever take memory. (Not calloc: an
// instrumented allocator writes every byte of a calloc block, which for the
// hashed rows is 768 MiB of zeros before a small block's first byte.) Huge
// pages are not asked for, since the hashed rows are reached a few at a time
// and a huge page per touched row would zero megabytes for 256 bytes.
template <class T>
class ZeroedArray {
 public:
  ZeroedArray() = default;
  T* get() const { return static_cast<T*>(buffer_.data()); }
  T& operator[](std::size_t i) const { return get()[i]; }

 private:
  template <class U>
  friend ZeroedArray<U> MakeZeroed(std::size_t n);
  vorn::LargeBuffer buffer_;
};
// n zeroed elements of a trivial type; throws std::bad_alloc.
template <class T>
ZeroedArray<T> MakeZeroed(std::size_t n) {
  if (n > ~std::size_t{0} / sizeof(T)) throw std::bad_alloc();
  ZeroedArray<T> a;
  a.buffer_ = vorn::LargeBuffer(n * sizeof(T), true, vorn::Paging::kSmall);
  if (!a.buffer_) throw std::bad_alloc();
  return a;
}
using ZeroedFloats = ZeroedArray<float>;

// The network's settings. Sizes come from here only.
struct Config {
  std::int32_t kind = 0;     // 0: HGRN stack; 1: LSTM stack
  std::int32_t hidden = 64;  // H
  std::int32_t layers = 6;   // L
  std::int32_t embed = 64;   // E, width of embeddings and hashed rows
  std::int32_t window = 100; // T, bytes per training window
  float lr = 0.001f;
  float beta1 = 0.9f;
  float beta2 = 0.999f;
  float clip = 1.0f;         // bound of the global gradient norm; <= 0: none
  std::int32_t replays = 1;  // past windows retrained after each window
  std::int32_t horizon = 1048576;  // bytes back a replayed window may start
  std::int32_t hash_bits = 20;     // log2 of the hashed rows; <= 0: none
  float hash_lr_mult = 3.0f;
  std::uint64_t seed = 1;
};

// The two settings the codec builds: network level 1 and level 2 (which
// adds width, depth, hashed rows and, since E != H, an input projection).
Config LevelConfig(int level);

// True when the config can be built: positive sizes within the caps below,
// kind 0 or 1, horizon >= window when replaying. The model refuses others.
bool ValidConfig(const Config& cfg);
inline constexpr int kMaxWidth = 4096;      // hidden, embed
inline constexpr int kMaxLayers = 64;
inline constexpr int kMaxWindow = 1 << 16;
inline constexpr int kMaxHashBits = 26;     // 2^26 rows of E floats, three times
inline constexpr int kMaxHorizon = 1 << 28;

// One SplitMix64 step: advances the state and returns the next output.
// Seeds both the weight generator and the predictor's replay draws.
std::uint64_t SplitMix64(std::uint64_t& state);

// Values of each categorical feature, in feature order: previous byte,
// expected byte (256 = none), match bucket, byte class, state bucket, word
// length, cost bucket.
inline constexpr int kFeatures = 7;
inline constexpr int kFeatSizes[kFeatures] = {256, 257, 5, 4, 9, 8, 6};
inline constexpr int kHashes = 4;
inline constexpr int kTreeDepth = 8;

class Model {
 public:
  // Builds the network and draws the initial weights. Throws
  // std::invalid_argument for a config ValidConfig refuses and
  // std::bad_alloc when memory runs out.
  explicit Model(const Config& config);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // One forward step at window position t: assembles the input from the
  // feature values (each below its kFeatSizes entry) and the four context
  // hashes, runs the stack on the recurrent state (state_size floats,
  // updated) and fills top_cache row t.
  void Forward(int t, const int (&features)[kFeatures], const std::uint32_t (&hashes)[kHashes],
               float* state);

  // Logit of tree node n (1..255) at window position t.
  float NodeLogit(int t, unsigned n) const;

  // Adds the gradients of the window's loss into every g. REQUIRES: T ==
  // window, and targets, node_prob and the caches filled for t < T by one
  // forward pass with the current weights.
  void Backward(int T);
  // One Adam update of every dense parameter and of the touched hashed
  // rows; clears the gradients.
  void Step();

  const Config cfg;
  const int hidden, layers, embed, window;
  const int out_width;
  const bool is_lstm;
  int state_size = 0;
  std::vector<Param> embeddings;  // seven, kFeatSizes[i] x E
  std::unique_ptr<InProj> in_proj;
  std::vector<std::unique_ptr<Layer>> stack;
  std::vector<int> state_offsets;
  Param out_w;  // 256 x out_width; row n = tree node n, row 0 unused
  Param out_b;  // 256
  std::vector<Param*> params;  // optimiser order
  double beta1_pow = 1.0, beta2_pow = 1.0;
  // Window caches, row t = window position t.
  std::vector<float> x_cache;    // T x E
  std::vector<float> top_cache;  // T x out_width
  std::vector<float> top_grad;   // T x out_width
  std::vector<float> node_prob;  // T x 8, P(bit 1) on the coded byte's path
  std::vector<float> x_grad;     // T x max(E, H), E used per row
  std::vector<float> acts;       // kind 0: (L + 1) x T x H
  std::vector<float> grad_a, grad_b, grad_c;  // T x H each
  std::vector<std::int32_t> feat_ids;  // T x 7
  std::vector<std::uint8_t> targets;   // T
  // Hashed context rows: E x 2^hash_bits floats and their Adam moments.
  int hash_shift = 32;
  std::size_t hash_count = 0;
  ZeroedFloats hash_rows, hash_m, hash_v;
  std::vector<float> hash_grad;          // E per touched row
  std::vector<std::uint32_t> hash_idx;   // T x 4
  std::vector<std::uint32_t> touched;    // distinct rows of the window, ascending
};

// Adam update of n elements, element by element in storage order:
//   g' = scale * g; m = (g' - m) * one1 + m; v = beta2 * v + (one2 * g') * g'
//   w = w - (step * m) / (sqrtf(v) / sc2 + eps); g = 0
struct AdamConsts {
  float scale, step, one1, beta2, one2, sc2, eps;
};
void AdamUpdate(float* w, float* g, float* m, float* v, std::size_t n, const AdamConsts& k);
namespace ref {
void AdamUpdate(float* w, float* g, float* m, float* v, std::size_t n, const AdamConsts& k);
}

}  // namespace nn
