// Inverse BWT: forward chains walked interleaved.
//
// Rows are the n + 1 sorted rotations of T$ with the sentinel's row 0 on
// top; U is the last column without the sentinel, which sits in row I[0].
// For every row t >= 1 the link P[t] is the row of the suffix that follows
// the suffix of row t, and that suffix's first byte is the bucket t falls
// in. So the text comes out front to back from any row whose suffix
// position is known: I[0] gives position 0 and I[j] gives position j*r.
// Chains are walked in groups of up to 16 side by side, which keeps that
// many independent cache misses in flight instead of one.
//
// Blocks under 2^24 bytes pack the byte into the low 8 bits of each link
// (row << 8 | byte); larger ones find the byte of a row through a coarse
// lookup table over the bucket starts.
//
// Safety: every link is a row in 0..n and row 0 links to itself, so any
// index in range keeps the walk inside the arrays; a chain that does not end
// where the next one starts proves the input corrupt.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/bwt/bwt.h"
#include "codecs/bwt/platform.h"

namespace vorn::bwt {
namespace {


constexpr i32 kPackedLimit = 1 << 24;
constexpr int kGroup = 16;  // chains walked side by side

struct Buckets {
  u32 count[256];
  u32 start[257];  // first row of each byte's bucket; start[256] = n + 1
};

void CountBuckets(const u8* u, i32 n, Buckets& b) {
  u32 c0[256] = {}, c1[256] = {}, c2[256] = {}, c3[256] = {};
  i32 i = 0;
  for (; i + 4 <= n; i += 4) {
    ++c0[u[i]];
    ++c1[u[i + 1]];
    ++c2[u[i + 2]];
    ++c3[u[i + 3]];
  }
  for (; i < n; ++i) ++c0[u[i]];
  u32 sum = 1;  // row 0 is the sentinel's
  for (int c = 0; c < 256; ++c) {
    b.count[c] = c0[c] + c1[c] + c2[c] + c3[c];
    b.start[c] = sum;
    sum += b.count[c];
  }
  b.start[256] = sum;
}

// Fills links[0..n]; `pack` stores the row's byte in the low 8 bits.
void BuildLinks(const u8* u, i32 n, i32 primary, const Buckets& b, u32* links, bool pack) {
  u32 next[256];
  std::memcpy(next, b.start, sizeof next);
  const int shift = pack ? 8 : 0;
  for (i32 i = 0; i < primary; ++i) {
    const u8 c = u[i];
    links[next[c]++] = static_cast<u32>(i) << shift | (pack ? c : 0);
  }
  for (i32 i = primary; i < n; ++i) {
    const u8 c = u[i];
    links[next[c]++] = static_cast<u32>(i + 1) << shift | (pack ? c : 0);
  }
  links[0] = 0;
}

// Byte of a row for unpacked links: a table over row >> shift gives the
// bucket holding the first row of that slice, a short scan the exact one.
class RowSymbol {
 public:
  RowSymbol(const Buckets& b, u32 rows) : start_(b.start) {
    while ((rows >> shift_) >= kSlots) ++shift_;
    int c = 0;
    for (u32 s = 0; s < kSlots; ++s) {
      while (c < 255 && start_[c + 1] <= (s << shift_)) ++c;
      slot_[s] = static_cast<u8>(c);
    }
  }
  u8 operator()(u32 row) const {
    u32 c = slot_[row >> shift_];
    while (start_[c + 1] <= row) ++c;
    return static_cast<u8>(c);
  }

