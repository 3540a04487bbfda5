// The in-memory entry reader.
#include "base/memory_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

TEST(MemoryReader, ReadsOnlyWithinABuffer) {
  std::vector<std::vector<u8>> buffers = {{1, 2, 3}};
  MemoryReader reader(&buffers);
  u8 out[3] = {};
  EXPECT_TRUE(reader.Read(0, 1, out, 2));
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  // Reading zero bytes at offset 3, the member's very end, succeeds.
  EXPECT_TRUE(reader.ReadAt(0, 3, out, 0));
  EXPECT_FALSE(reader.Read(0, 2, out, 2));
  // Offset 4 lies past the 3-byte member, so even zero bytes fail.
  EXPECT_FALSE(reader.Read(0, 4, out, 0));
  EXPECT_FALSE(reader.Read(1, 0, out, 0));
  // The offset check refuses this offset before size minus offset could wrap.
  EXPECT_FALSE(reader.Read(0, ~u64{0}, out, 2));
}

}  // namespace
}  // namespace vorn
