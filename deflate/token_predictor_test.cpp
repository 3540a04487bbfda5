// The token and tree predictors together: the blocks of a meta block become
// corrections and come back unchanged, and the block writer makes the exact
// deflate bytes again from them and the inflated bytes alone; for streams
// from zlib at every level (where nearly everything is predicted) and from
// other encoders. A stream whose last block ends before its bytes do cannot
// be described.
#include "deflate/token_predictor.h"
#include "deflate/tree_predictor.h"

#include <gtest/gtest.h>

#include "deflate/deflate_test_util.h"

namespace inflex {
namespace {

using Bytes = std::vector<u8>;

struct Parsed {
  std::vector<InflexTokenBlock> blocks;
  Bytes inflated;
  Bytes comp;
};

Parsed Parse(const Bytes& comp) {
  Parsed p;
  p.comp = comp;
  MemStream source(comp);
  BitInputStream in(source);
  MemStream sink;
  OutputCacheStream cache(sink);
  InflexBlockDecoder decoder(in, cache);
  bool last = false;
  while (!last && p.blocks.size() < 10000) {
    InflexTokenBlock block;
    EXPECT_TRUE(decoder.readBlock(block, last));
    p.blocks.push_back(std::move(block));
  }
  p.inflated = cache.cache();
  return p;
}

// Splits the blocks into corrections and decodes them again; the size of
// the reconstruction data, or -1 when the predictor gave up.
long RoundTrip(const Parsed& p, const char* name) {
  const InflexParameters params = estimateInflexParameters(p.inflated, 0, p.blocks);
  InflexTokenPredictor splitter(params, p.inflated, 0);
  InflexTreePredictor trees(p.inflated, 0);
  InflexStatisticsCounter counters;
  for (u32 i = 0; i < p.blocks.size(); ++i) {
    splitter.analyzeBlock(i, p.blocks[i]);
    trees.analyzeBlock(i, p.blocks[i]);
    if (splitter.predictionFailure || trees.predictionFailure) return -1;
    splitter.updateCounters(&counters, i);
    trees.updateCounters(&counters, i);
  }
  InflexMetaEncoder meta;
  InflexPredictionEncoder enc;
  EXPECT_TRUE(meta.beginMetaBlockWithModel(enc, meta.addModel(counters, params)));
  for (u32 i = 0; i < p.blocks.size(); ++i) {
    splitter.encodeBlock(&enc, i);
    trees.encodeBlock(&enc, i);
    splitter.encodeEOF(&enc, i, i + 1 == p.blocks.size());
    if (splitter.predictionFailure || trees.predictionFailure) return -1;
  }
  EXPECT_TRUE(meta.endMetaBlock(enc, p.inflated.size()));
  const Bytes data = meta.finish();

  InflexMetaDecoder reader(data, p.inflated.size());
  EXPECT_FALSE(reader.failed()) << name;
  InflexPredictionDecoder dec;
  InflexParameters read;
  EXPECT_TRUE(reader.beginMetaBlock(dec, read, 0));
  InflexTokenPredictor remaker(read, p.inflated, 0);
  InflexTreePredictor treeRemaker(p.inflated, 0);
  std::vector<InflexTokenBlock> made;
  size_t i = 0;
  for (;; ++i) {
    InflexTokenBlock block = remaker.decodeBlock(&dec);
    EXPECT_TRUE(treeRemaker.decodeBlock(block, &dec)) << name << " block " << i;
    EXPECT_FALSE(remaker.predictionFailure) << name << " block " << i;
    if (remaker.predictionFailure || treeRemaker.predictionFailure || i >= p.blocks.size()) break;
    made.push_back(block);
    EXPECT_TRUE(isEqual(block, p.blocks[i])) << name << " block " << i;
    const InflexTokenBlock& want = p.blocks[i];
    EXPECT_EQ(block.type, want.type) << name << " block " << i;
    if (want.type == InflexTokenBlock::Stored) {
      EXPECT_EQ(block.length, want.length);
      EXPECT_EQ(block.paddingBits, want.paddingBits);
    }
    EXPECT_TRUE(block.tokens.size() == want.tokens.size()) << name << " block " << i;
    for (size_t k = 0; k < std::min(block.tokens.size(), want.tokens.size()); ++k) {
      const InflexToken a = block.tokens[k], b = want.tokens[k];
      if (a.length != b.length || a.distance != b.distance || a.irregular258 != b.irregular258) {
        ADD_FAILURE() << name << " block " << i << " token " << k << ": " << a.length << "/"
                      << a.distance << " vs " << b.length << "/" << b.distance;
        return -1;
      }
    }
    if (remaker.decodeEOF(&dec)) break;
  }
  EXPECT_EQ(i + 1, p.blocks.size()) << name;
  // The deflate stream again, from the inflated bytes and the blocks made.
  MemStream sink;
  BitOutputStream out(sink);
  InflexBlockReencoder writer(out, p.inflated, 0);
  for (size_t k = 0; k < made.size(); ++k) {
    EXPECT_TRUE(writer.writeBlock(made[k], k + 1 == made.size())) << name;
  }
  writer.flush();
  EXPECT_TRUE(sink.data() == p.comp) << name << ": the re-made stream differs";
  return static_cast<long>(data.size());
}

TEST(TokenPredictor, ZlibStreamsCostAlmostNothing) {
  const Bytes text = vorn::test::Words(150000, 1);
  for (int level = 1; level <= 9; ++level) {
    const Parsed p = Parse(vorn::test::Zlib(text, level, 8, -15));
    const long size = RoundTrip(p, "zlib");
    ASSERT_GE(size, 0) << level;
    EXPECT_LT(size, 64) << level;  // a header and near-free corrections
  }
}

TEST(TokenPredictor, OtherEncodersRoundTrip) {
  const Bytes text = vorn::test::Words(90000, 2);
  Bytes runs;
  for (int i = 0; i < 3000; ++i) runs.insert(runs.end(), 3 + i % 50, static_cast<u8>(i % 7));
  struct Case {
    const char* name;
    Bytes comp;
  } cases[] = {
      {"literals only", vorn::test::LiteralsOnly(Bytes(text.begin(), text.begin() + 20000))},
      {"stored", vorn::test::Zlib(text, 0, 8, -15)},
      {"huffman only", vorn::test::Zlib(text, 6, 8, -15, Z_HUFFMAN_ONLY)},
      {"rle", vorn::test::Zlib(runs, 6, 8, -15, Z_RLE)},
      {"filtered", vorn::test::Zlib(text, 6, 8, -15, Z_FILTERED)},
      {"fixed", vorn::test::Zlib(text, 9, 8, -15, Z_FIXED)},
      {"runs, level 9", vorn::test::Zlib(runs, 9, 9, -15)},
      {"small window, memory level 1", vorn::test::Zlib(text, 5, 1, -10)},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.comp);
    const long size = RoundTrip(p, c.name);
    EXPECT_GE(size, 0) << c.name;
  }
}

TEST(TokenPredictor, AStreamEndingBeforeItsBytesCannotBeDescribed) {
  // Two blocks: the final one ends while inflated bytes remain.
  Parsed p = Parse(vorn::test::Zlib(vorn::test::Words(20000, 3), 6, 1, -15));
  ASSERT_GT(p.blocks.size(), 1u);
  p.blocks.pop_back();
  EXPECT_EQ(RoundTrip(p, "cut"), -1);
}

}  // namespace
}  // namespace inflex
