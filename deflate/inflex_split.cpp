// Splitting a deflate stream into its inflated bytes and reconstruction
// data: blocks are read in order, cut into meta blocks, analysed on the
// task pool and coded in order on the calling thread. The re-making side
// is inflex_make.cpp; the two are compiled apart so that neither waits on
// the other.
#include <atomic>
#include <deque>
#include <exception>
#include <memory>

#include "deflate/inflex.h"
#include "deflate/meta_block.h"
#include "deflate/task_pool.h"
#include "deflate/token_predictor.h"
#include "deflate/tree_predictor.h"

namespace inflex {

namespace {

// A block that inflates to this many bytes or more stops the split and makes inflex_decode return
// false.
constexpr u64 kMaxBlockInflated = u64{1} << 31;
// Divided by the cut threshold, this bounds the number of queued tasks: 64 MiB / 393216 gives 170
// for a 256 KiB meta block.
constexpr u64 kSplitQueueBytes = u64{1} << 26;
// What one analysis task holds besides its bytes: the token predictor's
// hash and sequence chains and the level estimator's four hash chains
// (about 3 MiB together), with room to spare.
constexpr u64 kTaskTableBytes = u64{4} << 20;
// Per inflated byte a task holds: the byte itself, its token record, the
// prediction flags, the block cache, and vector growth.
constexpr u64 kBytesPerInflated = 16;

// Holds one meta block: its blocks, its inflated bytes with any context prefix first, and its
// predictors. analyze() must run before encode(), and encode() runs in meta-block order through
// the shared meta encoder.
class DecoderTask {
 public:
  DecoderTask(u32 /*id*/, std::vector<InflexTokenBlock> blocks, std::vector<u8> bytes, u64 offset,
              bool last, u32 padding)
      : blocks_(std::move(blocks)), bytes_(std::move(bytes)), offset_(offset),
        last_(last), padding_(padding) {}

  // Runs every block through both predictors and stops at the first block either cannot predict;
  // the counters gathered here become the model that encode() registers.
  bool analyze() {
    params_ = estimateInflexParameters(bytes_, offset_, blocks_);
    counter_ = InflexStatisticsCounter{};
    tokens_ = std::make_unique<InflexTokenPredictor>(params_, bytes_, offset_);
    trees_ = std::make_unique<InflexTreePredictor>(bytes_, offset_);
    for (u32 i = 0; i < blocks_.size(); ++i) {
      tokens_->analyzeBlock(i, blocks_[i]);
      trees_->analyzeBlock(i, blocks_[i]);
      if (tokens_->predictionFailure || trees_->predictionFailure) return false;
      tokens_->updateCounters(&counter_, i);
      trees_->updateCounters(&counter_, i);
    }
    // Counted for every meta block, though only the last can have a non-zero padding_.
    ++counter_.block.nonZeroPadding[padding_ != 0];
    return true;
  }

  // On the driver's thread, in meta-block order.
  bool encode(InflexMetaEncoder& meta) {
    InflexPredictionEncoder enc;
    // The model comes from this task's own counters, so each meta block is coded with statistics
    // of its own blocks.
    const u32 model = meta.addModel(counter_, params_);
    if (!meta.beginMetaBlockWithModel(enc, model)) return false;
    for (u32 i = 0; i < blocks_.size(); ++i) {
      tokens_->encodeBlock(&enc, i);
      trees_->encodeBlock(&enc, i);
      // Only the final meta block marks the end of the stream, and only at its last block.
      if (last_) tokens_->encodeEOF(&enc, i, i + 1 == blocks_.size());
      if (tokens_->predictionFailure || trees_->predictionFailure) {
        enc.end();
        return false;
      }
    }
    if (last_) {
      enc.model().block.encodeNonZeroPadding(padding_ != 0);
      if (padding_ != 0) {
        // Padding has at most seven bits, so its bit length fits in three bits. The top bit is
        // implied and only the lower b - 1 bits are written: padding 5 (binary 101) gives b = 3,
        // then 1 in two bits.
        const u32 b = bitLength(padding_);
        enc.encodeValue(b, 3);
        if (b > 1) enc.encodeValue(padding_ & ((1u << (b - 1)) - 1), b - 1);
      }
    }
    // The length leaves out the context prefix, which belongs to the previous meta block.
    return meta.endMetaBlock(enc, bytes_.size() - offset_);
  }

