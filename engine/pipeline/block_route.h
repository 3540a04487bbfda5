// How a block goes through its codec, decided by one rule for compression
// and extraction alike.
#pragma once

#include "base/codec.h"

namespace vorn {

// Blocks above this size of codecs that code whole streams go through the
// codec's stream calls.
inline constexpr u64 kStreamedBlock = 33554432;  // 32 MiB

enum class BlockRoute : u8 {
  kBlock,           // in memory, on a coding thread
  kBufferedStream,  // through the codec's stream call, in memory, on a coding thread
  kDirectStream,    // at its turn to emit, source straight to sink
};

// The route of a block of `raw` bytes through `codec`. Only a block above
// kStreamedBlock of a codec without a block limit streams: buffered when it
// may be coded beside other work (`parallel`), is really coded (not stored)
// and `buffered_memory`, what it holds buffered, fits a quarter of the
// pipeline's `budget`; else directly.
inline BlockRoute RouteFor(const Codec& codec, u64 raw, bool parallel, u64 buffered_memory,
                           u64 budget) {
  if (raw <= kStreamedBlock || codec.MaxBlock() != kUnboundedBlock) return BlockRoute::kBlock;
  if (parallel && !codec.Traits().stores && buffered_memory <= budget / 4) {
    return BlockRoute::kBufferedStream;
  }
  return BlockRoute::kDirectStream;
}

}  // namespace vorn
