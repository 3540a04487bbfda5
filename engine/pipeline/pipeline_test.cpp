// The block scheduler with fake steps that declare costs: emission order,
// thread slots, the in-flight and memory rules, failures mid-run, and the
// two companions LongestFirst and MemoryBudget.
#include "engine/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <random>
#include <functional>
#include <set>

#include "engine/testing/no_threads_test_util.h"

namespace vorn {
namespace {

struct Job {
  u64 index = ~u64{0};
  u64 value = 0;
  bool coded = false;
  std::shared_ptr<std::atomic<int>> alive;  // counts live jobs that were read
  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {
    if (alive) --*alive;
  }
};

// Fake steps: every block "codes" its index into a value after a short
// pause and records what the scheduler did.
struct FakeSteps {
  std::vector<JobCost> costs;
  std::vector<u64> held_bytes;  // what a coded block still holds
  u64 budget = ~u64{0};
  int threads = 1;
  std::chrono::microseconds pause{200};
  std::vector<std::chrono::microseconds> pauses;  // per block, when given
  u64 fail_read = ~u64{0};
  u64 fail_emit = ~u64{0};
  u64 cancel_after_emits = ~u64{0};
  std::function<void(u64)> before_read;  // may wait for coding threads
  std::function<void(u64)> before_done;  // ends a block's coding; may wait

  // Caller's thread only.
  std::vector<u64> reads, emits;
  std::vector<u64> emitted_before_read;  // per block: emits when it was read
  u64 max_in_flight = 0;
  bool memory_rule_held = true;
  std::set<std::thread::id> code_threads;
  // Shared with coding threads.
  std::mutex mutex;
  std::vector<u8> coding_now;  // per block: being coded
  std::vector<u8> finished;    // per block: coding finished
  int slots_now = 0;
  int max_slots = 0;
  bool alone_rule_held = true;
  std::atomic<int> started{0};
  std::atomic<int> codes{0};
  std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);

  FakeSteps(u64 n, JobCost cost, int t) : costs(n, cost), held_bytes(n, 0), threads(t) {
    coding_now.assign(n, 0);
    finished.assign(n, 0);
  }

  JobCost cost(u64 i) { return costs[i]; }

  bool read(u64 i, Job& job) {
    if (before_read) before_read(i);
    const u64 in_flight = reads.size() - emits.size();
    max_in_flight = std::max(max_in_flight, in_flight);
    {
      // Blocks read and not yet emitted count with their estimate until
      // coded, then with what they hold. Only the block to emit next may
      // pass the budget, and only when no other block waits for or
      // undergoes coding.
      std::lock_guard<std::mutex> lock(mutex);
      u64 in_use = 0;
      bool pending = false;
      for (u64 r : reads) {
        if (r < emits.size()) continue;  // emitted: blocks leave in block order
        in_use += finished[r] ? held_bytes[r] : costs[r].memory;
        pending = pending || !finished[r];
      }
      const bool next = i == emits.size();
      if (in_use + costs[i].memory > budget && !(next && !pending)) memory_rule_held = false;
    }
    if (emitted_before_read.size() < costs.size()) emitted_before_read.resize(costs.size());
    emitted_before_read[i] = emits.size();
    reads.push_back(i);
    if (i == fail_read) return false;
    job.index = i;
    job.alive = alive;
    ++*alive;
    return true;
  }

  void code(Job& job) {
    const u64 i = job.index;
    ++started;
    {
      std::lock_guard<std::mutex> lock(mutex);
      code_threads.insert(std::this_thread::get_id());
      coding_now[i] = 1;
      slots_now += costs[i].threads;
      max_slots = std::max(max_slots, slots_now);
      // A block asking for more slots than there are runs alone.
      for (u64 k = 0; k < coding_now.size(); ++k) {
        if (coding_now[k] && k != i && (costs[k].threads > threads || costs[i].threads > threads)) {
          alone_rule_held = false;
        }
      }
    }
    std::this_thread::sleep_for(pauses.empty() ? pause : pauses[i]);
    if (before_done) before_done(i);
    job.value = i * 3 + 1;
    job.coded = true;
    ++codes;
    std::lock_guard<std::mutex> lock(mutex);
    coding_now[i] = 0;
    finished[i] = 1;
    slots_now -= costs[i].threads;
  }

  u64 held(u64 i, const Job&) { return held_bytes[i]; }

