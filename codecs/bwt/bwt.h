// The Burrows-Wheeler transform stage (block sorter 1).
//
// Convention: sort the n non-empty suffixes of T (a proper prefix first) and
// let s(i) be the 0-based place of the suffix starting at i. The transform U
// is T[n-1] followed by T[i-1] for the suffix i at every place except s(0),
// in place order; the primary index is s(0) + 1 (1..n). Blocks of 16 bytes
// and more also yield k = (n-1)/r auxiliary indexes s(j*r), j = 1..k, where
// r is the largest power of two not above n/8: they let the inverse start
// k + 1 independent chains and walk them interleaved.
#pragma once

#include "codecs/bwt/sorb.h"

namespace sorb {

inline constexpr int kMaxAuxIndexes = 15;

// Sampling interval r of the auxiliary indexes for a block of n bytes.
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
// stores the auxiliary indexes; blocks under 16 bytes then give -1.
int sorb_bwt_encode(u8* data, int n, u8* num_indexes, int* indexes, int features);

// Replaces data[0..n) by the block whose transform it holds; 0, -1 (index
// out of range), -2 (memory) or -6 (the chains do not join up: corrupt).
// The auxiliary indexes are used when num_indexes = (n-1)/r; every index is
// checked against n before use.
int sorb_bwt_decode(u8* data, int n, int index, int num_indexes, const int* indexes,
                    int features);

// The inverse with the link layout chosen by the caller: packed (row << 8 |
// byte, blocks under 2^24 bytes) or unpacked (byte found by lookup).
// sorb_bwt_decode picks by size; tests force each on small blocks.
int BwtInverse(u8* data, int n, int index, int num_indexes, const int* indexes, bool packed);

// Stand-ins for a graphics-processor transform: both return -1.
int sorb_bwt_gpu_encode(u8* data, int n, u8* num_indexes, int* indexes, int features);
int sorb_bwt_gpu_decode(u8* data, int n, int index, int features);

}  // namespace sorb
