// The "qelmix" codec (codec id 6): context mixing, which the balanced tier
// uses for the code class and, as "qelmix-p", for large binary streams.
//
// Names: "qelmix" (automatic mode, one stream), "qelmix-p" (automatic mode;
// a non-text block of 48 MiB or more may be split into up to 4 parts coded
// on threads of its own), "qelmix-t" (text mode), "qelmix-b" (binary mode).
// Blocks up to 128 MiB. Every payload describes itself, so one decoder
// reads what any of them writes. One object serves any number of threads;
// no exception leaves Encode or Decode.
#pragma once

#include <memory>
#include <string>

#include "base/codec.h"

namespace vorn {

inline constexpr u64 kQelmixMaxBlock = 0x8000000;  // 128 MiB

// A new qelmix codec for one of the four names; none for any other name.
std::unique_ptr<Codec> MakeQelmixCodec(const std::string& name);

}  // namespace vorn
