/*
 * Plans a compression run's blocks. PlanBlocks cuts each stream into blocks no longer than its
 * codec allows and costs each one with EncodeCost, which also picks the block's route through
 * RouteFor. OrderBlocks turns the plan into an admission order by estimating coding times and
 * letting LongestFirst move large single-block streams ahead. ReadAheadPlan then lists the member
 * files in the order that order will start reading them.
 */
#include <algorithm>

#include "engine/pipeline/block_steps.h"

namespace vorn {

JobCost EncodeCost(const Codec& c, u64 n, int threads, u64 budget, BlockRoute* route) {
  JobCost cost;
  cost.threads = c.ThreadsFor(n);
  // The codec's encode memory plus 2n covers the block's input and its coded output held in
  // memory.
  cost.memory = c.EncodeMemory(n) + 2 * n;
  *route = RouteFor(c, n, threads > 1, cost.memory, budget);
  // A direct block streams from the members to the archive and holds neither buffer, so only the
  // codec's own memory is charged.
  if (*route == BlockRoute::kDirectStream) cost.memory = c.EncodeMemory(n);
  return cost;
}

u64 DecodeNeed(const Codec& c, u64 n) {
  const u64 own = c.OwnDecodeMemory(n);
  // Such blocks decode straight from the archive, so no payload or output buffer is added.
  if (n > kStreamedBlock && c.MaxBlock() == kUnboundedBlock) return own;
  return own + 2 * n;
}

BlockPlan PlanBlocks(const std::vector<StreamReport>& streams,
                     const std::vector<const Codec*>& chosen, u64 block_size,
                     int threads, u64 budget) {
  BlockPlan plan;
  for (u64 s = 0; s < streams.size(); ++s) {
    const Codec& c = *chosen[s];
    // The floor of 1 keeps the offset moving even when MaxBlock or block_size is 0. For example, a
    // 100 MiB stream with a 32 MiB limit gives blocks of 32, 32, 32 and 4 MiB.
    const u64 limit = std::max<u64>(1, std::min(c.MaxBlock(), block_size));
    const u64 total = streams[s].total;
    for (u64 offset = 0; offset < total;) {
      const u64 n = std::min(total - offset, limit);
      BlockRoute mode;
      const JobCost cost = EncodeCost(c, n, threads, budget, &mode);
      plan.blocks.push_back(BlockRef{s, offset, n, mode});
      plan.costs.push_back(cost);
      offset += n;
    }
  }
  return plan;
}

std::vector<u64> OrderBlocks(const BlockPlan& plan, const std::vector<StreamReport>& streams,
                             const std::vector<const Codec*>& chosen, int threads) {
  std::vector<u64> per_stream(streams.size(), 0);
  for (const BlockRef& b : plan.blocks) ++per_stream[b.stream];
  std::vector<double> times(plan.blocks.size());
  for (u64 i = 0; i < plan.blocks.size(); ++i) {
    const BlockRef& b = plan.blocks[i];
    const FileClass c = streams[b.stream].file_class;
    const bool text = c == FileClass::kText || c == FileClass::kCode;
    // Megabytes divided by the codec's speed for this class of data.
    times[i] = (static_cast<double>(b.n) / 1000000.0) / chosen[b.stream]->Speed(text);
  }
  return LongestFirst(times, threads, [&](u64 i) {
    const BlockRef& b = plan.blocks[i];
    // Only a non-direct block that is its stream's only block may move ahead; the read step gives
    // such a block an input of its own.
    return b.mode != BlockRoute::kDirectStream && per_stream[b.stream] == 1;
  });
}

std::vector<std::pair<u32, u64>> ReadAheadPlan(const BlockPlan& plan,
                                               const std::vector<u64>& order,
                                               const std::vector<StreamReport>& streams,
                                               const std::vector<Entry>& entries) {
  std::vector<std::pair<u32, u64>> result;
  for (u64 i : order) {
    const BlockRef& b = plan.blocks[i];
    // Only a stream's first block starts reading its members, so each stream's files appear once,
    // where that block falls in the order.
    if (b.offset != 0) continue;
    for (u32 f : streams[b.stream].files) result.emplace_back(f, entries[f].size);
  }
  return result;
}

}  // namespace vorn
