// Splitting and re-making whole deflate streams: streams from zlib and from
// other encoders, over several meta blocks, are re-made bit for bit from
// their inflated bytes and reconstruction data; streams the predictors
// cannot describe are refused; damaged reconstruction data fails cleanly.
#include "deflate/inflex.h"

#include <gtest/gtest.h>

#include <random>

#include "deflate/deflate_rebuild.h"
#include "deflate/deflate_test_util.h"

namespace vorn {
namespace {

using Bytes = std::vector<u8>;
using test::LiteralsOnly;
using test::Words;
using test::Zlib;

Bytes Inflated(const Bytes& comp) {
  Bytes out;
  u64 consumed = 0;
  EXPECT_TRUE(Inflate(comp.data(), comp.size(), false, 0, kMaxInflated, &out, &consumed));
  return out;
}

// Splits and re-makes; the reconstruction data's size, or -1 when refused.
long SplitAndMake(const Bytes& comp, const Bytes& raw, const char* name) {
  Bytes diff;
  if (!InflexSplit(comp.data(), comp.size(), raw, &diff)) return -1;
  Bytes again;
  EXPECT_TRUE(InflexMake(raw, diff.data(), diff.size(), &again)) << name;
  EXPECT_TRUE(again == comp) << name;
  return static_cast<long>(diff.size());
}

TEST(Inflex, StreamsOfManyEncodersAreRemadeBitForBit) {
  // Over 1 MiB: several meta blocks, analysed on the pool.
  const Bytes text = Words(1300000, 1);
  Bytes mixed = Words(400000, 2);
  std::mt19937 rng(3);
  for (size_t i = 0; i < mixed.size(); i += 97) mixed[i] = static_cast<u8>(rng());
  struct Case {
    const char* name;
    Bytes raw;
    Bytes comp;
    long maxDiff;  // bytes of reconstruction data at most
  } cases[] = {
      {"zlib level 6", text, Zlib(text, 6, 8, -15), 200},
      {"zlib level 1", mixed, Zlib(mixed, 1, 8, -15), 200},
      {"zlib level 9, memory level 9", mixed, Zlib(mixed, 9, 9, -15), 200},
      {"zlib level 4, window 10, memory level 1", mixed, Zlib(mixed, 4, 1, -10), 4000},
      {"stored blocks", mixed, Zlib(mixed, 0, 8, -15), 4000},
      {"Huffman only", mixed, Zlib(mixed, 6, 8, -15, Z_HUFFMAN_ONLY), 100000},
      {"filtered", mixed, Zlib(mixed, 6, 8, -15, Z_FILTERED), 100000},
      {"runs", mixed, Zlib(mixed, 6, 8, -15, Z_RLE), 100000},
      {"fixed trees", mixed, Zlib(mixed, 7, 8, -15, Z_FIXED), 100000},
      {"literals only, another encoder", Bytes(text.begin(), text.begin() + 300000),
       LiteralsOnly(Bytes(text.begin(), text.begin() + 300000)), 100000},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Inflated(c.comp), c.raw) << c.name;
    const long size = SplitAndMake(c.comp, c.raw, c.name);
    EXPECT_GE(size, 0) << c.name;
    EXPECT_LE(size, c.maxDiff) << c.name;
  }
}

// zlib's fast levels (1 to 3) enter only the first position of a long
// match into their hash chains, so a reference at the head of such a chain
// may sit further down the chain of every position. Judged by the full
// chain, those references looked too far for zlib, the stream was taken
// for a non-zlib one and nearly every token needed a correction (about 7 %
// of the inflated size at window 9).
TEST(Inflex, FastLevelsAtEveryWindowArePredicted) {
  const Bytes text = Words(700000, 8);
  const struct {
    int level;
    int window;
  } cases[] = {{1, 9}, {2, 9}, {3, 9}, {1, 10}, {2, 10}, {3, 11}, {1, 13}, {2, 15}, {3, 15}};
  for (const auto& c : cases) {
    const Bytes comp = Zlib(text, c.level, 8, -c.window);
    const std::string name =
        "level " + std::to_string(c.level) + ", window " + std::to_string(c.window);
    const long size = SplitAndMake(comp, text, name.c_str());
    EXPECT_GE(size, 0) << name;
    EXPECT_LE(size, 2000) << name;
  }
}

TEST(Inflex, NonZeroPaddingAfterTheFinalBlock) {
  // A literal-only stream of 3001 eight-bit literals takes 3 + 24008 + 7
  // bits: its last byte uses 2 bits and has 6 spare ones to set.
  const Bytes raw = Words(3001, 4);
  const Bytes comp = LiteralsOnly(raw);
  int tried = 0;
  for (u8 pattern : {0x80, 0xC0, 0xA4}) {
    Bytes padded = comp;
    padded.back() |= pattern;
    Bytes check;
    u64 consumed = 0;
    if (!Inflate(padded.data(), padded.size(), false, 0, kMaxInflated, &check, &consumed) ||
        check != raw) {
      continue;  // the pattern hit bits of the stream itself
    }
    ++tried;
    EXPECT_GE(SplitAndMake(padded, raw, "padding"), 0) << int(pattern);
  }
  EXPECT_EQ(tried, 3);
}

TEST(Inflex, StreamsThatCannotBeDescribedAreRefused) {
  const Bytes raw = Words(50000, 5);
  const Bytes comp = Zlib(raw, 6, 8, -15);
  Bytes diff;
  // Trailing bytes after the stream.
  Bytes trailing = comp;
  trailing.push_back(0);
  EXPECT_FALSE(InflexSplit(trailing.data(), trailing.size(), raw, &diff));
  // Inflated bytes that do not belong to the stream.
  Bytes other = raw;
  other[100] ^= 1;
  EXPECT_FALSE(InflexSplit(comp.data(), comp.size(), other, &diff));
  // A final block that ends before the inflated bytes do.
  Bytes longer = raw;
  longer.push_back('x');
  EXPECT_FALSE(InflexSplit(comp.data(), comp.size(), longer, &diff));
  // Not deflate at all.
  const Bytes junk(500, 0xFF);
  EXPECT_FALSE(InflexSplit(junk.data(), junk.size(), raw, &diff));
}

// Reconstruction data cut short: the decoder stops where its data ends
// instead of reading zero bits on through all the inflated bytes. (Zero
// bits past the end are a valid continuation of the code while they decode
// to cheap symbols, so a cut near the end may still make some stream; the
// caller's checksum catches that.)
TEST(Inflex, DataCutShortFailsAtItsEnd) {
  const Bytes raw = Words(700000, 10);
  const Bytes comp = Zlib(raw, 5, 8, -15, Z_FILTERED);
  Bytes diff;
  ASSERT_TRUE(InflexSplit(comp.data(), comp.size(), raw, &diff));
  ASSERT_GT(diff.size(), 400u);
  for (u64 cut : {diff.size() / 4, diff.size() / 2, diff.size() * 3 / 4}) {
    Bytes out;
    EXPECT_FALSE(InflexMake(raw, diff.data(), cut, &out)) << cut << " of " << diff.size();
  }
  // The whole data still makes the stream.
  Bytes out;
  ASSERT_TRUE(InflexMake(raw, diff.data(), diff.size(), &out));
  EXPECT_EQ(out, comp);
}

TEST(Inflex, DamagedReconstructionDataFailsCleanly) {
  const Bytes raw = Words(700000, 6);
  const Bytes comp = Zlib(raw, 5, 8, -15, Z_FILTERED);
  Bytes diff;
  ASSERT_TRUE(InflexSplit(comp.data(), comp.size(), raw, &diff));
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    Bytes damaged = diff;
    const int kind = round % 3;
    if (kind == 0) {
      damaged[rng() % damaged.size()] ^= static_cast<u8>(1 + rng() % 255);
    } else if (kind == 1) {
      damaged.resize(rng() % damaged.size());
    } else {
      for (u8& b : damaged) b = static_cast<u8>(rng());
    }
    Bytes out;
    const bool ok = InflexMake(raw, damaged.data(), damaged.size(), &out);
    if (ok && out == comp) continue;  // damage in bits that do not matter
    EXPECT_TRUE(!ok || out != comp);
  }
  // Records found by fuzzing (the sanitizer build checks that they stay
  // inside memory). The first drove the code-length code count past its 19
  // entries: a damaged value decoded to more bits than asked.
  const Bytes found[] = {
      {0x00, 0x02, 0x9E, 0x00, 0x11, 0x04, 0x44, 0x44, 0xE0, 0x44, 0x44, 0x44, 0x44, 0x44,
       0x2A, 0x44, 0x25, 0x40, 0x3C, 0x44, 0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x90, 0x44, 0x44},
      // Asked the writer for a distance code past the block's distance
      // table, which it read from beyond the table's end.
      {0x00, 0x06, 0x00, 0x01, 0x00, 0x0c, 0xe5, 0xab, 0x4e, 0x31, 0x30, 0x5f, 0x5f, 0x63,
       0x78, 0x78, 0x61, 0x62, 0x69, 0x76, 0x31, 0x31, 0x37, 0x5f, 0x5f, 0x63, 0x6c, 0x61,
       0x73, 0x6c, 0x61, 0x73, 0x73, 0x5f, 0x74, 0x78, 0x06, 0x00, 0x01, 0x37, 0x5f, 0x5f,
       0x63, 0x6c, 0x61, 0x73, 0x73, 0x5f, 0x74, 0x78, 0x06, 0x00, 0x01, 0x37, 0x5f, 0x5f,
       0x63, 0x6c, 0x61, 0x73, 0x73, 0x3a},
  };
  for (const Bytes& record : found) {
    // Inflated bytes made from the record's head as the fuzz target does.
    const size_t split = std::min<size_t>(record.size() - 2, (size_t{record[0]} << 8 | record[1]) * 4);
    Bytes inflated;
    for (size_t i = 0; i < split; ++i) {
      inflated.push_back(record[2 + i % std::min<size_t>(16, split)] ^ static_cast<u8>(i / 64));
    }
    Bytes made;
    InflexMake(inflated, record.data() + 2 + split, record.size() - 2 - split, &made);
    EXPECT_LE(made.size(), 4 * inflated.size() + 65536);
  }
  // The inflated bytes too short for the data.
  Bytes out;
  const Bytes shorter(raw.begin(), raw.end() - 10);
  Bytes made;
  EXPECT_TRUE(!InflexMake(shorter, diff.data(), diff.size(), &made) || made != comp);
}

}  // namespace
}  // namespace vorn
