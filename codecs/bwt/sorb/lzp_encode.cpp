// LZP encoders: the container writer and the chunk encoders.
//
// The chunk encoders form one family: positions are visited in groups of up
// to four until the scan end E, a prediction whose first bytes agree is a
// candidate, and a candidate always ends its group. They differ in how many
// bytes the candidate test proves (so whether a candidate is always a
// match), where the length count starts, and the scan end, which keeps every
// read of the main loop inside the chunk (the largest read ends below n - 28).
// Hash sizes of 18 bits and more take the generic encoder, one position at a
// time on 4-byte words. The codec's parameters (15, 72) get their own
// instantiation with constants folded in.
//
// Output guard: the main loop runs while the output is 8 bytes short of the
// window, which covers a whole group (at most five bytes) without a test per
// byte; long length codes and the literal tail test the guard per byte.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/lzp.h"
#include "io/large_pages.h"

namespace sorb {
namespace {

constexpr int kGuard = 8;

// Comparisons by word; the mismatch search relies on the little-endian
// order (the lowest set bit of a difference is its first byte).
using vorn::LoadLe16;
using vorn::LoadLe32;
using vorn::LoadLe64;

enum class Family { kLarge, kSmall2x, kMedium8, kSmall8, kMedium4, kSmall4 };

template <Family F>
constexpr int ScanMargin(int min_len) {
  switch (F) {
    case Family::kLarge: return min_len + 32;
    case Family::kSmall2x:
    case Family::kMedium8: return 48;
    case Family::kSmall8:
    case Family::kMedium4: return 40;
    case Family::kSmall4: return 36;
  }
  return 0;
}

template <Family F>
inline bool Candidate(const u8* in, u32 p, u32 y, int min_len) {
  switch (F) {
    case Family::kLarge:
    case Family::kMedium8:
      return LoadLe64(in + p) == LoadLe64(in + y) &&
             LoadLe64(in + p + min_len - 8) == LoadLe64(in + y + min_len - 8);
    case Family::kSmall2x:
      return LoadLe64(in + p) == LoadLe64(in + y) && LoadLe64(in + p + 8) == LoadLe64(in + y + 8);
    case Family::kSmall8: return LoadLe64(in + p) == LoadLe64(in + y);
    case Family::kMedium4:
      return LoadLe32(in + p) == LoadLe32(in + y) &&
             LoadLe32(in + p + min_len - 4) == LoadLe32(in + y + min_len - 4);
    case Family::kSmall4: return LoadLe32(in + p) == LoadLe32(in + y);
  }
  return false;
}

template <Family F>
constexpr int LengthStart(int min_len) {
  switch (F) {
    case Family::kLarge:
    case Family::kSmall8: return 8;
    case Family::kSmall2x: return 16;
    case Family::kMedium8:
    case Family::kMedium4: return min_len;
    case Family::kSmall4: return 4;
  }
  return 0;
}

// Writes the flag and the length code of a match of length len; false when
// the continuation bytes reach the guard.
inline bool EmitMatch(u8*& o, const u8* guard, u32 extra) {
  *o++ = kLzpMatchFlag;
  while (extra >= kLzpLengthMore) {
    if (o >= guard) return false;
    *o++ = kLzpLengthMore;
    extra -= kLzpLengthMore;
  }
  *o++ = static_cast<u8>(extra);
  return true;
}

inline void EmitLiteral(u8*& o, u8 byte, bool predicted) {
  *o++ = byte;
  if (predicted && byte == kLzpMatchFlag) *o++ = kLzpEscape;
}

// Literal tail from x to n, then the final guard test.
int FinishTail(const u8* in, u32 x, u32 n, u8* out, u8* o, const u8* guard, u32* table,
               u32 mask) {
  for (; x < n; ++x) {
    if (o >= guard) return kSorbNotCompressible;
    u32& slot = table[LzpHash(in + x, mask)];
    const u32 p = slot;
    slot = x;
    EmitLiteral(o, in[x], p > 0);
  }
  if (o >= guard) return kSorbNotCompressible;
  return static_cast<int>(o - out);
}

template <Family F, int kFixedMin = 0, u32 kFixedMask = 0>
int EncodeGrouped(const u8* in, u32 n, u8* out, u32 cap, u32* table, u32 mask_arg,
                  int min_arg) {
  const int min_len = kFixedMin ? kFixedMin : min_arg;
  const u32 mask = kFixedMask ? kFixedMask : mask_arg;
  const u32 margin = static_cast<u32>(ScanMargin<F>(min_len));
  const u32 end = n > margin ? n - margin : 0;
  const u8* guard = out + cap - kGuard;
  std::memcpy(out, in, kLzpContextBytes);
  u8* o = out + kLzpContextBytes;
  u32 x = kLzpContextBytes;
  u32 mismatch = 0;
  while (x < end && o < guard) {
    u32 y = x;
    for (;;) {
      u32& slot = table[LzpHash(in + y, mask)];
      const u32 p = slot;
      slot = y;
      if (p == 0 || !Candidate<F>(in, p, y, min_len)) {
        *o++ = in[y];
        if (p > 0 && in[y] == kLzpMatchFlag) {
          *o++ = kLzpEscape;
          x = y + 1;
          break;
        }
        if (y == x + 3) {
          x += 4;
          break;
        }
        ++y;
        continue;
      }
      if constexpr (F == Family::kLarge) {
        if (y < mismatch && LoadLe64(in + p + (mismatch - y)) != LoadLe64(in + mismatch)) {
          EmitLiteral(o, in[y], true);
          x = y + 1;
          break;
        }
      }
      u32 len = static_cast<u32>(LengthStart<F>(min_len));
      while (y + len < end) {
        const u64 diff = LoadLe64(in + y + len) ^ LoadLe64(in + p + len);
        if (diff == 0) {
          len += 8;
        } else {
          len += static_cast<u32>(std::countr_zero(diff)) >> 3;
          break;
        }
      }
      if (F != Family::kLarge || len >= static_cast<u32>(min_len)) {
        if (!EmitMatch(o, guard, len - static_cast<u32>(min_len))) return kSorbNotCompressible;
        x = y + len;
      } else {
        mismatch = y + len;
        EmitLiteral(o, in[y], true);
        x = y + 1;
      }
      break;
    }
  }
  return FinishTail(in, x, n, out, o, guard, table, mask);
}

// Tables above 2^17 entries: one match per lookup, not grouped like the
// loop above, whose set-up it repeats on purpose to keep both loops flat.
int EncodeGeneric(const u8* in, u32 n, u8* out, u32 cap, u32* table, u32 mask, int min_len) {
  const u32 lambda = static_cast<u32>(min_len);
  const u32 end = n - lambda - 32;
  const u8* guard = out + cap - kGuard;
  std::memcpy(out, in, kLzpContextBytes);
  u8* o = out + kLzpContextBytes;
  u32 x = kLzpContextBytes;
  u32 mismatch = 0;
  while (x < end && o < guard) {
    u32& slot = table[LzpHash(in + x, mask)];
    const u32 p = slot;
    slot = x;
    if (p == 0 || LoadLe32(in + p) != LoadLe32(in + x) ||
        LoadLe32(in + p + lambda - 4) != LoadLe32(in + x + lambda - 4) ||
        (x < mismatch && LoadLe32(in + p + (mismatch - x)) != LoadLe32(in + mismatch))) {
      EmitLiteral(o, in[x], p > 0);
      ++x;
      continue;
    }
    u32 len = 4;
    while (x + len < end && LoadLe32(in + x + len) == LoadLe32(in + p + len)) len += 4;
    if (len >= lambda) {
      if (LoadLe16(in + x + len) == LoadLe16(in + p + len)) len += 2;
      if (in[x + len] == in[p + len]) len += 1;
      if (!EmitMatch(o, guard, len - lambda)) return kSorbNotCompressible;
      x += len;
    } else {
      mismatch = x + len;
      EmitLiteral(o, in[x], true);
      ++x;
    }
  }
  return FinishTail(in, x, n, out, o, guard, table, mask);
}

// Runs the chunk encoder that fits the parameters on a zeroed table.
int EncodeChunk(const u8* in, u32 n, u8* out, u32 cap, u32* table, int hash_bits,
                int min_len) {
  const u32 mask = (u32{1} << hash_bits) - 1;
  if (hash_bits > 17) return EncodeGeneric(in, n, out, cap, table, mask, min_len);
  if (hash_bits == 15 && min_len == 72) {
    // sorb_lzp_encode_large_fast_path
    return EncodeGrouped<Family::kLarge, 72, (1u << 15) - 1>(in, n, out, cap, table, mask,
                                                             min_len);
  }
  if (min_len >= 17) return EncodeGrouped<Family::kLarge>(in, n, out, cap, table, mask, min_len);
  if (min_len == 16) return EncodeGrouped<Family::kSmall2x>(in, n, out, cap, table, mask, 16);
  if (min_len >= 9) return EncodeGrouped<Family::kMedium8>(in, n, out, cap, table, mask, min_len);
  if (min_len == 8) return EncodeGrouped<Family::kSmall8>(in, n, out, cap, table, mask, 8);
  if (min_len >= 5) return EncodeGrouped<Family::kMedium4>(in, n, out, cap, table, mask, min_len);
  return EncodeGrouped<Family::kSmall4>(in, n, out, cap, table, mask, 4);
}

// Chunks of at most min_len + 31 bytes are refused; so are windows too
// small to hold the raw context bytes and the guard.
bool ChunkFits(i64 n, i64 cap, int min_len) {
  return n - min_len >= 32 && cap > kLzpContextBytes + kGuard;
}

}  // namespace

int sorb_lzp_num_blocks(i64 n) { return SorbPieceCount(n); }

int sorb_lzp_encode_block(const u8* in, const u8* in_end, u8* out, u8* out_end, int hash_bits,
                          int min_len) {
  const i64 n = in_end - in;
  const i64 cap = out_end - out;
  if (!ChunkFits(n, cap, min_len)) return kSorbNotCompressible;
  vorn::LargeArray<u32> table(size_t{1} << hash_bits, true);
  if (!table) return kSorbNotEnoughMemory;
  return EncodeChunk(in, static_cast<u32>(n), out, static_cast<u32>(cap), table.get(),
                     hash_bits, min_len);
}

int sorb_lzp_compress(const u8* input, u8* output, int n, int hash_bits, int min_len, int) {
  if (n < 262144) {
    if (n < 2) return kSorbNotCompressible;
    const int m = sorb_lzp_encode_block(input, input + n, output + 1, output + n - 1, hash_bits,
                                        min_len);
    if (m < 0) return m;
    output[0] = 1;
    return m + 1;
  }
  const int chunks = sorb_lzp_num_blocks(n);
  output[0] = static_cast<u8>(chunks);
  i64 pos = 1 + 8 * i64{chunks};
  const int q = n / chunks;
  for (int i = 0; i < chunks; ++i) {
    const u8* in = input + i64{i} * q;
    const int len = i + 1 < chunks ? q : n - q * (chunks - 1);
    int m = -1;
    const i64 window = std::min<i64>(len, n - pos);
    if (ChunkFits(len, window, min_len)) {
      vorn::LargeArray<u32> table(size_t{1} << hash_bits, true);
      if (table) {
        m = EncodeChunk(in, static_cast<u32>(len), output + pos, static_cast<u32>(window),
                        table.get(), hash_bits, min_len);
      }
    }
    if (m < 0) {
      if (pos + len >= n) return kSorbNotCompressible;
      std::memcpy(output + pos, in, static_cast<size_t>(len));
      m = len;
    }
    StoreI32(output + 1 + 8 * i, len);
    StoreI32(output + 5 + 8 * i, m);
    pos += m;
  }
  return static_cast<int>(pos);
}

}  // namespace sorb
