// Block sorter 1 of the sorb block: the BWT layer (bwt/bwt.h) with the
// block's own index convention and result codes.
#pragma once

#include "codecs/bwt/sorb/sorb.h"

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
