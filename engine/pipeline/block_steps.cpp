#include "engine/pipeline/block_steps.h"

#include <algorithm>
#include <memory>

#include "base/byte_order.h"
#include "base/clock.h"
#include "base/crc32c.h"
#include "engine/pipeline/block_buffer.h"
#include "engine/pipeline/byte_streams.h"
#include "engine/codec_registry.h"
#include "engine/format/format.h"
#include "engine/pipeline/stream_input.h"

namespace vorn {

namespace {

constexpr u64 kReadPieceBytes = 1 << 20;

// The nine-byte packed length at `at`, as PutPaddedLeb128 writes it.
void PatchLength(u8* at, u64 value) {
  std::vector<u8> nine;
  PutPaddedLeb128(nine, value);
  std::copy(nine.begin(), nine.end(), at);
}

struct Job {
  u64 index = 0;
  bool coded = false;
  bool stored = false;      // the payload is the input itself
  BlockBuffer input;
  std::vector<u8> head;     // the record up to its payload
  std::vector<u8> coded_payload;
  BlockReport report;

  const u8* payload() const { return stored ? input.data() : coded_payload.data(); }
  u64 payload_size() const { return stored ? input.size() : coded_payload.size(); }
};

// Idle block buffers kept by the caller's thread between emit and read.
constexpr size_t kPooledBuffers = 2;

class Steps {
 public:
  Steps(const BlockRun& run, BlockOutcome* outcome)
      : run_(run), outcome_(*outcome), pool_(kPooledBuffers) {}

  JobCost cost(u64 i) const { return run_.plan.costs[i]; }

  bool cancelled() const { return CancelRequested(run_.settings.cancel); }

  u64 held(u64 i, const Job& job) const {
    if (run_.plan.blocks[i].mode == BlockRoute::kDirectStream) return run_.plan.costs[i].memory;
    return job.head.size() + job.payload_size();
  }

  // Blocks come in the admission order, but for the next block to emit,
  // which the pipeline may read early; either way the blocks of a stream
  // cut into several come in stream order. A block that is a whole stream
  // on its own (the only kind the admission order moves ahead) is read
  // through an input of its own, so that it never breaks into the reading
  // of a longer stream, which would start that stream again.
  bool read(u64 i, Job& job) {
    job.index = i;
    const BlockRef& b = run_.plan.blocks[i];
    if (b.mode == BlockRoute::kDirectStream) return true;
    const double start = Now();
    if (b.offset == 0 && b.n == run_.streams[b.stream].total) {
      StreamInput whole(run_.reader, run_.entries, run_.streams[b.stream], run_.plans[b.stream]);
      if (!ReadInto(whole, b.n, job)) return false;
    } else {
      if (current_ == nullptr || current_stream_ != b.stream || position_ > b.offset) {
        current_ = std::make_unique<StreamInput>(run_.reader, run_.entries,
                                                 run_.streams[b.stream], run_.plans[b.stream]);
        current_stream_ = b.stream;
        position_ = 0;
      }
      if (position_ < b.offset && !current_->Skip(b.offset - position_)) {
        outcome_.message = current_->Failure();
        return false;
      }
      position_ = b.offset;
      if (!ReadInto(*current_, b.n, job)) return false;
      position_ = b.offset + b.n;
    }
    outcome_.reading_seconds += Now() - start;
    return true;
  }

  void code(Job& job) const;

  bool emit(u64 i, Job& job) {
    const BlockRef& b = run_.plan.blocks[i];
    if (b.mode == BlockRoute::kDirectStream) return Direct(b);
    if (!job.coded) return false;
    if (!run_.sink.Write(job.head.data(), job.head.size()) ||
        !run_.sink.Write(job.payload(), job.payload_size())) {
      outcome_.message = kArchiveWriteError;
      return false;
    }
    outcome_.reports.push_back(std::move(job.report));
    pool_.Give(std::move(job.input));
    return true;
  }

 private:
  BlockHint Hint(const StreamReport& stream, Progress* p) const {
    BlockHint h;
    h.text = stream.file_class == FileClass::kText || stream.file_class == FileClass::kCode ||
             stream.filter == FilterId::kUtf16;
    h.filter = stream.filter;
    h.kind = stream.kind;
    h.progress = p;
    return h;
  }

  // Positions the direct input at `offset` of `stream`: the input of the
  // previous direct block goes on when it is there or behind; else a fresh
  // one skips ahead (by the members' sizes, reading nothing, when plain).
  bool DirectInputAt(u64 stream, u64 offset) {
    if (direct_ == nullptr || direct_stream_ != stream || direct_position_ > offset) {
      direct_ = std::make_unique<StreamInput>(run_.reader, run_.entries, run_.streams[stream],
                                              run_.plans[stream]);
      direct_stream_ = stream;
      direct_position_ = 0;
    }
    if (!direct_->Skip(offset - direct_position_)) {
      outcome_.message = direct_->Failure();
      return false;
    }
    direct_position_ = offset;
    return true;
  }

  bool Direct(const BlockRef& b);

  // The next n bytes of `input` into a pooled buffer of the job.
  bool ReadInto(StreamInput& input, u64 n, Job& job) {
    job.input = pool_.Take(n);
    for (u64 done = 0; done < n;) {
      const u64 got = input.Read(job.input.data() + done, std::min(n - done, kReadPieceBytes));
      if (got == 0) {
        outcome_.message = input.Failure();
        return false;
      }
      done += got;
    }
    return true;
  }

