/*
 * Splits a raw deflate stream into its inflated bytes plus reconstruction data, and re-makes the
 * stream from the two. inflex_decode reads deflate blocks one at a time and groups them into meta
 * blocks. The token and tree predictors analyse each meta block on the task pool, and the results
 * go to one InflexMetaEncoder on the calling thread in meta-block order. inflex_reencode runs the
 * same path backwards: pool tasks decode each meta block's predictions, and the caller writes the
 * blocks in order. Each meta block after the first carries the preceding 32 KiB as context, and
 * both drivers cap how many tasks are outstanding.
 */
#include "deflate/inflex.h"

#include <atomic>
#include <deque>
#include <exception>
#include <memory>

#include "deflate/task_pool.h"
#include "deflate/token_predictor.h"
#include "deflate/tree_predictor.h"

namespace inflex {

namespace {

// Meta-block sizes are clamped to at least this. Every meta block but the last covers at least
// this much, so any later meta block finds kContext bytes before its start.
constexpr u64 kMinMetaBlock = 0x40000;  // 256 KiB of inflated data
// This is the deflate window: back-references reach at most this far back, so this many earlier
// bytes are kept and put in front of each later meta block.
constexpr u64 kContext = 32768;
constexpr u64 kMaxBlockInflated = u64{1} << 31;
// Divided by the threshold, this byte budget caps the analysis queue's length.
constexpr u64 kSplitQueueBytes = u64{1} << 26;
constexpr u64 kMakeQueueBytes = u64{64} << 20;
// What one analysis task holds besides its bytes: the token predictor's
// hash and sequence chains and the level estimator's four hash chains
// (about 3 MiB together), with room to spare.
constexpr u64 kTaskTableBytes = u64{4} << 20;
// Per inflated byte a task holds: the byte itself, its token record, the
// prediction flags, the block cache, and vector growth.
constexpr u64 kBytesPerInflated = 16;

// ------------------------------------------------------------- splitting

class DecoderTask {
 public:
  // bytes is offset bytes of context followed by this meta block's inflated data. padding holds
  // the bits read after the final block up to the byte boundary, and is zero except in the last
  // meta block.
  DecoderTask(u32 /*id*/, std::vector<InflexTokenBlock> blocks, std::vector<u8> bytes, u64 offset,
              bool last, u32 padding)
      : blocks_(std::move(blocks)), bytes_(std::move(bytes)), offset_(offset),
        last_(last), padding_(padding) {}

  // Runs on a pool thread and stops at the first block that either predictor cannot describe. The
  // counters gathered here become the model that encode uses.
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
    // The padding flag is counted for every meta block; padding_ is 0 in all but the last.
    ++counter_.block.nonZeroPadding[padding_ != 0];
    return true;
  }

