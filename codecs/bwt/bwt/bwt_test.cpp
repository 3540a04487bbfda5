// The shared BWT layer against a naive suffix sort at several sampling
// rates, both link layouts, the piece walk of few known starts, and the
// inverse on counts and indexes that do not belong to the block.
#include "codecs/bwt/bwt/bwt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codecs/bwt/testing/test_data.h"

namespace vorn::bwt {
namespace {

using bwt_test::Bytes;
using bwt_test::Naive;
using bwt_test::NaiveBwt;

// The shared layer with other sampling rates, as the tuck codec uses it.
TEST(BwtLayer, SharedLayerAnySamplingRate) {
  const Bytes t = bwt_test::TextBytes(5000, 7);
  const int n = 5000;
  const Naive want = NaiveBwt(t);
  for (int r : {2, 4, 64, 1024, 1 << 20}) {
    SCOPED_TRACE(r);
    const int count = (n - 1) / r + 1;
    std::vector<i32> indexes(static_cast<size_t>(count));
    i32 freq[256];
    Bytes u(t.size());
    ASSERT_EQ(Forward(t.data(), u.data(), n, r, indexes.data(), freq), Result::kOk);
    EXPECT_EQ(u, want.u);
    EXPECT_EQ(indexes[0], want.primary);
    for (int j = 1; j < count; ++j) EXPECT_EQ(indexes[static_cast<size_t>(j)], want.place[static_cast<size_t>(j * r)] + 1);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(freq[c], std::count(t.begin(), t.end(), c));
    for (auto layout : {LinkLayout::kAuto, LinkLayout::kUnpacked}) {
      Bytes back = u;
      ASSERT_EQ(Inverse(back.data(), n, r, indexes.data(), freq, layout), Result::kOk);
      EXPECT_EQ(back, t);
    }
    // Counts that do not match the block are refused before anything moves.
    i32 wrong[256];
    std::copy(freq, freq + 256, wrong);
    ++wrong[static_cast<u8>('e')];
    --wrong[static_cast<u8>('a')];
    Bytes back = u;
    EXPECT_EQ(Inverse(back.data(), n, r, indexes.data(), wrong, LinkLayout::kAuto),
              Result::kBadParameter);
    EXPECT_EQ(back, u);
  }
  Bytes one = {'q'}, out(1);
  i32 idx[1];
  ASSERT_EQ(Forward(one.data(), out.data(), 1, 1 << 20, idx, nullptr), Result::kOk);
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(Inverse(out.data(), 1, 1 << 20, idx, nullptr), Result::kOk);
  EXPECT_EQ(out[0], 'q');
  const i32 two[1] = {2};
  EXPECT_EQ(Inverse(out.data(), 1, 1 << 20, two, nullptr), Result::kBadParameter);
  EXPECT_EQ(Forward(one.data(), out.data(), 1, 3, idx, nullptr), Result::kBadParameter);
  EXPECT_EQ(Inverse(out.data(), 1, 1, idx, nullptr), Result::kBadParameter);
}

// Few known starts: the inverse walks pieces from extra rows and puts them
// in order afterwards. Valid indexes give the text back with either link
// layout; wrong ones in range are refused, never read past the arrays.
TEST(BwtLayer, FewStartsWalkPieces) {
  const int n = 150000;
  for (const Bytes& t : {bwt_test::TextBytes(n, 8), bwt_test::BinaryBytes(n, 9), Bytes(n, 'z')}) {
    for (int r : {1 << 20, 65536, 32768, 1 << 14}) {  // 1, 3, 5 and 10 known starts
      SCOPED_TRACE(r);
      const int count = (n - 1) / r + 1;
      std::vector<i32> indexes(static_cast<size_t>(count));
      i32 freq[256];
      Bytes u(t.size());
      ASSERT_EQ(Forward(t.data(), u.data(), n, r, indexes.data(), freq), Result::kOk);
      for (auto layout : {LinkLayout::kAuto, LinkLayout::kUnpacked}) {
        Bytes back = u;
        ASSERT_EQ(Inverse(back.data(), n, r, indexes.data(), freq, layout), Result::kOk);
        EXPECT_TRUE(back == t);
      }
      if (count < 2) continue;
      std::vector<std::vector<i32>> wrong(4, indexes);
      std::swap(wrong[0][0], wrong[0][1]);
      wrong[1][1] = indexes[0];      // a second start in the primary row
      wrong[2][count - 1] = indexes[1];  // one row for two positions
      wrong[3][1] = indexes[1] % n + 1;
      for (const auto& bad : wrong) {
        Bytes back = u;
        const Result rc = Inverse(back.data(), n, r, bad.data(), freq);
        EXPECT_TRUE(rc == Result::kCorrupt || (rc == Result::kOk && bad == indexes));
      }
    }
  }
  // From the primary index alone the whole block is one chain; any other
  // primary in range stays inside the block.
  const Bytes t = bwt_test::TextBytes(n, 10);
  Bytes u(t.size());
  i32 primary[1];
  ASSERT_EQ(Forward(t.data(), u.data(), n, 1 << 20, primary, nullptr), Result::kOk);
  Bytes back = u;
  ASSERT_EQ(InverseFromPrimary(back.data(), n, primary[0]), Result::kOk);
  EXPECT_TRUE(back == t);
  for (int p = 1; p <= n; p += 7919) {
    back = u;
    const Result rc = InverseFromPrimary(back.data(), n, p);
    EXPECT_TRUE(rc == Result::kOk || rc == Result::kCorrupt);
    if (p == primary[0]) {
      EXPECT_EQ(rc, Result::kOk);
    }
  }
  EXPECT_EQ(InverseFromPrimary(back.data(), n, 0), Result::kBadParameter);
  EXPECT_EQ(InverseFromPrimary(back.data(), n, n + 1), Result::kBadParameter);
}

}  // namespace
}  // namespace vorn::bwt
