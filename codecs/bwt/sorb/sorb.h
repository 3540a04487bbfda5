// The sorb block compressor: one self-describing block per call.
//
// A block is a 28-byte header with three Adler-32 checksums, then either the
// input stored unchanged or the input run through the LZP pre-pass, a block
// sorter (BWT or sort transform) and a QLFC entropy coder, followed by the
// BWT's auxiliary indexes (block_format.h has the layout). Every function is
// a plain free function over caller-owned buffers that returns 0 or a size on
// success and one of the negative result codes below on failure; none throws.
// Working memory comes from io/large_pages.h, one allocation per table.
//
// Thread-safety: any number of threads may compress and decompress
// different buffers at once.
#pragma once

#include <cstddef>

#include "base/types.h"

namespace sorb {

using namespace vorn::integers;

// Every block starts with a header of this many bytes.
inline constexpr int kSorbHeaderSize = 28;

inline constexpr int kSorbNoError = 0;
inline constexpr int kSorbBadParameter = -1;
inline constexpr int kSorbNotEnoughMemory = -2;
inline constexpr int kSorbNotCompressible = -3;
inline constexpr int kSorbNotSupported = -4;
inline constexpr int kSorbUnexpectedEob = -5;
inline constexpr int kSorbDataCorrupt = -6;

// Feature bits handed to every entry point.
inline constexpr int kFeatureFastMode = 1;  // detectors sample large inputs

// Block sorters and QLFC coders as written into the mode word.
inline constexpr int kSorterBwt = 1;
inline constexpr int kCoderStatic = 1;
inline constexpr int kCoderAdaptive = 2;
inline constexpr int kCoderFast = 3;

// Writes the block for input[0..n) to output, which must hold n + 28 bytes;
// returns the block size. Fails only for bad parameters (-1), memory (-2)
// and sorter errors; data that does not shrink comes back stored.
// lzp_hash_bits: 0 or 10..28; lzp_min_len: 0 or 4..255; sorter: 1 or 3..8;
// coder: 1..3. Input and output may be the same buffer.
int Compress(const u8* input, u8* output, int n, int lzp_hash_bits,
                  int lzp_min_len, int sorter, int coder, int features);
// The same inside one buffer of at least n + 28 bytes holding the input.
int CompressInPlace(u8* data, int n, int lzp_hash_bits, int lzp_min_len,
                          int sorter, int coder, int features);
// Writes the stored block of input[0..n) (n + 28 bytes), returns n + 28.
int Store(const u8* input, u8* output, int n, int features);

// Validates the header of the block held in block[0..size) and reports its
// block size and data size (either pointer may be null).
int BlockInfo(const u8* block, int size, int* block_size,
                    int* data_size, int features);

// Decodes the block in input[0..input_size) into output[0..output_size);
// returns 0. Every stage is bounded by the buffers it is given, so a crafted
// block fails with a negative code and never reads or writes outside them.
int Decompress(const u8* input, int input_size, u8* output,
                    int output_size, int features);
// The same inside one buffer of output_size bytes holding the block.
int DecompressInPlace(u8* data, int input_size, int output_size,
                            int features);

// Adler-32 (RFC 1950) of data[0..n); 1 for an empty range.
u32 Adler32(const u8* data, int n, int features);

}  // namespace sorb