  bool emit(u64 i, Job& job) {
    EXPECT_EQ(job.index, i);
    EXPECT_TRUE(job.coded);
    EXPECT_EQ(job.value, i * 3 + 1);
    emits.push_back(i);
    return i != fail_emit;
  }

  bool cancelled() { return emits.size() >= cancel_after_emits; }
};

std::vector<u64> Identity(u64 n) {
  std::vector<u64> v(n);
  for (u64 i = 0; i < n; ++i) v[i] = i;
  return v;
}

std::vector<u64> Ascending(u64 n) { return Identity(n); }

bool RunPipeline(FakeSteps& s, u64 n, const std::vector<u64>& order) {
  return Pipeline<Job>(n, s.threads, s.budget, order, s);
}

TEST(PipelineTest, EmitsInBlockOrderWhateverTheAdmissionOrder) {
  const u64 n = 40;
  std::mt19937 rng(3);
  std::vector<u64> order = Identity(n);
  std::shuffle(order.begin(), order.end(), rng);
  FakeSteps s(n, {1000, 1}, 4);
  for (u64 i = 0; i < n; ++i) s.costs[i].threads = 1 + rng() % 3;
  s.budget = 1 << 20;
  ASSERT_TRUE(RunPipeline(s, n, order));
  EXPECT_EQ(s.emits, Ascending(n));
  EXPECT_EQ(s.codes.load(), static_cast<int>(n));
  EXPECT_EQ(*s.alive, 0);
  EXPECT_LE(s.max_slots, 4);
}

TEST(PipelineTest, SerialModeRunsOnTheCallersThread) {
  // One thread, or one block: no coding thread, block order for reads too.
  for (auto [n, threads] : {std::pair<u64, int>{6, 1}, {1, 8}, {5, 0}}) {
    FakeSteps s(n, {1, 1}, threads);
    std::vector<u64> reversed = Identity(n);
    std::reverse(reversed.begin(), reversed.end());
    ASSERT_TRUE(RunPipeline(s, n, reversed));
    EXPECT_EQ(s.reads, Ascending(n));
    EXPECT_EQ(s.emits, Ascending(n));
    EXPECT_EQ(s.code_threads, std::set<std::thread::id>{std::this_thread::get_id()});
  }
  FakeSteps none(0, {1, 1}, 4);
  EXPECT_TRUE(RunPipeline(none, 0, {}));
}

TEST(PipelineTest, AtMostFourBlocksPerThreadInFlight) {
  const u64 n = 60;
  FakeSteps s(n, {1, 1}, 2);
  s.held_bytes.assign(n, 1);
  s.pause = std::chrono::microseconds(50);
  ASSERT_TRUE(RunPipeline(s, n, Identity(n)));
  EXPECT_LT(s.max_in_flight, 4u * 2);
}

TEST(PipelineTest, MemoryBudgetLimitsBlocksInFlight) {
  const u64 n = 30;
  FakeSteps s(n, {100, 1}, 4);
  s.budget = 300;  // room for three estimates beside each other
  ASSERT_TRUE(RunPipeline(s, n, Identity(n)));
  EXPECT_EQ(s.emits, Ascending(n));
  EXPECT_TRUE(s.memory_rule_held);
  EXPECT_LE(s.max_slots, 3);  // four threads, but only three blocks fit
}

TEST(PipelineTest, FinishedBlocksAreChargedWhatTheyHold) {
  // Estimates of 100 against a budget of 250; a coded block that still
  // holds 100 keeps the budget, one that shrank to 0 frees it.
  const u64 n = 20;
  FakeSteps held(n, {100, 1}, 4);
  held.budget = 250;
  held.held_bytes.assign(n, 100);
  ASSERT_TRUE(RunPipeline(held, n, Identity(n)));
  EXPECT_LE(held.max_in_flight, 1u);  // one held block leaves room for one more

  FakeSteps shrunk(n, {100, 1}, 4);
  shrunk.budget = 250;
  shrunk.pause = std::chrono::microseconds(20);
  ASSERT_TRUE(RunPipeline(shrunk, n, Identity(n)));
  EXPECT_TRUE(shrunk.memory_rule_held);
}

TEST(PipelineTest, BudgetSmallerThanEveryBlockStillCompletes) {
  const u64 n = 12;
  FakeSteps s(n, {1000, 1}, 4);
  s.budget = 10;
  ASSERT_TRUE(RunPipeline(s, n, Identity(n)));
  EXPECT_EQ(s.emits, Ascending(n));
  EXPECT_EQ(s.max_slots, 1);  // only the next block, or one while idle
}

TEST(PipelineTest, TheNextBlockToEmitIsAdmittedPastTheBudget) {
  // Block 1 comes first in the admission order and fills the budget; once
  // coded it still holds half of it, so block 0 never fits beside it, and
  // block 1 cannot leave before block 0 is emitted. Block 0 is the next to
  // emit: it must be read out of the admission order and past the budget,
  // else neither block could ever leave; and it must wait for block 1's
  // coding to end, since that is what frees memory.
  const u64 n = 4;
  FakeSteps s(n, {1000, 1}, 2);
  s.budget = 1000;
  s.held_bytes[1] = 500;
  bool read_0_after_1_finished = false;
  s.before_read = [&](u64 i) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (i == 0) read_0_after_1_finished = s.finished[1] != 0;
  };
  ASSERT_TRUE(RunPipeline(s, n, {1, 0, 2, 3}));
  EXPECT_EQ(s.reads, (std::vector<u64>{1, 0, 2, 3}));
  EXPECT_TRUE(read_0_after_1_finished) << "block 0 was read beside block 1's coding";
  EXPECT_TRUE(s.memory_rule_held);
  EXPECT_EQ(s.emits, Ascending(n));
}

