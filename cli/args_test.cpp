// Option values: numbers that would wrap or make absurd thread counts are
// refused, the rest read as the C run time's conversions would.
#include "cli/args.h"

#include <gtest/gtest.h>

#include "cli/console.h"

namespace vorn::cli {
namespace {

// Blanks and '+' are skipped, leading zeros do no harm, and text after the digits is ignored.
TEST(MebibytesToBytes, ReadsLeadingDigitsAsMebibytes) {
  EXPECT_EQ(MebibytesToBytes("4"), u64{4} << 20);
  EXPECT_EQ(MebibytesToBytes("4x"), u64{4} << 20);
  EXPECT_EQ(MebibytesToBytes(" +12"), u64{12} << 20);
  EXPECT_EQ(MebibytesToBytes("0004"), u64{4} << 20);
}

// "18446744073709551615" is refused inside the digit loop. 17592186044416 is one above the limit
// whose shift still fits.
TEST(MebibytesToBytes, RefusesZeroGarbageNegativesAndOverflow) {
  for (const char* text : {"", "0", "x", "-1", "-0", "+", "0x10", "18446744073709551615",
                           "17592186044416" /* 2^44: 2^64 once shifted */}) {
    EXPECT_FALSE(MebibytesToBytes(text).has_value()) << text;
  }
  // The largest value that still fits once shifted.
  EXPECT_EQ(MebibytesToBytes("17592186044415"), u64{17592186044415} << 20);
}

// The 23-digit value is refused as soon as the running value passes kMaxThreads, long before long
// long could overflow.
TEST(ThreadCount, ReadsLikeAtoiWithinLimits) {
  EXPECT_EQ(ThreadCount("1"), 1);
  EXPECT_EQ(ThreadCount("3x"), 3);
  EXPECT_EQ(ThreadCount(" +8"), 8);
  EXPECT_EQ(ThreadCount(std::to_string(kMaxThreads)), kMaxThreads);
  for (const char* text : {"0", "-2", "x", "", "1025", "99999999999999999999999"}) {
    EXPECT_FALSE(ThreadCount(text).has_value()) << text;
  }
}

// Matching is exact, so upper case, unlisted names and a trailing blank are all refused.
TEST(FilterFromName, KnowsTheForcibleFiltersOnly) {
  EXPECT_EQ(FilterFromName("auto"), -1);
  EXPECT_EQ(FilterFromName("none"), 0);
  EXPECT_EQ(FilterFromName("arm64"), 4);
  EXPECT_EQ(FilterFromName("riscv"), 11);
  for (const char* text : {"NONE", "dotnet", ".NET", "xlsx", "jpeg", "", "x86 "}) {
    EXPECT_FALSE(FilterFromName(text).has_value()) << text;
  }
}

// Pins fixed anchors of the usage text: its first two lines, a few inner lines with their padding,
// and its final blank line. Rewording or realigning any of these requires updating the expected
// strings.
TEST(UsageText, ColumnsAndBlankLines) {
  const std::string text = UsageText();
  EXPECT_EQ(text.rfind("Ondrel 0.8 (format 7, unstable)\nusage:\n", 0), 0u);
  EXPECT_NE(text.find("\n  vorn d [options] <archive> [<folder>]                  extract "
                      "(default: the current folder)\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n                                                         against its "
                      "original\n\nlevels (default -balanced):\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n  -max        strongest compression, slowest\n\noptions:\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n                   of the memory free)\n"), std::string::npos);
  const std::string last = "cores only, where the system tells them apart)\n\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

}  // namespace
}  // namespace vorn::cli
