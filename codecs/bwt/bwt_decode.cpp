// Inverse BWT: forward chains walked interleaved.
//
// Rows are the n + 1 sorted rotations of T$ with the sentinel's row 0 on
// top; U is the last column without the sentinel, which sits in row
// `primary`. For every row t ≥ 1 the link P[t] is the row of the suffix that
// follows the suffix of row t, and the suffix's first byte is the bucket that
// t falls in. So the text comes out front to back from any row whose suffix
// position is known: the primary index gives position 0 and auxiliary index
// j gives position j*r. Walking the k + 1 chains side by side keeps k + 1
// independent cache misses in flight instead of one.
//
// Blocks under 2^24 bytes pack the byte into the low 8 bits of each link
// (row << 8 | byte); larger ones find the byte of a row through a coarse
// lookup table over the bucket starts.
//
// Safety: every link is a row in 0..n and row 0 links to itself, so any
// index in range keeps the walk inside the array; a chain that does not end
// where the next one starts proves the block corrupt.
#include <cstring>
#include <new>

#include "codecs/bwt/bwt.h"
#include "codecs/bwt/platform.h"

namespace sorb {
namespace {

constexpr int kPackedLimit = 1 << 24;
constexpr int kMaxChains = kMaxAuxIndexes + 1;

struct Buckets {
  u32 start[257];  // first row of each byte's bucket; start[256] = n + 1
};

Buckets CountBuckets(const u8* u, int n) {
  u32 c0[256] = {}, c1[256] = {}, c2[256] = {}, c3[256] = {};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    ++c0[u[i]];
    ++c1[u[i + 1]];
    ++c2[u[i + 2]];
    ++c3[u[i + 3]];
  }
  for (; i < n; ++i) ++c0[u[i]];
  Buckets b;
  u32 sum = 1;  // row 0 is the sentinel's
  for (int c = 0; c < 256; ++c) {
    b.start[c] = sum;
    sum += c0[c] + c1[c] + c2[c] + c3[c];
  }
  b.start[256] = sum;
  return b;
}

// Fills links[1..n]; `pack` stores the row's byte in the low 8 bits.
void BuildLinks(const u8* u, int n, int primary, const Buckets& b, u32* links, bool pack) {
  u32 next[256];
  std::memcpy(next, b.start, sizeof next);
  const int shift = pack ? 8 : 0;
  for (int i = 0; i < primary; ++i) {
    const u8 c = u[i];
    links[next[c]++] = static_cast<u32>(i) << shift | (pack ? c : 0);
  }
  for (int i = primary; i < n; ++i) {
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
    shift_ = 0;
    while ((rows >> shift_) >= kSlots) ++shift_;
    int c = 0;
    for (u32 s = 0; s < kSlots; ++s) {
      const u32 row = s << shift_;
      while (c < 255 && start_[c + 1] <= row) ++c;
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
  int shift_;
  u8 slot_[kSlots];
};

// Walks chains[j] for len[j] steps writing out + begin[j] onwards; returns
// the rows the chains stopped at in `chains`.
template <bool kPacked>
void Walk(const u32* links, int count, u32* chains, const int* begin, int steps, int offset,
          u8* out, const RowSymbol* symbol) {
  for (int s = 0; s < steps; ++s) {
    for (int j = 0; j < count; ++j) {
      const u32 t = chains[j];
      if constexpr (kPacked) {
        const u32 v = links[t];
        out[begin[j] + offset + s] = static_cast<u8>(v);
        chains[j] = v >> 8;
      } else {
        out[begin[j] + offset + s] = (*symbol)(t);
        chains[j] = links[t];
      }
    }
  }
}

}  // namespace

int sorb_bwt_decode(u8* data, int n, int index, int num_indexes, const int* indexes, int) {
  return BwtInverse(data, n, index, num_indexes, indexes, n < kPackedLimit);
}

int BwtInverse(u8* data, int n, int index, int num_indexes, const int* indexes, bool packed) {
  if (!data || n < 0 || index <= 0 || index > n || (packed && n >= kPackedLimit)) {
    return kSorbBadParameter;
  }
  if (n <= 1) return 0;

  const int r = BwtAuxInterval(n);
  const bool use_aux = indexes && n >= 16 && num_indexes == (n - 1) / r;
  u32 chains[kMaxChains];
  int begin[kMaxChains];
  int count = 1;
  chains[0] = static_cast<u32>(index);
  begin[0] = 0;
  int step = n;
  if (use_aux) {
    count = num_indexes + 1;
    step = r;
    for (int j = 1; j < count; ++j) {
      const int aux = indexes[j - 1];
      if (aux < 0 || aux >= n) return kSorbBadParameter;
      chains[j] = static_cast<u32>(aux) + 1;
      begin[j] = j * r;
    }
  }

  SorbArray<u32> links(static_cast<size_t>(n) + 1, false);
  if (!links) return kSorbNotEnoughMemory;
  const Buckets b = CountBuckets(data, n);
  BuildLinks(data, n, index, b, links.get(), packed);

  // Each chain should stop where the next one starts; the last one at row 0.
  u32 expect[kMaxChains];
  for (int j = 0; j + 1 < count; ++j) expect[j] = chains[j + 1];
  expect[count - 1] = 0;

  // All chains run `tail` steps together, then all but the last finish.
  const int tail = n - (count - 1) * step;
  if (packed) {
    Walk<true>(links.get(), count, chains, begin, tail, 0, data, nullptr);
    Walk<true>(links.get(), count - 1, chains, begin, step - tail, tail, data, nullptr);
  } else {
    SorbArray<RowSymbol> symbol(1, false);
    if (!symbol) return kSorbNotEnoughMemory;
    new (symbol.get()) RowSymbol(b, static_cast<u32>(n) + 1);
    Walk<false>(links.get(), count, chains, begin, tail, 0, data, symbol.get());
    Walk<false>(links.get(), count - 1, chains, begin, step - tail, tail, data, symbol.get());
  }
  for (int j = 0; j < count; ++j) {
    if (chains[j] != expect[j]) return kSorbDataCorrupt;
  }
  return 0;
}

int sorb_bwt_gpu_decode(u8*, int, int, int) { return kSorbBadParameter; }

}  // namespace sorb
