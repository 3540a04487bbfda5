// The Burrows-Wheeler transform with sampled indexes: the layer both BWT
// codecs sort with.
//
// Convention: sort the n non-empty suffixes of T (a proper prefix first) and
// let s(i) be the 0-based place of the suffix starting at i. The transform U
// is T[n-1] followed by T[i-1] for the suffix i at every place except s(0),
// in place order. With a sampling interval r the index array I has
// (n-1)/r + 1 entries: I[0] = s(0) + 1, the primary index, and I[j] =
// s(j*r) + 1. (With a sentinel below every byte appended, U is the last
// column of the n + 1 sorted rotations less the sentinel, which stands in
// row I[0].) The sampled indexes let the inverse start one chain per index
// and walk them interleaved, which keeps many cache misses in flight.
#pragma once

#include "base/types.h"

namespace vorn::bwt {

// How a call ended. The transforms report in these terms only; each codec
// turns them into its own.
enum class Result {
  kOk,
  kBadParameter,  // a null pointer, n < 0, a bad interval, an index or count off
  kNoMemory,
  kCorrupt,  // the chains do not join up: U and the indexes do not belong together
};

enum class LinkLayout {
  kAuto,      // packed below 2^24 bytes, unpacked above
  kPacked,    // row << 8 | byte per link (blocks under 2^24 bytes only)
  kUnpacked,  // row per link; a row's byte found through a bucket table
};

// Suffix sorting through libdivsufsort. t and u may be the same buffer.
// r: a power of two of at least 2. indexes: room for (n-1)/r + 1 entries.
// freq: null, or 256 entries that receive the byte counts of T.
// kBadParameter, kNoMemory or kOk.
Result Forward(const u8* t, u8* u, i32 n, i32 r, i32* indexes, i32* freq);

// Inverse in place: u holds U and receives T. Every index must lie in
// 1..n, and freq (null, or 256 byte counts) must match U, else
// kBadParameter. kCorrupt when the chains do not join up. Any input stays
// inside the buffers.
Result Inverse(u8* u, i32 n, i32 r, const i32* indexes, const i32* freq,
               LinkLayout layout = LinkLayout::kAuto);

// The inverse from the primary index alone (1..n): the whole block is one
// chain, for any n below 2^31.
Result InverseFromPrimary(u8* u, i32 n, i32 primary);

}  // namespace vorn::bwt