  // On the driver's thread, in meta-block order.
  bool encode(InflexMetaEncoder& meta) {
    InflexPredictionEncoder enc;
    const u32 model = meta.addModel(counter_, params_);
    if (!meta.beginMetaBlockWithModel(enc, model)) return false;
    for (u32 i = 0; i < blocks_.size(); ++i) {
      tokens_->encodeBlock(&enc, i);
      trees_->encodeBlock(&enc, i);
      // Only the last meta block codes end-of-stream flags for its blocks; re-making any other
      // meta block stops once its bytes are used up.
      if (last_) tokens_->encodeEOF(&enc, i, i + 1 == blocks_.size());
      if (tokens_->predictionFailure || trees_->predictionFailure) {
        enc.end();
        return false;
      }
    }
    if (last_) {
      enc.model().block.encodeNonZeroPadding(padding_ != 0);
      if (padding_ != 0) {
        // Padding is coded as its bit length in 3 bits, then its bits below the implied top bit.
        // Padding 5 (101) gives length 3, then 1 in 2 bits, and the decoder rebuilds 4+1 = 5.
        const u32 b = bitLength(padding_);
        enc.encodeValue(b, 3);
        if (b > 1) enc.encodeValue(padding_ & ((1u << (b - 1)) - 1), b - 1);
      }
    }
    // The size excludes the context prefix; re-making reads exactly this many new bytes for the
    // meta block.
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

// ------------------------------------------------------------ re-making

class ReencoderTask {
 public:
  ReencoderTask(const InflexMetaDecoder& meta, u32 id, std::vector<u8> data, u64 offset,
                bool last)
      : meta_(meta), id_(id), data_(std::move(data)), offset_(offset), last_(last) {}

  bool decodeAndRepredict() {
    InflexParameters params;
    if (!meta_.beginMetaBlock(decoder_, params, id_)) return false;
    InflexTokenPredictor tokens(params, data_, offset_);
    InflexTreePredictor trees(data_, offset_);
    // Damaged data could describe empty blocks for ever.
    const u64 maxBlocks = data_.size() - offset_ + 16;
    for (;;) {
      InflexTokenBlock block = tokens.decodeBlock(&decoder_);
      if (!trees.decodeBlock(block, &decoder_) || tokens.predictionFailure ||
          trees.predictionFailure || blocks_.size() >= maxBlocks || decoder_.exhausted()) {
        return false;
      }
      blocks_.push_back(std::move(block));
      if (last_ ? tokens.decodeEOF(&decoder_) : tokens.inputEOF()) break;
    }
    if (last_ && decoder_.model().block.decodeNonZeroPadding()) {
      const u32 c = decoder_.decodeValue(3);
      paddingBitCount_ = c;
      paddingBits_ = c > 0 ? (1u << (c - 1)) + decoder_.decodeValue(c - 1) : 0;
    }
    return !decoder_.exhausted();
  }

  // On the driver's thread, in meta-block order.
  bool reencode(BitOutputStream& out) {
    meta_.endMetaBlock(decoder_);
    InflexBlockReencoder writer(out, data_, offset_);
    for (size_t i = 0; i < blocks_.size(); ++i) {
      writer.writeBlock(blocks_[i], last_ && i + 1 == blocks_.size());
    }
    out.put(paddingBits_, paddingBitCount_);
    return writer.errorCode() == InflexBlockReencoder::None;
  }

 private:
  const InflexMetaDecoder& meta_;
  u32 id_;
  std::vector<u8> data_;
  u64 offset_;
  bool last_;
  InflexPredictionDecoder decoder_;
  std::vector<InflexTokenBlock> blocks_;
  u32 paddingBitCount_ = 0;
  u32 paddingBits_ = 0;
};

}  // namespace

bool inflex_decode(OutputStream& unpacked, std::vector<u8>& diff, u64& deflateSize,
                   InputStream& deflateRaw, Progress progress, u64 minDeflateSize,
                   u64 metaBlockSize) {
  // Reset so that every early return reports a size of 0.
  deflateSize = 0;
  BitInputStream in(deflateRaw);
  OutputCacheStream cache(unpacked);
  InflexBlockDecoder decoder(in, cache);
  if (decoder.errorCode() != InflexBlockDecoder::None) return false;
  const u64 mbSize = std::clamp<u64>(metaBlockSize, kMinMetaBlock, 0x7FFFFFFF);
  // Blocks pile up until 1.5 meta-block sizes are pending. Cutting at the first block boundary at
  // or past one meta-block size then leaves blocks over, for example 384 KiB pending for 256 KiB
  // meta blocks.
  const u64 threshold = 3 * mbSize / 2;
  TaskPool& pool = globalTaskPool();
  // With 3 workers and 256 KiB meta blocks this is min(6, 64 MiB / 384 KiB = 170) = 6. With no
  // workers it is 0, and every meta block is analysed inline.
  const u64 queueLimit = std::min<u64>(2 * pool.threadCount(), kSplitQueueBytes / threshold);
  InflexMetaEncoder meta;
  std::deque<InflexTokenBlock> pending;
  std::deque<u64> sizes;
  u64 running = 0, previousEnd = 0, metaStart = 0, bitPos = 0;
  u32 metaCount = 0;
  std::atomic<bool> stop{false};
  std::deque<std::future<std::shared_ptr<DecoderTask>>> queue;
  std::exception_ptr raised;
  // A task returns null when it failed or was skipped after stop. After a failure, later tasks are
  // still waited for but not encoded, and the first exception is kept to rethrow once the queue is
  // empty.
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
    // The block's inflated size is how far the cache end moved since the previous block.
    const u64 size = cache.cacheEndPos() - previousEnd;
    if (size >= kMaxBlockInflated) {
      stop = true;
      break;
    }
    pending.push_back(std::move(block));
    sizes.push_back(size);
    if (progress) progress();
    // bitPos moves only after a whole block, so after a failure it still marks the end of the last
    // good block.
    bitPos = in.bitPos();
    running += size;
    previousEnd = cache.cacheEndPos();
    if (last || running >= threshold) {
      std::vector<InflexTokenBlock> blocks;
      u64 sum = 0;
      // Takes blocks until their sum reaches mbSize, or takes all of them for the last meta block.
      // With 100 KiB blocks and 256 KiB meta blocks, three blocks (300 KiB) go and one stays
      // pending.
      while (!pending.empty() && (last || sum < mbSize)) {
        sum += sizes.front();
        blocks.push_back(std::move(pending.front()));
        pending.pop_front();
        sizes.pop_front();
      }
      running -= sum;
      // The first meta block has no earlier output. Later ones start kContext bytes early, and the
      // cache still holds those bytes because of the flush below.
      const u64 prefix = metaCount > 0 ? kContext : 0;
      const u64 from = metaStart - prefix;
      std::vector<u8> bytes(cache.cache().begin() + static_cast<std::ptrdiff_t>(from - cache.cacheStartPos()),
                            cache.cache().begin() + static_cast<std::ptrdiff_t>(metaStart + sum - cache.cacheStartPos()));
      metaStart += sum;
      u32 padding = 0;
      if (last) {
        // Reads the bits left in the final byte: at bit position 8n+3 that is 5 bits, and at a
        // byte boundary none. bitPos then counts them in deflateSize.
        padding = in.get(static_cast<u32>((8 - in.bitPos() % 8) % 8));
        bitPos = in.bitPos();
      }
      auto task = std::make_shared<DecoderTask>(metaCount, std::move(blocks), std::move(bytes),
                                                prefix, last, padding);
      // With nothing queued and either no workers or the last meta block, the task runs on this
      // thread; the empty queue keeps the encode order intact.
      if (queue.empty() && (queueLimit == 0 || last)) {
        if (!task->analyze() || !task->encode(meta)) {
          stop = true;
          break;
        }
      } else {
        // A full queue is relieved by taking its oldest task; the FIFO order keeps encoding in
        // meta-block order.
        if (queue.size() >= queueLimit) {
          take(queue.front());
          queue.pop_front();
          if (stop) break;
        }
        // The task holds stop by reference, so the queue must be drained before returning; every
        // break leads to the drain loop below.
        queue.push_back(pool.addTask([task, &stop]() -> std::shared_ptr<DecoderTask> {
          return !stop && task->analyze() ? task : nullptr;
        }));
      }
      // Only bytes older than the next meta block's context may leave the cache.
      if (!last && metaStart >= kContext) cache.flushUpTo(metaStart - kContext);
      ++metaCount;
    }
    if (last || stop) break;
  }
  while (!queue.empty()) {
    take(queue.front());
    queue.pop_front();
  }
  if (raised) std::rethrow_exception(raised);
  cache.flushUpTo(cache.cacheEndPos());
  // Rounds the bits read up to whole bytes.
  deflateSize = (bitPos + 7) / 8;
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
  return ok && deflateSize == deflateRaw.size();
}

bool inflex_reencode(OutputStream& out, const std::vector<u8>& diff, InputStream& inflated,
                     u64 inflatedSize, Progress progress) {
  (void)progress;
  BitOutputStream bits(out);
  InflexMetaDecoder meta(diff, inflatedSize);
  if (meta.failed()) return false;
  const u64 n = meta.metaBlockCount();
  // Starting at 1 keeps the division below away from zero. With a largest meta block of 1 MiB, the
  // cap is min(2 × threads, 64).
  u64 largest = 1;
  for (u64 j = 0; j < n; ++j) largest = std::max(largest, meta.metaBlockInflatedSize(j));
  TaskPool& pool = globalTaskPool();
  const u64 limit = pool.threadCount() == 0
                        ? 0
                        : std::min<u64>(2 * pool.threadCount(), kMakeQueueBytes / largest);
  std::atomic<bool> failure{false};
  // window holds up to kContext bytes of earlier output followed by the current meta block. Each
  // task gets its own copy, and the context length becomes its offset.
  std::vector<u8> window;
  std::deque<std::future<std::shared_ptr<ReencoderTask>>> queue;
  std::exception_ptr raised;
  // Writing happens here on this thread, one front task at a time, so blocks come out in
  // meta-block order. After a failure, the remaining tasks are only waited for.
  auto collect = [&] {
    try {
      std::shared_ptr<ReencoderTask> task = queue.front().get();
      if (failure || !task || !task->reencode(bits)) failure = true;
    } catch (...) {
      failure = true;
      if (!raised) raised = std::current_exception();
    }
    queue.pop_front();
  };
  auto drain = [&] {
    while (!queue.empty()) collect();
    if (raised) std::rethrow_exception(raised);
  };
  for (u64 j = 0; j < n && !failure; ++j) {
    const u64 offset = window.size();
    const u64 size = meta.metaBlockInflatedSize(j);
    window.resize(offset + size);
    if (inflated.read(window.data() + offset, size) != size) {
      failure = true;
      // Outstanding tasks read failure by reference, so they are waited for before returning.
      drain();
      return false;
    }
    const bool last = j + 1 == n;
    auto task = std::make_shared<ReencoderTask>(meta, static_cast<u32>(j), window, offset, last);
    if (queue.empty() && (limit == 0 || last)) {
      // This path runs only with an empty queue, so returning at once leaves no task running.
      if (!task->decodeAndRepredict() || !task->reencode(bits)) return false;
    } else {
      if (queue.size() >= limit) collect();
      queue.push_back(pool.addTask([task, &failure]() -> std::shared_ptr<ReencoderTask> {
        return !failure && task->decodeAndRepredict() ? task : nullptr;
      }));
    }
    if (!last && window.size() > kContext) {
      window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(kContext));
    }
  }
  drain();
  bits.flush();
  return !failure && !meta.failed();
}

