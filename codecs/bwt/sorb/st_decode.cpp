// Sort transform decoder (orders 3 to 8).
//
// Row r of the sorted order holds position i; its last-column byte c = L[r]
// is T[i-1], and the row of position i-1 lies in c's bucket, in the group of
// rows whose contexts are c followed by the first k-1 bytes of row r's. So:
//   1. mark the first row of every context group of order k-1 (pair counts
//      give order 2; each further order follows from the previous through
//      the last column);
//   2. link: within one order-(k-1) group, the first row with byte c is a
//      head holding the last row of the order-k group its c leads to, and
//      the other rows with byte c point to that head;
//   3. walk from the row of position 0: the text comes out back to front
//      (positions n-1 down to 1), each visit of a head taking its target
//      and moving it one row up.
// One entry per row: a pointer has bit 31 set and the head's row below it,
// a head holds its target row. A row's own byte is the first byte of its
// context, found from the bucket starts, so the block can be overwritten by
// the text while the walk runs.
//
// Safety: rows and targets are built in range; a crafted block can still
// make a head's target run below its group, so every step checks the row.
#include <algorithm>
#include <cstring>

#include "codecs/bwt/bwt/row_bucket.h"
#include "codecs/bwt/sorb/st.h"
#include "io/large_pages.h"

namespace sorb {
namespace {

constexpr u32 kPointer = 0x80000000u;
constexpr u32 kNone = 0xFFFFFFFFu;

// Byte of a row, through a 1 KiB table that lives on the stack.
using RowByte = vorn::bwt::RowBucket<1024>;

}  // namespace

int sorb_st_decode(u8* data, int n, int order, int index, int) {
  if (!data || n < 0 || index < 0 || index >= n || order < 3 || order > 8) {
    return kSorbBadParameter;
  }
  if (n == 1) return 0;
  vorn::LargeArray<u32> rows(static_cast<size_t>(n), true);
  vorn::LargeArray<u32> pairs(65536, true);
  if (!rows || !pairs) return kSorbNotEnoughMemory;
  u32* m = rows.get();
  const u8* l = data;
  const u32 un = static_cast<u32>(n);

  u32 start[257] = {};
  for (int r = 0; r < n; ++r) ++start[l[r] + 1];
  for (int c = 0; c < 256; ++c) start[c + 1] += start[c];
  // Rows r of bucket c have contexts starting with c, then L[r].
  for (int c = 0; c < 256; ++c) {
    for (u32 r = start[c]; r < start[c + 1]; ++r) ++pairs[u32(c) << 8 | l[r]];
  }
  // Transposed: entry (a, b) counts the rows whose context begins a, b.
  for (u32 a = 0; a < 256; ++a) {
    for (u32 b = a + 1; b < 256; ++b) std::swap(pairs[a << 8 | b], pairs[b << 8 | a]);
  }

  u32 next[256];
  u32 last[256];
  if (order == 3) {
    u32 row = 0;
    for (u32 ab = 0; ab < 65536; ++ab) {
      if (pairs[ab]) {
        m[row] = 1;
        row += pairs[ab];
      }
    }
  } else {
    // Groups of order 3 from the order-2 groups.
    u32 sum = 0;
    for (u32 ab = 0; ab < 65536; ++ab) {
      const u32 c = pairs[ab];
      pairs[ab] = sum;
      sum += c;
    }
    std::memcpy(next, start, sizeof next);
    std::fill(last, last + 256, kNone);
    for (u32 ab = 0; ab < 65536; ++ab) {
      const u32 end = ab + 1 < 65536 ? pairs[ab + 1] : un;
      for (u32 r = pairs[ab]; r < end; ++r) {
        const u8 c = l[r];
        if (last[c] != ab) {
          last[c] = ab;
          m[next[c]] |= 1u << 31;
        }
        ++next[c];
      }
    }
    // Each further order from the previous one's marks.
    for (int j = 4; j < order; ++j) {
      const u32 prev_bit = 1u << (35 - j);
      const u32 bit = 1u << (34 - j);
      std::memcpy(next, start, sizeof next);
      std::fill(last, last + 256, kNone);
      u32 g = 0;
      for (u32 r = 0; r < un; ++r) {
        if (m[r] & prev_bit) g = r;
        const u8 c = l[r];
        if (last[c] != g) {
          last[c] = g;
          m[next[c]] |= bit;
        }
        ++next[c];
      }
    }
  }

  // Links: heads hold targets, other rows point to their head.
  std::memcpy(next, start, sizeof next);
  std::fill(last, last + 256, kNone);  // first row of each byte in the group
  u32 g = 0;
  for (u32 r = 0; r < un; ++r) {
    if (m[r]) g = r;
    const u8 c = l[r];
    if (last[c] == kNone || last[c] < g) {
      m[r] = next[c];
      last[c] = r;
    } else {
      m[r] = kPointer | last[c];
      ++m[last[c]];
    }
    ++next[c];
  }

  // Walk: the row of position 0 first, then positions n-1 down to 1.
  const RowByte bucket(start, un);
  u32 r = static_cast<u32>(index);
  for (u32 pos = 0, step = 0; step < un; ++step) {
    if (r >= un) return kSorbDataCorrupt;
    const u32 head = m[r] & kPointer ? m[r] & ~kPointer : r;
    if (head >= un) return kSorbDataCorrupt;
    data[pos] = bucket(r);
    const u32 target = m[head];
    m[head] = target - 1;
    r = target;
    pos = un - 1 - step;
  }
  return 0;
}

}  // namespace sorb
