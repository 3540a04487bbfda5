// The "tuck" codec (codec id 2): context-sorted BWT coding, which the
// balanced tier offers first for text and media.
//
// Made by MakeTuckCodec, which the engine's registry calls, for exactly the
// name "tuck".
// Blocks of 1 byte to 100 MiB; Encode fails (and the engine stores the
// block) unless the coded block is shorter than the input. The codec object
// holds nothing but its name, so one object serves any number of threads.
// No exception leaves Encode or Decode.
#pragma once

#include <memory>
#include <string>

#include "base/codec.h"

namespace vorn {

inline constexpr u64 kTuckMaxBlock = 0x6400000;  // 100 MiB

// A new tuck codec for "tuck"; none for any other name.
std::unique_ptr<Codec> MakeTuckCodec(const std::string& name);

}  // namespace vorn
