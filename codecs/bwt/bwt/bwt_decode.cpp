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
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/bwt/bwt/bwt.h"
#include "codecs/bwt/bwt/row_bucket.h"
#include "io/large_pages.h"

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

// Byte of a row for unpacked links.
using RowSymbol = RowBucket<1u << 16>;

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

// With fewer known starts than kGroup, the walk waits on one cache miss
// after another. Then more chains start from rows spread over the block,
// whose text positions are not known, and every chain runs only until the
// next start: the link into each start row is bent to row 0, which ends a
// walk anyway, so a step costs no more than before. Each chain writes its
// piece into chunks of a scratch buffer; following the pieces from I[0]
// then puts them in text order and checks, as the plain walk does, that
// every known start falls where its index says.
constexpr i32 kPiecesMin = 1 << 16;  // smaller blocks take the plain walk
// More known starts than this keep enough misses in flight already (the
// page walks of the random loads, not the chains, then set the pace).
constexpr i32 kPiecesMaxChains = 8;
constexpr int kPieces = 1024;        // starts, known ones included
constexpr u32 kChunk = 4096;         // scratch bytes per chunk
constexpr i32 kEnd = -1;             // the end of the text

// Occurrences of byte c in u[0..n), 32 bytes a step.
u32 CountByte(const u8* u, u32 n, u8 c) {
  const __m256i want = _mm256_set1_epi8(static_cast<char>(c));
  u32 total = 0, i = 0;
  while (n - i >= 32) {
    // Up to 255 steps per round keep the byte counters from wrapping.
    const u32 steps = std::min<u32>((n - i) / 32, 255);
    __m256i acc = _mm256_setzero_si256();
    for (u32 s = 0; s < steps; ++s, i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i));
      acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(v, want));
    }
    const __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    total += static_cast<u32>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                              _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  }
  for (; i < n; ++i) total += u[i] == c;
  return total;
}

template <bool kPacked>
Result InversePieces(u8* u, i32 n, const i32* starts, i32 chains, i32 step, const Buckets& b,
                  u32* links, const RowSymbol* symbol) {
  const int shift = kPacked ? 8 : 0;
  const u32 primary = static_cast<u32>(starts[0]);
  // Piece ids: the known starts first (their order is the text's), then the
  // others. `bent` holds, sorted, each row whose link was bent and the piece
  // that really comes next.
  std::vector<u32> start_row;
  std::vector<std::pair<u32, i32>> bent;
  start_row.reserve(kPieces);
  bent.reserve(kPieces);
  start_row.push_back(primary);
  // The row linking to a known start X is the one U position X (or X - 1
  // past the primary index) was given: its byte's bucket start plus the
  // byte's count before it. Nothing links to the primary row.
  for (i32 j = 1; j < chains; ++j) {
    const u32 x = static_cast<u32>(starts[j]);
    if (x == primary) return Result::kCorrupt;
    const u32 i = x < primary ? x : x - 1;
    const u8 c = u[i];
    const u32 row = b.start[c] + CountByte(u, i, c);
    bent.emplace_back(row, j);
    start_row.push_back(x);
  }
  // Known starts are distinct rows, so their links in are too.
  std::sort(bent.begin(), bent.end());
  for (size_t k = 1; k < bent.size(); ++k) {
    if (bent[k].first == bent[k - 1].first) return Result::kCorrupt;
  }
  const size_t known_bent = bent.size();
  const u32 rows = static_cast<u32>(n) + 1;
  for (int k = 0; k < kPieces && start_row.size() < static_cast<size_t>(kPieces); ++k) {
    const u32 row = 1 + static_cast<u32>(u64{rows - 1} * static_cast<u32>(k) / kPieces);
    const u32 next = links[row] >> shift;
    if (next == 0 || std::binary_search(bent.begin(), bent.begin() + static_cast<std::ptrdiff_t>(known_bent),
                                        std::pair<u32, i32>(row, -1),
                                        [](const auto& l, const auto& r) { return l.first < r.first; })) {
      continue;
    }
    bent.emplace_back(row, static_cast<i32>(start_row.size()));
    start_row.push_back(next);
  }
  std::sort(bent.begin(), bent.end());
  for (const auto& [row, piece] : bent) links[row] &= kPacked ? 0xFFu : 0u;
  const i32 pieces = static_cast<i32>(start_row.size());

  // Chunks of the scratch buffer, chained per piece. A valid block fills
  // at most n / kChunk + 1 whole chunks and leaves one part-filled chunk
  // per piece; running out proves a walk that never reaches row 0.
  const u64 max_chunks = static_cast<u64>(n) / kChunk + static_cast<u64>(pieces) + 1;
  LargeArray<u8> scratch(max_chunks * kChunk, false);
  if (!scratch) return Result::kNoMemory;
  std::vector<u32> chunk_len(max_chunks, kChunk);
  std::vector<i32> chunk_next(max_chunks, -1);
  std::vector<i32> first_chunk(static_cast<size_t>(pieces), -1);
  std::vector<i32> next_piece(static_cast<size_t>(pieces), kEnd);
  u64 chunks = 0;

  struct Chain {
    u32 row;
    i32 piece;
    i32 chunk;
    u8* out;
    u8* chunk_end;
  };
  Chain chain[kGroup];
  int active = 0;
  i32 pending = 0;
  auto chunk_at = [&](i32 id) { return scratch.get() + u64{static_cast<u32>(id)} * kChunk; };
  auto start = [&](Chain& c) {
    c.piece = pending++;
    c.row = start_row[static_cast<size_t>(c.piece)];
    c.chunk = static_cast<i32>(chunks++);
    first_chunk[static_cast<size_t>(c.piece)] = c.chunk;
    c.out = chunk_at(c.chunk);
    c.chunk_end = c.out + kChunk;
  };
  while (active < kGroup && pending < pieces) start(chain[active++]);
  while (active > 0) {
    for (int j = 0; j < active;) {
      Chain& c = chain[j];
      const u32 t = c.row;
      if constexpr (kPacked) {
        const u32 v = links[t];
        *c.out++ = static_cast<u8>(v);
        c.row = v >> 8;
      } else {
        *c.out++ = (*symbol)(t);
        c.row = links[t];
      }
      if (c.row == 0) [[unlikely]] {
        chunk_len[static_cast<size_t>(c.chunk)] = static_cast<u32>(c.out - chunk_at(c.chunk));
        const auto it = std::lower_bound(bent.begin(), bent.end(), std::pair<u32, i32>(t, -1));
        if (it != bent.end() && it->first == t) next_piece[static_cast<size_t>(c.piece)] = it->second;
        if (pending == pieces) {
          c = chain[--active];
          continue;
        }
        if (chunks == max_chunks) return Result::kCorrupt;
        start(c);
      } else if (c.out == c.chunk_end) [[unlikely]] {
        if (chunks == max_chunks) return Result::kCorrupt;
        const i32 id = static_cast<i32>(chunks++);
        chunk_next[static_cast<size_t>(c.chunk)] = id;
        c.chunk = id;
        c.out = chunk_at(id);
        c.chunk_end = c.out + kChunk;
      }
      ++j;
    }
  }

  // The pieces in text order from I[0]; each known start must come at its
  // position, and the text must reach row 0 after exactly n bytes.
  std::vector<u8> seen(static_cast<size_t>(pieces), 0);
  u64 at = 0;
  i32 known = 0;
  for (i32 p = 0; p != kEnd; p = next_piece[static_cast<size_t>(p)]) {
    if (seen[static_cast<size_t>(p)]) return Result::kCorrupt;
    seen[static_cast<size_t>(p)] = 1;
    if (p < chains) {
      if (at != u64{static_cast<u32>(p)} * static_cast<u32>(step)) return Result::kCorrupt;
      ++known;
    }
    for (i32 k = first_chunk[static_cast<size_t>(p)]; k >= 0; k = chunk_next[static_cast<size_t>(k)]) {
      const u32 len = chunk_len[static_cast<size_t>(k)];
      if (at + len > static_cast<u64>(n)) return Result::kCorrupt;
      std::memcpy(u + at, chunk_at(k), len);
      at += len;
    }
  }
  return at == static_cast<u64>(n) && known == chains ? Result::kOk : Result::kCorrupt;
}

