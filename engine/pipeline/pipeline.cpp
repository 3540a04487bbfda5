/*
 * Holds the scheduler's arithmetic: the admission order and the default memory budget.
 */
#include "engine/pipeline/pipeline.h"

#include <algorithm>
#include <numeric>


namespace vorn {

std::vector<u64> LongestFirst(const std::vector<double>& costs, int threads,
                              const std::function<bool(u64)>& eligible) {
  const u64 n = costs.size();
  std::vector<u64> result(n);
  std::iota(result.begin(), result.end(), u64{0});
  if (threads <= 1 || n <= 1) return result;

  double sum = 0;
  for (double c : costs) sum += c;
  // Half of one thread's fair share. For example, costs summing to 8 over 4 threads give a
  // threshold of 1.
  const double threshold = sum / threads * 0.5;
  std::vector<u64> candidates;
  for (u64 i = 0; i < n; ++i) {
    if (costs[i] >= threshold && costs[i] > 0 && eligible(i)) candidates.push_back(i);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](u64 a, u64 b) { return costs[a] > costs[b]; });
  // At most one candidate per thread is moved ahead.
  if (candidates.size() > static_cast<u64>(threads)) candidates.resize(threads);

  std::vector<bool> first(n, false);
  for (u64 i : candidates) first[i] = true;
  std::vector<u64> order = candidates;
  order.reserve(n);
  for (u64 i = 0; i < n; ++i) {
    if (!first[i]) order.push_back(i);
  }
  return order;
}

u64 BudgetForFreeMemory(u64 free) {
  if (free == 0) return 0x80000000ull;  // unknown: 2 GiB
  // For example, 1 GiB free gives 768 MiB, while 200 MiB free gives 150 MiB, which is raised to
  // 256 MiB.
  return std::max<u64>((free / 4) * 3, 0x10000000ull);
}

}  // namespace vorn
