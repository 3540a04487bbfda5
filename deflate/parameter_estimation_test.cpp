// Estimating the settings that made a deflate stream: the level that made a
// zlib stream is never ruled out, and the rules zlib never breaks are
// noticed when a stream breaks them.
#include "deflate/parameter_estimation.h"

#include <gtest/gtest.h>

#include "deflate/deflate_test_util.h"

namespace inflex {
namespace {

using Bytes = std::vector<u8>;

struct Parsed {
  std::vector<InflexTokenBlock> blocks;
  Bytes inflated;
};

Parsed Parse(const Bytes& comp) {
  Parsed p;
  MemStream source(comp);
  BitInputStream in(source);
  MemStream sink;
  OutputCacheStream cache(sink);
  InflexBlockDecoder decoder(in, cache);
  bool last = false;
  while (!last) {
    InflexTokenBlock block;
    EXPECT_TRUE(decoder.readBlock(block, last));
    if (p.blocks.size() > 10000) break;
    p.blocks.push_back(std::move(block));
  }
  p.inflated = cache.cache();
  return p;
}

TEST(ParameterEstimation, TheLevelThatMadeAZlibStreamIsNeverRuledOut) {
  const Bytes text = vorn::test::Words(120000, 1);
  for (int window : {10, 15}) {
    for (int mem : {8, 9}) {
      for (int level = 1; level <= 9; ++level) {
        const Parsed p = Parse(vorn::test::Zlib(text, level, mem, -window));
        const InflexParameters params = estimateInflexParameters(p.inflated, 0, p.blocks);
        EXPECT_EQ(params.windowBits, window) << level;
        // Blocks that end before they are full tell a smaller memory level.
        EXPECT_LE(params.memLevel, mem) << level;
        EXPECT_FALSE(params.hasMatchesToStart);
        if (window == 15) {
          // In a small window the fast levels' first hops (judged on the
          // chain of every position) look too far: such streams are left
          // to the general predictor, which is no loss of correctness.
          EXPECT_TRUE(params.zlibCompatible) << mem << " " << level;
          EXPECT_LE(params.level, level);
          EXPECT_FALSE(params.hasVeryFarMatches);
        }
        const InflexLevelEstimate e =
            estimateInflexCompLevel(params.windowBits, params.memLevel, p.inflated, 0, p.blocks, false);
        EXPECT_TRUE((e.possibleLevels >> level) & 1) << window << " " << mem << " " << level;
        EXPECT_EQ(e.unfoundReferences, 0u);
      }
    }
  }
}

TEST(ParameterEstimation, StreamsWithoutReferences) {
  const Bytes text = vorn::test::Words(5000, 2);
  const Parsed p = Parse(vorn::test::LiteralsOnly(text));
  const InflexParameters params = estimateInflexParameters(p.inflated, 0, p.blocks);
  EXPECT_EQ(params.windowBits, 9);
  EXPECT_EQ(params.level, 1);
  EXPECT_TRUE(params.zlibCompatible);
  EXPECT_EQ(params.chainDepthLog2, 0);
  EXPECT_EQ(params.strategy, 2u);      // Huffman only
  EXPECT_EQ(params.huffStrategy, 2u);  // static trees only

  const Parsed stored = Parse(vorn::test::Zlib(text, 0, 8, -15));
  const InflexParameters s = estimateInflexParameters(stored.inflated, 0, stored.blocks);
  EXPECT_EQ(s.strategy, 3u);
  EXPECT_EQ(s.huffStrategy, 0u);
}

TEST(ParameterEstimation, AReferenceToTheFirstByteIsNoZlibChoice) {
  // "abcabc": three literals and a reference reaching back to byte 0.
  Bytes data = {'a', 'b', 'c', 'a', 'b', 'c', 'x'};
  InflexTokenBlock b;
  b.type = InflexTokenBlock::Static;
  b.tokens = {MakeLiteral(), MakeLiteral(), MakeLiteral(), MakeReference(3, 3, false), MakeLiteral()};
  b.length = data.size();
  const InflexParameters params = estimateInflexParameters(data, 0, {b});
  EXPECT_TRUE(params.hasMatchesToStart);
  EXPECT_FALSE(params.zlibCompatible);
}

TEST(ParameterEstimation, WindowAndMemoryLevelFromTheLargestValues) {
  EXPECT_EQ(estimateInflexWindowBits(32506), 15);
  EXPECT_EQ(estimateInflexWindowBits(0), 9);
  EXPECT_EQ(estimateInflexWindowBits(762), 10);
  EXPECT_EQ(estimateInflexWindowBits(763), 11);
  EXPECT_EQ(estimateInflexMemLevel(16383), 8);
  EXPECT_EQ(estimateInflexMemLevel(16384), 9);
  EXPECT_EQ(estimateInflexMemLevel(0), 1);
}

}  // namespace
}  // namespace inflex
