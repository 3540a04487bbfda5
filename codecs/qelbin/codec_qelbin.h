// The qelbin codec (codec id 5): each archive block becomes one qelbin
// stream (qelbinary.h) coded by the CM coder. "qelbin-b" is the
// executable-class codec of the balanced tier and the shared decoder of
// id 5; "qelbin-f" and "qelbin-m" are its level 0 and level 2 variants.
//
// The block hint steers the context model (the stream's filter id first,
// then its code kind), and .NET code gets the stream's own verified .NET
// metadata filter. Progress is reported and the cancel flag polled every
// 65,536 bytes of a block. The codec holds only its name and level, so one
// object serves any number of threads; no exception leaves it.
#pragma once

#include <memory>
#include <string>

#include "base/codec.h"

namespace vorn {

inline constexpr u64 kQelbinMaxBlock = 0x4000000;  // 64 MiB

// A new qelbin codec for "qelbin-f", "qelbin-b" or "qelbin-m"; none for any
// other name of "qelbin-" plus one letter (only the length and the last
// letter are examined: the registry has checked the prefix).
std::unique_ptr<Codec> MakeQelbinCodec(const std::string& name);

// The thread count of one call: the hardware threads when there are 1 to 3,
// else 4.
int QelbinThreads(unsigned hardware_threads);

}  // namespace vorn
