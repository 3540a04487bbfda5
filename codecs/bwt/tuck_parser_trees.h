// Where the tuck parser cuts a group of sub-contexts: the cost-optimal
// alphabetic split tree for 7 to 256 sub-contexts (interval dynamic
// programming with the bounded root search), a fixed preference among
// equally cheap cuts for 3 to 6, and the root of the Hu–Tucker tree for
// more than 256.
//
// The weight of a sub-context is its size plus one; the cost of a split
// tree is, over its internal nodes, the total weight below each. Every
// tie-break here decides the order of coded decisions, so it is part of
// the block format.
#pragma once

// Included from tuck_parser.h.

namespace vorn::tuck {

template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::Weights(const i32* items, int k, i64* w) const {
  const i64 end = i64{items[0]} + contexts_[items[0]].count;
  for (int i = 0; i + 1 < k; ++i) w[i] = i64{items[i + 1]} - items[i] + 1;
  w[k - 1] = end - items[k - 1] + 1;
}

template <int kMode, typename Tracer>
int Parser<kMode, Tracer>::ChoosePivot(const i32* items, int k) {
  i64 w[kMaxItems];
  if (k > kMaxItems) [[unlikely]] {
    Corrupt(true);
    return k / 2;
  }
  Weights(items, k, w);
  return k <= 6 ? ChooseSmallPivot(w, k) : ChooseHuTuckerPivot(w, k);
}

// 3 to 6 items: the cut whose halves have the cheapest optimal trees; equal
// costs go to the first cut of the preference row (cut j = left half 0..j).
template <int kMode, typename Tracer>
int Parser<kMode, Tracer>::ChooseSmallPivot(const i64* w, int k) {
  static constexpr int kPreference[7][5] = {
      {}, {}, {}, {0, 1}, {1, 0, 2}, {1, 0, 2, 3}, {2, 1, 0, 3, 4}};
  i64 cost[6][6] = {};
  for (int span = 1; span < k; ++span) {
    for (int i = 0; i + span < k; ++i) {
      const int j = i + span;
      i64 best = INT64_MAX, total = 0;
      for (int x = i; x <= j; ++x) total += w[x];
      for (int cut = i; cut < j; ++cut) best = std::min(best, cost[i][cut] + cost[cut + 1][j]);
      cost[i][j] = total + best;
    }
  }
  int chosen = kPreference[k][0];
  i64 best = INT64_MAX;
  for (int i = 0; i < k - 1; ++i) {
    const int cut = kPreference[k][i];
    const i64 c = cost[0][cut] + cost[cut + 1][k - 1];
    if (c < best) {
      best = c;
      chosen = cut;
    }
  }
  return chosen + 1;
}

// More than 256 items: cut where the Hu–Tucker tree of the weights puts its
// root, the first item whose canonical alphabetic code starts with a 1.
template <int kMode, typename Tracer>
int Parser<kMode, Tracer>::ChooseHuTuckerPivot(const i64* w, int k) {
  u32 lengths[kMaxItems];
  for (int i = 0; i < k; ++i) lengths[i] = static_cast<u32>(w[i]);
  HuTuckerLengths(static_cast<std::size_t>(k), lengths, hu_scratch_.get());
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
  return k / 2;  // unreachable for a complete code
}

template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::BuildExactTree(const i32* items, int k) {
  i64 w[kExactMax], sums[kExactMax];
  Weights(items, k, w);
  i64* cost = split_costs_.get();
  u8* root = split_roots_.get();
  for (int i = 0; i + 1 < k; ++i) {
    sums[i] = w[i] + w[i + 1];
    cost[i * kExactMax + i + 1] = sums[i];
  }
  for (int span = 2; span < k; ++span) {
    for (int j = 0; j + span < k; ++j) {
      const int q = j + span;
      const int from = root[j * kExactMax + q - 1];
      const int to = root[(j + 1) * kExactMax + q];
      i64 best = INT64_MAX;
      int best_cut = from;
      for (int cut = from; cut <= to; ++cut) {
        const i64 c = cost[j * kExactMax + cut] + cost[(cut + 1) * kExactMax + q];
        if (c < best) {
          best = c;
          best_cut = cut;
        }
      }
      sums[j] += w[q];
      cost[j * kExactMax + q] = sums[j] + best;
      root[j * kExactMax + q] = static_cast<u8>(best_cut);
    }
  }
}

template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::Traverse(const i32* items, int a, int b, int depth) {
  if (b - a + 1 < kExactMin) {
    SplitRecursive(items + a, b - a + 1, depth);
    return;
  }
  const i32 g = items[a];
  if (SingleSymbol(g)) {
    Propagate(items + a, b - a + 1, i64{g} + contexts_[g].count);
    return;
  }
  const int m = split_roots_[a * kExactMax + b];
  SplitByPivot(items[a], items[m + 1], depth, a == m, b == m + 1);
  Traverse(items, a, m, depth + 1);
  Traverse(items, m + 1, b, depth + 1);
}

}  // namespace vorn::tuck
