// Detectors and reorderings: the cost table, segments, record sizes,
// context order, and the reorderings with their inverses.
#include <gtest/gtest.h>

#include <cmath>

#include "codecs/bwt/testing/test_data.h"
#include "codecs/bwt/sorb/detectors.h"

namespace sorb {
namespace {

using bwt_test::Bytes;

TEST(Detectors, CostTable) {
  EXPECT_EQ(SorbCost(0), 0);
  EXPECT_EQ(SorbCost(1), 0);
  EXPECT_EQ(SorbCost(2), 2 * 65536);
  EXPECT_EQ(SorbCost(4095), 4095 * static_cast<i64>(std::floor(65536.0 * std::log2(4095.0))));
  // Above the table: x (log2 of the top bits + the bits shifted out).
  EXPECT_EQ(SorbCost(4096), i64{4096} * 12 * 65536);
  EXPECT_EQ(SorbCost(1 << 20), (i64{1} << 20) * 20 * 65536);
  EXPECT_EQ(SorbCost(1 << 28), (i64{1} << 28) * 28 * 65536);
}

TEST(Detectors, SegmentsOfShortInputsAndSingleMaximum) {
  const Bytes text = bwt_test::TextBytes(24575, 1);
  int seg[16];
  EXPECT_EQ(sorb_detect_segments(text.data(), 24575, seg, 16, 0), 1);
  EXPECT_EQ(seg[0], 24575);
  const Bytes big = bwt_test::TextBytes(100000, 2);
  EXPECT_EQ(sorb_detect_segments(big.data(), 100000, seg, 1, 0), 1);
  EXPECT_EQ(seg[0], 100000);
}

TEST(Detectors, TextThenRandomGivesTwoSegments) {
  Bytes in;
  const Bytes unit = bwt_test::TextBytes(2000, 3);
  while (in.size() < 80000) in.insert(in.end(), unit.begin(), unit.end());
  in.resize(80000);
  const Bytes random = bwt_test::RandomBytes(80000, 4);
  in.insert(in.end(), random.begin(), random.end());
  int seg[16];
  ASSERT_EQ(sorb_detect_segments(in.data(), 160000, seg, 2, 0), 2);
  EXPECT_EQ(seg[0] + seg[1], 160000);
  // The cut lies a little into the random stretch, not on the boundary,
  // because a context's first few bytes cost little while its counts are
  // small.
  EXPECT_GT(seg[0], 80000);
  EXPECT_LT(seg[0], 100000);
  // With more segments allowed the text stays whole; the random stretch,
  // whose sparse counts always estimate cheaper in pieces, is cut further.
  int more[16];
  const int count = sorb_detect_segments(in.data(), 160000, more, 16, 0);
  ASSERT_GE(count, 2);
  EXPECT_GT(more[0], 80000);
  EXPECT_LE(more[0], seg[0]);
  int total = 0;
  for (int i = 0; i < count; ++i) total += more[i];
  EXPECT_EQ(total, 160000);
}

TEST(Detectors, RecordSizes) {
  Bytes wave;
  for (int i = 0; i < 60000; ++i) {
    const i16 v = static_cast<i16>(8000 * std::sin(i / 40.0) + (i % 7));
    wave.push_back(static_cast<u8>(v));
    wave.push_back(static_cast<u8>(static_cast<u16>(v) >> 8));
  }
  EXPECT_EQ(sorb_detect_recordsize(wave.data(), static_cast<int>(wave.size()), 0), 2);
  Bytes pixels;
  for (int i = 0; i < 40000; ++i) {
    pixels.push_back(static_cast<u8>(100 + 60 * std::sin(i / 300.0) + i % 3));
    pixels.push_back(static_cast<u8>(30 + (i / 97) % 50));
    pixels.push_back(static_cast<u8>(200 - (i / 50) % 90 + i % 2));
  }
  EXPECT_EQ(sorb_detect_recordsize(pixels.data(), static_cast<int>(pixels.size()), 0), 3);
  const Bytes random = bwt_test::RandomBytes(100000, 5);
  EXPECT_EQ(sorb_detect_recordsize(random.data(), 100000, 0), 1);
  EXPECT_EQ(sorb_detect_recordsize(random.data(), 47, 0), 1);
  // Fast mode samples large inputs and still sees the records.
  Bytes big;
  while (big.size() < 2000000) big.insert(big.end(), wave.begin(), wave.end());
  EXPECT_EQ(sorb_detect_recordsize(big.data(), static_cast<int>(big.size()), kFeatureFastMode), 2);
}

TEST(Detectors, ContextOrder) {
  const Bytes text = bwt_test::TextBytes(50000, 6);
  const int r = sorb_detect_contextsorder(text.data(), 50000, 0);
  EXPECT_TRUE(r == 1 || r == 2);
  // A palindrome estimates the same both ways: equal gives 1.
  Bytes pal = bwt_test::TextBytes(20000, 7);
  pal.insert(pal.end(), pal.rbegin(), pal.rend());
  EXPECT_EQ(sorb_detect_contextsorder(pal.data(), static_cast<int>(pal.size()), 0), 1);
  EXPECT_EQ(sorb_detect_contextsorder(pal.data(), 1, 0), 1);
  // Reversing the block flips an answer of 2 into 1 and back.
  Bytes rev = text;
  sorb_reverse_block(rev.data(), static_cast<int>(rev.size()));
  const int r2 = sorb_detect_contextsorder(rev.data(), 50000, 0);
  if (r == 2) {
    EXPECT_EQ(r2, 1);
  }
}

TEST(Detectors, Reorderings) {
  struct Case {
    Bytes in;
    int record;
    Bytes want;
  };
  const Case cases[] = {{{1, 2, 3, 4, 5, 6}, 2, {1, 3, 5, 2, 4, 6}},
                        {{1, 2, 3, 4, 5, 6, 7}, 3, {1, 4, 2, 5, 3, 6, 7}},
                        {{1, 2, 3, 4, 5, 6, 7, 8}, 4, {1, 5, 2, 6, 3, 7, 4, 8}},
                        {{1, 2, 3, 4, 5, 6}, 4, {1, 2, 3, 4, 5, 6}},
                        {{1, 2, 3}, 1, {1, 2, 3}}};
  for (const Case& c : cases) {
    Bytes b = c.in;
    ASSERT_EQ(sorb_reorder_forward(b.data(), static_cast<int>(b.size()), c.record, 0), 0);
    EXPECT_EQ(b, c.want) << c.record;
    ASSERT_EQ(sorb_reorder_reverse(b.data(), static_cast<int>(b.size()), c.record, 0), 0);
    EXPECT_EQ(b, c.in) << c.record;
  }
  Bytes b = {1, 2};
  EXPECT_EQ(sorb_reorder_forward(b.data(), 2, 0, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_reorder_reverse(b.data(), 2, -1, 0), kSorbBadParameter);
  const Bytes big = bwt_test::RandomBytes(100003, 8);
  for (int record = 2; record <= 7; ++record) {
    Bytes x = big;
    sorb_reorder_forward(x.data(), 100003, record, 0);
    sorb_reorder_reverse(x.data(), 100003, record, 0);
    EXPECT_EQ(x, big) << record;
  }
}

}  // namespace
}  // namespace sorb
