// The match model: the whole history of a stream's bytes, a hashed table of
// where each five-byte context last occurred, and the current match, whose
// next byte is the expected byte. The table is read one byte late (the slot
// hashed at one byte is read and written at the next), which fixes when
// matches start and which candidate is seen.
#pragma once

#include <algorithm>
#include <new>
#include <vector>

#include "codecs/qelmix/tables.h"
#include "io/large_pages.h"

namespace qelmix {

struct Match {
  // History room for `capacity` bytes (the primer and the stream).
  explicit Match(u64 capacity) : history(capacity + 8, 0), table(kTableSize, true) {
    if (!table) throw std::bad_alloc();
    std::fill(bit_map, bit_map + 64, 0x80000000u);
  }

  static constexpr u32 kTableSize = 4194304;
  static constexpr u32 kMaxLen = 65535;

  u32 pending_idx = 0;
  u32 candidate = 0;
  bool pending = false;
  std::vector<u8> history;
  vorn::LargeArray<u32> table;
  u64 ptr = 0;
  u32 len = 0;
  u32 expected = 0;  // history[ptr] | 0x100 while len > 0, else 0
  u32 bit_map[64];   // by min(len, 31) * 2 + expected bit

  // Appends the byte at position i; last8 is the history's last 8 bytes
  // with this byte lowest. REQUIRES: i < capacity.
  inline void end_byte(u8 byte, u64 i, u64 last8) {
    history[i] = byte;
    if (len > 0) {
      if (history[ptr] == byte) {
        ++ptr;
        if (len < kMaxLen) ++len;
      } else {
        len = 0;
      }
    }
    if (i < 4) {
      expected = 0;
      return;
    }
    const u32 idx = static_cast<u32>(((last8 & 0xFFFFFFFFFFull) * 0x9E3779B97F4A7C15ull) >> 42);
    if (candidate != 0 && len == 0) {
      const u32 c = candidate;
      const u32 c2 = c + 2;
      if (c2 != 0 && i >= c2) {
        u32 k = 0;
        while (k < 32 && k < c2 && history[c + 1 - k] == history[i - k]) ++k;
        if (k >= 7) {
          ptr = c2;
          len = k;
        }
      }
    }
    candidate = 0;
    if (pending) {
      const u32 old = table[pending_idx];
      table[pending_idx] = static_cast<u32>(i);
      if (old != 0 && len == 0) {
        candidate = old;
        __builtin_prefetch(history.data() + (old >= 32 ? old - 32 : 0));
      }
    }
    pending_idx = idx;
    pending = true;
    __builtin_prefetch(&table[idx]);
    expected = len > 0 ? (history[ptr] | 0x100u) : 0;
  }

  inline void learn(int idx, int bit) { bit_map[idx] = LearnEntry(bit_map[idx], bit); }
};

}  // namespace qelmix
