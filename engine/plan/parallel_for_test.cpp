// ParallelFor: every index once, the caller as one of the workers, and the
// stop on a false result.
#include "engine/plan/parallel_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <set>

#include "engine/testing/no_threads_test_util.h"

namespace vorn {
namespace {

TEST(ParallelForTest, ZeroItemsCallNothing) {
  int calls = 0;
  EXPECT_TRUE(ParallelFor(0, 8, [&](u64) { return ++calls, true; }));
  EXPECT_EQ(calls, 0);
}

TEST(ParallelForTest, OneItemOrOneThreadRunsOnTheCaller) {
  for (auto [count, threads] : {std::pair<u64, int>{1, 8}, {10, 1}, {10, 0}, {10, -3}}) {
    std::vector<u64> seen;
    std::set<std::thread::id> ids;
    EXPECT_TRUE(ParallelFor(count, threads, [&](u64 i) {
      seen.push_back(i);
      ids.insert(std::this_thread::get_id());
      return true;
    }));
    std::vector<u64> expected(count);
    for (u64 i = 0; i < count; ++i) expected[i] = i;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

TEST(ParallelForTest, EveryIndexOnceOnAtMostThreadsWorkers) {
  const u64 count = 100;
  std::vector<std::atomic<int>> hits(count);
  std::mutex mutex;
  std::condition_variable all_in;
  std::set<std::thread::id> ids;
  // The first items wait until four workers have arrived, which shows that
  // the caller and three started threads all take part.
  EXPECT_TRUE(ParallelFor(count, 4, [&](u64 i) {
    ++hits[i];
    std::unique_lock<std::mutex> lock(mutex);
    ids.insert(std::this_thread::get_id());
    all_in.notify_all();
    all_in.wait(lock, [&] { return ids.size() >= 4; });
    return true;
  }));
  for (u64 i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1) << i;
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_TRUE(ids.count(std::this_thread::get_id()));
}

TEST(ParallelForTest, FalseStopsTheSerialLoop) {
  std::vector<u64> seen;
  EXPECT_FALSE(ParallelFor(50, 1, [&](u64 i) {
    seen.push_back(i);
    return i != 10;
  }));
  EXPECT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen.back(), 10u);
}

TEST(ParallelForTest, FalseStopsTheParallelLoop) {
  std::atomic<int> calls{0};
  std::atomic<u64> highest{0};
  EXPECT_FALSE(ParallelFor(10000, 4, [&](u64 i) {
    ++calls;
    u64 h = highest.load();
    while (i > h && !highest.compare_exchange_weak(h, i)) {
    }
    if (i == 3) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
  }));
  // Items already handed out finish; no worker takes many more. The
  // bound leaves room for the thread that stops the loop being held off
  // the processor for a while (a busy machine) as the others go on.
  EXPECT_LT(calls.load(), 1000);
  EXPECT_LT(highest.load(), 1000u);
}

TEST(ParallelForTest, NoThreadToBeHadLeavesTheWorkToTheCaller) {
  if (test::kNoThreadsUntestable) GTEST_SKIP() << "the sanitizers need the address space";
  EXPECT_EXIT(
      {
        test::StartNoMoreThreads();
        std::vector<int> seen(100, 0);
        const bool ok = ParallelFor(100, 8, [&](u64 i) { return ++seen[i], true; });
        // _Exit: the forked child has none of the parent's threads, so it
        // must not run the destructors of process-wide pools that join them.
        std::_Exit(ok && std::count(seen.begin(), seen.end(), 1) == 100 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn
