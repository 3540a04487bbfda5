// LZP pre-pass: removes long repeats before the block is sorted.
//
// At each position the hash of the four preceding bytes names the position
// where that context last started a token; when at least the minimum length
// of bytes agree there, the run becomes a flag byte and a length. The
// decoder repeats the predictions on its own output, so no offsets travel.
//
// Token stream of one chunk: its first 4 bytes raw, then per position a
// literal byte, or (only where a prediction exists) 0xF2 0xFF for a literal
// 0xF2, or 0xF2 and a length L - min_len written as k bytes 254 and one byte
// below 254. Container: byte K (chunk count), then for K = 1 the token
// stream, for K >= 2 a table of K {decoded i32, stored i32} and the chunks
// (raw where stored = decoded).
#pragma once

#include "base/byte_order.h"
#include "codecs/bwt/sorb/sorb.h"

namespace sorb {

inline constexpr u8 kLzpMatchFlag = 0xF2;
inline constexpr u8 kLzpEscape = 0xFF;
inline constexpr u8 kLzpLengthMore = 254;
inline constexpr int kLzpContextBytes = 4;

// Hash of the context ending before position x: nearest byte lowest.
inline u32 LzpHash(const u8* x, u32 mask) {
  const u32 c = vorn::LoadBe32(x - 4);
  return (c ^ c >> 3 ^ c >> 15) & mask;
}

// Chunks of a container of n input bytes (1 below 256 KiB, up to 128).
int sorb_lzp_num_blocks(i64 n);

// Writes the container of input[0..n) into output[0..n); returns its length
// (< n), -3 when it would not be shorter, -2 without memory.
// REQUIRES: hash_bits 10..28, min_len 4..255.
int sorb_lzp_compress(const u8* input, u8* output, int n, int hash_bits, int min_len,
                      int features);

// Reads a container of n bytes into output[0..capacity); returns the decoded
// length, or -5 / -6 for a container that is short, inconsistent or would
// write past capacity, -2 without memory.
int sorb_lzp_decompress(const u8* input, u8* output, int n, int capacity, int hash_bits,
                        int min_len, int features);

// One chunk into the window [out, out_end): the token stream's length or
// -3 (chunk of at most min_len + 31 bytes, or the stream does not fit the
// window less an 8-byte guard), -2 without memory.
int sorb_lzp_encode_block(const u8* in, const u8* in_end, u8* out, u8* out_end,
                          int hash_bits, int min_len);

// One token stream [in, in_end) into [out, out_end): bytes written, -5 for
// a stream under 4 bytes, -6 when it overruns either buffer, -2.
int sorb_lzp_decode_block(const u8* in, const u8* in_end, u8* out, u8* out_end,
                          int hash_bits, int min_len);

}  // namespace sorb
