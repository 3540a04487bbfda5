// The context history of a predictor and its hashed views: each view
// reduces the recent bytes to a 64-bit key, and the key picks a 64-byte
// bucket (one cache line) in the view's table. View ids are stored in the
// stream; the tokens name them in a view list.
#pragma once

#include <string>

#include "base/types.h"
#include "io/large_pages.h"

namespace qelmix {

using namespace vorn::integers;

struct Hist {
  u64 last = 0;       // the last 8 bytes, the newest in bits 0..7
  u64 word = 0;       // hash of the word being read, 0 outside a word
  u64 prev_word = 0;  // hash of the last completed word
  u8 brackets[16] = {};
  u8 depth = 0;
  u8 since_bracket = 0;
  u32 pos = 0;
  u64 shape = 0;  // the last 8 shape classes, the newest lowest
};

// Appends byte c to the history.
void advance(Hist& h, u8 c);

// The byte-valued part of a view (ids other than 20, 21, 22, 45).
inline u64 byte_view(u64 last, u32 pos, int id) {
  switch (id) {
    case 0: return 0;
    case 1: case 2: case 3: case 4: case 5: case 6: case 7:
      return last & ((u64{1} << (8 * id)) - 1);
    case 30: return last & 0xFF;
    case 31: return last & 0xFFFF;
    case 32: return (last >> 8) & 0xFF;
    case 33: return (last >> 8) & 0xFFFF;
    case 34: return ((last >> 8) & 0xFF) | ((last >> 16) & 0xFF00);
    case 35: return (u64{pos & 3} << 8) | (last & 0xFF);
    default: return last;
  }
}

// The key of view `id` for the current history.
inline u64 key_of(const Hist& h, int id) {
  const u64 top = h.depth ? h.brackets[h.depth - 1] : 0;
  u64 b;
  switch (id) {
    case 20: b = h.word; break;
    case 21: b = h.prev_word * 0x2545F4914F6CDD1Dull + h.word; break;
    case 22:
      b = 0x1000000 | ((h.last & 0xFF) << 16) | (top << 8) | (h.since_bracket ? 1 : 0);
      break;
    case 45: b = h.shape * 0x9E3779B97F4A7C15ull + (h.last & 0xFF) + (top << 8); break;
    default: b = byte_view(h.last, h.pos, id);
  }
  return (static_cast<u64>(id) * 0x632BE59BD9B4E019ull + b) * 0x9E3779B97F4A7C15ull;
}

// The view id of a token, -1 for "O1" and "O2" (accepted, no view), -2 for
// an unknown token.
int view_id(const std::string& token);

// Table bits of a view whose per-view bits are not given; `bits` is the
// stream's table bits (10..26).
int default_view_bits(int id, int bits);

// 2^d buckets of 64 bytes; byte 0 of a bucket is its check byte (0 never
// claimed, odd when claimed), bytes 1..63 the predictor's.
struct HTable {
  explicit HTable(int d);  // std::bad_alloc when memory is short
  u32 shift;
  vorn::LargeBuffer mem;
  u8* base;

  // The bucket of a key, claimed (and wiped) when its check byte differs.
  inline u8* find(u64 key) {
    u8* bucket = base + 64 * (key >> shift);
    const u8 check = static_cast<u8>(((key >> (shift - 8)) & 0xFF) | 1);
    if (bucket[0] != check) {
      bucket[0] = check;
      for (int i = 1; i < 64; ++i) bucket[i] = 0;
    }
    return bucket;
  }
  // The bucket of a key without claiming it (for prefetching).
  const u8* peek(u64 key) const { return base + 64 * (key >> shift); }
};

}  // namespace qelmix