 private:
  static constexpr u32 kSlots = 1u << 16;
  const u32* start_;
  int shift_ = 0;
  u8 slot_[kSlots];
};

// Walks `count` chains for `steps` steps; chain j writes out + begin[j] +
// offset onwards and leaves its row in rows[j].
template <bool kPacked>
void Walk(const u32* links, int count, u32* rows, const i32* begin, i32 steps, i32 offset,
          u8* out, const RowSymbol* symbol) {
  for (i32 s = 0; s < steps; ++s) {
    for (int j = 0; j < count; ++j) {
      const u32 t = rows[j];
      if constexpr (kPacked) {
        const u32 v = links[t];
        out[begin[j] + offset + s] = static_cast<u8>(v);
        rows[j] = v >> 8;
      } else {
        out[begin[j] + offset + s] = (*symbol)(t);
        rows[j] = links[t];
      }
    }
  }
}

// The inverse from `chains` starting rows, chain j decoding positions
// j*step onwards (the last one up to n).
int InverseChains(u8* u, i32 n, const i32* starts, i32 chains, i32 step, const i32* freq,
                  LinkLayout layout) {
  for (i32 j = 0; j < chains; ++j) {
    if (starts[j] < 1 || starts[j] > n) return sorb::kSorbBadParameter;
  }
  Buckets b;
  CountBuckets(u, n, b);
  if (freq) {
    for (int c = 0; c < 256; ++c) {
      if (freq[c] < 0 || static_cast<u32>(freq[c]) != b.count[c]) return sorb::kSorbBadParameter;
    }
  }
  if (n == 1) return 0;
  const bool packed = layout == LinkLayout::kPacked ||
                      (layout == LinkLayout::kAuto && n < kPackedLimit);
  if (packed && n >= kPackedLimit) return sorb::kSorbBadParameter;

  sorb::SorbArray<u32> links(static_cast<size_t>(n) + 1, false);
  if (!links) return sorb::kSorbNotEnoughMemory;
  BuildLinks(u, n, starts[0], b, links.get(), packed);
  sorb::SorbArray<RowSymbol> symbol;
  if (!packed) {
    symbol = sorb::SorbArray<RowSymbol>(1, false);
    if (!symbol) return sorb::kSorbNotEnoughMemory;
    new (symbol.get()) RowSymbol(b, static_cast<u32>(n) + 1);
  }

  const i32 last_len = n - (chains - 1) * step;
  for (i32 g0 = 0; g0 < chains; g0 += kGroup) {
    const int count = static_cast<int>(std::min<i32>(kGroup, chains - g0));
    u32 rows[kGroup];
    i32 begin[kGroup];
    for (int j = 0; j < count; ++j) {
      rows[j] = static_cast<u32>(starts[g0 + j]);
      begin[j] = (g0 + j) * step;
    }
    // Only the group holding the last chain has a short chain, and it is
    // the group's last: all run the short length, then the rest finish.
    const bool has_last = g0 + count == chains;
    const i32 common = has_last ? last_len : step;
    const int longer = has_last ? count - 1 : 0;
    if (packed) {
      Walk<true>(links.get(), count, rows, begin, common, 0, u, nullptr);
      Walk<true>(links.get(), longer, rows, begin, step - common, common, u, nullptr);
    } else {
      Walk<false>(links.get(), count, rows, begin, common, 0, u, symbol.get());
      Walk<false>(links.get(), longer, rows, begin, step - common, common, u, symbol.get());
    }
    // Each chain must stop where the next one starts; the last one at row 0.
    for (int j = 0; j < count; ++j) {
      const i32 next = g0 + j + 1;
      const u32 expect = next < chains ? static_cast<u32>(starts[next]) : 0;
      if (rows[j] != expect) return sorb::kSorbDataCorrupt;
    }
  }
  return 0;
}

}  // namespace

int Inverse(u8* u, i32 n, i32 r, const i32* indexes, const i32* freq, LinkLayout layout) {
  if (!u || !indexes || n < 0 || r < 2 || (r & (r - 1)) != 0) return sorb::kSorbBadParameter;
  if (n == 0) return 0;
  return InverseChains(u, n, indexes, (n - 1) / r + 1, r, freq, layout);
}

}  // namespace vorn::bwt

namespace sorb {

int sorb_bwt_decode(u8* data, int n, int index, int num_indexes, const int* indexes, int) {
  if (!data || n < 0 || index <= 0 || index > n) return kSorbBadParameter;
  if (n <= 1) return 0;
  const int r = BwtAuxInterval(n);
  if (indexes && n >= 16 && num_indexes == (n - 1) / r) {
    i32 all[kMaxAuxIndexes + 1];
    all[0] = index;
    for (int j = 1; j <= num_indexes; ++j) {
      // Stored without the +1; an index outside 0..n-1 is refused below.
      all[j] = indexes[j - 1] >= 0 && indexes[j - 1] < n ? indexes[j - 1] + 1 : 0;
    }
    return vorn::bwt::Inverse(data, n, r, all, nullptr);
  }
  return vorn::bwt::InverseChains(data, n, &index, 1, n, nullptr, vorn::bwt::LinkLayout::kAuto);
}

int sorb_bwt_gpu_decode(u8*, int, int, int) { return kSorbBadParameter; }

}  // namespace sorb
