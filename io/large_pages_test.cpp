#include "io/large_pages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorn {
namespace {

// Sizes on both sides of the mapping threshold, and the empty request.
TEST(LargeBuffer, ZeroedBuffersOfEverySizeAreZeroAndWritable) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4096},
                            kHugePageMinBytes - 1, kHugePageMinBytes, std::size_t{3} << 20}) {
    SCOPED_TRACE(bytes);
    LargeBuffer buffer(bytes, true);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer.mapped(), bytes >= kHugePageMinBytes);
    auto* p = static_cast<unsigned char*>(buffer.data());
    for (std::size_t i = 0; i < bytes; i += 4093) EXPECT_EQ(p[i], 0) << i;
    if (bytes > 0) {
      EXPECT_EQ(p[bytes - 1], 0);
      std::memset(p, 0x5A, bytes);
      EXPECT_EQ(p[bytes - 1], 0x5A);
      // Zero clears exactly its prefix, also one that ends inside a page.
      const std::size_t cleared = bytes - bytes / 3;
      buffer.Zero(cleared);
      for (std::size_t i = 0; i < bytes; i += 4093) EXPECT_EQ(p[i], i < cleared ? 0 : 0x5A) << i;
      EXPECT_EQ(p[cleared - 1], 0);
      if (cleared < bytes) {
        EXPECT_EQ(p[cleared], 0x5A);
      }
    }
  }
}

// Zero clears a written buffer whether it is heap memory or a mapping of
// either page size, and the buffer stays writable.
TEST(LargeBuffer, ZeroClearsEveryKind) {
  struct Case {
    std::size_t bytes;
    Paging paging;
  };
  for (const Case c : {Case{4096, Paging::kHuge}, Case{std::size_t{3} << 20, Paging::kHuge},
                       Case{std::size_t{3} << 20, Paging::kSmall}}) {
    SCOPED_TRACE(c.bytes);
    LargeBuffer buffer(c.bytes, true, c.paging);
    ASSERT_TRUE(buffer);
    auto* p = static_cast<unsigned char*>(buffer.data());
    std::memset(p, 0xA5, c.bytes);
    buffer.Zero(c.bytes);
    for (std::size_t i = 0; i < c.bytes; i += 4093) ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(p[c.bytes - 1], 0);
    p[c.bytes - 1] = 7;
    EXPECT_EQ(p[c.bytes - 1], 7);
  }
}

TEST(LargeBuffer, MoveHandsOverOwnership) {
  LargeBuffer a(kHugePageMinBytes, false);
  ASSERT_TRUE(a);
  void* data = a.data();
  LargeBuffer b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.data(), data);
  LargeBuffer c(16, false);
  c = std::move(b);
  EXPECT_EQ(c.data(), data);
  EXPECT_TRUE(c.mapped());
}

TEST(LargeArray, RefusesAByteCountThatOverflows) {
  LargeArray<unsigned> too_many(~std::size_t{0} / 2, false);
  EXPECT_FALSE(too_many);
  LargeArray<unsigned> some(1000, true);
  ASSERT_TRUE(some);
  some[999] = 7;
  EXPECT_EQ(some.get()[999], 7u);
}

}  // namespace
}  // namespace vorn
