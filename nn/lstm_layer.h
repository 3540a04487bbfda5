// The long short-term memory layer: the network's second layer kind
// (configuration kind 1). Its slice of the recurrent state holds h in the
// first H floats and the cell c in the next H. The codec configures the
// HGRN stack, so no stored archive depends on this layer, but kind 1
// configurations must still behave exactly as described.
#pragma once

#include <vector>

#include "nn/layer.h"

namespace nn {

class LstmLayer final : public Layer {
 public:
  // REQUIRES: in > 0, width > 0, window > 0.
  LstmLayer(int in, int width, int window);
  void Params(std::vector<Param*>& list) override;
  void Forward(int t, const float* x, float* state, float* out) override;
  void Backward(int T, const float* dOut, float* dIn) override;

  const int hidden;
  // Rows 0..H-1 input gate, H..2H-1 forget gate, 2H..3H-1 cell candidate,
  // 3H..4H-1 output gate.
  Param w_in;   // 4H x N
  Param w_rec;  // 4H x H
  Param b_in;   // 4H
  Param b_rec;  // 4H
  std::vector<float> inputs;    // T x N
  std::vector<float> h_prev;    // T x H
  std::vector<float> c_prev;    // T x H
  std::vector<float> gates;     // T x 4H, activations
  std::vector<float> c_tanh;    // T x H
  std::vector<float> d_pre;     // T x 4H
  std::vector<float> rec;       // 4H
  std::vector<float> dh_carry;  // H
  std::vector<float> dc_carry;  // H
};

}  // namespace nn