// The inverse from `chains` starting rows, chain j decoding positions
// j*step onwards (the last one up to n).
Result InverseChains(u8* u, i32 n, const i32* starts, i32 chains, i32 step, const i32* freq,
                  LinkLayout layout) {
  for (i32 j = 0; j < chains; ++j) {
    if (starts[j] < 1 || starts[j] > n) return Result::kBadParameter;
  }
  Buckets b;
  CountBuckets(u, n, b);
  if (freq) {
    for (int c = 0; c < 256; ++c) {
      if (freq[c] < 0 || static_cast<u32>(freq[c]) != b.count[c]) return Result::kBadParameter;
    }
  }
  if (n == 1) return Result::kOk;
  const bool packed = layout == LinkLayout::kPacked ||
                      (layout == LinkLayout::kAuto && n < kPackedLimit);
  if (packed && n >= kPackedLimit) return Result::kBadParameter;

  LargeArray<u32> links(static_cast<size_t>(n) + 1, false);
  if (!links) return Result::kNoMemory;
  BuildLinks(u, n, starts[0], b, links.get(), packed);
  LargeArray<RowSymbol> symbol;
  if (!packed) {
    symbol = LargeArray<RowSymbol>(1, false);
    if (!symbol) return Result::kNoMemory;
    new (symbol.get()) RowSymbol(b.start, static_cast<u32>(n) + 1);
  }

  if (chains <= kPiecesMaxChains && n >= kPiecesMin) {
    return packed ? InversePieces<true>(u, n, starts, chains, step, b, links.get(), nullptr)
                  : InversePieces<false>(u, n, starts, chains, step, b, links.get(), symbol.get());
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
      if (rows[j] != expect) return Result::kCorrupt;
    }
  }
  return Result::kOk;
}

}  // namespace

Result Inverse(u8* u, i32 n, i32 r, const i32* indexes, const i32* freq, LinkLayout layout) {
  if (!u || !indexes || n < 0 || r < 2 || (r & (r - 1)) != 0) return Result::kBadParameter;
  if (n == 0) return Result::kOk;
  return InverseChains(u, n, indexes, (n - 1) / r + 1, r, freq, layout);
}

Result InverseFromPrimary(u8* u, i32 n, i32 primary) {
  if (!u || n < 0 || primary < 1 || primary > n) return Result::kBadParameter;
  return InverseChains(u, n, &primary, 1, n, nullptr, LinkLayout::kAuto);
}

}  // namespace vorn::bwt
