// The Burrows-Wheeler transform with sampled indexes: the layer both BWT
// codecs sort with, and the sorb library's block sorter 1 on top of it.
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

#include "codecs/bwt/sorb/sorb.h"

namespace vorn::bwt {

using sorb::i32;
using sorb::u8;
using sorb::u32;

enum class LinkLayout {
  kAuto,      // packed below 2^24 bytes, unpacked above
  kPacked,    // row << 8 | byte per link (blocks under 2^24 bytes only)
  kUnpacked,  // row per link; a row's byte found through a bucket table
};

// Suffix sorting through libdivsufsort. t and u may be the same buffer.
// r: a power of two of at least 2. indexes: room for (n-1)/r + 1 entries.
// freq: null, or 256 entries that receive the byte counts of T.
// Returns 0, -1 (bad parameter) or -2 (memory).
int Forward(const u8* t, u8* u, i32 n, i32 r, i32* indexes, i32* freq);

// Inverse in place: u holds U and receives T. Every index must lie in
// 1..n, and freq (null, or 256 byte counts) must match U; -1 otherwise.
// -2 for memory; -6 when the chains do not join up (U and the indexes do
// not belong together). Any input stays inside the buffers.
int Inverse(u8* u, i32 n, i32 r, const i32* indexes, const i32* freq,
            LinkLayout layout = LinkLayout::kAuto);

}  // namespace vorn::bwt

namespace sorb {

inline constexpr int kMaxAuxIndexes = 15;

// Sampling interval of the sorb block's auxiliary indexes: the largest
// power of two not above n/8, or 1 when n < 16 (then k = 15 / 7 at most).
inline int BwtAuxInterval(int n) {
  u32 x = static_cast<u32>(n) >> 3 | static_cast<u32>(n) >> 4;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  return static_cast<int>((x >> 1) + 1);
}

int sorb_bwt_init(int features);

// Replaces data[0..n) by its transform and returns the primary index, or
// -1 / -2. With both num_indexes and indexes (room for 15) given it also
// stores k = (n-1)/r and the auxiliary indexes s(j*r) (without the +1);
// blocks under 16 bytes then give -1.
int sorb_bwt_encode(u8* data, int n, u8* num_indexes, int* indexes, int features);

// Replaces data[0..n) by the block whose transform it holds: 0, -1 (an
// index out of range), -2 or -6. The auxiliary indexes are used when
// num_indexes = (n-1)/r, else the primary index alone.
int sorb_bwt_decode(u8* data, int n, int index, int num_indexes, const int* indexes,
                    int features);

// Stand-ins for a graphics-processor transform: both return -1.
int sorb_bwt_gpu_encode(u8* data, int n, u8* num_indexes, int* indexes, int features);
int sorb_bwt_gpu_decode(u8* data, int n, int index, int features);

}  // namespace sorb
