// Sort transform encoders: two stable counting-sort passes, the low part of
// the context first. A pass-1 entry carries the high part of its position's
// context together with the byte before it; position 0 is the first entry
// placed into its pass-1 bucket, so its slot is known before pass 1 runs and
// its final place, read during pass 2, is the index.
//
// Orders 4 to 6 split the context into a low and a high key of 16, 20 and
// 24 bits and share one counter table of that width.
#include <cstring>

#include "codecs/bwt/sorb/st.h"
#include "io/large_pages.h"

namespace sorb {
namespace {

// The byte before position i, cyclically (n >= 2).
inline u32 Prev1(const u8* t, int n, int i) { return i >= 1 ? t[i - 1] : t[n - 1]; }
inline u32 Prev2(const u8* t, int n, int i) { return i >= 2 ? t[i - 2] : t[n - 2 + i]; }

void ExclusiveSums(u32* counts, size_t size) {
  u32 sum = 0;
  for (size_t i = 0; i < size; ++i) {
    const u32 c = counts[i];
    counts[i] = sum;
    sum += c;
  }
}

int EncodeOrder3(u8* t, int n) {
  vorn::LargeArray<u16> entries(static_cast<size_t>(n), false);
  vorn::LargeArray<u32> pairs(65536, true);
  if (!entries || !pairs) return kSorbNotEnoughMemory;
  for (int j = 0; j < kStTail; ++j) t[n + j] = t[j % n];
  u32 symbols[256] = {};
  for (int i = 0; i < n; ++i) {
    ++symbols[t[i]];
    ++pairs[Prev1(t, n, i) << 8 | t[i]];
  }
  ExclusiveSums(symbols, 256);
  ExclusiveSums(pairs.get(), 65536);
  const u32 p = pairs[u32{t[1]} << 8 | t[2]];
  for (int i = 0; i < n; ++i) {
    entries[pairs[u32{t[i + 1]} << 8 | t[i + 2]]++] = static_cast<u16>(Prev1(t, n, i) << 8 | t[i]);
  }
  int index = 0;
  for (u32 s = 0; s < static_cast<u32>(n); ++s) {
    const u16 e = entries[s];
    const u32 dst = symbols[e & 255]++;
    if (s == p) index = static_cast<int>(dst);
    t[dst] = static_cast<u8>(e >> 8);
  }
  return index;
}

// Orders 4 to 6: kWidth-bit keys.
template <int kOrder>
int EncodeWide(u8* t, int n) {
  constexpr int kWidth = kOrder == 4 ? 16 : kOrder == 5 ? 20 : 24;
  constexpr int kShift2 = 32 - kWidth;  // pass-2 key = entry >> kShift2
  vorn::LargeArray<u32> entries(static_cast<size_t>(n), false);
  vorn::LargeArray<u32> counts(size_t{1} << kWidth, true);
  if (!entries || !counts) return kSorbNotEnoughMemory;
  for (int j = 0; j < kStTail; ++j) t[n + j] = t[j % n];

  // Key of the context bytes a, b, c (order 4 uses only b, c).
  auto low_key = [](u32 a, u32 b, u32 c) {
    if constexpr (kOrder == 4) return b << 8 | c;
    if constexpr (kOrder == 5) return (a & 15) << 16 | b << 8 | c;
    return a << 16 | b << 8 | c;
  };
  for (int i = 0; i < n; ++i) ++counts[low_key(Prev2(t, n, i), Prev1(t, n, i), t[i])];
  ExclusiveSums(counts.get(), size_t{1} << kWidth);
  const int k0 = kOrder == 4 ? 1 : kOrder == 5 ? 2 : 3;  // position 0's pass-1 key
  const u32 p = counts[low_key(t[k0], t[k0 + 1], t[k0 + 2])];
  for (int i = 0; i < n; ++i) {
    const u32 key = low_key(t[i + k0], t[i + k0 + 1], t[i + k0 + 2]);
    u32 e = u32{t[i]} << 24 | u32{t[i + 1]} << 16 | Prev1(t, n, i);
    if constexpr (kOrder == 5) e |= u32{t[i + 2]} >> 4 << 12;
    if constexpr (kOrder == 6) e |= u32{t[i + 2]} << 8;
    entries[counts[key]++] = e;
  }
  if constexpr (kOrder == 5) {
    // The pass-2 keys count differently from the pass-1 keys: recount.
    std::memset(counts.get(), 0, sizeof(u32) << kWidth);
    for (int i = 0; i < n; ++i) {
      ++counts[Prev2(t, n, i) << 12 | Prev1(t, n, i) << 4 | u32{t[i]} >> 4];
    }
    u32 sum = 0;
    for (size_t i = 0; i < (size_t{1} << kWidth); ++i) counts[i] = sum += counts[i];
  }
  int index = 0;
  for (u32 s = static_cast<u32>(n); s-- > 0;) {
    const u32 e = entries[s];
    const u32 dst = --counts[e >> kShift2];
    if (s == p) index = static_cast<int>(dst);
    t[dst] = static_cast<u8>(e);
  }
  return index;
}

}  // namespace

int sorb_st_encode(u8* data, int n, int order, int) {
  if (!data || n < 0 || order < 3 || order > 8) return kSorbBadParameter;
  if (n <= 1) return 0;
  switch (order) {
    case 3: return EncodeOrder3(data, n);
    case 4: return EncodeWide<4>(data, n);
    case 5: return EncodeWide<5>(data, n);
    case 6: return EncodeWide<6>(data, n);
  }
  return kSorbNotSupported;
}

}  // namespace sorb
