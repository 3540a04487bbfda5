// Where the tuck parser cuts a group of k sub-contexts, given their weights
// (each sub-context's size plus one). The cost of a split tree is, over its
// internal nodes, the total weight below each.
//
// - 7 to 256 items: the cost-optimal alphabetic split tree, by interval
//   dynamic programming with the bounded root search (the first cheapest
//   root wins);
// - 3 to 6 items: the cut whose halves have the cheapest optimal trees, ties
//   going to a fixed preference per k;
// - more than 256: the root of the Hu–Tucker tree of the weights.
//
// Every tie-break here decides the order of coded decisions, so it is part
// of the tuck block format.
#pragma once

#include "base/types.h"

namespace vorn::tuck {

inline constexpr int kMaxItems = 257;
inline constexpr int kExactMin = 7;
inline constexpr int kExactMax = 256;

// The tables of the exact tree, each of kExactMax x kExactMax entries
// (row stride: the group's size, set by BuildExactTree).
struct ExactTables {
  i64* cost;         // [j][q]: cost of the tree of items j..q
  i64* cost_by_end;  // [q][j]: the same, transposed
  u8* root;         // [j][q]: last item of the left half of j..q
  int stride = 0;
  int Root(int a, int b) const { return root[a * stride + b]; }
};

// Fills the tables for items 0..k-1; the cut of items a..b is then
// t.Root(a, b) (left half a..root). REQUIRES: 2 <= k <= 256.
void BuildExactTree(const i64* w, int k, ExactTables& t);

// Index of the first item of the right half. REQUIRES: 3 <= k <= 6.
int ChooseSmallPivot(const i64* w, int k);

// Index of the first item of the right half. REQUIRES: 2 <= k <= kMaxItems,
// weights below 2^31 in sum, scratch of HuTuckerScratchBytes(kMaxItems).
int ChooseHuTuckerPivot(const i64* w, int k, void* scratch);

}  // namespace vorn::tuck
