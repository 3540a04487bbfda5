// Layout of one sorb block, shared by the compressing and the decompressing
// frame.
//
//   offset  size  field (little-endian)
//        0     4  block size (i32): the whole block, header included
//        4     4  data size (i32): uncompressed bytes
//        8     4  mode word (below)
//       12     4  sorter index: BWT primary index or sort-transform index
//       16     4  Adler-32 of the uncompressed bytes
//       20     4  Adler-32 of bytes 28 .. block size
//       24     4  Adler-32 of bytes 0..23
//       28     …  payload: the stored bytes (mode 0), or the coder stage's
//                 output, k BWT auxiliary indexes (i32 each) and the byte k
//
// Mode word: bits 0-4 sorter (0 none, 1 BWT, 3-8 sort transform of that
// order), 5-7 coder (0 none, 1 static, 2 adaptive, 3 fast QLFC), 8-15 LZP
// minimum length, 16-23 LZP hash bits, 24-31 zero.
#pragma once

#include <cstring>

#include "base/byte_order.h"
#include "codecs/bwt/sorb/sorb.h"

namespace sorb {

inline constexpr int kHeaderSize = kSorbHeaderSize;
inline constexpr int kBlockSizeOffset = 0;
inline constexpr int kDataSizeOffset = 4;
inline constexpr int kModeOffset = 8;
inline constexpr int kIndexOffset = 12;
inline constexpr int kDataCheckOffset = 16;
inline constexpr int kPayloadCheckOffset = 20;
inline constexpr int kHeaderCheckOffset = 24;

// Largest input of Compress and of CompressInPlace.
inline constexpr i64 kMaxBlockInput = 1073741824;
inline constexpr i64 kMaxInplaceInput = 2146435072;
// Inputs of at most this many bytes are always stored.
inline constexpr int kStoreAtMost = 28;
// BWT blocks of more uncompressed bytes than this keep their aux indexes.
inline constexpr int kAuxIndexFrom = 65536;
// Extra room the frame gives the coder stage beyond the sorted length.
inline constexpr int kCoderSlack = 4096;

inline constexpr int kMinLzpHashBits = 10;
inline constexpr int kMaxLzpHashBits = 28;
inline constexpr int kMinLzpMinLen = 4;
inline constexpr int kMaxLzpMinLen = 255;

// How many independent pieces the LZP stage and the QLFC front cut n bytes
// into: the largest count k of {2, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128}
// with k * k * 64 KiB <= n, else 1.
inline int SorbPieceCount(i64 n) {
  constexpr int kCounts[] = {128, 96, 64, 48, 32, 24, 16, 12, 8, 6, 4, 2};
  for (int k : kCounts) {
    if (n >= i64{k} * k * 65536) return k;
  }
  return 1;
}

struct Mode {
  int sorter = 0;
  int coder = 0;
  int lzp_min_len = 0;
  int lzp_hash_bits = 0;
};

inline i32 PackMode(const Mode& m) {
  return static_cast<i32>(static_cast<u32>(m.sorter) | static_cast<u32>(m.coder) << 5 |
                          static_cast<u32>(m.lzp_min_len) << 8 |
                          static_cast<u32>(m.lzp_hash_bits) << 16);
}

inline Mode UnpackMode(i32 word) {
  u32 w = static_cast<u32>(word);
  return Mode{static_cast<int>(w & 31), static_cast<int>(w >> 5 & 7),
              static_cast<int>(w >> 8 & 255), static_cast<int>(w >> 16 & 255)};
}

// True when a reader accepts the mode word.
inline bool ValidMode(i32 word) {
  if (static_cast<u32>(word) >> 24) return false;
  Mode m = UnpackMode(word);
  if (m.sorter == 2 || m.sorter > 8 || m.coder > 3) return false;
  if (m.lzp_min_len == 0 && m.lzp_hash_bits == 0) return true;
  return m.lzp_min_len >= kMinLzpMinLen && m.lzp_hash_bits >= kMinLzpHashBits &&
         m.lzp_hash_bits <= kMaxLzpHashBits;
}

using vorn::LoadLe32;
using vorn::StoreLe32;

// The signed fields of the header, the trailer and the chunk tables.
inline i32 LoadI32(const u8* p) { return static_cast<i32>(LoadLe32(p)); }
inline void StoreI32(u8* p, i32 v) { StoreLe32(p, static_cast<u32>(v)); }

// Reads the piece table both the LZP container and the QLFC front write
// for count >= 2 pieces: at input + 1, count records {decoded i32, stored
// i32}, then the pieces back to back, a piece whose two sizes agree being a
// raw copy. decode(in, in_end, out, decoded) must return exactly `decoded`
// (or a negative code, handed back). Returns the bytes written, or -6 for a
// table that does not fit input[0..input_size) or output[0..capacity).
template <class DecodePiece>
int ReadPieceTable(const u8* input, i64 input_size, int count, u8* output, i64 capacity,
                   DecodePiece decode) {
  const i64 table_end = 1 + 8 * i64{count};
  if (table_end > input_size) return kSorbDataCorrupt;
  i64 in_pos = table_end;
  i64 out_pos = 0;
  for (int i = 0; i < count; ++i) {
    const i32 decoded = LoadI32(input + 1 + 8 * i);
    const i32 stored = LoadI32(input + 5 + 8 * i);
    if (decoded < 0 || stored < 0 || stored > input_size - in_pos ||
        decoded > capacity - out_pos) {
      return kSorbDataCorrupt;
    }
    const u8* in = input + in_pos;
    u8* out = output + out_pos;
    if (stored == decoded) {
      std::memcpy(out, in, static_cast<size_t>(stored));
    } else {
      const int r = decode(in, in + stored, out, decoded);
      if (r < 0) return r;
      if (r != decoded) return kSorbDataCorrupt;
    }
    in_pos += stored;
    out_pos += decoded;
  }
  return static_cast<int>(out_pos);
}

}  // namespace sorb