 private:
  std::vector<InflexTokenBlock> blocks_;
  std::vector<u8> bytes_;
  u64 offset_;
  bool last_;
  u32 padding_;
  InflexParameters params_;
  InflexStatisticsCounter counter_;
  std::unique_ptr<InflexTokenPredictor> tokens_;
  std::unique_ptr<InflexTreePredictor> trees_;
};

}  // namespace

// Returns false on a read error, an oversized block, a prediction failure or a stream shorter than
// minDeflateSize. Even then, deflateSize counts the bytes up to the last whole block read.
bool inflex_decode(OutputStream& unpacked, std::vector<u8>& diff, u64& deflateSize,
                   InputStream& deflateRaw, Progress progress, u64 minDeflateSize,
                   u64 metaBlockSize) {
  deflateSize = 0;
  BitInputStream in(deflateRaw);
  OutputCacheStream cache(unpacked);
  InflexBlockDecoder decoder(in, cache);
  if (decoder.errorCode() != InflexBlockDecoder::None) return false;
  // A request of 0x40000 stays 262144 and gives a threshold of 393216: blocks pile up until 393216
  // inflated bytes wait, then about 262144 of them are cut off.
  const u64 mbSize = std::clamp<u64>(metaBlockSize, kMinMetaBlockBytes, 0x7FFFFFFF);
  const u64 threshold = 3 * mbSize / 2;
  TaskPool& pool = globalTaskPool();
  // With no pool threads the limit is 0, and every meta block is analysed and encoded inline.
  const u64 queueLimit = std::min<u64>(2 * pool.threadCount(), kSplitQueueBytes / threshold);
  InflexMetaEncoder meta;
  std::deque<InflexTokenBlock> pending;
  std::deque<u64> sizes;
  u64 running = 0, previousEnd = 0, metaStart = 0, bitPos = 0;
  u32 metaCount = 0;
  std::atomic<bool> stop{false};
  std::deque<std::future<std::shared_ptr<DecoderTask>>> queue;
  std::exception_ptr raised;
  // Waits for the oldest task and encodes it; once stop is set, no later task is encoded. An
  // exception is kept and rethrown only after the queue is drained.
  auto take = [&](std::future<std::shared_ptr<DecoderTask>>& f) {
    try {
      std::shared_ptr<DecoderTask> task = f.get();
      if (stop || !task || !task->encode(meta)) stop = true;
    } catch (...) {
      stop = true;
      if (!raised) raised = std::current_exception();
    }
  };
  for (;;) {
    InflexTokenBlock block;
    bool last = false;
    if (!decoder.readBlock(block, last)) {
      stop = true;
      break;
    }
    const u64 size = cache.cacheEndPos() - previousEnd;
    if (size >= kMaxBlockInflated) {
      stop = true;
      break;
    }
    pending.push_back(std::move(block));
    sizes.push_back(size);
    if (progress) progress();
    // bitPos marks the end of the last whole block read, from which deflateSize is taken.
    bitPos = in.bitPos();
    running += size;
    previousEnd = cache.cacheEndPos();
    if (last || running >= threshold) {
      std::vector<InflexTokenBlock> blocks;
      u64 sum = 0;
      // Takes blocks until at least mbSize bytes are gathered, so a meta block ends on a block
      // boundary and may pass mbSize; the final one takes everything left. With sizes 200000,
      // 100000 and 150000 and mbSize 262144, running reaches 450000, the first two blocks (300000)
      // are cut, and 150000 stays pending.
      while (!pending.empty() && (last || sum < mbSize)) {
        sum += sizes.front();
        blocks.push_back(std::move(pending.front()));
        pending.pop_front();
        sizes.pop_front();
      }
      running -= sum;
      // After the first meta block, the kMetaBlockContext bytes before it are copied in front of
      // its bytes. The cache still holds them, because flushUpTo keeps that much below metaStart.
      const u64 prefix = metaCount > 0 ? kMetaBlockContext : 0;
      const u64 from = metaStart - prefix;
      std::vector<u8> bytes(cache.cache().begin() + static_cast<std::ptrdiff_t>(from - cache.cacheStartPos()),
                            cache.cache().begin() + static_cast<std::ptrdiff_t>(metaStart + sum - cache.cacheStartPos()));
      metaStart += sum;
      u32 padding = 0;
      if (last) {
        // The bits up to the next byte boundary after the final block are the padding: bit 3
        // within a byte leaves 5 bits, and on a boundary none are read.
        padding = in.get(static_cast<u32>((8 - in.bitPos() % 8) % 8));
        bitPos = in.bitPos();
      }
      auto task = std::make_shared<DecoderTask>(metaCount, std::move(blocks), std::move(bytes),
                                                prefix, last, padding);
      // The final meta block runs inline only when nothing waits before it, so meta blocks are
      // still encoded in order.
      if (queue.empty() && (queueLimit == 0 || last)) {
        if (!task->analyze() || !task->encode(meta)) {
          stop = true;
          break;
        }
      } else {
        // A full queue is relieved by encoding its oldest task before a new one is added.
        if (queue.size() >= queueLimit) {
          take(queue.front());
          queue.pop_front();
          if (stop) break;
        }
        queue.push_back(pool.addTask([task, &stop]() -> std::shared_ptr<DecoderTask> {
          // After a stop, queued tasks skip analysis, and their null result keeps take() stopped.
          return !stop && task->analyze() ? task : nullptr;
        }));
      }
      // Keeps the last kMetaBlockContext bytes before metaStart for the next meta block's prefix.
      if (!last && metaStart >= kMetaBlockContext) cache.flushUpTo(metaStart - kMetaBlockContext);
      ++metaCount;
    }
    if (last || stop) break;
  }
  // Every future is waited for, even after a stop, because the tasks refer to the local stop flag.
  while (!queue.empty()) {
    take(queue.front());
    queue.pop_front();
  }
  if (raised) std::rethrow_exception(raised);
  cache.flushUpTo(cache.cacheEndPos());
  // Rounds the bits up to whole bytes.
  deflateSize = (bitPos + 7) / 8;
  // The inflated bytes are flushed before this check, so unpacked holds them even when false is
  // returned.
  if (deflateSize < minDeflateSize || stop) return false;
  diff = meta.finish();
  return true;
}

bool inflex_decode(std::vector<u8>& unpacked, std::vector<u8>& diff,
                   const std::vector<u8>& deflateRaw, u64 metaBlockSize) {
  MemStream source(deflateRaw);
  MemStream sink;
  u64 deflateSize = 0;
  const bool ok = inflex_decode(sink, diff, deflateSize, source, nullptr, 0, metaBlockSize);
  unpacked = sink.take();
  // Succeeds only when the whole input is one deflate stream with nothing after it.
  return ok && deflateSize == deflateRaw.size();
}

}  // namespace inflex

