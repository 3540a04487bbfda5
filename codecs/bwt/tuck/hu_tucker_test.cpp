// Hu–Tucker code lengths: the fixed cases with their tie-breaks, and
// optimality against an exhaustive alphabetic-tree search.
#include "codecs/bwt/tuck/hu_tucker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace vorn::tuck {
namespace {

std::vector<std::uint32_t> Lengths(std::vector<std::uint32_t> w) {
  std::vector<std::uint64_t> scratch(HuTuckerScratchBytes(w.size()) / 8 + 1);
  HuTuckerLengths(w.size(), w.data(), scratch.data());
  return w;
}

TEST(HuTucker, FixedCases) {
  struct Case {
    std::vector<std::uint32_t> weights, lengths;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, {2, 2, 2, 2}},
      // The light middle pair merges first; then (0, merged) wins its tie
      // with (merged, 3) because a left child's pair is taken on equal weight.
      {{5, 1, 1, 5}, {2, 3, 3, 1}},
      {{1, 2, 3, 4, 5}, {3, 3, 2, 2, 2}},
      {{7, 9}, {1, 1}},
      {{42}, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lengths(c.weights), c.lengths);
}

TEST(HuTucker, ScratchSize) {
  EXPECT_EQ(HuTuckerScratchBytes(1), 72u);
  EXPECT_EQ(HuTuckerScratchBytes(4), 96u * 4 + 160 - 64);
  EXPECT_EQ(HuTuckerScratchBytes(257), 96u * 512 + 40 * 257 - 64);
}

// Cost of the best alphabetic tree: interval DP over all roots.
std::uint64_t OptimalCost(const std::vector<std::uint32_t>& w) {
  const std::size_t n = w.size();
  std::vector<std::vector<std::uint64_t>> cost(n, std::vector<std::uint64_t>(n, 0));
  for (std::size_t span = 1; span < n; ++span) {
    for (std::size_t i = 0; i + span < n; ++i) {
      const std::size_t j = i + span;
      std::uint64_t best = std::numeric_limits<std::uint64_t>::max(), total = 0;
      for (std::size_t x = i; x <= j; ++x) total += w[x];
      for (std::size_t cut = i; cut < j; ++cut) best = std::min(best, cost[i][cut] + cost[cut + 1][j]);
      cost[i][j] = total + best;
    }
  }
  return cost[0][n - 1];
}

TEST(HuTucker, OptimalAndAlphabetic) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = 2 + rng() % 40;
    std::vector<std::uint32_t> w(n);
    for (auto& x : w) x = 1 + rng() % (round % 2 ? 10 : 100000);
    const auto lengths = Lengths(w);
    std::uint64_t cost = 0;
    for (std::size_t i = 0; i < n; ++i) cost += std::uint64_t{w[i]} * lengths[i];
    EXPECT_EQ(cost, OptimalCost(w)) << "round " << round;
    // A complete alphabetic code: Kraft sum exactly 1 (lengths stay small
    // for these weights).
    std::uint64_t kraft = 0;
    for (auto l : lengths) {
      ASSERT_GE(l, 1u);
      ASSERT_LE(l, 60u);
      kraft += std::uint64_t{1} << (60 - l);
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << 60);
  }
}

}  // namespace
}  // namespace vorn::tuck
