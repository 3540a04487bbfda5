// The "tuck" codec (codec id 2): context-sorted BWT coding, which the
// balanced tier offers first for text and media.
//
// Made by vorn::MakeTuckCodec (engine/codec.h) for exactly the name "tuck".
// Blocks of 1 byte to 100 MiB; Encode fails (and the engine stores the
// block) unless the coded block is shorter than the input. The codec object
// holds nothing but its name, so one object serves any number of threads.
// No exception leaves Encode or Decode.
#pragma once

#include "engine/codec.h"

namespace vorn {

inline constexpr u64 kTuckMaxBlock = 0x6400000;  // 100 MiB

}  // namespace vorn
