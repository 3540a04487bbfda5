// The tuck model's fixed tables, and the frozen tuck block format: a pinned
// hash of the coded form of a fixed input. The tables are part of the
// format, so the hash changes only when they (or the coder) change, which
// is allowed only before archives depend on them.
#include "codecs/bwt/tuck/tuck_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/bwt/tuck/tuck_block.h"

namespace vorn::tuck {
namespace {

TEST(TuckTables, ShapesAndRanges) {
  const KindTables* t = TuckTables();
  std::uint32_t first = 0;
  std::size_t zeros = 0;
  for (int k = 0; k < kKindCount; ++k) {
    EXPECT_EQ(t[k].first_pair, first);
    first += kKindShapes[k].pairs;
    for (std::uint32_t x = 0; x < kKindShapes[k].contexts; ++x) {
      ASSERT_LT(t[k].states[x], kKindShapes[k].pairs) << k << " " << x;
      zeros += t[k].states[x] == 0;
    }
    for (std::uint32_t p = 0; p < kKindShapes[k].pairs; ++p) {
      EXPECT_GE(t[k].limits[p], 1);
      EXPECT_LE(t[k].limits[p], 65000);
    }
  }
  EXPECT_EQ(first, kTotalPairs);
  EXPECT_GT(zeros, kTotalContexts / 2);  // unseen contexts share pair 0
  // Values kept from the original design of the first decision kind.
  const std::uint16_t limits[] = {319, 890, 512, 864};
  for (int p = 0; p < 4; ++p) EXPECT_EQ(t[kT1M0].limits[p], limits[p]);
}

std::uint64_t Fnv1a(const std::vector<std::uint8_t>& data) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

TEST(TuckTables, FrozenFormat) {
  // Words with punctuation, then a stretch of little-endian counters.
  std::mt19937 rng(2024);
  static const char* kWords[] = {"alpha ", "beta ", "gamma ", "delta, ", "epsilon. ", "zeta\n",
                                 "eta ",   "theta ", "iota; ", "kappa ", "lambda ", "mu "};
  std::vector<std::uint8_t> data;
  while (data.size() < 60000) {
    const char* w = kWords[rng() % 12];
    while (*w) data.push_back(static_cast<std::uint8_t>(*w++));
  }
  for (std::uint32_t i = 0; i < 5000; ++i) {
    const std::uint32_t v = i * 7 + (rng() & 3);
    for (int b = 0; b < 4; ++b) data.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  std::vector<std::uint8_t> coded;
  ASSERT_TRUE(EncodeBlock(data.data(), data.size(), coded));
  EXPECT_EQ(coded.size(), 12245u);
  EXPECT_EQ(Fnv1a(coded), 11055560016028376564ull);
  std::vector<std::uint8_t> back(data.size());
  ASSERT_TRUE(DecodeBlock(coded.data(), coded.size(), back.data(), back.size()));
  EXPECT_TRUE(back == data);
}

}  // namespace
}  // namespace vorn::tuck
