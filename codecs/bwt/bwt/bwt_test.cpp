// The BWT stage against a naive suffix sort, its auxiliary indexes, and the
// chained inverse on valid and on corrupt indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "codecs/bwt/bwt/bwt.h"
#include "codecs/bwt/bwt/test_data.h"

namespace sorb {
namespace {

using sorb_test::Bytes;

struct Naive {
  Bytes u;
  int primary;
  std::vector<int> place;  // place[i] = s(i)
};

Naive NaiveBwt(const Bytes& t) {
  const int n = static_cast<int>(t.size());
  std::vector<int> sa(t.size());
  std::iota(sa.begin(), sa.end(), 0);
  std::sort(sa.begin(), sa.end(), [&](int a, int b) {
    return std::lexicographical_compare(t.begin() + a, t.end(), t.begin() + b, t.end());
  });
  Naive r;
  r.place.resize(t.size());
  r.u.push_back(t[n - 1]);
  for (int j = 0; j < n; ++j) {
    r.place[sa[j]] = j;
    if (sa[j] == 0) {
      r.primary = j + 1;
    } else {
      r.u.push_back(t[sa[j] - 1]);
    }
  }
  return r;
}

TEST(Bwt, Banana) {
  Bytes b = {'b', 'a', 'n', 'a', 'n', 'a'};
  EXPECT_EQ(sorb_bwt_encode(b.data(), 6, nullptr, nullptr, 0), 4);
  EXPECT_EQ(std::string(b.begin(), b.end()), "annbaa");
  EXPECT_EQ(sorb_bwt_decode(b.data(), 6, 4, 0, nullptr, 0), 0);
  EXPECT_EQ(std::string(b.begin(), b.end()), "banana");
}

TEST(Bwt, AuxiliaryInterval) {
  struct Case {
    int n, r, k;
  };
  for (const Case& c : {Case{16, 2, 7}, Case{31, 2, 15}, Case{32, 4, 7}, Case{65536, 8192, 7},
                        Case{100000, 8192, 12}}) {
    EXPECT_EQ(BwtAuxInterval(c.n), c.r) << c.n;
    EXPECT_EQ((c.n - 1) / c.r, c.k) << c.n;
  }
  EXPECT_EQ(BwtAuxInterval(15), 1);
}

TEST(Bwt, MatchesNaiveSortWithAuxIndexes) {
  std::vector<Bytes> inputs;
  for (int n : {16, 17, 31, 32, 100, 1000, 4099}) {
    inputs.push_back(sorb_test::RandomBytes(static_cast<size_t>(n), static_cast<uint32_t>(n)));
    Bytes few = sorb_test::RandomBytes(static_cast<size_t>(n), static_cast<uint32_t>(n) + 1);
    for (auto& x : few) x %= 3;
    inputs.push_back(few);
  }
  inputs.push_back(Bytes(500, 7));
  inputs.push_back(sorb_test::TextBytes(3000, 1));
  for (const Bytes& t : inputs) {
    SCOPED_TRACE(t.size());
    const Naive want = NaiveBwt(t);
    Bytes got = t;
    u8 k = 0;
    int indexes[256];
    const int n = static_cast<int>(t.size());
    ASSERT_EQ(sorb_bwt_encode(got.data(), n, &k, indexes, 0), want.primary);
    EXPECT_EQ(got, want.u);
    const int r = BwtAuxInterval(n);
    ASSERT_EQ(k, (n - 1) / r);
    for (int j = 1; j <= k; ++j) EXPECT_EQ(indexes[j - 1], want.place[j * r]) << j;

    Bytes back = got;
    ASSERT_EQ(sorb_bwt_decode(back.data(), n, want.primary, k, indexes, 0), 0);
    EXPECT_EQ(back, t);
    // Without the auxiliary indexes (or with a count that does not match)
    // the primary index alone gives the same block.
    back = got;
    ASSERT_EQ(sorb_bwt_decode(back.data(), n, want.primary, 0, nullptr, 0), 0);
    EXPECT_EQ(back, t);
    back = got;
    ASSERT_EQ(sorb_bwt_decode(back.data(), n, want.primary, k - 1, indexes, 0), 0);
    EXPECT_EQ(back, t);
  }
}

TEST(Bwt, UnpackedLinksDecodeTheSame) {
  // Blocks of 2^24 bytes and more find a row's byte by table lookup.
  for (const Bytes& t : {sorb_test::TextBytes(70000, 5), sorb_test::BinaryBytes(5000, 6),
                         Bytes(100, 0), Bytes(100, 255)}) {
    const int n = static_cast<int>(t.size());
    Bytes u = t;
    u8 k = 0;
    int indexes[256];
    const int primary = sorb_bwt_encode(u.data(), n, &k, indexes, 0);
    ASSERT_GT(primary, 0);
    i32 all[16] = {primary};
    for (int j = 1; j <= k; ++j) all[j] = indexes[j - 1] + 1;
    Bytes a = u;
    ASSERT_EQ(vorn::bwt::Inverse(a.data(), n, BwtAuxInterval(n), all, nullptr,
                                 vorn::bwt::LinkLayout::kUnpacked),
              0);
    EXPECT_TRUE(a == t);
  }
}

// The shared layer with other sampling rates, as the tuck codec uses it.
TEST(Bwt, SharedLayerAnySamplingRate) {
  const Bytes t = sorb_test::TextBytes(5000, 7);
  const int n = 5000;
  const Naive want = NaiveBwt(t);
  for (int r : {2, 4, 64, 1024, 1 << 20}) {
    SCOPED_TRACE(r);
    const int count = (n - 1) / r + 1;
    std::vector<i32> indexes(static_cast<size_t>(count));
    i32 freq[256];
    Bytes u(t.size());
    ASSERT_EQ(vorn::bwt::Forward(t.data(), u.data(), n, r, indexes.data(), freq), 0);
    EXPECT_EQ(u, want.u);
    EXPECT_EQ(indexes[0], want.primary);
    for (int j = 1; j < count; ++j) EXPECT_EQ(indexes[static_cast<size_t>(j)], want.place[static_cast<size_t>(j * r)] + 1);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(freq[c], std::count(t.begin(), t.end(), c));
    for (auto layout : {vorn::bwt::LinkLayout::kAuto, vorn::bwt::LinkLayout::kUnpacked}) {
      Bytes back = u;
      ASSERT_EQ(vorn::bwt::Inverse(back.data(), n, r, indexes.data(), freq, layout), 0);
      EXPECT_EQ(back, t);
    }
    // Counts that do not match the block are refused before anything moves.
    i32 wrong[256];
    std::copy(freq, freq + 256, wrong);
    ++wrong['e'];
    --wrong['a'];
    Bytes back = u;
    EXPECT_EQ(vorn::bwt::Inverse(back.data(), n, r, indexes.data(), wrong, vorn::bwt::LinkLayout::kAuto),
              kSorbBadParameter);
    EXPECT_EQ(back, u);
  }
  Bytes one = {'q'}, out(1);
  i32 idx[1];
  ASSERT_EQ(vorn::bwt::Forward(one.data(), out.data(), 1, 1 << 20, idx, nullptr), 0);
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(vorn::bwt::Inverse(out.data(), 1, 1 << 20, idx, nullptr), 0);
  EXPECT_EQ(out[0], 'q');
  const i32 two[1] = {2};
  EXPECT_EQ(vorn::bwt::Inverse(out.data(), 1, 1 << 20, two, nullptr), kSorbBadParameter);
  EXPECT_EQ(vorn::bwt::Forward(one.data(), out.data(), 1, 3, idx, nullptr), kSorbBadParameter);
  EXPECT_EQ(vorn::bwt::Inverse(out.data(), 1, 1, idx, nullptr), kSorbBadParameter);
}

// Few known starts: the inverse walks pieces from extra rows and puts them
// in order afterwards. Valid indexes give the text back with either link
// layout; wrong ones in range are refused, never read past the arrays.
TEST(Bwt, FewStartsWalkPieces) {
  const int n = 150000;
  for (const Bytes& t : {sorb_test::TextBytes(n, 8), sorb_test::BinaryBytes(n, 9), Bytes(n, 'z')}) {
    for (int r : {1 << 20, 65536, 32768, 1 << 14}) {  // 1, 3, 5 and 10 known starts
      SCOPED_TRACE(r);
      const int count = (n - 1) / r + 1;
      std::vector<i32> indexes(static_cast<size_t>(count));
      i32 freq[256];
      Bytes u(t.size());
      ASSERT_EQ(vorn::bwt::Forward(t.data(), u.data(), n, r, indexes.data(), freq), 0);
      for (auto layout : {vorn::bwt::LinkLayout::kAuto, vorn::bwt::LinkLayout::kUnpacked}) {
        Bytes back = u;
        ASSERT_EQ(vorn::bwt::Inverse(back.data(), n, r, indexes.data(), freq, layout), 0);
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
        const int rc = vorn::bwt::Inverse(back.data(), n, r, bad.data(), freq);
        EXPECT_TRUE(rc == kSorbDataCorrupt || (rc == 0 && bad == indexes)) << rc;
      }
    }
  }
  // Without auxiliary indexes the whole block is one chain.
  const Bytes t = sorb_test::TextBytes(n, 10);
  Bytes u = t;
  const int primary = sorb_bwt_encode(u.data(), n, nullptr, nullptr, 0);
  ASSERT_GT(primary, 0);
  Bytes back = u;
  ASSERT_EQ(sorb_bwt_decode(back.data(), n, primary, 0, nullptr, 0), 0);
  EXPECT_TRUE(back == t);
  for (int p = 1; p <= n; p += 7919) {
    back = u;
    const int rc = sorb_bwt_decode(back.data(), n, p, 0, nullptr, 0);
    EXPECT_TRUE(rc == 0 || rc == kSorbDataCorrupt);
    if (p == primary) {
      EXPECT_EQ(rc, 0);
    }
  }
}

TEST(Bwt, DecodeValidatesIndexes) {
  Bytes t = sorb_test::TextBytes(1000, 2);
  Bytes u = t;
  u8 k = 0;
  int indexes[256];
  const int primary = sorb_bwt_encode(u.data(), 1000, &k, indexes, 0);
  Bytes b = u;
  EXPECT_EQ(sorb_bwt_decode(b.data(), 1000, 0, 0, nullptr, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_bwt_decode(b.data(), 1000, 1001, 0, nullptr, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_bwt_decode(b.data(), -1, 1, 0, nullptr, 0), kSorbBadParameter);
  for (int bad : {-1, 1000, 1 << 30}) {
    int copy[256];
    std::copy(indexes, indexes + k, copy);
    copy[3] = bad;
    b = u;
    EXPECT_EQ(sorb_bwt_decode(b.data(), 1000, primary, k, copy, 0), kSorbBadParameter) << bad;
  }
  // In range but wrong: the chains do not join up.
  int copy[256];
  std::copy(indexes, indexes + k, copy);
  std::swap(copy[1], copy[2]);
  b = u;
  EXPECT_EQ(sorb_bwt_decode(b.data(), 1000, primary, k, copy, 0), kSorbDataCorrupt);
  // Any primary index in range stays inside the block.
  for (int p = 1; p <= 1000; p += 37) {
    b = u;
    const int r = sorb_bwt_decode(b.data(), 1000, p, 0, nullptr, 0);
    EXPECT_TRUE(r == 0 || r == kSorbDataCorrupt);
    if (p == primary) {
      EXPECT_EQ(r, 0);
    }
  }

  Bytes one = {'x'};
  EXPECT_EQ(sorb_bwt_decode(one.data(), 1, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(one[0], 'x');
}

TEST(Bwt, EncodeRefusesAuxIndexesUnder16Bytes) {
  Bytes t(15, 'a');
  u8 k = 0;
  int indexes[256];
  EXPECT_EQ(sorb_bwt_encode(t.data(), 15, &k, indexes, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_bwt_gpu_encode(t.data(), 15, &k, indexes, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_bwt_gpu_decode(t.data(), 15, 1, 0), kSorbBadParameter);
}

}  // namespace
}  // namespace sorb
