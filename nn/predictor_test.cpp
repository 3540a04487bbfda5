// The byte predictor: its recorded features and context hashes, the
// training window and replay queue, learning on repetitive data, bounds at
// the first byte, at the horizon and at ring wrap-around, and golden
// values for both configuration levels.
#include "nn/predictor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "nn/numerics.h"
#include "nn/testing/feed.h"

namespace nn {
namespace {

Config Small(int window, int horizon, int replays) {
  Config c;
  c.hidden = 8;
  c.layers = 2;
  c.embed = 8;
  c.window = window;
  c.horizon = horizon;
  c.replays = replays;
  c.hash_bits = 10;
  return c;
}

const Row& Current(const Predictor& p) { return p.rows[p.steps & p.row_mask]; }

TEST(NnPredictor, ContextHashesAndWordChain) {
  Predictor p(Small(4, 16, 1));
  p.Begin(0x44434241, 0, 0, 0, 0, 1);
  EXPECT_EQ(Current(p).hash_o2, 0x28E37BBEu);
  EXPECT_EQ(Current(p).hash_o3, 0x4C1917F4u);
  EXPECT_EQ(Current(p).hash_o4, 0xC8C69271u);
  EXPECT_EQ(p.word_chain, 0x71CBEFB2u);
  EXPECT_EQ(Current(p).hash_word, 0xF592D6D1u);
  p.End('E', 0);
  p.Begin(0x45444342, 0, 0, 0, 0, 2);
  EXPECT_EQ(p.word_chain, 0x75E6061Bu);
  EXPECT_EQ(Current(p).hash_word, 0x9C59CDBCu);
  p.End(' ', 0);
  // A word that starts hashes from the fixed start even inside a word;
  // outside a word the chain resets.
  p.Begin(0x44434241, 0, 0, 0, 0, 1);
  EXPECT_EQ(p.word_chain, 0x71CBEFB2u);
  p.End(0, 0);
  p.Begin(0x45444342, 0, 0, 0, 0, 0);
  EXPECT_EQ(p.word_chain, 0u);
  EXPECT_EQ(Current(p).hash_word, 0x4BC0FBEBu);
  p.End(0, 0);
}

TEST(NnPredictor, FeaturesAreClampedIntoTheirRanges) {
  struct Case {
    unsigned expected, match_len, byte_class, state_bucket, word_len;
    unsigned want_expected, want_bucket, want_class, want_state, want_word;
  } cases[] = {
      {77, 0, 0, 0, 0, 256, 0, 0, 0, 0},     // no match: no expected byte
      {300, 7, 5, 12, 9, 255, 1, 1, 8, 7},   // everything above its range
      {10, 8, 3, 8, 7, 10, 2, 3, 8, 7},
      {10, 15, 0, 0, 0, 10, 2, 0, 0, 0},
      {10, 16, 0, 0, 0, 10, 3, 0, 0, 0},
      {10, 31, 0, 0, 0, 10, 3, 0, 0, 0},
      {10, 32, 0, 0, 0, 10, 4, 0, 0, 0},
      {10, 1u << 31, 0, 0, 0, 10, 4, 0, 0, 0},
  };
  Predictor p(Small(4, 16, 1));
  for (const Case& c : cases) {
    p.Begin(0x01020304, c.expected, c.match_len, c.byte_class, c.state_bucket, c.word_len);
    const Row& r = Current(p);
    EXPECT_EQ(r.prev_byte, 4);
    EXPECT_EQ(r.expected, c.want_expected);
    EXPECT_EQ(r.match_bucket, c.want_bucket);
    EXPECT_EQ(r.byte_class, c.want_class);
    EXPECT_EQ(r.state_bucket, c.want_state);
    EXPECT_EQ(r.word_len, c.want_word);
    p.End(0, 0);
  }
}

TEST(NnPredictor, CostOfOneByteIsTheNextByteFeature) {
  const unsigned costs[] = {127, 128, 255, 256, 2047, 2048, 0};
  const unsigned buckets[] = {0, 1, 1, 2, 4, 5, 0};
  Predictor p(Small(4, 16, 1));
  p.Begin(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(Current(p).cost_bucket, 0);  // before the first byte
  for (int i = 0; i < 7; ++i) {
    p.End(1, costs[i]);
    p.Begin(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Current(p).cost_bucket, buckets[i]) << costs[i];
  }
}

TEST(NnPredictor, FreshPredictorIsUniform) {
  Predictor p(Small(4, 16, 1));
  p.Begin(0x61626364, 'x', 3, 1, 2, 3);
  for (unsigned b = 0; b < 256; ++b) ASSERT_EQ(p.PExpected(b), 16) << b;
  for (unsigned n = 1; n < 256; ++n) ASSERT_EQ(Sigmoid(p.NodeLogit(n)), 0.5f);
}

TEST(NnPredictor, ReplayQueueKeepsTheHorizon) {
  std::uint64_t s = 1 * 0x9E3779B97F4A7C15ull + 0x0458C7C7288E70C6ull;
  EXPECT_EQ(SplitMix64(s), 0x92C6E705585C7855ull);

  // With horizon 2T a window starting exactly `horizon` bytes back stays;
  // one byte less of horizon drops it.
  for (const auto& [horizon, kept] : {std::pair{16, 2u}, std::pair{15, 1u}}) {
    Predictor p(Small(8, horizon, 1));
    std::vector<std::uint8_t> data(8 * 9);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    testing::Feeder f(p);
    f.Feed(data.data(), 8);
    ASSERT_EQ(p.pasts.size(), 1u);  // the first window, drawn by its replay
    EXPECT_EQ(p.pasts[0].start, 0);
    f.Feed(data.data() + 8, data.size() - 8);
    EXPECT_EQ(p.pasts.size(), kept) << horizon;
    for (const auto& past : p.pasts) {
      EXPECT_GE(past.start, static_cast<std::int64_t>(p.steps) - horizon);
      EXPECT_EQ(past.state.size(), static_cast<std::size_t>(p.model.state_size));
    }
  }
}

// Many wraps of a small ring under the sanitizers: every read stays in
// its window, ring and tables.
TEST(NnPredictor, RingWrapsSafely) {
  Config c = Small(5, 12, 2);
  Predictor p(c);
  EXPECT_EQ(p.row_mask + 1, 32u);  // 12 + 4 * 5 rounded up to a power of two
  std::vector<std::uint8_t> data(1003);
  std::uint32_t x = 1;
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  testing::Feeder f(p);
  const testing::FeedStats st = f.Feed(data.data(), data.size());
  EXPECT_EQ(p.steps, data.size());
  EXPECT_GT(st.bits, 0.0);
  EXPECT_LE(p.pasts.size(), 3u);
}

std::string Repetitive(std::size_t n) {
  const std::string line = "the quick brown fox jumps over the lazy dog; ";
  std::string s;
  while (s.size() < n) s += line;
  s.resize(n);
  return s;
}

TEST(NnPredictor, TrainingLowersTheCostOfRepetitiveText) {
  Config c = Small(20, 4096, 1);
  c.hidden = 16;
  c.embed = 16;
  Predictor p(c);
  const std::string text = Repetitive(3000);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  testing::Feeder f(p);
  const double first = f.Feed(data, 500).bits / 500;
  f.Feed(data + 500, 2000);
  const double last = f.Feed(data + 2500, 500).bits / 500;
  EXPECT_GT(first, 4.0);
  EXPECT_LT(last, first / 3) << first << " -> " << last;
}

// CRC-32C of the predictions of every byte (the byte's probability and the
// bits of its eight node logits), then of every weight and Adam moment.
struct Golden {
  std::uint32_t predictions = 0;
  std::uint32_t parameters = 0;
  double bits = 0;
};

Golden RunGolden(const Config& c, std::size_t n) {
  Predictor p(c);
  const std::string text = Repetitive(n / 2) + std::string(n - n / 2, '\0');
  std::string mixed = text;
  std::uint32_t x = 7;
  for (std::size_t i = n / 2; i < n; ++i) {
    mixed[i] = static_cast<char>("0123456789abcdef"[(x = x * 1103515245u + 12345u) >> 28]);
  }
  Golden g;
  testing::Feeder f(p);
  g.bits = f.Feed(reinterpret_cast<const std::uint8_t*>(mixed.data()), n,
                  [&](std::size_t, unsigned y) {
                    std::uint32_t rec[9];
                    rec[0] = static_cast<std::uint32_t>(p.PExpected(y));
                    for (int d = 0; d < 8; ++d) {
                      rec[1 + d] = std::bit_cast<std::uint32_t>(p.NodeLogit((y + 256) >> (8 - d)));
                    }
                    g.predictions = vorn::Crc32cExtend(g.predictions, rec, sizeof rec);
                  })
               .bits;
  for (const Param* q : p.model.params) {
    for (const auto* v : {&q->w, &q->m, &q->v}) {
      g.parameters = vorn::Crc32cExtend(g.parameters, v->data(), v->size() * sizeof(float));
    }
  }
  if (p.model.hash_count) {
    // Only rows some byte used can have moved; reading the whole table
    // would fault in gigabytes of zeros.
    std::vector<std::uint32_t> used;
    for (std::uint64_t i = 0; i < p.steps; ++i) {
      const Row& r = p.rows[i & p.row_mask];
      for (std::uint32_t h : {r.hash_o2, r.hash_o3, r.hash_o4, r.hash_word}) {
        used.push_back(h >> p.model.hash_shift);
      }
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (std::uint32_t row : used) {
      for (const auto* a : {&p.model.hash_rows, &p.model.hash_m, &p.model.hash_v}) {
        g.parameters = vorn::Crc32cExtend(g.parameters, a->get() + std::size_t{row} * c.embed,
                                          c.embed * sizeof(float));
      }
    }
  }
  g.parameters = vorn::Crc32cExtend(g.parameters, p.state.data(), p.state.size() * sizeof(float));
  return g;
}

TEST(NnPredictor, SameInputSameBits) {
  const Config c = Small(16, 256, 1);
  const Golden a = RunGolden(c, 400), b = RunGolden(c, 400);
  EXPECT_EQ(a.predictions, b.predictions);
  EXPECT_EQ(a.parameters, b.parameters);
}

// Pinned values: a change that moves one float of the network changes
// them, and with them every archive the network helped to make. They must
// hold at every optimisation level and under the sanitizers.
TEST(NnPredictor, GoldenValuesOfBothLevels) {
  struct Case {
    int level;
    std::uint32_t predictions, parameters;
  } cases[] = {
      {1, 0x85f65f0e, 0xeb86b6a5},
      {2, 0x819ff4a0, 0x4bff6883},
  };
  for (const Case& c : cases) {
    const Golden g = RunGolden(LevelConfig(c.level), 250);
    EXPECT_EQ(g.predictions, c.predictions) << std::hex << "level " << c.level << " 0x" << g.predictions;
    EXPECT_EQ(g.parameters, c.parameters) << std::hex << "level " << c.level << " 0x" << g.parameters;
  }
}

TEST(NnPredictor, GoldenValuesOfTheLstmStack) {
  Config c = Small(10, 64, 1);
  c.kind = 1;
  c.layers = 3;
  const Golden g = RunGolden(c, 120);
  EXPECT_EQ(g.predictions, 0xfccec8d0u) << std::hex << "0x" << g.predictions;
  EXPECT_EQ(g.parameters, 0x3fb56c59u) << std::hex << "0x" << g.parameters;
}

}  // namespace
}  // namespace nn
