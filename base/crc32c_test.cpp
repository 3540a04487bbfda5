// CRC-32C: known vectors, and the interleaved paths against a bytewise
// reference over many lengths, alignments and split points.
#include "base/crc32c.h"

#include <gtest/gtest.h>

#include <random>

namespace vorn {
namespace {

u32 Reference(const u8* p, size_t n) {
  u32 crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
  }
  return ~crc;
}

TEST(Crc32cTest, KnownVectors) {
  EXPECT_EQ(Crc32c("123456789", 9), 0xE3069283u);
  EXPECT_EQ(Crc32c("abc", 3), 0x364B3FB7u);
  EXPECT_EQ(Crc32c("", 0), 0u);
  std::vector<u8> zeros(32, 0), ones(32, 0xFF);
  EXPECT_EQ(Crc32c(zeros.data(), 32), 0x8A9136AAu);
  EXPECT_EQ(Crc32c(ones.data(), 32), 0x62A8AB43u);
}

TEST(Crc32cTest, MatchesBytewiseReference) {
  std::mt19937_64 rng(7);
  std::vector<u8> data(200000 + 64);
  for (u8& b : data) b = static_cast<u8>(rng());
  // Lengths around every path boundary (three short and three long strides)
  // plus random ones, at every alignment mod 8.
  std::vector<size_t> lengths = {0, 1, 7, 8, 9, 767, 768, 769, 1535, 1536, 24575, 24576, 24577,
                                 49152, 49153 + 768, 200000};
  for (int i = 0; i < 40; ++i) lengths.push_back(rng() % 200000);
  for (size_t n : lengths) {
    for (size_t align = 0; align < 8; ++align) {
      ASSERT_EQ(Crc32c(data.data() + align, n), Reference(data.data() + align, n))
          << n << " at " << align;
    }
  }
}

TEST(Crc32cTest, ExtendEqualsWhole) {
  std::mt19937_64 rng(11);
  std::vector<u8> data(100000);
  for (u8& b : data) b = static_cast<u8>(rng());
  const u32 whole = Crc32c(data.data(), data.size());
  for (int i = 0; i < 50; ++i) {
    size_t a = rng() % data.size();
    size_t b = a + rng() % (data.size() - a);
    u32 crc = Crc32c(data.data(), a);
    crc = Crc32cExtend(crc, data.data() + a, b - a);
    crc = Crc32cExtend(crc, data.data() + b, data.size() - b);
    ASSERT_EQ(crc, whole) << a << " " << b;
  }
  EXPECT_EQ(Crc32cExtend(0, data.data(), 1000), Crc32c(data.data(), 1000));
}

}  // namespace
}  // namespace vorn