namespace vorn {

// Returns true only when comp is exactly one deflate stream whose inflated bytes equal inflated,
// and when it is re-made bit for bit from inflated and diff.
bool InflexSplit(const u8* comp, u64 comp_len, const std::vector<u8>& inflated,
                 std::vector<u8>* diff) {
  inflex::StartInflexPool();
  diff->clear();
  // Both directions are checked as they run, against the bytes the caller
  // holds, so neither the stream nor its inflated bytes are copied.
  inflex::SpanInputStream source(comp, comp_len);
  inflex::CompareOutputStream unpacked(inflated.data(), inflated.size());
  u64 deflate_size = 0;
  // Meta blocks of 0x40000 bytes are asked for; inflex_decode clamps this to at least
  // kMinMetaBlockBytes.
  if (!inflex::inflex_decode(unpacked, *diff, deflate_size, source, nullptr, 0, 0x40000) ||
      deflate_size != comp_len || !unpacked.same() || unpacked.written() != inflated.size()) {
    return false;
  }
  inflex::SpanInputStream again(inflated.data(), inflated.size());
  inflex::CompareOutputStream remade(comp, comp_len);
  return inflex::inflex_reencode(remade, *diff, again, inflated.size(), nullptr) &&
         remade.same() && remade.written() == comp_len;
}

// Estimates the peak memory of a split: each task in flight costs its tables, and each inflated
// byte held costs kBytesPerInflated.
u64 InflexSplitMemory(u64 inflated_bytes) {
  using namespace inflex;
  // The same bounds inflex_decode puts on its queue.
  const u64 threshold = 3 * kMinMetaBlockBytes / 2;
  // The + 1 counts the meta block built on the driver's thread beside a full queue.
  const u64 in_flight =
      std::min<u64>(2 * globalTaskPool().threadCount(), kSplitQueueBytes / threshold) + 1;
  // With inflated_bytes below kMinMetaBlockBytes, there is one task.
  const u64 tasks = std::min(in_flight, inflated_bytes / kMinMetaBlockBytes + 1);
  const u64 held = std::min(inflated_bytes, tasks * 2 * threshold) + tasks * kMetaBlockContext;
  return tasks * kTaskTableBytes + kBytesPerInflated * held;
}

void BoundInflexPool(int threads) {
  // The calling thread drives the split itself, so the pool gets one thread fewer than asked, and
  // none for 1 or less.
  inflex::globalTaskPool().bound(threads > 1 ? static_cast<u64>(threads - 1) : 0);
}

}  // namespace vorn
