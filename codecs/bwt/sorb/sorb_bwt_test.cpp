// Block sorter 1 against a naive suffix sort: the block's auxiliary
// indexes, its result codes, and decoding from valid and corrupt indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codecs/bwt/bwt/bwt.h"
#include "codecs/bwt/testing/test_data.h"
#include "codecs/bwt/sorb/sorb_bwt.h"

namespace sorb {
namespace {

using bwt_test::Bytes;

using bwt_test::Naive;
using bwt_test::NaiveBwt;

TEST(SorbBwt, Banana) {
  Bytes b = {'b', 'a', 'n', 'a', 'n', 'a'};
  // With both aux pointers null, the encoder uses one interval of 2^30 and returns only the
  // primary index. That index is 1-based: it is 4 for "banana", whose last column reads "annbaa".
  EXPECT_EQ(sorb_bwt_encode(b.data(), 6, nullptr, nullptr, 0), 4);
  EXPECT_EQ(std::string(b.begin(), b.end()), "annbaa");
  EXPECT_EQ(sorb_bwt_decode(b.data(), 6, 4, 0, nullptr, 0), 0);
  EXPECT_EQ(std::string(b.begin(), b.end()), "banana");
}

TEST(SorbBwt, AuxiliaryInterval) {
  struct Case {
    int n, r, k;
  };
  // Each case is the largest power of two not above n/8, and k = (n-1)/r. For n = 31, 31/8 = 3
  // rounds down to 2, so k = 15, the most the block holds. For n = 100000, 12500 rounds down to
  // 8192, so k = 12.
  for (const Case& c : {Case{16, 2, 7}, Case{31, 2, 15}, Case{32, 4, 7}, Case{65536, 8192, 7},
                        Case{100000, 8192, 12}}) {
    EXPECT_EQ(BwtAuxInterval(c.n), c.r) << c.n;
    EXPECT_EQ((c.n - 1) / c.r, c.k) << c.n;
  }
  // For n = 15, n>>3 | n>>4 is 1, so the interval is (1>>1) + 1 = 1.
  EXPECT_EQ(BwtAuxInterval(15), 1);
}

TEST(SorbBwt, MatchesNaiveSortWithAuxIndexes) {
  std::vector<Bytes> inputs;
  for (int n : {16, 17, 31, 32, 100, 1000, 4099}) {
    inputs.push_back(bwt_test::RandomBytes(static_cast<size_t>(n), static_cast<uint32_t>(n)));
    Bytes few = bwt_test::RandomBytes(static_cast<size_t>(n), static_cast<uint32_t>(n) + 1);
    // Cutting the bytes to three values makes long equal contexts, so the sort has to compare deep
    // into each one.
    for (auto& x : few) x %= 3;
    inputs.push_back(few);
  }
  inputs.push_back(Bytes(500, 7));
  inputs.push_back(bwt_test::TextBytes(3000, 1));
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
    // Stored aux indexes equal the naive places of positions j*r with no +1; decode adds the +1
    // back.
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

TEST(SorbBwt, UnpackedLinksDecodeTheSame) {
  // Blocks of 2^24 bytes and more find a row's byte by table lookup.
  for (const Bytes& t : {bwt_test::TextBytes(70000, 5), bwt_test::BinaryBytes(5000, 6),
                         Bytes(100, 0), Bytes(100, 255)}) {
    const int n = static_cast<int>(t.size());
    Bytes u = t;
    u8 k = 0;
    int indexes[256];
    const int primary = sorb_bwt_encode(u.data(), n, &k, indexes, 0);
    ASSERT_GT(primary, 0);
    // Rebuilds the table that sorb_bwt_decode passes to Inverse: the primary index first, then
    // each aux index plus one; unused slots stay zero.
    i32 all[16] = {primary};
    for (int j = 1; j <= k; ++j) all[j] = indexes[j - 1] + 1;
    Bytes a = u;
    // Forcing the unpacked link layout runs the table-lookup path on blocks far smaller than 2^24
    // bytes.
    ASSERT_EQ(vorn::bwt::Inverse(a.data(), n, BwtAuxInterval(n), all, nullptr,
                                 vorn::bwt::LinkLayout::kUnpacked),
              vorn::bwt::Result::kOk);
    EXPECT_TRUE(a == t);
  }
}

TEST(SorbBwt, DecodeValidatesIndexes) {
  Bytes t = bwt_test::TextBytes(1000, 2);
  Bytes u = t;
  u8 k = 0;
  int indexes[256];
  const int primary = sorb_bwt_encode(u.data(), 1000, &k, indexes, 0);
  Bytes b = u;
  // The primary index must lie in 1..n and n must not be negative; these checks fail before any
  // memory is taken.
  EXPECT_EQ(sorb_bwt_decode(b.data(), 1000, 0, 0, nullptr, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_bwt_decode(b.data(), 1000, 1001, 0, nullptr, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_bwt_decode(b.data(), -1, 1, 0, nullptr, 0), kSorbBadParameter);
  // For n = 1000 the interval is 64 and k = 15, so slot 3 is in use. An out-of-range value becomes
  // 0 in decode's table, and the call fails with -1.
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
  // Both swapped values stay in 0..n-1, so they pass decode's range test.
  std::swap(copy[1], copy[2]);
  b = u;
  EXPECT_EQ(sorb_bwt_decode(b.data(), 1000, primary, k, copy, 0), kSorbDataCorrupt);
  // Any primary index in range stays inside the block.
  for (int p = 1; p <= 1000; p += 37) {
    b = u;
    // A wrong primary index may still yield some block, so only the result code is checked, and
    // success is required at the true index.
    const int r = sorb_bwt_decode(b.data(), 1000, p, 0, nullptr, 0);
    EXPECT_TRUE(r == 0 || r == kSorbDataCorrupt);
    if (p == primary) {
      EXPECT_EQ(r, 0);
    }
  }

  Bytes one = {'x'};
  // A one-byte block returns 0 once the index passes the 1..n check, and the byte is left
  // untouched.
  EXPECT_EQ(sorb_bwt_decode(one.data(), 1, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(one[0], 'x');
}

TEST(SorbBwt, EncodeRefusesAuxIndexesUnder16Bytes) {
  Bytes t(15, 'a');
  u8 k = 0;
  int indexes[256];
  // Asking for aux indexes under 16 bytes gives -1 whatever the content. The graphics-processor
  // entry points return -1 for any input.
  EXPECT_EQ(sorb_bwt_encode(t.data(), 15, &k, indexes, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_bwt_gpu_encode(t.data(), 15, &k, indexes, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_bwt_gpu_decode(t.data(), 15, 1, 0), kSorbBadParameter);
}

}  // namespace
}  // namespace sorb
