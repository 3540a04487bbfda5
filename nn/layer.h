// The trainable tensor and the interface of the network's layers.
//
// A layer runs forward one step (one byte) at a time while a window is
// coded, caching what its backward pass needs at row t of its caches, and
// once per window runs backward over all T steps: it adds its parameter
// gradients into the g of its Params and hands the input gradients to the
// layer below. Caches are sized once when the model builds the layer; the
// layers allocate nothing while they run (the thread's scratch vector may
// grow). Arithmetic follows nn/numerics.h.
//
// Thread-safety: a layer is used by one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

namespace nn {

// One trainable tensor of n floats: weights, gradient accumulator (zero
// between training steps) and the two Adam moments.
struct Param {
  explicit Param(std::size_t n) : w(n, 0.0f), g(n, 0.0f), m(n, 0.0f), v(n, 0.0f) {}
  std::size_t size() const { return w.size(); }

  std::vector<float> w;
  std::vector<float> g;
  std::vector<float> m;
  std::vector<float> v;
};

class Layer {
 public:
  Layer(int in, int out, int state) : in_width(in), out_width(out), state_width(state) {}
  virtual ~Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Appends the layer's Params in its fixed order (the optimiser's order).
  virtual void Params(std::vector<Param*>& list) = 0;

  // One step at window position t (0 <= t < T): reads x (in_width floats),
  // updates state (state_width floats; may be null when state_width is 0)
  // and writes out (out_width floats). x, state and out do not overlap.
  virtual void Forward(int t, const float* x, float* state, float* out) = 0;

  // The whole window after Forward ran for t = 0..T-1. dOut holds T rows of
  // out_width gradients; dIn receives T rows of in_width (overwritten).
  // REQUIRES: T no larger than the window the caches were sized for.
  virtual void Backward(int T, const float* dOut, float* dIn) = 0;

  const int in_width;
  const int out_width;
  const int state_width;
};

}  // namespace nn
