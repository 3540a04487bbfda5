// The "tcm" codec (codec id 3): context-mixing coding of one block, or of a
// whole stream over 32 MiB, behind the engine's Codec interface.
//
// Names: "tcm-max" and "tcm-supermax" (the max model with the online
// network for blocks of 4 MiB and more), and "tcm-" + a letter t, f, m, h
// or x (turbo, fast, mid, high, max) + a memory level 0..11 ("tcm-x6",
// "tcm-x06", "tcm-h11"). MakeTcmCodec makes a codec only when every model
// its blocks may need is in this build (codecs/tcm/cm_entry.h); otherwise
// it answers none, which the engine reports as an unknown codec.
// MakeTcmDecoder makes the engine's shared decoder, which decodes every tcm
// block the build has the model for, whatever settings made it.
//
// The codec object is immutable; one object serves any number of threads.
// No exception leaves it.
#pragma once

#include <memory>
#include <string>

#include "base/codec.h"

namespace vorn {

std::unique_ptr<Codec> MakeTcmCodec(const std::string& name);
std::unique_ptr<Codec> MakeTcmDecoder();

}  // namespace vorn
