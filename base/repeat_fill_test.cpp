/*
 * Checks that RepeatPrefix tiles a prefix through a buffer and that FillRepeated writes exactly
 * count elements, at sizes around its 64-element seed.
 */
#include "base/repeat_fill.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/types.h"

namespace vorn {
namespace {

TEST(RepeatFill, RepeatPrefixCopiesThePrefixInOrder) {
  struct Case {
    size_t count, prefix;
  };
  // Cases cover empty input, a prefix longer than the count, and counts needing several doubling
  // rounds, such as 4099 with prefix 7.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{5, 8}, Case{8, 8}, Case{9, 8}, Case{100, 3},
                       Case{1000, 16}, Case{4099, 7}}) {
    std::vector<u16> v(c.count, 0xEEEE);
    for (size_t i = 0; i < std::min(c.prefix, c.count); ++i) v[i] = static_cast<u16>(i * 31 + 1);
    RepeatPrefix(v.data(), v.size(), c.prefix);
    for (size_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(v[i], static_cast<u16>((i % c.prefix) * 31 + 1)) << c.count << " " << c.prefix << " at " << i;
    }
  }
}

TEST(RepeatFill, FillRepeatedSetsEveryElementAndNoMore) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{100000}}) {
    // The extra trailing element, preset to 7, catches any write past count.
    std::vector<u16> v(count + 1, 7);
    FillRepeated(v.data(), count, u16{0x8000});
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(v[i], 0x8000) << count << " at " << i;
    EXPECT_EQ(v[count], 7) << count;
  }
}

}  // namespace
}  // namespace vorn
