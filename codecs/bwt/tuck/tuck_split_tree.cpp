// Split points of the tuck parser's split trees (see tuck_split_tree.h).
#include "codecs/bwt/tuck/tuck_split_tree.h"

#include <algorithm>
#include <climits>

#include "codecs/bwt/tuck/hu_tucker.h"

namespace vorn::tuck {

void BuildExactTree(const i64* w, int k, ExactTables& t) {
  // The tables use a row stride of k, so a group's tables stay small and
  // close. Costs are kept twice, by rows (cost of j..q at [j][q]) and by
  // columns (at [q][j] of the second table), so that the root search reads
  // both halves' costs from consecutive entries.
  t.stride = k;
  i64* by_row = t.cost;
  i64* by_col = t.cost_by_end;
  u8* root = t.root;
  i64 sums[kExactMax];
  for (int i = 0; i < k; ++i) {
    by_row[i * k + i] = 0;
    by_col[i * k + i] = 0;
    root[i * k + i] = static_cast<u8>(i);
  }
  for (int i = 0; i + 1 < k; ++i) {
    sums[i] = w[i] + w[i + 1];
    by_row[i * k + i + 1] = sums[i];
    by_col[(i + 1) * k + i] = sums[i];
    root[i * k + i + 1] = static_cast<u8>(i);
  }
  for (int span = 2; span < k; ++span) {
    for (int j = 0; j + span < k; ++j) {
      const int q = j + span;
      const int from = root[j * k + q - 1];
      const int to = root[(j + 1) * k + q];
      const i64* left = by_row + j * k;
      const i64* right = by_col + q * k + 1;
      i64 best = INT64_MAX;
      int best_cut = from;
      for (int cut = from; cut <= to; ++cut) {
        const i64 c = left[cut] + right[cut];
        if (c < best) {
          best = c;
          best_cut = cut;
        }
      }
      sums[j] += w[q];
      by_row[j * k + q] = sums[j] + best;
      by_col[q * k + j] = sums[j] + best;
      root[j * k + q] = static_cast<u8>(best_cut);
    }
  }
}

namespace {

// Costs of the optimal split trees of 2 to 5 items (without the items' own
// weights at the leaves).
inline i64 Cost2(i64 a, i64 b) { return a + b; }
inline i64 Cost3(i64 a, i64 b, i64 c) {
  return a + b + c + b + std::min(a, c);  // cut after a: b + c; after b: a + b
}
inline i64 Cost4(const i64* w) {
  return w[0] + w[1] + w[2] + w[3] +
         std::min({Cost3(w[1], w[2], w[3]), Cost2(w[0], w[1]) + Cost2(w[2], w[3]),
                   Cost3(w[0], w[1], w[2])});
}
inline i64 Cost5(const i64* w) {
  return w[0] + w[1] + w[2] + w[3] + w[4] +
         std::min({Cost4(w + 1), Cost2(w[0], w[1]) + Cost3(w[2], w[3], w[4]),
                   Cost3(w[0], w[1], w[2]) + Cost2(w[3], w[4]), Cost4(w)});
}

}  // namespace

int ChooseSmallPivot(const i64* w, int k) {
  // Cut j = left half 0..j; the first of equally cheap cuts in the order of
  // preference: 3 items 0, 1; 4 items 1, 0, 2; 5 items 1, 0, 2, 3; 6 items
  // 2, 1, 0, 3, 4. The costs of the halves' optimal trees are written out.
  struct Cut {
    int cut;
    i64 cost;
  };
  Cut cuts[5];
  int n = 0;
  switch (k) {
    case 3:
      return w[2] <= w[0] ? 1 : 2;  // cut 0 costs w1 + w2, cut 1 w0 + w1
    case 4:
      cuts[n++] = {1, Cost2(w[0], w[1]) + Cost2(w[2], w[3])};
      cuts[n++] = {0, Cost3(w[1], w[2], w[3])};
      cuts[n++] = {2, Cost3(w[0], w[1], w[2])};
      break;
    case 5:
      cuts[n++] = {1, Cost2(w[0], w[1]) + Cost3(w[2], w[3], w[4])};
      cuts[n++] = {0, Cost4(w + 1)};
      cuts[n++] = {2, Cost3(w[0], w[1], w[2]) + Cost2(w[3], w[4])};
      cuts[n++] = {3, Cost4(w)};
      break;
    default:
      cuts[n++] = {2, Cost3(w[0], w[1], w[2]) + Cost3(w[3], w[4], w[5])};
      cuts[n++] = {1, Cost2(w[0], w[1]) + Cost4(w + 2)};
      cuts[n++] = {0, Cost5(w + 1)};
      cuts[n++] = {3, Cost4(w) + Cost2(w[4], w[5])};
      cuts[n++] = {4, Cost5(w)};
      break;
  }
  Cut best = cuts[0];
  for (int i = 1; i < n; ++i) {
    if (cuts[i].cost < best.cost) best = cuts[i];
  }
  return best.cut + 1;
}

int ChooseHuTuckerPivot(const i64* w, int k, void* scratch) {
  u32 lengths[kMaxItems];
  for (int i = 0; i < k; ++i) lengths[i] = static_cast<u32>(w[i]);
  HuTuckerLengths(static_cast<std::size_t>(k), lengths, scratch);
  // Canonical alphabetic codes in item order: each code is the previous
  // one plus one at the previous length, cut or padded with zeros to its
  // own length. The root's right half starts at the first code with a
  // leading 1.
  u64 code = 0;
  u32 length = lengths[0];
  for (int i = 1; i < k; ++i) {
    const u32 next = lengths[i];
    code += 1;
    if (next >= length) {
      code = next - length >= 64 ? 0 : code << (next - length);
    } else {
      code = length - next >= 64 ? 0 : code >> (length - next);
    }
    length = next;
    if (length >= 1 && length <= 64 && ((code >> (length - 1)) & 1)) return i;
  }
  return k / 2;  // unreachable for the lengths of a complete code
}

}  // namespace vorn::tuck
