// The tuck parser's cuts and its paths through groups of 6, 7 and 257
// sub-contexts, checked by round trips of whole blocks whose root context
// has that many sub-contexts.
#include "codecs/bwt/tuck/tuck_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/bwt/tuck/tuck_block.h"

namespace vorn::tuck {
namespace {

TEST(TuckSplitTree, SmallPivots) {
  // Four sub-contexts of size 2: two and two.
  const i64 equal[] = {3, 3, 3, 3};
  EXPECT_EQ(ChooseSmallPivot(equal, 4), 2);
  // Ties follow the preference rows: for 3 items, cut 0 before cut 1.
  const i64 three[] = {5, 5, 5};
  EXPECT_EQ(ChooseSmallPivot(three, 3), 1);
  // For 6 equal items the middle cut (after item 2) wins.
  const i64 six[] = {2, 2, 2, 2, 2, 2};
  EXPECT_EQ(ChooseSmallPivot(six, 6), 3);
  // A heavy last item is cut off alone.
  const i64 heavy[] = {2, 2, 2, 100};
  EXPECT_EQ(ChooseSmallPivot(heavy, 4), 3);
}

// The small cuts against a plain search: every cut's halves costed by an
// interval DP, the first cheapest in the preference order winning. Small
// weights make ties common.
TEST(TuckSplitTree, SmallPivotsMatchPlainSearch) {
  static constexpr int kPreference[7][5] = {
      {}, {}, {}, {0, 1}, {1, 0, 2}, {1, 0, 2, 3}, {2, 1, 0, 3, 4}};
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    const int k = 3 + static_cast<int>(rng() % 4);
    i64 w[6];
    for (int i = 0; i < k; ++i) w[i] = 2 + rng() % (round % 2 ? 4 : 300);
    i64 c[6][6] = {};
    for (int span = 1; span < k; ++span) {
      for (int i = 0; i + span < k; ++i) {
        const int j = i + span;
        i64 best = INT64_MAX, total = 0;
        for (int x = i; x <= j; ++x) total += w[x];
        for (int cut = i; cut < j; ++cut) best = std::min(best, c[i][cut] + c[cut + 1][j]);
        c[i][j] = total + best;
      }
    }
    int chosen = kPreference[k][0];
    for (int i = 1; i < k - 1; ++i) {
      const int cut = kPreference[k][i];
      if (c[0][cut] + c[cut + 1][k - 1] < c[0][chosen] + c[chosen + 1][k - 1]) chosen = cut;
    }
    ASSERT_EQ(ChooseSmallPivot(w, k), chosen + 1) << "k " << k << " round " << round;
  }
}

TEST(TuckSplitTree, ExactTreeIsOptimal) {
  std::vector<i64> cost(kExactMax * kExactMax), cost_by_end(kExactMax * kExactMax);
  std::vector<u8> root(kExactMax * kExactMax);
  ExactTables t{cost.data(), cost_by_end.data(), root.data()};
  std::mt19937 rng(2);
  for (int round = 0; round < 20; ++round) {
    const int k = 7 + static_cast<int>(rng() % 40);
    std::vector<i64> w(k);
    for (auto& x : w) x = 2 + rng() % 1000;
    BuildExactTree(w.data(), k, t);
    // Plain interval DP without the bounded search.
    std::vector<std::vector<i64>> c(k, std::vector<i64>(k, 0));
    for (int span = 1; span < k; ++span) {
      for (int i = 0; i + span < k; ++i) {
        const int j = i + span;
        i64 best = INT64_MAX, total = 0;
        for (int x = i; x <= j; ++x) total += w[x];
        for (int cut = i; cut < j; ++cut) best = std::min(best, c[i][cut] + c[cut + 1][j]);
        c[i][j] = total + best;
      }
    }
    EXPECT_EQ(cost[k - 1], c[0][k - 1]);
    const int r = t.Root(0, k - 1);
    i64 total = 0;
    for (i64 x : w) total += x;
    EXPECT_EQ(c[0][r] + c[r + 1][k - 1] + total, c[0][k - 1]);
  }
}

TEST(TuckSplitTree, HuTuckerPivot) {
  std::vector<u64> scratch(HuTuckerScratchBytes(kMaxItems) / 8 + 1);
  // Equal weights: the leftmost pair merges first and goes one level
  // deeper, so the left half holds items 0..128.
  std::vector<i64> w(kMaxItems, 2);
  EXPECT_EQ(ChooseHuTuckerPivot(w.data(), kMaxItems, scratch.data()), 129);
  // A heavy first item stands alone on the left.
  w[0] = 1 << 20;
  EXPECT_EQ(ChooseHuTuckerPivot(w.data(), kMaxItems, scratch.data()), 1);
}

// Round trip of a block through the block coder.
void RoundTrip(const std::vector<u8>& data) {
  std::vector<u8> coded;
  ASSERT_TRUE(EncodeBlock(data.data(), data.size(), coded));
  std::vector<u8> back(data.size());
  ASSERT_TRUE(DecodeBlock(coded.data(), coded.size(), back.data(), back.size()));
  EXPECT_TRUE(back == data);
}

// A block over `symbols` byte values: its root has symbols + 1 sub-contexts
// (the sentinel rotation's row and one per byte value).
std::vector<u8> Skewed(int symbols, std::size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> out(n);
  for (auto& b : out) {
    const u32 r = rng();
    b = static_cast<u8>((r & 7) ? (r >> 8) % 3 : (r >> 8) % symbols);
  }
  for (int s = 0; s < symbols; ++s) out[s * (n / symbols)] = static_cast<u8>(s);
  return out;
}

TEST(TuckParser, GroupPaths) {
  RoundTrip(Skewed(5, 30000, 1));    // 6 items: the preference table
  RoundTrip(Skewed(6, 30000, 2));    // 7 items: the exact tree
  RoundTrip(Skewed(256, 60000, 3));  // 257 items: the Hu–Tucker cut
}

}  // namespace
}  // namespace vorn::tuck
