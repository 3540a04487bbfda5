// The tuck parser's use of its split trees (the cuts themselves are in
// tuck_split_tree.h): weights of a group, the choice of the next cut, and
// the walk of an exact tree.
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
  Weights(items, k, w);
  return k <= 6 ? ChooseSmallPivot(w, k) : ChooseHuTuckerPivot(w, k, hu_scratch_);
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
  const int m = exact_.Root(a, b);
  SplitByPivot(items[a], items[m + 1], depth, a == m, b == m + 1);
  Traverse(items, a, m, depth + 1);
  Traverse(items, m + 1, b, depth + 1);
}

}  // namespace vorn::tuck
