// The one scheduler of both the compression and the extraction pipeline.
//
// The caller's thread reads blocks in an admission order and emits finished
// blocks strictly in block order 0, 1, ..., n-1; `threads` coding threads
// code whatever has been read. Admission is bounded by 4 blocks per thread
// in flight and by a memory budget built from each block's estimated cost.
// One block may pass the budget: the very next block to emit, which is read
// out of the admission order when its turn there has not come, once it fits
// or once no admitted block is queued or coding (nothing else can free
// memory, and nothing can be emitted before it). Its turn in the admission
// order is then skipped. So at most one block beyond the budget is ever in
// flight, and only beside blocks that are finished. Each block occupies as
// many thread slots as its codec asks for; a block that asks for more than
// there are runs alone. A finished block is charged only for what it still
// holds.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/records.h"

namespace vorn {

struct JobCost {
  u64 memory = 0;   // bytes held from admission until emission
  int threads = 1;  // thread slots while coding
};

// Credits a coded block with exactly its raw size: what its codec reported
// through `p` is topped up to `raw`, on p's counter when it has one.
inline void TopUp(Progress& p, u64 raw) {
  if (p.bytes >= raw) return;
  if (p.done != nullptr) p.done->fetch_add(raw - p.bytes);
  p.bytes = raw;
}

// The admission order: the few blocks that are each at least half of one
// thread's fair share and `eligible`, longest first (at most `threads`),
// then every other block in ascending order.
std::vector<u64> LongestFirst(const std::vector<double>& costs, int threads,
                              const std::function<bool(u64)>& eligible);

// `requested` when not 0; else BudgetForFreeMemory(AvailableMemory()).
u64 MemoryBudget(u64 requested);

// The default budget for `free` bytes of free memory: three quarters of it
// (integer division first), at least 256 MiB; 2 GiB when free is 0
// (unknown).
u64 BudgetForFreeMemory(u64 free);

// Runs n blocks through read, code and emit. `Steps` provides:
//   JobCost cost(u64 i);
//   bool read(u64 i, Job& job);          caller's thread, no lock held; in
//                                        admission order but for the next
//                                        block to emit, which may come early
//   void code(Job& job);                 coding thread; fails inside the job
//   u64 held(u64 i, const Job& job);     bytes a coded block still holds
//   bool emit(u64 i, Job& job);          caller's thread, in block order
//   bool cancelled();
// Returns true when all n blocks were emitted; false when a read or emit
// failed or cancellation was seen (the steps keep their own message).
// With threads < 2 or n < 2 everything runs on the caller's thread, and so
// it does when the system refuses every coding thread.
// REQUIRES: order is a permutation of 0..n-1; the steps do not throw.
template <class Job, class Steps>
bool Pipeline(u64 n, int threads, u64 budget, const std::vector<u64>& order,
              Steps& steps) {
  auto serial = [&] {
    for (u64 i = 0; i < n; ++i) {
      if (steps.cancelled()) return false;
      Job job{};
      if (!steps.read(i, job)) return false;
      steps.code(job);
      if (steps.cancelled()) return false;
      if (!steps.emit(i, job)) return false;
    }
    return true;
  };
  if (threads < 2 || n < 2) return serial();

  struct Slot {
    Job job{};
    u64 index = 0;
    u64 estimate = 0;
    int threads = 1;
    u64 held = 0;
    int state = 0;  // 0 queued, 1 coding, 2 done
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Slot>> slots(n);
  std::deque<Slot*> queue;
  bool stop = false;
  int slots_in_use = 0;
  u64 queued_or_coding = 0;
  u64 memory_in_use = 0;

  auto coder = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (stop) return;
      auto it = queue.begin();
      for (; it != queue.end(); ++it) {
        if (slots_in_use == 0 || slots_in_use + (*it)->threads <= threads) break;
      }
      if (it == queue.end()) {
        changed.wait(lock);
        continue;
      }
      Slot* s = *it;
      queue.erase(it);
      s->state = 1;
      slots_in_use += s->threads;
      lock.unlock();
      steps.code(s->job);
      u64 h = steps.held(s->index, s->job);
      lock.lock();
      slots_in_use -= s->threads;
      --queued_or_coding;
      memory_in_use = memory_in_use - s->estimate + h;
      s->held = h;
      s->state = 2;
      changed.notify_all();
    }
  };

  std::vector<std::thread> coders;
  coders.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    try {
      coders.emplace_back(coder);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the coders there are share the slots
    }
  }
  if (coders.empty()) return serial();

  bool ok = false;
  u64 next_emit = 0;
  u64 admitted = 0;  // position in the admission order
  u64 in_flight = 0;
  const u64 max_in_flight = 4 * static_cast<u64>(threads);
  std::vector<bool> taken(n, false);  // read, early or at its turn
  {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      Slot* ready = slots[next_emit].get();
      if (ready != nullptr && ready->state == 2) {
        std::unique_ptr<Slot> slot = std::move(slots[next_emit]);
        --in_flight;
        memory_in_use -= slot->held;
        lock.unlock();
        bool emitted = !steps.cancelled() && steps.emit(next_emit, slot->job);
        slot.reset();
        lock.lock();
        changed.notify_all();
        if (!emitted) break;
        if (++next_emit == n) {
          ok = true;
          break;
        }
        continue;
      }
      // The next block of the admission order when it fits; else the next
      // block to emit, read early, when it fits or nothing else can free
      // memory for it.
      auto fits = [&](u64 memory) {
        return memory_in_use <= budget && memory <= budget - memory_in_use;
      };
      while (admitted < n && taken[order[admitted]]) ++admitted;
      u64 j = n;
      JobCost cost;
      if (admitted < n) {
        cost = steps.cost(order[admitted]);
        if (in_flight < max_in_flight && fits(cost.memory)) j = order[admitted];
      }
      if (j == n && !taken[next_emit]) {
        cost = steps.cost(next_emit);
        if (fits(cost.memory) || queued_or_coding == 0) j = next_emit;
      }
      if (j != n) {
        if (steps.cancelled()) break;
        lock.unlock();
        auto slot = std::make_unique<Slot>();
        slot->index = j;
        slot->estimate = cost.memory;
        slot->threads = cost.threads < 1 ? 1 : cost.threads;
        bool read = steps.read(j, slot->job);
        lock.lock();
        if (!read) break;
        memory_in_use += slot->estimate;
        ++in_flight;
        ++queued_or_coding;
        queue.push_back(slot.get());
        slots[j] = std::move(slot);
        taken[j] = true;
        changed.notify_all();
        continue;
      }
      changed.wait(lock);
    }
    stop = true;
    changed.notify_all();
  }
  for (auto& t : coders) t.join();
  return ok;
}

}  // namespace vorn
