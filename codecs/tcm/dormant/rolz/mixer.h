// The mixer record of the tcm models: one weight per input, then two
// fields a model may use as it likes (a bias and a count). A new mixer
// weighs every input 2048 (one half, in 1/4096) and holds 0 in both.
#pragma once

#include "codecs/tcm/stream.h"

namespace tcm {

template <class T, u32 kInputs>
struct Mixer {
  T weights[kInputs];
  T bias = 0;
  T count = 0;

  Mixer() {
    for (T& w : weights) w = 2048;
  }
};

}  // namespace tcm
