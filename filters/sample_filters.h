// Sample transforms: reversible byte transforms for sampled data, on fixed
// grids counted from the start of the stream.
//   wav   (filter 7): 16-bit stereo, second-order prediction of left and of
//                     side (right - left), zigzag residuals split into a low
//                     and a high byte plane per 4 KiB block;
//   bmp   (filter 8): colour decorrelation of 24/32-bit pixels after the
//                     54-byte header, green predicted from the previous pixel;
//   float (filter 9): 4 KiB blocks of 32-bit values split into byte planes
//                     in the order 0, 2, 1, 3;
//   utf16 (filter 10): 64 KiB blocks split into even and odd bytes.
// Same contract as the branch filters (branch_filters.h): in place, returns
// the finished count F (n with `last`), only whole grid units are finished
// without `last`, lengths never change and nothing fails. Reentrant.
#pragma once

#include "base/records.h"

namespace vorn {

// Partial last blocks (below 4096 bytes) stay unchanged, with or without last.
u64 TransformWav(u8* d, u64 n, bool encode, bool last);
u64 TransformFloat(u8* d, u64 n, bool encode, bool last);

// The remainder after whole 64 KiB blocks is split only with `last`; a
// final odd byte stays in place.
u64 TransformUtf16(u8* d, u64 n, bool encode, bool last);

// The bitmap transform as a stream piece at `pos`. `pixel` (3 or 4) and
// `green` carry the bytes per pixel and the previous pixel's plain green
// byte between calls; a fresh stream starts with 3 and 0.
u64 TransformBmp(u8* d, u64 n, u64 pos, bool encode, bool last, u8* pixel, u8* green);

}  // namespace vorn
