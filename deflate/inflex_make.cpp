// Re-making a deflate stream from its inflated bytes and reconstruction
// data: each meta block's tokens and trees are decoded on the task pool,
// and its deflate blocks are written in order on the calling thread.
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

// Divided by the largest meta block's inflated size, this byte budget caps the queue of re-making
// tasks.
constexpr u64 kMakeQueueBytes = u64{64} << 20;

class ReencoderTask {
 public:
  // data is offset bytes of context followed by this meta block's bytes. meta is held by reference
  // and shared by every task, so it must outlive them.
  ReencoderTask(const InflexMetaDecoder& meta, u32 id, std::vector<u8> data, u64 offset,
                bool last)
      : meta_(meta), id_(id), data_(std::move(data)), offset_(offset), last_(last) {}

  // Runs on a pool thread. Predictions from the diff are decoded block by block and rebuilt into
  // tokens and trees against data; any prediction failure or exhausted input ends in false.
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
      // The last meta block stops at its coded end-of-stream flag; the others stop once all their
      // bytes are covered.
      if (last_ ? tokens.decodeEOF(&decoder_) : tokens.inputEOF()) break;
    }
    if (last_ && decoder_.model().block.decodeNonZeroPadding()) {
      const u32 c = decoder_.decodeValue(3);
      paddingBitCount_ = c;
      // The padding is rebuilt from its bit length c and the c-1 bits below the implied top bit. c
      // = 3 with bits 1 gives 4+1 = 5, which is written back as 3 bits.
      paddingBits_ = c > 0 ? (1u << (c - 1)) + decoder_.decodeValue(c - 1) : 0;
    }
    // Reading past the end of the meta block's coded data is a failure, even after a clean last
    // block.
    return !decoder_.exhausted();
  }

  // On the driver's thread, in meta-block order.
  bool reencode(BitOutputStream& out) {
    // endMetaBlock runs only here, on the driver's thread in order, while beginMetaBlock runs on
    // pool threads.
    meta_.endMetaBlock(decoder_);
    InflexBlockReencoder writer(out, data_, offset_);
    for (size_t i = 0; i < blocks_.size(); ++i) {
      // Only the final block of the last meta block is flagged as final.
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

bool inflex_reencode(OutputStream& out, const std::vector<u8>& diff, InputStream& inflated,
                     u64 inflatedSize, Progress progress) {
  (void)progress;
  BitOutputStream bits(out);
  InflexMetaDecoder meta(diff, inflatedSize);
  if (meta.failed()) return false;
  const u64 n = meta.metaBlockCount();
  u64 largest = 1;
  for (u64 j = 0; j < n; ++j) largest = std::max(largest, meta.metaBlockInflatedSize(j));
  TaskPool& pool = globalTaskPool();
  // No workers means a limit of 0, so every meta block is decoded and written inline.
  const u64 limit = pool.threadCount() == 0
                        ? 0
                        : std::min<u64>(2 * pool.threadCount(), kMakeQueueBytes / largest);
  std::atomic<bool> failure{false};
  std::vector<u8> window;
  std::deque<std::future<std::shared_ptr<ReencoderTask>>> queue;
  std::exception_ptr raised;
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
      drain();
      return false;
    }
    const bool last = j + 1 == n;
    // The task gets a copy of window, so trimming window below does not touch queued tasks.
    auto task = std::make_shared<ReencoderTask>(meta, static_cast<u32>(j), window, offset, last);
    if (queue.empty() && (limit == 0 || last)) {
      if (!task->decodeAndRepredict() || !task->reencode(bits)) return false;
    } else {
      // When the queue is full, its front task is written before the new task is queued, so the
      // output stays in meta-block order.
      if (queue.size() >= limit) collect();
      queue.push_back(pool.addTask([task, &failure]() -> std::shared_ptr<ReencoderTask> {
        return !failure && task->decodeAndRepredict() ? task : nullptr;
      }));
    }
    // Trims the window to the kMetaBlockContext bytes that the next meta block takes as context.
    if (!last && window.size() > kMetaBlockContext) {
      window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(kMetaBlockContext));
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

bool InflexMake(const std::vector<u8>& inflated, const u8* diff, u64 diff_size,
                std::vector<u8>* out) {
  inflex::StartInflexPool();
  const std::vector<u8> copy(diff, diff + diff_size);
  out->clear();
  inflex::SpanInputStream source(inflated.data(), inflated.size());
  inflex::MemStream sink;
  const bool ok = inflex::inflex_reencode(sink, copy, source, inflated.size(), nullptr);
  *out = sink.take();
  return ok;
}

}  // namespace vorn
