// The reconstruction data format: header bits exactly as defined, meta
// blocks with their parameters, models and coded corrections read back as
// written, and malformed headers refused.
#include "deflate/reconstruction_format.h"

#include <gtest/gtest.h>

#include <random>

namespace inflex {
namespace {

using Bytes = std::vector<u8>;

// Only these four fields are set; every other parameter keeps its InflexParameters default.
InflexParameters Params(u8 level, u8 mem, u8 window, bool zlib) {
  InflexParameters p;
  p.level = level;
  p.memLevel = mem;
  p.windowBits = window;
  p.zlibCompatible = zlib;
  return p;
}

TEST(ReconstructionFormat, OneDefaultMetaBlockIsTwoHeaderBytes) {
  InflexMetaEncoder meta;
  InflexPredictionEncoder enc;
  const u32 model = meta.addModel(InflexStatisticsCounter{}, Params(6, 8, 15, true));
  ASSERT_TRUE(meta.beginMetaBlockWithModel(enc, model));
  ASSERT_TRUE(meta.endMetaBlock(enc, 1000));
  const Bytes data = meta.finish();
  ASSERT_EQ(data.size(), 3u);  // the header, then the empty section's flush
  // Bits fill from the low end. Reserved 0, single-block 0, absent 0, and level 6 in bits 3 to 6
  // give 0x30, with memLevel 8's low bit 0 in bit 7. memLevel's top bit then sets bit 2 of the
  // next byte, and windowBits 15, stored as 7, fills bits 3 to 5, giving 0x3C.
  EXPECT_EQ(data[0], 0x30);
  EXPECT_EQ(data[1], 0x3C);
  EXPECT_EQ(data[2], 0x02);
  InflexMetaDecoder reader(data, 1000);
  ASSERT_FALSE(reader.failed());
  ASSERT_EQ(reader.metaBlockCount(), 1u);
  // A lone block's inflated size is not stored; it is the whole total handed to the reader.
  EXPECT_EQ(reader.metaBlockInflatedSize(0), 1000u);
  InflexPredictionDecoder dec;
  InflexParameters p;
  ASSERT_TRUE(reader.beginMetaBlock(dec, p, 0));
  EXPECT_EQ(p.level, 6);
  EXPECT_EQ(p.memLevel, 8);
  EXPECT_EQ(p.windowBits, 15);
  EXPECT_TRUE(p.zlibCompatible);
  // Both sides refuse out-of-range indices: there is no block 1 to read and no model 7 to start.
  EXPECT_FALSE(reader.beginMetaBlock(dec, p, 1));
  EXPECT_FALSE(meta.beginMetaBlockWithModel(enc, 7));
}

struct Block {
  InflexParameters params;
  std::vector<u32> literalWrong;  // corrections, and a raw value after each
  u64 inflated;
};

TEST(ReconstructionFormat, MetaBlocksRoundTrip) {
  std::mt19937 rng(1);
  for (int round = 0; round < 40; ++round) {
    // One to four blocks, so both the single-block header and the counted form with separators are
    // exercised.
    std::vector<Block> blocks(1 + rng() % 4);
    u64 total = 0;
    for (Block& b : blocks) {
      // Level and memLevel 1 to 9 fit their four bits and windowBits 8 to 15 fits its three, so
      // each must come back unchanged.
      b.params = Params(static_cast<u8>(1 + rng() % 9), static_cast<u8>(1 + rng() % 9),
                        static_cast<u8>(8 + rng() % 8), rng() % 2 == 0);
      if (!b.params.zlibCompatible) {
        b.params.hasVeryFarMatches = rng() % 2;
        b.params.hasMatchesToStart = rng() % 2;
      }
      b.params.chainDepthLog2 = static_cast<u8>(rng() % 13);
      const u32 n = rng() % 300;
      const u32 wrongEvery = 1 + rng() % 8;
      // This parses as (draw % wrongEvery == 0 && round % 3) ? 1 : 0. Every third round therefore
      // has no wrong literal at all, which the expected present flag below treats as a default
      // model for zlib-compatible blocks.
      for (u32 i = 0; i < n; ++i) b.literalWrong.push_back(rng() % wrongEvery == 0 && round % 3 ? 1 : 0);
      // The reader receives the sum of these sizes, so the last block's derived size must equal
      // its own draw.
      b.inflated = rng() % 100000;
      total += b.inflated;
    }
    InflexMetaEncoder meta;
    InflexPredictionEncoder enc;
    for (const Block& b : blocks) {
      InflexStatisticsCounter counters;
      // The counters see exactly the values that are coded later.
      for (u32 v : b.literalWrong) ++counters.token.literalPredictionWrong[v];
      const u32 model = meta.addModel(counters, b.params);
      ASSERT_TRUE(meta.beginMetaBlockWithModel(enc, model));
      for (u32 v : b.literalWrong) {
        enc.model().token.encodeLiteralPredictionWrong(v);
        // A raw four-bit value, 3 or 8, between modeled symbols checks that both kinds share one
        // coded stream in order.
        enc.encodeValue(v * 5 + 3, 4);
      }
      ASSERT_TRUE(meta.endMetaBlock(enc, b.inflated));
    }
    const Bytes data = meta.finish();
    InflexMetaDecoder reader(data, total);
    ASSERT_FALSE(reader.failed()) << round;
    ASSERT_EQ(reader.metaBlockCount(), blocks.size());
    InflexPredictionDecoder dec;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      EXPECT_EQ(reader.metaBlockInflatedSize(i), b.inflated);
      InflexParameters p;
      ASSERT_TRUE(reader.beginMetaBlock(dec, p, i));
      EXPECT_EQ(p.level, b.params.level & 15);
      EXPECT_EQ(p.memLevel, b.params.memLevel & 15);
      EXPECT_EQ(p.windowBits, b.params.windowBits);
      bool allRight = true;
      for (u32 v : b.literalWrong) allRight = allRight && v == 0;
      // Mirrors the encoder's rule; without a section, chainDepthLog2 is not stored, and the test
      // expects it back as 0.
      const bool present = !(allRight && b.params.zlibCompatible);
      EXPECT_EQ(p.chainDepthLog2, present ? b.params.chainDepthLog2 : 0) << round << " " << i;
      EXPECT_EQ(p.zlibCompatible, b.params.zlibCompatible);
      EXPECT_EQ(p.hasVeryFarMatches, b.params.hasVeryFarMatches);
      EXPECT_EQ(p.hasMatchesToStart, b.params.hasMatchesToStart);
      for (u32 v : b.literalWrong) {
        // Decoding must follow the encoding order exactly: the symbol first, then the raw value.
        ASSERT_EQ(dec.model().token.decodeLiteralPredictionWrong(), v != 0);
        ASSERT_EQ(dec.decodeValue(4), v * 5 + 3);
      }
      EXPECT_TRUE(reader.endMetaBlock(dec));
    }
  }
}

TEST(ReconstructionFormat, MalformedHeadersAreRefused) {
  InflexMetaEncoder meta;
  InflexPredictionEncoder enc;
  for (int i = 0; i < 2; ++i) {
    // Empty counters and zlib-compatible parameters give two blocks without model sections, and
    // windowBits 8 is stored as 0.
    ASSERT_TRUE(meta.beginMetaBlockWithModel(enc, meta.addModel({}, Params(9, 9, 8, true))));
    ASSERT_TRUE(meta.endMetaBlock(enc, 500));
  }
  const Bytes good = meta.finish();
  {
    InflexMetaDecoder reader(good, 800);
    ASSERT_FALSE(reader.failed());
    InflexPredictionDecoder dec;
    InflexParameters p;
    ASSERT_TRUE(reader.beginMetaBlock(dec, p, 1));
    EXPECT_EQ(p.windowBits, 8);  // written as 0
    // The last block's size is not stored; it is 800 minus the first block's 500.
    EXPECT_EQ(reader.metaBlockInflatedSize(1), 300u);
  }
  EXPECT_TRUE(InflexMetaDecoder(good, 499).failed());  // the first block alone is larger
  EXPECT_TRUE(InflexMetaDecoder(Bytes{}, 10).failed());
  Bytes reserved = good;
  // Sets the reserved first bit, which the parser requires to be 0.
  reserved[0] |= 1;
  EXPECT_TRUE(InflexMetaDecoder(reserved, 800).failed());
  // The separator: byte 0 holds the first bits and the count, bytes 1 and 2
  // the first block's 12 bits and its coded size, bytes 3 and 4 its
  // inflated size (500); the separator's two bits open byte 5.
  Bytes separator = good;
  ASSERT_EQ(separator[5] & 3, 3);
  // Clearing both separator bits makes the separator read 0 instead of 3.
  separator[5] &= static_cast<u8>(~3);
  EXPECT_TRUE(InflexMetaDecoder(separator, 800).failed());

  // Damage anywhere: the reader fails or gives a consistent result.
  std::mt19937 rng(2);
  for (int round = 0; round < 2000; ++round) {
    Bytes damaged = good;
    // XORs one random byte with a nonzero value, so at least one bit changes.
    damaged[rng() % damaged.size()] ^= static_cast<u8>(1 + rng() % 255);
    InflexMetaDecoder reader(damaged, 800);
    if (reader.failed()) continue;
    u64 sum = 0;
    // Any accepted result must sum to the total, because earlier blocks are bounded by what
    // remains and the last takes the rest.
    for (u64 i = 0; i < reader.metaBlockCount(); ++i) sum += reader.metaBlockInflatedSize(i);
    EXPECT_EQ(sum, 800u);
  }
}

}  // namespace
}  // namespace inflex
