// The "sorb" codec (codec id 1): LZP, BWT and QLFC coding, the fast tier's
// codec for every class.
//
// Made by MakeSorbCodec, which the engine's registry calls, for "sorb-e0",
// "sorb-e1" and "sorb-e2" (fast, static and adaptive QLFC coders); every
// block names its own coder, so one decoder reads all three. No exception
// leaves Encode or Decode.
#pragma once

#include <memory>
#include <string>

#include "base/codec.h"

namespace vorn {

// A new sorb codec for the three names above; none for any other name.
std::unique_ptr<Codec> MakeSorbCodec(const std::string& name);

}  // namespace vorn