TEST(PipelineTest, OnlyTheNextBlockToEmitPassesTheBudget) {
  // Longest first puts one huge block at the front of the admission order.
  // When it fits the budget alone it is read first, and nothing is read
  // beside it that would pass the budget; when it does not fit, it waits
  // for its turn to be emitted while the blocks before it are read early,
  // one by one, and then runs with nothing else in flight.
  const u64 n = 8;
  const u64 huge = 5;
  for (const u64 huge_cost : {u64{900}, u64{1500}}) {
    SCOPED_TRACE(huge_cost);
    FakeSteps s(n, {300, 1}, 4);
    s.costs[huge].memory = huge_cost;
    s.budget = 1000;
    std::vector<double> times(n, 1.0);
    times[huge] = 10.0;
    const std::vector<u64> order = LongestFirst(times, s.threads, [](u64) { return true; });
    ASSERT_EQ(order.front(), huge);
    ASSERT_TRUE(RunPipeline(s, n, order));
    EXPECT_EQ(s.emits, Ascending(n));
    EXPECT_TRUE(s.memory_rule_held);
    if (huge_cost <= s.budget) {
      EXPECT_EQ(s.reads.front(), huge);
    } else {
      EXPECT_EQ(s.emitted_before_read[huge], huge);
      for (u64 i = 0; i < huge; ++i) EXPECT_EQ(s.reads[i], i);
    }
  }
}

TEST(PipelineTest, ThreadSlotsAreRespected) {
  const u64 n = 24;
  FakeSteps s(n, {1, 2}, 3);  // two slots each: never two at once
  ASSERT_TRUE(RunPipeline(s, n, Identity(n)));
  EXPECT_EQ(s.max_slots, 2);
}

TEST(PipelineTest, OversizedBlockRunsAlone) {
  const u64 n = 16;
  FakeSteps s(n, {1, 1}, 2);
  s.costs[3].threads = 5;
  s.costs[9].threads = 3;
  ASSERT_TRUE(RunPipeline(s, n, Identity(n)));
  EXPECT_EQ(s.emits, Ascending(n));
  EXPECT_TRUE(s.alone_rule_held);
}

TEST(PipelineTest, ReadFailureStopsAfterRunningBlocksFinish) {
  const u64 n = 20;
  FakeSteps s(n, {1, 1}, 2);
  s.fail_read = 5;
  // Block 5's read fails while blocks 3 and 4 are being coded: their
  // coding ends only once that read has begun, and the read begins only
  // once both are being coded.
  std::condition_variable changed;
  bool reading_5 = false;
  s.before_read = [&](u64 i) {
    if (i != 5) return;
    std::unique_lock<std::mutex> lock(s.mutex);
    changed.wait(lock, [&] { return s.coding_now[3] && s.coding_now[4]; });
    reading_5 = true;
    changed.notify_all();
  };
  s.before_done = [&](u64 i) {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (i == 3 || i == 4) {
      changed.notify_all();
      changed.wait(lock, [&] { return reading_5; });
    }
  };
  EXPECT_FALSE(RunPipeline(s, n, Identity(n)));
  EXPECT_TRUE(s.finished[3] && s.finished[4]);
  // Nothing from the failed block on is emitted; blocks whose coding had
  // begun were coded to the end, every read job was destroyed, and every
  // thread was joined before the call returned.
  for (u64 e : s.emits) EXPECT_LT(e, 5u);
  EXPECT_EQ(s.reads.back(), 5u);
  EXPECT_EQ(s.codes.load(), s.started.load());
  EXPECT_EQ(*s.alive, 0);
}

