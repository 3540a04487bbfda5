// The QLFC block front: cuts the block-sorted bytes into sub-blocks, codes
// each with the block's QLFC coder (raw where it does not code), and writes
// the table that lets the decoder find them.
//
// Output: byte N (sub-block count); N = 1: one coded block; N >= 2: N
// records {size i32, stored size i32}, then the sub-blocks back to back (a
// sub-block whose stored size equals its size is a raw copy). The cut
// balances sampled byte changes, so stretches of long runs make longer
// sub-blocks; it is part of the format.
#pragma once

#include "codecs/bwt/sorb/sorb.h"

namespace sorb {

inline constexpr int kMaxSubBlocks = 255;

int sorb_coder_num_blocks(int n);

// Fills starts[0..count) and sizes[0..count) with the contiguous cut.
void sorb_coder_split_blocks(const u8* input, int n, int count, i32* starts, i32* sizes);

// One QLFC block of input[0..n) into output (room as the coder's budget,
// capacity the buffer's real size); the coded size or a negative code.
int sorb_coder_encode_block(const u8* input, u8* output, int n, int room, i64 capacity,
                            int coder);
// One QLFC block from [in, in_end) into output[0..capacity).
int sorb_coder_decode_block(const u8* in, const u8* in_end, u8* output, i64 capacity, int coder);

// REQUIRES: output holds n + 4096 bytes (kCoderSlack). The output length,
// -1 for a coder other than 1..3, -3 when the front would not be shorter
// than n, or a coder's code when the block is one sub-block.
int sorb_coder_compress_serial(const u8* input, u8* output, int n, int coder);
int sorb_coder_compress(const u8* input, u8* output, int n, int coder, int features);

// Decodes the front in input[0..input_size) into output[0..capacity);
// returns the bytes written, -1 for a bad coder, -6 for a table that does
// not fit either buffer or a sub-block that does not decode to its size.
int sorb_coder_decompress(const u8* input, int input_size, u8* output, int capacity, int coder,
                          int features);

}  // namespace sorb
