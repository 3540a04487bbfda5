// Detectors and reversible reorderings a driver can run around the block
// frame. Nothing in the stored block records that they ran: the caller that
// reorders must also undo. The codec itself calls none of them.
//
// The detectors compare coding-cost estimates in units of 1/65536 bit: C(x)
// stands for x log2 x, and a set of counts coded in one context costs
// C(sum) minus the sum of C(count).
#pragma once

#include "codecs/bwt/sorb/sorb.h"

namespace sorb {

inline constexpr int kSegmentMin = 24576;           // inputs below are never cut
inline constexpr int kSamplePieces = 48;            // fast-mode sample: 48 pieces
inline constexpr int kSampleSize = 48 * kSegmentMin;  // of 24,576 bytes

// C(x) in 1/65536 bit.
i64 SorbCost(i64 x);

// Cuts input[0..n) into at most max_segments consecutive segments whose
// statistics differ; writes their lengths and returns their number, or -2.
int sorb_detect_segments(const u8* input, int n, int* segments, int max_segments, int features);

// 1, 2, 3 or 4: the record size whose byte lanes estimate cheapest; or -2.
int sorb_detect_recordsize(const u8* input, int n, int features);

// 1 (code as is) or 2 (the reversed block estimates cheaper); or -2.
// Inputs under 2 bytes answer 1.
int sorb_detect_contextsorder(const u8* input, int n, int features);

// Reverses data[0..n) in place; returns 0.
int sorb_reverse_block(u8* data, int n);

// Groups byte j of every record of `record` bytes together (position
// i*record + j moves to j*m + i, m = n / record; the tail stays); the
// reverse undoes it. -1 for record < 1, -2 without memory, else 0.
int sorb_reorder_forward(u8* data, int n, int record, int features);
int sorb_reorder_reverse(u8* data, int n, int record, int features);

}  // namespace sorb
