// One tuck block: the BWT of the input with sampled primary indexes, coded
// with the context-splitting parser on one range coder.
//
// Layout, in coding order, all on one range coder stream (whose first byte
// is always 0x00): the K sampled indexes, each uniform over [1, n]; the 256
// root byte counts; the parser's split decisions; the coder's flush. The
// block carries no length or checksum of its own: the archive's block
// record gives both lengths and guards the data with its CRC-32C.
#pragma once

#include <vector>

#include "base/types.h"

namespace vorn::tuck {

// Blocks from 1 byte to 2^30 - 1 bytes.
inline constexpr u64 kMaxBlockBytes = 0x3FFFFFFF;
inline constexpr int kMaxIndexes = 32;

// Sampling interval of the indexes: 1 MiB below 16 MiB, else the smallest
// power of two not below n/16 (so at most 17 indexes).
u32 SamplingRate(u64 n);
inline u32 IndexCount(u64 n) {
  return static_cast<u32>((n - 1) / SamplingRate(n) + 1);
}

// Appends the coded block to out and returns true, or leaves out as it was
// and returns false (n out of range, memory short, or the coded block would
// not be shorter than the input). May throw std::bad_alloc.
bool EncodeBlock(const u8* src, u64 n, std::vector<u8>& out);

// Writes exactly n bytes to dst and returns true, or returns false for a
// block that is not a valid coding of n bytes. Reads only src[0..src_n).
// May throw std::bad_alloc.
bool DecodeBlock(const u8* src, u64 src_n, u8* dst, u64 n);

}  // namespace vorn::tuck
