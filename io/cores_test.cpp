#include "io/cores.h"

#include <gtest/gtest.h>

#include "io/system.h"

namespace vorn {
namespace {

TEST(ChooseFastCores, OneKindOfCoreChangesNothing) {
  CoreChoice choice = ChooseFastCores({0, 1, 2, 3}, {1024, 1024, 1024, 1024}, 1024, 1024);
  EXPECT_TRUE(choice.chosen.empty());
  EXPECT_EQ(choice.text, "all 4 (one kind of core)");
}

TEST(ChooseFastCores, HybridPicksTheTopClass) {
  // Four fast cores with two threads each, four slow cores.
  std::vector<int> classes = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
  std::vector<int> allowed = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  CoreChoice choice = ChooseFastCores(allowed, classes, 0, 1);
  EXPECT_EQ(choice.chosen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(choice.text, "8 performance of 12");
}

TEST(ChooseFastCores, AlreadyRestrictedByTheParent) {
  std::vector<int> classes = {1, 1, 0, 0};
  CoreChoice fast = ChooseFastCores({0, 1}, classes, 0, 1);
  EXPECT_TRUE(fast.chosen.empty());
  EXPECT_EQ(fast.text, "2 (performance cores only already)");
  CoreChoice slow = ChooseFastCores({2, 3}, classes, 0, 1);
  EXPECT_TRUE(slow.chosen.empty());
  EXPECT_EQ(slow.text, "2 (no performance core among those allowed)");
}

TEST(ChooseFastCores, CapacitiesAndUnknownCpus) {
  // Differing capacities; CPU 5 lies beyond the class table and counts as 0.
  CoreChoice choice = ChooseFastCores({0, 2, 3, 5}, {512, 0, 1024, 1024}, 0, 1024);
  EXPECT_EQ(choice.chosen, (std::vector<int>{2, 3}));
  EXPECT_EQ(choice.text, "2 performance of 4");
  EXPECT_EQ(ChooseFastCores({}, {}, 0, 0).text, "all (no CPU sets listed)");
}

TEST(ParseCpuList, KernelFormats) {
  EXPECT_EQ(ParseCpuList("0-3,8,10-11\n"), (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
  EXPECT_EQ(ParseCpuList("5"), (std::vector<int>{5}));
  EXPECT_EQ(ParseCpuList("\n"), std::vector<int>{});
  EXPECT_FALSE(ParseCpuList("3-1"));
  EXPECT_FALSE(ParseCpuList("a"));
  EXPECT_FALSE(ParseCpuList("1,,2"));
}

TEST(CpuQuotaCores, RoundsUpAndIgnoresNoQuota) {
  EXPECT_FALSE(CpuQuotaCores("max 100000\n"));
  EXPECT_EQ(CpuQuotaCores("150000 100000\n"), 2);
  EXPECT_EQ(CpuQuotaCores("200000 100000"), 2);
  EXPECT_EQ(CpuQuotaCores("1000 100000"), 1);
  EXPECT_FALSE(CpuQuotaCores("-1 100000"));  // cgroup v1: no quota
  EXPECT_FALSE(CpuQuotaCores("garbage"));
}

TEST(System, AnswersAreSane) {
  EXPECT_GE(UsableCores(), 1);
  // The test machine has /proc/meminfo; a container limit only lowers it.
  EXPECT_GT(AvailableMemory(), 0u);
  // All the memory is never less than what is free of it now.
  EXPECT_GE(PhysicalMemory(), AvailableMemory());
  EXPECT_EQ(PreferFastCores(false), "cores: all (-allcores)");
}

}  // namespace
}  // namespace vorn
