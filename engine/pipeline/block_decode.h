// Block decoding for an extraction: each block record is routed and costed,
// read (its payload), decoded with the shared decoder of its codec id and
// checked against its CRC-32C, and handed in archive order to the stream
// writer of its stream. With several threads the steps run on the pipeline.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/pipeline/block_route.h"
#include "engine/codec_registry.h"
#include "engine/format/format.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/stream_writer.h"

namespace vorn {

struct DecodePlan {
  std::vector<BlockRoute> routes;  // per block record
  std::vector<JobCost> costs;
  std::vector<u64> order;       // reading order
};

// What one block may take to decode, whatever else runs beside it: the
// user's -M (0 when none was given) and all the machine's memory (0 when
// unknown). The budget shared by the blocks in flight is another matter:
// the next block always runs under it.
struct DecodeLimit {
  u64 requested = 0;
  u64 machine = 0;
};

// Routes, costs and reading order of every block record. Reads the first
// payload bytes of blocks whose decoder asks for them
// (CodecTraits::decode_memory_head); false with "cannot read the archive"
// when that fails. False, before any block takes memory, when the largest
// cost of all blocks exceeds a bound of `limit`, naming that block (the
// first of equals): "block 3 (tcm) needs 6.4 GiB to decode; allow it with
// -M6554" for the -M, which then lets every block through, or "... needs
// 64.0 GiB to decode, more than this machine's 23.4 GiB". REQUIRES: every
// block's codec id has a decoder in `table`.
bool PlanDecode(const CodecTable& table, ArchiveSource& source, const Parsed& parsed,
                int threads, u64 budget, const DecodeLimit& limit, DecodePlan* plan,
                std::string* error);

// "6.4 GiB" for sizes from 1 GiB on, else "700 MiB" (rounded up).
std::string MemoryText(u64 bytes);

// "block 3 (tcm) needs 6.4 GiB to decode", with `work` "decode".
std::string BlockNeedMessage(u64 index, const std::string& codec, u64 bytes, const char* work);
// "allow it with -M6554": the -M, in whole MiB rounded up, that `bytes` fit.
std::string AllowText(u64 bytes);

// What the decode steps borrow from the extraction driver.
struct DecodeRun {
  const CodecTable& table;  // the decoders
  ArchiveSource& source;
  const Parsed& parsed;
  const DecodePlan& plan;
  int threads;
  u64 budget;
  std::atomic<u64>* progress;
  const std::atomic<bool>* cancel;
  std::vector<BlockReport>& reports;  // one per block record, filled here
  std::string& message;               // the first failure
  // Switches to the writer of a stream; null on failure (message set).
  std::function<StreamWriter*(u64 stream)> switch_to;
};

// Decodes every block and writes it in archive order. False on a failure
// (message set unless it was a writer's refusal or cancellation).
bool RunDecode(const DecodeRun& run);

}  // namespace vorn