TEST(PipelineTest, EmitFailureAndCancellationStop) {
  const u64 n = 20;
  FakeSteps s(n, {1, 1}, 3);
  s.fail_emit = 7;
  EXPECT_FALSE(RunPipeline(s, n, Identity(n)));
  EXPECT_EQ(s.emits.back(), 7u);
  EXPECT_EQ(*s.alive, 0);

  FakeSteps c(n, {1, 1}, 3);
  c.cancel_after_emits = 4;
  EXPECT_FALSE(RunPipeline(c, n, Identity(n)));
  EXPECT_EQ(c.emits, Ascending(4));
  EXPECT_EQ(*c.alive, 0);

  FakeSteps serial(n, {1, 1}, 1);
  serial.cancel_after_emits = 2;
  EXPECT_FALSE(RunPipeline(serial, n, Identity(n)));
  EXPECT_EQ(serial.emits, Ascending(2));
  EXPECT_EQ(serial.reads.size(), 2u);  // checked before each read
}

// ------------------------------------------------------------ companions

TEST(PipelineTest, NoCodingThreadToBeHadRunsOnTheCaller) {
  if (test::kNoThreadsUntestable) GTEST_SKIP() << "the sanitizers need the address space";
  EXPECT_EXIT(
      {
        test::StartNoMoreThreads();
        FakeSteps s(10, {1, 1}, 4);
        s.pause = std::chrono::microseconds(0);
        const bool ok = RunPipeline(s, 10, Identity(10));
        // _Exit: the forked child has none of the parent's threads, so it
        // must not run the destructors of process-wide pools that join them.
        std::_Exit(ok && s.emits == Ascending(10) && s.codes.load() == 10 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LongestFirstTest, Examples) {
  auto all = [](u64) { return true; };
  EXPECT_EQ(LongestFirst({10, 1, 1, 1}, 2, all), (std::vector<u64>{0, 1, 2, 3}));
  EXPECT_EQ(LongestFirst({1, 10, 9, 1}, 2, all), (std::vector<u64>{1, 2, 0, 3}));
  EXPECT_EQ(LongestFirst({1, 10, 9, 1}, 1, all), (std::vector<u64>{0, 1, 2, 3}));
  EXPECT_EQ(LongestFirst({5}, 8, all), std::vector<u64>{0});
  EXPECT_TRUE(LongestFirst({}, 8, all).empty());
  // Only eligible blocks move; at most `threads` of them.
  EXPECT_EQ(LongestFirst({1, 10, 9, 1}, 2, [](u64 i) { return i != 1; }),
            (std::vector<u64>{2, 0, 1, 3}));
  EXPECT_EQ(LongestFirst({8, 9, 10, 7, 0}, 2, all), (std::vector<u64>{2, 1, 0, 3, 4}));
  // Zero costs never move, even when every cost is zero.
  EXPECT_EQ(LongestFirst({0, 0, 0}, 2, all), (std::vector<u64>{0, 1, 2}));
}

TEST(MemoryBudgetTest, Examples) {
  EXPECT_EQ(BudgetForFreeMemory(u64{1} << 30), 0x30000000u);
  EXPECT_EQ(BudgetForFreeMemory(u64{300} << 20), 0x10000000u);
  EXPECT_EQ(BudgetForFreeMemory(0), 0x80000000u);
  EXPECT_EQ(BudgetForFreeMemory(7), 0x10000000u);
  EXPECT_EQ(BudgetForFreeMemory(~u64{0}), (~u64{0} / 4) * 3);
  EXPECT_EQ(MemoryBudget(5), 5u);
  EXPECT_GE(MemoryBudget(0), 0x10000000u);
}

}  // namespace
}  // namespace vorn