bool inflex_reencode(std::vector<u8>& out, const std::vector<u8>& diff,
                     const std::vector<u8>& inflated) {
  MemStream sink;
  MemStream source(inflated);
  const bool ok = inflex_reencode(sink, diff, source, inflated.size(), nullptr);
  out = sink.take();
  return ok;
}

}  // namespace inflex

namespace vorn {

bool InflexSplit(const u8* comp, u64 compLen, const std::vector<u8>& inflated,
                 std::vector<u8>* diff) {
  inflex::StartInflexPool();
  diff->clear();
  // Both directions are checked as they run, against the bytes the caller
  // holds, so neither the stream nor its inflated bytes are copied.
  inflex::SpanInputStream source(comp, compLen);
  // The inflated output is compared with inflated as it is produced. A stream that ends before
  // compLen, or output shorter than inflated, is refused.
  inflex::CompareOutputStream unpacked(inflated.data(), inflated.size());
  u64 deflateSize = 0;
  if (!inflex::inflex_decode(unpacked, *diff, deflateSize, source, nullptr, 0, 0x40000) ||
      deflateSize != compLen || !unpacked.same() || unpacked.written() != inflated.size()) {
    return false;
  }
  inflex::SpanInputStream again(inflated.data(), inflated.size());
  // The new diff must re-make every byte of comp before it is accepted.
  inflex::CompareOutputStream remade(comp, compLen);
  return inflex::inflex_reencode(remade, *diff, again, inflated.size(), nullptr) &&
         remade.same() && remade.written() == compLen;
}

u64 InflexSplitMemory(u64 inflatedBytes) {
  using namespace inflex;
  // The same bounds inflex_decode puts on its queue.
  const u64 threshold = 3 * kMinMetaBlock / 2;
  const u64 inFlight =
      std::min<u64>(2 * globalTaskPool().threadCount(), kSplitQueueBytes / threshold) + 1;
  const u64 tasks = std::min(inFlight, inflatedBytes / kMinMetaBlock + 1);
  const u64 held = std::min(inflatedBytes, tasks * 2 * threshold) + tasks * kContext;
  return tasks * kTaskTableBytes + kBytesPerInflated * held;
}

void BoundInflexPool(int threads) {
  // A bound of 1 or less leaves no workers, so both drivers run every meta block on the calling
  // thread.
  inflex::globalTaskPool().bound(threads > 1 ? static_cast<u64>(threads - 1) : 0);
}

bool InflexMake(const std::vector<u8>& inflated, const u8* diff, u64 diffSize,
                std::vector<u8>* out) {
  inflex::StartInflexPool();
  // inflex_reencode takes the diff as a vector, so the pointer range is copied into one.
  const std::vector<u8> copy(diff, diff + diffSize);
  out->clear();
  inflex::SpanInputStream source(inflated.data(), inflated.size());
  inflex::MemStream sink;
  const bool ok = inflex::inflex_reencode(sink, copy, source, inflated.size(), nullptr);
  *out = sink.take();
  return ok;
}

}  // namespace vorn
