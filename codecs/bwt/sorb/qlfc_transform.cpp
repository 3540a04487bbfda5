// The QLFC rank transform, the symbol list rotation, and the block header
// (size and symbol table) in both directions.
//
// The symbol table is coded against a shrinking candidate set: the values
// not used yet plus the previous entry (whose repeat ends the table). Each
// of the 8 bits is coded only where both halves of the current prefix still
// hold a candidate, so the table costs little more than log2 of the choices
// actually open.
#include <immintrin.h>

#include <cstring>

#include "codecs/bwt/sorb/qlfc.h"

namespace sorb {

int sorb_qlfc_transform(const u8* input, u8* buffer, int n, u8* table) {
  u8 list[256];
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) list[i] = static_cast<u8>(i);
  int distinct = 0;
  int out = n;
  int i = n - 1;
  while (i >= 0) {
    const u8 c = input[i];
    while (i > 0 && input[i - 1] == c) --i;
    --i;
    int r = 0;
    while (list[r] != c) ++r;
    int rank;
    if (seen[c]) {
      rank = r;
    } else {
      rank = distinct++;
      seen[c] = true;
    }
    std::memmove(list + 1, list, static_cast<size_t>(r));
    list[0] = c;
    buffer[--out] = static_cast<u8>(rank);
  }
  buffer[n - 1] = 1;  // the last run was visited first and got rank 0
  std::memcpy(table, list, 256);
  for (int k = 1; k < 256; ++k) {
    if (!seen[table[k]]) {
      table[k] = table[k - 1];
      break;
    }
  }
  return out;
}

void QlfcRotateList(u8* list, int rank) {
  const u8 c = list[0];
  const int group = rank >> 4;
  for (int g = 0; g < group; ++g) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + 16 * g));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + 16 * g + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list + 16 * g), _mm_alignr_epi8(next, cur, 1));
  }
  u8* last = list + 16 * group;
  last[0] = c;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
  const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rank16_shuffle[rank & 15]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(v, row));
}

namespace {

// Candidate set of the table coder as a 256-bit set.
class Candidates {
 public:
  Candidates() { std::memset(bits_, 0xFF, sizeof bits_); }
  void Remove(int v) { bits_[v >> 6] &= ~(u64{1} << (v & 63)); }
  void Add(int v) { bits_[v >> 6] |= u64{1} << (v & 63); }
  // Any candidate in [lo, lo + size), size a power of two, lo aligned.
  bool Any(int lo, int size) const {
    if (size >= 64) {
      for (int w = lo >> 6; w < (lo + size) >> 6; ++w) {
        if (bits_[w]) return true;
      }
      return false;
    }
    const u64 mask = ((u64{1} << size) - 1) << (lo & 63);
    return (bits_[lo >> 6] & mask) != 0;
  }
  bool Has(int v) const { return bits_[v >> 6] >> (v & 63) & 1; }

 private:
  u64 bits_[4];
};

// Codes (or decodes) one table entry bit by bit; `code(bit)` returns the bit.
template <class CodeBit>
int TableEntry(const Candidates& cand, int value, CodeBit&& code) {
  int prefix = 0;
  for (int bit = 7; bit >= 0; --bit) {
    const int base = prefix << (bit + 1);
    const int half = 1 << bit;
    const bool zero = cand.Any(base, half);
    const bool one = cand.Any(base + half, half);
    int b;
    if (zero && one) {
      b = code(value >> bit & 1);
    } else {
      b = one ? 1 : 0;
    }
    prefix = prefix << 1 | b;
  }
  return prefix;
}

}  // namespace

void QlfcEncodeHeader(RangeEncoder& rc, u32 n, const u8* table, bool half) {
  for (int bit = 31; bit >= 0; --bit) rc.Encode<12>(static_cast<int>(n >> bit & 1), 2048);
  Candidates cand;
  int prev = -1;
  for (int k = 0; k < 256; ++k) {
    const int c = table[k];
    TableEntry(cand, c, [&](int b) {
      if (half) {
        rc.EncodeHalf(b);
      } else {
        rc.Encode<12>(b, 2048);
      }
      return b;
    });
    if (c == prev) break;
    if (prev >= 0) cand.Remove(prev);
    cand.Remove(c);
    cand.Add(c);  // c stays a candidate as the next entry's "previous"
    prev = c;
  }
}

QlfcHeader QlfcDecodeHeader(RangeDecoder& rc, bool half) {
  QlfcHeader h;
  for (int bit = 0; bit < 32; ++bit) h.n = h.n << 1 | static_cast<u32>(rc.Decode<12>(2048));
  Candidates cand;
  int prev = -1;
  int k = 0;
  for (; k < 256; ++k) {
    const int c = TableEntry(cand, 0, [&](int) { return half ? rc.DecodeHalf() : rc.Decode<12>(2048); });
    h.table[k] = static_cast<u8>(c);
    if (c == prev) break;
    if (prev >= 0) cand.Remove(prev);
    cand.Remove(c);
    cand.Add(c);
    prev = c;
  }
  if (k < 256) {
    h.distinct = k;
    h.max_rank = k >= 2 ? FloorLog2(static_cast<u32>(k - 1)) : 0;
    // Entries past the table are never reached by a valid rank.
    for (int j = k + 1; j < 256; ++j) h.table[j] = h.table[k];
  } else {
    h.distinct = 256;
    h.max_rank = 7;
  }
  return h;
}

}  // namespace sorb
