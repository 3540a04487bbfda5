// QLFC entropy coders: one block-sorted (sub-)block in, one self-contained
// range-coded block out.
//
// The rank transform turns the block into runs of equal bytes, each with a
// rank: how many distinct other values appear before its byte returns. A
// coded block holds the block size, the symbol table (values in order of
// first appearance), then rank and length of every run, then the flush.
// Three coders share that layout and differ in their probabilities:
// adaptive (mixed counters, coder id 2), static (fixed averages, id 1) and
// fast (one shifting counter, id 3).
//
// Encoders: return the coded length, -3 when the output reached the room
// less 16 bytes at the start of a run (or would pass `capacity`, the real
// end of the buffer), -2 without memory. Decoders read [in, in_end) and
// write at most `capacity` bytes; they return the block size or -6 for
// corrupt data (a rank or run out of range, a stream that runs short).
#pragma once

#include "base/byte_order.h"
#include "codecs/bwt/sorb/qlfc_model.h"
#include "codecs/bwt/sorb/range_coder.h"

namespace sorb {

inline constexpr int kQlfcRoomMargin = 16;

// Ranks of input[0..n) (n >= 1) go to the end of buffer[0..n); returns the
// index of the first. table gets the symbol table (256 entries).
int sorb_qlfc_transform(const u8* input, u8* buffer, int n, u8* table);

// Block header: size as 32 bits of probability 2048, then the symbol table.
// `half` codes the table bits by halving the range (fast coder).
void QlfcEncodeHeader(RangeEncoder& rc, u32 n, const u8* table, bool half);
struct QlfcHeader {
  u32 n = 0;
  int distinct = 0;  // K
  int max_rank = 0;  // highest rank bit
  u8 table[256] = {};
};
QlfcHeader QlfcDecodeHeader(RangeDecoder& rc, bool half);

// Rotates list[0..rank] left by one and puts c (the old list[0]) at rank.
void QlfcRotateList(u8* list, int rank);

// Length of the run of input[i] starting at i, within n.
inline i64 QlfcRunLength(const u8* input, i64 i, i64 n) {
  const u8 c = input[i];
  i64 j = i + 1;
  while (j + 8 <= n) {
    const u64 w = vorn::LoadLe64(input + j);
    const u64 diff = w ^ (0x0101010101010101ull * c);
    if (diff) return j + (__builtin_ctzll(diff) >> 3) - i;
    j += 8;
  }
  while (j < n && input[j] == c) ++j;
  return j - i;
}

int sorb_qlfc_adaptive_encode(const u8* input, u8* output, u8* buffer, int n, int room,
                              i64 capacity, QlfcStatisticalModel1* model,
                              const QlfcTables& tables = {});
int sorb_qlfc_static_encode(const u8* input, u8* output, u8* buffer, int n, int room,
                            i64 capacity, QlfcStatisticalModel1* model,
                            const QlfcTables& tables = {});
int sorb_qlfc_fast_encode(const u8* input, u8* output, u8* buffer, int n, int room,
                          i64 capacity, QlfcStatisticalModel2* model);

int sorb_qlfc_adaptive_decode(const u8* in, const u8* in_end, u8* output, i64 capacity,
                              QlfcStatisticalModel1* model, const QlfcTables& tables = {});
int sorb_qlfc_static_decode(const u8* in, const u8* in_end, u8* output, i64 capacity,
                            QlfcStatisticalModel1* model, const QlfcTables& tables = {});
int sorb_qlfc_fast_decode(const u8* in, const u8* in_end, u8* output, i64 capacity,
                          QlfcStatisticalModel2* model);

// Block wrappers: allocate the model (and the encoder's rank buffer).
int sorb_qlfc_adaptive_encode_block(const u8* input, u8* output, int n, int room, i64 capacity);
int sorb_qlfc_static_encode_block(const u8* input, u8* output, int n, int room, i64 capacity);
int sorb_qlfc_fast_encode_block(const u8* input, u8* output, int n, int room, i64 capacity);
int sorb_qlfc_adaptive_decode_block(const u8* in, const u8* in_end, u8* output, i64 capacity);
int sorb_qlfc_static_decode_block(const u8* in, const u8* in_end, u8* output, i64 capacity);
int sorb_qlfc_fast_decode_block(const u8* in, const u8* in_end, u8* output, i64 capacity);

}  // namespace sorb
