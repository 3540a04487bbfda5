// b: one row per item, compressed and checked in memory, then the peak
// memory line; unknown items stop the run with exit code 1.
#include <gtest/gtest.h>

#include <string>

#include "engine/codec_registry.h"
#include "tests/vorn_runner.h"

namespace vorn::testing {
namespace {

// Every test starts from the same input folder, in/a.txt of 5000 bytes and in/b/c.bin of 10, so
// each header reports 5010 bytes.
class CliBenchTest : public VornTest {
 protected:
  void SetUp() override {
    VornTest::SetUp();
    Write("in/a.txt", std::string(5000, 'a'));
    Write("in/b/c.bin", "0123456789");
  }
};

TEST_F(CliBenchTest, PrintsItsTable) {
  // Arguments after the input are items, one row each; naming store twice gives two rows, and -T2
  // is echoed as 2 threads.
  RunResult b = Run({"b", kStore, "-T2", "in", "store", "store"});
  ASSERT_EQ(b.code, 0) << b.err;
  // The item in 16 columns, the packed size in 12.
  const std::string row = "  store            |~  x~.^^^  |~.^^ MB/s  |~.^^ MB/s  ok\n";
  EXPECT_TRUE(MatchesShape(b.out, "in (5010 bytes in 4 entries), 2 threads\n" + row + row +
                                      "  peak memory ~ MB\n"))
      << b.out;
  // row_at points at the first row's indent; the ratio's leading spaces must start 31 characters
  // on: 2 of indent, 16 for the item, 1 separator and 12 for the packed size.
  const size_t row_at = b.out.find("\n  store ") + 1;
  EXPECT_EQ(b.out.find("  x", row_at), row_at + 2 + 16 + 1 + 12) << b.out;
  EXPECT_EQ(b.err, "");
}

TEST_F(CliBenchTest, UnknownItemsStopTheRun) {
  // -T3 comes after store, so the store row is printed first and the stopped run prints no peak
  // memory line.
  RunResult tier = Run({"b", kStore, "-T1", "in", "store", "-T3"});
  EXPECT_EQ(tier.code, 1);
  EXPECT_TRUE(StartsWith(tier.out, "in (5010 bytes in 4 entries), 1 thread\n  store ")) << tier.out;
  EXPECT_EQ(tier.out.find("peak memory"), std::string::npos);
  EXPECT_EQ(tier.err, "unknown tier -T3\n");

  // nosuch precedes store, so the run stops before any row is printed.
  RunResult codec = Run({"b", kStore, "in", "nosuch", "store"});
  EXPECT_EQ(codec.code, 1);
  EXPECT_EQ(codec.err, "unknown codec nosuch (this build has " + AcceptedCodecNames() + ")\n");
  EXPECT_EQ(codec.out.find("  store "), std::string::npos);
}

TEST_F(CliBenchTest, TierRowThenUnknownTier) {
  // Before the input, -fast is an option; after it, -fast is an item whose row survives the later
  // -T3.
  RunResult b = Run({"b", "-fast", "-T2", "in", "-fast", "-T3"});
  EXPECT_EQ(b.code, 1);
  EXPECT_TRUE(MatchesShape(b.out, "in (5010 bytes in 4 entries), 2 threads\n"
                                  "  -fast            |~  x~.^^^  |~.^^ MB/s  |~.^^ MB/s  ok\n"))
      << b.out;
  EXPECT_EQ(b.err, "unknown tier -T3\n");
}

TEST_F(CliBenchTest, EmptyInputGivesZeroes) {
  Write("nothing.bin", "");
  // A zero-byte input still gives a full row, with the ratio and both speeds shown as zero.
  RunResult b = Run({"b", kStore, "nothing.bin", "store"});
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_NE(b.out.find("  x0.000      0.00 MB/s      0.00 MB/s  ok\n"), std::string::npos)
      << b.out;
}

TEST_F(CliBenchTest, DefaultItemsAreFastAndBalanced) {
  RunResult b = Run({"b", "in"});
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_NE(b.out.find("\n  -fast            "), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("\n  -balanced        "), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("\n  peak memory "), std::string::npos) << b.out;
}

TEST_F(CliBenchTest, MissingInput) {
  RunResult b = Run({"b", kStore, "missing", "store"});
  // A missing input exits with 2, unlike the 1 that unknown items give.
  EXPECT_EQ(b.code, 2);
  EXPECT_EQ(b.err, "cannot find missing\n");
}

}  // namespace
}  // namespace vorn::testing
