// The in-memory writers and readers that carry and check members.
#include "cli/writers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory_reader.h"

namespace vorn::cli {
namespace {

// Only the name and size are set; every other field keeps its default.
Entry File(const std::string& name, u64 size) {
  Entry entry;
  entry.name = name;
  entry.size = size;
  return entry;
}

// Views the string's bytes without a copy, so the string must outlive the call that reads them.
const u8* Bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

// The reference serves three members: index 0 is "abcd", index 1 is empty and index 2 is "x".
class CompareWriterTest : public ::testing::Test {
 protected:
  CompareWriterTest() {
    buffers_ = {{'a', 'b', 'c', 'd'}, {}, {'x'}};
  }
  // Members are built in declaration order, so buffers_ exists before reference_ points at it, and
  // reference_ exists before writer_.
  std::vector<std::vector<u8>> buffers_;
  MemoryReader reference_{&buffers_};
  CompareWriter writer_{&reference_};
  std::string error_;
};

TEST_F(CompareWriterTest, AcceptsEqualMembersInPieces) {
  ASSERT_TRUE(writer_.Open(0, File("a", 4), &error_));
  EXPECT_TRUE(writer_.Write(0, Bytes("ab"), 2, &error_));
  // A zero-length write succeeds without comparing anything and leaves the count at 2.
  EXPECT_TRUE(writer_.Write(0, Bytes(""), 0, &error_));
  EXPECT_TRUE(writer_.Write(0, Bytes("cd"), 2, &error_));
  EXPECT_TRUE(writer_.Close(0, &error_));
  EXPECT_TRUE(writer_.Commit(0, &error_));
  // An empty member needs no writes: at Close, compared and size are both 0.
  ASSERT_TRUE(writer_.Open(1, File("empty", 0), &error_));
  EXPECT_TRUE(writer_.Close(1, &error_));
}

TEST_F(CompareWriterTest, NamesTheMemberThatDiffers) {
  ASSERT_TRUE(writer_.Open(0, File("dir/a", 4), &error_));
  EXPECT_TRUE(writer_.Write(0, Bytes("ab"), 2, &error_));
  EXPECT_FALSE(writer_.Write(0, Bytes("cX"), 2, &error_));
  EXPECT_EQ(error_, "MISMATCH in dir/a");
}

TEST_F(CompareWriterTest, RefusesBytesBeyondTheAnnouncedSize) {
  // With an announced size of 1, the two bytes exceed size - compared = 1 and are refused before
  // any read.
  ASSERT_TRUE(writer_.Open(2, File("x", 1), &error_));
  EXPECT_FALSE(writer_.Write(2, Bytes("xy"), 2, &error_));
  EXPECT_EQ(error_, "MISMATCH in x");
  // A member that announces more than the reference holds fails the read.
  ASSERT_TRUE(writer_.Open(2, File("x", 3), &error_));
  // Reopening index 2 reset compared to 0, so this byte is checked against the reference's first
  // byte again and matches.
  EXPECT_TRUE(writer_.Write(2, Bytes("x"), 1, &error_));
  EXPECT_FALSE(writer_.Write(2, Bytes("yz"), 2, &error_));
}

TEST_F(CompareWriterTest, ShortMemberFailsAtClose) {
  ASSERT_TRUE(writer_.Open(0, File("a", 4), &error_));
  // Three of four bytes arrive, so Close finds compared 3 against size 4.
  EXPECT_TRUE(writer_.Write(0, Bytes("abc"), 3, &error_));
  EXPECT_FALSE(writer_.Close(0, &error_));
  EXPECT_EQ(error_, "MISMATCH in a (short)");
}

TEST_F(CompareWriterTest, WriteWithoutOpenIsAMismatch) {
  // No Open came first, so the default File has size 0 and an empty name.
  EXPECT_FALSE(writer_.Write(0, Bytes("a"), 1, &error_));
  EXPECT_EQ(error_, "MISMATCH in ");
}

TEST(MemoryCollector, KeepsMembersByIndexWithinTheLimit) {
  // With a limit of 5, writing 3 bytes and then 2 reaches exactly 5, which passes because only a
  // total above the limit fails.
  MemoryCollector collector(5);
  std::string error;
  ASSERT_TRUE(collector.Open(2, File("c", 3), &error));
  EXPECT_TRUE(collector.Write(2, Bytes("abc"), 3, &error));
  // Opening index 2 first grows the list to three buffers.
  ASSERT_EQ(collector.buffers().size(), 3u);
  EXPECT_EQ(collector.buffers()[2], (std::vector<u8>{'a', 'b', 'c'}));
  ASSERT_TRUE(collector.Open(0, File("a", 2), &error));
  EXPECT_TRUE(collector.Write(0, Bytes("de"), 2, &error));  // exactly the limit
  EXPECT_FALSE(collector.too_large());
  EXPECT_FALSE(collector.Write(0, Bytes("f"), 1, &error));
  EXPECT_TRUE(collector.too_large());
  EXPECT_EQ(error, "too large for memory");
}

TEST(MemoryCollector, AbortedBytesStillCount) {
  // With a limit of 4, the 3 aborted bytes still count, so the next 2 bytes bring the total to 5
  // and fail.
  MemoryCollector collector(4);
  std::string error;
  ASSERT_TRUE(collector.Open(0, File("a", 3), &error));
  ASSERT_TRUE(collector.Write(0, Bytes("abc"), 3, &error));
  collector.Abort(0);
  EXPECT_TRUE(collector.buffers()[0].empty());
  ASSERT_TRUE(collector.Open(1, File("b", 2), &error));
  EXPECT_FALSE(collector.Write(1, Bytes("de"), 2, &error));
  collector.Abort(7);  // out of range: ignored
}

TEST(MemoryCollector, WriteToAnIndexNeverOpenedFails) {
  MemoryCollector collector(100);
  std::string error;
  // Index 3 lies past the list, so the write fails as out of order and too_large stays false.
  EXPECT_FALSE(collector.Write(3, Bytes("a"), 1, &error));
  EXPECT_FALSE(collector.too_large());
}

}  // namespace
}  // namespace vorn::cli