  const BlockRun& run_;
  BlockOutcome& outcome_;
  std::unique_ptr<StreamInput> current_;  // the read step's input
  u64 current_stream_ = 0;
  u64 position_ = 0;
  BufferPool pool_;
  std::unique_ptr<StreamInput> direct_;   // the direct blocks' input
  u64 direct_stream_ = 0;
  u64 direct_position_ = 0;
};

void Steps::code(Job& job) const {
  const BlockRef& b = run_.plan.blocks[job.index];
  if (b.mode == BlockRoute::kDirectStream || cancelled()) return;
  const double start = Now();
  const StreamReport& stream = run_.streams[b.stream];
  Progress p{run_.settings.progress, run_.settings.cancel, 0};
  const BlockHint h = Hint(stream, &p);
  const Codec* c = run_.chosen[b.stream];
  const u64 m = job.input.size();
  const u32 crc = Crc32c(job.input.data(), m);

  // The store codec's output is its input: kept rather than copied.
  bool ok = false;
  std::vector<u8>& out = job.coded_payload;
  if (!c->Traits().stores) {
    if (b.mode == BlockRoute::kBlock) {
      ok = c->Encode(job.input.data(), m, h, out);
    } else {
      MemorySource source(job.input.data(), m);
      VectorSink sink(out);
      try {
        ok = c->EncodeStream(source, m, h, sink) && source.remaining() == 0;
      } catch (...) {  // vorn::Cancelled, or a codec that broke its promise
        ok = false;
      }
    }
  }
  if (!ok || out.size() >= m) {
    c = &SharedStoreCodec();
    job.stored = true;
    out = std::vector<u8>();
  } else {
    job.input.Release();
  }
  TopUp(p, m);
  const bool nine = b.mode == BlockRoute::kBufferedStream && !c->Traits().stores;
  PutBlockHead(job.head, c->Id(), b.stream, m, job.payload_size(), nine, crc);
  job.report = BlockReport{b.stream, b.offset, m, job.payload_size(), c->Name(), Now() - start};
  job.coded = true;
}

bool Steps::Direct(const BlockRef& b) {
  const double start = Now();
  ArchiveSink& sink = run_.sink;
  const u64 record_at = sink.Tell();
  const StreamReport& stream = run_.streams[b.stream];
  Progress p{run_.settings.progress, run_.settings.cancel, 0};
  const BlockHint h = Hint(stream, &p);
  if (!DirectInputAt(b.stream, b.offset)) return false;
  const Codec* c = run_.chosen[b.stream];
  for (;;) {
    const bool store = c->Traits().stores;
    std::vector<u8> head;
    PutBlockHead(head, c->Id(), b.stream, b.n, store ? b.n : 0, !store, 0);
    const u64 length_at = head.size() - 4 - (store ? 0 : kPaddedLeb128Bytes);
    if (!sink.Write(head.data(), head.size())) {
      outcome_.message = kArchiveWriteError;
      return false;
    }
    BlockSource source(*direct_, b.n);
    CheckedSink out(sink);
    bool ok = false;
    try {
      ok = c->EncodeStream(source, b.n, h, out);
    } catch (...) {  // vorn::Cancelled, or a codec that broke its promise
      ok = false;
    }
    if (cancelled()) return false;
    if (direct_->Failed()) {
      outcome_.message = direct_->Failure();
      return false;
    }
    if (out.failed()) {
      outcome_.message = kArchiveWriteError;
      return false;
    }
    const u64 packed = sink.Tell() - record_at - head.size();
    if (ok && source.consumed() == b.n && (store || packed < b.n)) {
      u8 patch[kPaddedLeb128Bytes];
      if (!store) {
        PatchLength(patch, packed);
        if (!sink.WriteAt(record_at + length_at, patch, kPaddedLeb128Bytes)) {
          outcome_.message = kArchiveWriteError;
          return false;
        }
      }
      StoreLe32(patch, source.crc());
      if (!sink.WriteAt(record_at + head.size() - 4, patch, 4)) {
        outcome_.message = kArchiveWriteError;
        return false;
      }
      TopUp(p, b.n);
      direct_position_ = b.offset + b.n;
      outcome_.reports.push_back(BlockReport{b.stream, b.offset, b.n, packed, c->Name(),
                                             Now() - start});
      return true;
    }
    if (store) {
      // Copying only fails on a short read or a failed write, both checked
      // above but for members that ended early without failing.
      outcome_.message =
          source.consumed() < b.n ? direct_->Failure() : std::string("cannot store a block");
      return false;
    }
    // Undo the codec's attempt and store the block instead.
    if (p.done != nullptr) p.done->fetch_sub(p.bytes);
    p.bytes = 0;
    if (!sink.Truncate(record_at)) {
      outcome_.message = kArchiveWriteError;
      return false;
    }
    direct_.reset();
    if (!DirectInputAt(b.stream, b.offset)) return false;
    c = &SharedStoreCodec();
  }
}

}  // namespace

bool RunBlocks(const BlockRun& run, int threads, u64 budget, const std::vector<u64>& order,
               BlockOutcome* outcome) {
  Steps steps(run, outcome);
  return Pipeline<Job>(run.plan.blocks.size(), threads, budget, order, steps);
}

}  // namespace vorn
