// Screening JPEG files before the recompressor sees them. The recompressor
// prints diagnostics on input it rejects, so only files that pass both
// checks here reach it: the strict syntax reader of jpeg_syntax.h (one
// 8-bit Huffman-coded frame with 1 or 3 components, every scan decoded
// under the recompressor's limits), and a full decode of every scan's
// coefficients with libjpeg that must finish without a warning.
#pragma once

#include "base/records.h"

namespace vorn {

// data[0..n) is a JPEG the recompressor can take.
bool JpegTranscodable(const u8* data, u64 n);

// Whether a width x height image can come from a JPEG of `size` bytes:
// every 8x8 block of the full-resolution component costs at least one bit
// of entropy-coded data, so the pixels are at most 512 per byte.
bool JpegDimensionsFit(u64 width, u64 height, u64 size);

}  // namespace vorn
