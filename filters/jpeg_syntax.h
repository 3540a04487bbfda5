// A strict reader of the JPEG syntax the recompressor accepts: every
// marker segment is parsed and every scan's entropy-coded data is decoded
// (Huffman codes, coefficient bands, end-of-block runs, the progression of
// successive-approximation scans, restart markers), with the same limits
// the recompressor applies. A file it accepts must not make the
// recompressor complain; anything unusual is refused.
#pragma once

#include "base/records.h"

namespace vorn {

// One 8-bit Huffman-coded frame (SOF0, SOF1 or SOF2) with 1 or 3
// components and sampling factors of 1 or 2, whose scans all decode
// exactly up to EOI. Bytes after EOI are allowed.
bool JpegSyntaxValid(const u8* data, u64 n);

}  // namespace vorn
