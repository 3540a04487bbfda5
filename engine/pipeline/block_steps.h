// The compression's blocks and the pipeline steps that turn them into block
// records: read a block's bytes from its stream, encode them with the
// stream's codec (or store them when the codec fails or does not shrink
// them), frame them with their CRC-32C and write them in block order.
// Blocks too large to hold are streamed from the members straight into the
// archive at their turn, their length and checksum patched afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/pipeline/block_route.h"
#include "engine/codec_registry.h"
#include "engine/pipeline/pipeline.h"
#include "engine/plan/stream_plan.h"

namespace vorn {

// The message of a failed write to the archive being made.
inline constexpr const char* kArchiveWriteError = "cannot write the archive";

// One block of one stream, in block order (stream by stream, by offset).
struct BlockRef {
  u64 stream = 0;
  u64 offset = 0;  // in the stream's bytes as the codec sees them
  u64 n = 0;
  BlockRoute mode = BlockRoute::kBlock;
};

struct BlockPlan {
  std::vector<BlockRef> blocks;
  std::vector<JobCost> costs;
};

// What encoding a block of n bytes with `c` costs the pipeline (`threads`
// coding threads under `budget`), and the block's route.
JobCost EncodeCost(const Codec& c, u64 n, int threads, u64 budget, BlockRoute* route);

// The least -M at which an extraction, whatever its threads, takes a block
// of n bytes that `c` coded: the decoder's own memory for a block it may
// decode straight from the archive (holding neither payload nor output,
// unless all three fit a quarter of the budget); else that, the output and
// a payload taken at its largest.
u64 DecodeNeed(const Codec& c, u64 n);

// Cuts every stream into blocks of at most min(codec MaxBlock, block_size)
// bytes and gives each its route and cost. `chosen` holds one codec per
// stream.
BlockPlan PlanBlocks(const std::vector<StreamReport>& streams,
                     const std::vector<const Codec*>& chosen, u64 block_size,
                     int threads, u64 budget);

// The admission order: LongestFirst over estimated coding times, only the
// single block of a stream that is not streamed being moved ahead.
std::vector<u64> OrderBlocks(const BlockPlan& plan, const std::vector<StreamReport>& streams,
                             const std::vector<const Codec*>& chosen, int threads);

// (entry, bytes) in the order the pipeline will read the members.
std::vector<std::pair<u32, u64>> ReadAheadPlan(const BlockPlan& plan,
                                               const std::vector<u64>& order,
                                               const std::vector<StreamReport>& streams,
                                               const std::vector<Entry>& entries);

// What the block steps borrow from the driver.
struct BlockRun {
  EntryReader& reader;
  const std::vector<Entry>& entries;
  const std::vector<StreamReport>& streams;
  std::vector<StreamPlan>& plans;  // one per stream; cached records are used up
  const std::vector<const Codec*>& chosen;
  const BlockPlan& plan;
  ArchiveSink& sink;
  const Settings& settings;
};

struct BlockOutcome {
  std::vector<BlockReport> reports;  // in the order written
  double reading_seconds = 0;
  std::string message;               // empty on success and on cancellation
};

// Runs every planned block through the pipeline and appends the records to
// the sink in block order. False on a failure (message set) or cancellation.
bool RunBlocks(const BlockRun& run, int threads, u64 budget, const std::vector<u64>& order,
               BlockOutcome* outcome);

}  // namespace vorn
