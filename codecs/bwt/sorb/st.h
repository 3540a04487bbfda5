// Sort transform of order k (block sorters 3 to 8).
//
// The block is read cyclically; positions are sorted by their next k bytes
// (stable: equal contexts keep position order) and each emits the byte
// before it. The index is the place of position 0. The encoder handles
// orders 3 to 6 (7 and 8 answer -4); the decoder handles 3 to 8.
#pragma once

#include "codecs/bwt/sorb/sorb.h"

namespace sorb {

// Bytes the encoder writes behind the block: a cyclic copy of its start.
inline constexpr int kStTail = 28;

// REQUIRES: data has kStTail writable bytes behind data[n). Returns the
// index (0..n-1), -1 for bad parameters, -2 memory, -4 for orders 7 and 8.
int sorb_st_encode(u8* data, int n, int order, int features);

// Restores the block in place: 0, -1 (bad parameters, index outside
// 0..n-1), -2, or -6 when the walk leaves the block (data that no sort
// transform of this order produced).
int sorb_st_decode(u8* data, int n, int order, int index, int features);

}  // namespace sorb
