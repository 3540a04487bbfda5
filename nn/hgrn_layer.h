// The input projection and the gated recurrent layer with layer
// normalisation (HGRN) that makes up the network's stack.
//
// HgrnLayer step, for input x of width H and state h:
//   u     = gain * normalise(x) + bias
//   f     = floor + (1 - floor) * sigmoid(Wf u + bf)     forget gate
//   cand  = a * sigmoid(a),  a = Wc u + bc                candidate (SiLU)
//   h     = (1 - f) * cand + f * h
//   z     = sigmoid(Wo u + bo) * normalise(h)             output gate
//   out   = Wp z + bp + x                                 residual
// The forget floor rises with depth so that upper layers keep a longer
// memory; the bottom layer has floor 0. Member names follow the format's
// description of the layer; every cache has one row per window step.
#pragma once

#include <vector>

#include "nn/layer.h"

namespace nn {

// Input projection E -> H, used when the embedding width differs from the
// hidden width.
class InProj final : public Layer {
 public:
  InProj(int in, int out, int window);
  void Params(std::vector<Param*>& list) override;
  void Forward(int t, const float* x, float* state, float* out) override;
  void Backward(int T, const float* dOut, float* dIn) override;

  Param W;                    // H x E
  Param b;                    // H
  std::vector<float> inputs;  // T x E
};

class HgrnLayer final : public Layer {
 public:
  // REQUIRES: width > 0, window > 0.
  HgrnLayer(int width, int window, float forget_floor);
  void Params(std::vector<Param*>& list) override;
  void Forward(int t, const float* x, float* state, float* out) override;
  void Backward(int T, const float* dOut, float* dIn) override;

  const int hidden;
  const float floor;
  Param norm_gain;  // H
  Param norm_bias;  // H
  Param gate_w;     // 3H x H: forget rows, candidate rows, output-gate rows
  Param gate_b;     // 3H
  Param proj_w;     // H x H
  Param proj_b;     // H
  // Per-step caches (T rows).
  std::vector<float> xhat;    // T x H, normalised input
  std::vector<float> rstd;    // T, inverse deviation of the input
  std::vector<float> u;       // T x H, gain * xhat + bias
  std::vector<float> gates;   // T x 3H: forget sigmoid, raw candidate, output sigmoid
  std::vector<float> h_prev;  // T x H, state before the step
  std::vector<float> hhat;    // T x H, normalised new state
  std::vector<float> h_rstd;  // T
  std::vector<float> z;       // T x H, output gate * hhat
  // Backward buffers.
  std::vector<float> d_pre;   // T x 3H
  std::vector<float> d_u;     // T x H
  std::vector<float> d_z;     // T x H
  // Single-step buffers.
  std::vector<float> pre;       // 3H
  std::vector<float> work;      // H
  std::vector<float> dh_carry;  // H
  std::vector<float> dh;        // H

 private:
  // Sigmoids of the current step's pre-activations (3H), computed as a
  // batch so the exponentials run eight at a time.
  std::vector<float> sig_;
};

}  // namespace nn
