/*
 * Table-driven checks of the formatting, path, rate and file helpers, including edge values such
 * as zero, the largest u64 and unit boundaries.
 */
#include "codecs/tcm/tcm_utilities.h"

#include <gtest/gtest.h>

namespace tcm {
namespace {

TEST(TcmUtilities, FormatNumberGroupsThousands) {
  const std::pair<vorn::u64, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1000000, "1,000,000"}, {1234567, "1,234,567"},
      {1001, "1,001"}, {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(FormatNumber(n), text) << n;
}

TEST(TcmUtilities, PrettySizeScalesByPowersOf1024) {
  const std::pair<vorn::u64, const char*> cases[] = {
      {0, "0B"}, {1023, "1023B"}, {1024, "1KB"}, {1536, "1.5KB"}, {1048576, "1MB"},
      {1073741824, "1GB"}, {3 * 1073741824ull / 2, "1.5GB"}, {1048575, "1024KB"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(PrettySize(n), text) << n;
}

TEST(TcmUtilities, PathHelpers) {
  EXPECT_EQ(GetExt("a.b/c"), "");
  EXPECT_EQ(GetExt("dir/file.tar.gz"), "gz");
  EXPECT_EQ(GetExt("noext"), "");
  EXPECT_EQ(GetFileName("dir\\name"), std::make_pair(std::string("dir\\"), std::string("name")));
  EXPECT_EQ(GetFileName("name"), std::make_pair(std::string(), std::string("name")));
  EXPECT_TRUE(IsAbsolutePath("C:\\x"));
  EXPECT_TRUE(IsAbsolutePath("/x"));
  // Without a separator after the colon, a drive-relative path is not absolute.
  EXPECT_FALSE(IsAbsolutePath("C:x"));
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_EQ(TrimDir("a/b/"), "a/b");
  EXPECT_EQ(TrimDir(""), "");
  EXPECT_EQ(TrimExt("a/b\\c.txt"), "c.txt");
  EXPECT_EQ(ComputeRate(1000, 0), 0u);
  EXPECT_EQ(ComputeRate(3000, 1500), 2000u);
  EXPECT_DOUBLE_EQ(ClockToSeconds(1500), 1.5);
}

TEST(TcmUtilities, LoadFileReadsAtMostMax) {
  EXPECT_TRUE(LoadFile("/nonexistent/file", 10).empty());
  EXPECT_FALSE(FileExists("/nonexistent/file"));
  // /proc/self/exe ties these checks to Linux, where the running test binary is an ELF file that
  // starts with the four magic bytes.
  EXPECT_TRUE(FileExists("/proc/self/exe"));
  EXPECT_EQ(LoadFile("/proc/self/exe", 4), (std::vector<vorn::u8>{0x7F, 'E', 'L', 'F'}));
  EXPECT_EQ(RandomArray(17).size(), 17u);
}

}  // namespace
}  // namespace tcm
