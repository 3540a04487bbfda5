// Sort transform: known outputs, the encoders against a naive stable sort of
// cyclic contexts, the decoder for every order (7 and 8 included, fed by the
// naive transform), and a decoder walk that stays inside corrupt blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "codecs/bwt/testing/test_data.h"
#include "codecs/bwt/sorb/st.h"

namespace sorb {
namespace {

using bwt_test::Bytes;

// Output and index of the order-k transform by definition.
std::pair<Bytes, int> NaiveSt(const Bytes& t, int k) {
  const size_t n = t.size();
  std::vector<size_t> pos(n);
  std::iota(pos.begin(), pos.end(), 0);
  // Context bytes wrap around modulo n, so the block is read cyclically.
  auto ctx = [&](size_t i, int j) { return t[(i + static_cast<size_t>(j)) % n]; };
  // The stable sort keeps positions with equal k-byte contexts in ascending order, the tie rule
  // that both the encoder and the decoder follow.
  std::stable_sort(pos.begin(), pos.end(), [&](size_t a, size_t b) {
    for (int j = 0; j < k; ++j) {
      if (ctx(a, j) != ctx(b, j)) return ctx(a, j) < ctx(b, j);
    }
    return false;
  });
  Bytes out(n);
  int index = 0;
  for (size_t r = 0; r < n; ++r) {
    // Adding n before subtracting 1 keeps the unsigned arithmetic from wrapping at position 0,
    // which takes the last byte.
    out[r] = t[(pos[r] + n - 1) % n];
    if (pos[r] == 0) index = static_cast<int>(r);
  }
  return {out, index};
}

int Encode(Bytes& b, int k) {
  const size_t n = b.size();
  // The encoder writes a kStTail-byte cyclic copy behind the block. The vector grows by that much
  // with filler bytes and is cut back to n afterwards.
  b.resize(n + kStTail, 0xEE);
  const int r = sorb_st_encode(b.data(), static_cast<int>(n), k, 0);
  b.resize(n);
  return r;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(SortTransform, Banana) {
  const Bytes banana = {'b', 'a', 'n', 'a', 'n', 'a'};
  Bytes b = banana;
  // At order 3, positions 1 and 3 share the context "ana" and stay in position order, emitting b
  // then n. From order 4 their contexts "anan" and "anab" differ, position 3 sorts first, and the
  // output becomes "nnbaaa".
  EXPECT_EQ(Encode(b, 3), 3);
  EXPECT_EQ(Str(b), "nbnaaa");
  EXPECT_EQ(sorb_st_decode(b.data(), 6, 3, 3, 0), 0);
  EXPECT_EQ(b, banana);
  for (int k = 4; k <= 8; ++k) {
    auto [out, index] = NaiveSt(banana, k);
    EXPECT_EQ(Str(out), "nnbaaa") << k;
    EXPECT_EQ(index, 3);
    if (k <= 6) {
      b = banana;
      EXPECT_EQ(Encode(b, k), 3);
      EXPECT_EQ(Str(b), "nnbaaa");
    }
    // Orders 7 and 8 are decoded from the naive transform, since the encoder answers -4 for them.
    ASSERT_EQ(sorb_st_decode(out.data(), 6, k, 3, 0), 0) << k;
    EXPECT_EQ(out, banana) << k;
  }
}

TEST(SortTransform, SmallCases) {
  for (int k = 3; k <= 6; ++k) {
    Bytes aaaa = {'a', 'a', 'a', 'a'};
    EXPECT_EQ(Encode(aaaa, k), 0);
    EXPECT_EQ(Str(aaaa), "aaaa");
    Bytes ab = {'a', 'b'};
    EXPECT_EQ(Encode(ab, k), 0);
    // With n = 2, position 0 sorts first under every order and emits t[1] = 'b', so the index is
    // 0.
    EXPECT_EQ(Str(ab), "ba");
    EXPECT_EQ(sorb_st_decode(ab.data(), 2, k, 0, 0), 0);
    EXPECT_EQ(Str(ab), "ab");
    Bytes one = {'z'};
    EXPECT_EQ(Encode(one, k), 0);
    EXPECT_EQ(sorb_st_decode(one.data(), 1, k, 0, 0), 0);
    EXPECT_EQ(one[0], 'z');
  }
  Bytes one = {'z'};
  // An empty block encodes to index 0, but decode refuses it because index 0 is not below n.
  EXPECT_EQ(sorb_st_encode(one.data(), 0, 3, 0), 0);
  EXPECT_EQ(sorb_st_decode(one.data(), 0, 3, 0, 0), kSorbBadParameter);
  Bytes seven(64, 'q');
  EXPECT_EQ(sorb_st_encode(seven.data(), 30, 7, 0), kSorbNotSupported);
  EXPECT_EQ(sorb_st_encode(seven.data(), 30, 8, 0), kSorbNotSupported);
  EXPECT_EQ(sorb_st_encode(seven.data(), 30, 2, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_st_encode(seven.data(), 30, 9, 0), kSorbBadParameter);
  // Unlike the BWT's 1..n, the sort transform's index runs 0..n-1.
  EXPECT_EQ(sorb_st_decode(seven.data(), 30, 3, 30, 0), kSorbBadParameter);
  EXPECT_EQ(sorb_st_decode(seven.data(), 30, 3, -1, 0), kSorbBadParameter);
}

TEST(SortTransform, MatchesNaiveAndInvertsEveryOrder) {
  std::vector<Bytes> inputs = {bwt_test::TextBytes(5000, 1), bwt_test::BinaryBytes(3000, 2),
                               bwt_test::RandomBytes(2000, 3), Bytes(700, 9)};
  Bytes periodic;
  // 900 is a multiple of 5, so every context recurs at 180 positions for any order, and the stable
  // tie order alone decides the output.
  for (int i = 0; i < 900; ++i) periodic.push_back("abcab"[i % 5]);
  inputs.push_back(periodic);
  Bytes few = bwt_test::RandomBytes(4000, 4);
  for (auto& x : few) x = static_cast<u8>(x % 4);
  inputs.push_back(few);
  for (const Bytes& t : inputs) {
    for (int k = 3; k <= 8; ++k) {
      SCOPED_TRACE(testing::Message() << "n=" << t.size() << " k=" << k);
      auto [want, want_index] = NaiveSt(t, k);
      if (k <= 6) {
        Bytes b = t;
        EXPECT_EQ(Encode(b, k), want_index);
        EXPECT_TRUE(b == want);
      }
      Bytes back = want;
      ASSERT_EQ(sorb_st_decode(back.data(), static_cast<int>(back.size()), k, want_index, 0), 0);
      EXPECT_TRUE(back == t);
    }
  }
}

TEST(SortTransform, DecoderStaysInsideCorruptBlocks) {
  const Bytes t = bwt_test::TextBytes(3000, 5);
  for (int k = 3; k <= 8; ++k) {
    auto [l, index] = NaiveSt(t, k);
    for (int trial = 0; trial < 40; ++trial) {
      Bytes b = l;
      // XOR with 1 + trial is never zero, so each trial changes one byte. The start index also
      // moves by 11 per trial, modulo n.
      b[static_cast<size_t>(trial * 73) % b.size()] ^= static_cast<u8>(1 + trial);
      const int r = sorb_st_decode(b.data(), static_cast<int>(b.size()), k,
                                   (index + trial * 11) % static_cast<int>(b.size()), 0);
      // Corruption may go unnoticed and still decode, so the test requires only that the walk ends
      // with 0 or -6.
      EXPECT_TRUE(r == 0 || r == kSorbDataCorrupt);
    }
    Bytes noise = bwt_test::RandomBytes(2000, static_cast<uint32_t>(k));
    // Random bytes need not be any order-k transform, yet the decoder must still return 0 or -6.
    const int r = sorb_st_decode(noise.data(), 2000, k, 17, 0);
    EXPECT_TRUE(r == 0 || r == kSorbDataCorrupt);
  }
}

}  // namespace
}  // namespace sorb
