/*
 * Plans and runs the block decoding of an extraction. PlanDecode prices each block record as its
 * decoder's own memory plus its raw and packed buffers, picks a route, refuses an oversized
 * largest block before any payload is read, and orders the reads longest estimated decode first.
 * RunDecode hands DecodeSteps to Pipeline with that order: read loads a payload, code decodes and
 * CRC-checks it into the job, and emit writes it to its stream's writer, putting the first failure
 * in run.message. Direct-stream blocks skip read and code and are decoded straight from the
 * archive inside emit.
 */
#include "engine/pipeline/block_decode.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/clock.h"
#include "base/crc32c.h"
#include "engine/pipeline/block_buffer.h"
#include "engine/pipeline/byte_streams.h"
#include "engine/codec_registry.h"

namespace vorn {

namespace {

const char* const kReadError = "cannot read the archive";

// How a coded job's decode came out.
enum class DecodeResult : u8 { kGood, kFailed, kMismatch };

// E.g. "block 3 (tcm) checksum mismatch".
std::string BlockMessage(u64 index, u8 codec_id, const char* text) {
  return "block " + std::to_string(index) + " (" + CodecIdName(codec_id) + ") " + text;
}

// "failed to decode", and the codec's reason after ": " when it gave one;
// only its first line, so that the message stays one line.
std::string DecodeFailure(u64 index, u8 codec_id, const std::string& why) {
  std::string message = BlockMessage(index, codec_id, "failed to decode");
  // find_first_of gives npos without a line break, and substr then keeps the whole reason;
  // "bad\nmore" becomes "bad".
  const std::string line = why.substr(0, why.find_first_of("\r\n"));
  if (!line.empty()) message += ": " + line;
  return message;
}

struct DecodeJob {
  u64 index = 0;
  BlockBuffer input;          // the payload; a stored block's output too
  BlockBuffer output;         // Block route
  std::vector<u8> streamed;   // BufferedStream route
  // 0: input (stored payload), 1: output (Block route), 2: streamed (any other route that decodes
  // here).
  int route_output = 0;       // which of the three holds the decoded bytes
  DecodeResult result = DecodeResult::kGood;
  std::string why;            // the codec's reason when result is kFailed

  const u8* data() const {
    return route_output == 0 ? input.data() : route_output == 1 ? output.data() : streamed.data();
  }
  u64 size() const {
    return route_output == 0 ? input.size() : route_output == 1 ? output.size() : streamed.size();
  }
};

class DecodeSteps {
 public:
  explicit DecodeSteps(const DecodeRun& run) : run_(run) {}

  JobCost cost(u64 i) const { return run_.plan.costs[i]; }
  bool cancelled() const { return CancelRequested(run_.cancel); }

  // What the job counts against the budget: a direct-stream block holds no bytes in its job, so
  // its planned cost is counted; any other counts its decoded bytes.
  u64 held(u64 i, const DecodeJob& job) const {
    if (run_.plan.routes[i] == BlockRoute::kDirectStream) return run_.plan.costs[i].memory;
    return job.size();
  }

  bool read(u64 i, DecodeJob& job) {
    job.index = i;
    // A direct-stream payload is read later, inside Direct, straight from the archive.
    if (run_.plan.routes[i] == BlockRoute::kDirectStream) return true;
    const ParsedBlock& b = run_.parsed.blocks[i];
    // Resize leaves the bytes unset; ReadAt overwrites all of them.
    job.input.Resize(b.packed);
    if (!run_.source.ReadAt(b.position, job.input.data(), b.packed)) {
      run_.message = kReadError;
      return false;
    }
    return true;
  }

  // Only writes to `job`; a failure is kept in job.result and reported by emit, so messages come
  // out in archive order. A cancelled job keeps kGood, which emit's cancel check covers.
  void code(DecodeJob& job) const {
    const u64 i = job.index;
    if (run_.plan.routes[i] == BlockRoute::kDirectStream || cancelled()) return;
    const double start = Now();
    const ParsedBlock& b = run_.parsed.blocks[i];
    const Codec* decoder = run_.table.Decoder(b.codec_id);
    Progress p{run_.progress, run_.cancel, 0, &job.why};
    bool ok = false;
    // bad_alloc becomes an ordinary decode failure instead of ending the extraction.
    try {  // the output's size comes from the archive: up to 1 GiB
      ok = Decode(job, b, *decoder, p);
    } catch (const std::bad_alloc&) {
      ok = false;
      job.why = "out of memory";
    }
    if (!ok) {
      job.result = DecodeResult::kFailed;
    } else if (Crc32c(job.data(), job.size()) != b.crc) {
      job.result = DecodeResult::kMismatch;
    }
    TopUp(p, b.raw);
    // Once the bytes sit in output or streamed, the payload is freed, so the job holds only what
    // held() counts.
    if (job.route_output != 0) job.input.Release();
    Report(i, Now() - start);
  }

  bool emit(u64 i, DecodeJob& job) {
    if (cancelled()) return false;
    const ParsedBlock& b = run_.parsed.blocks[i];
    StreamWriter* writer = run_.switch_to(b.stream);
    if (writer == nullptr) return false;
    if (run_.plan.routes[i] == BlockRoute::kDirectStream) return Direct(i, *writer);
    if (job.result == DecodeResult::kFailed) {
      run_.message = DecodeFailure(i, b.codec_id, job.why);
      return false;
    }
    if (job.result == DecodeResult::kMismatch) {
      run_.message = BlockMessage(i, b.codec_id, "checksum mismatch");
      return false;
    }
    if (!writer->Write(job.data(), job.size()) || !writer->Verified()) {
      run_.message = writer->message();
      return false;
    }
    return true;
  }

 private:
  // Decodes the job's payload into its output; false on any failure.
  bool Decode(DecodeJob& job, const ParsedBlock& b, const Codec& decoder, Progress& p) const {
    // A stored payload is accepted only when its packed and raw sizes match.
    if (decoder.Traits().stores) {
      // A stored payload is its own output: kept rather than copied.
      job.route_output = 0;
      return b.packed == b.raw;
    }
    if (run_.plan.routes[job.index] == BlockRoute::kBlock) {
      job.route_output = 1;
      job.output.Resize(b.raw);
      return decoder.Decode(job.input.data(), job.input.size(), job.output.data(), b.raw, &p);
    }
    job.route_output = 2;
    job.streamed.reserve(b.raw);
    MemorySource source(job.input.data(), job.input.size());
    VectorSink sink(job.streamed);
    bool ok = false;
    try {
      ok = decoder.DecodeStream(source, b.packed, sink, b.raw, &p);
    } catch (...) {  // vorn::Cancelled, or a codec that broke its promise
      ok = false;
    }
    // The size check catches a codec that reported success with too few or too many bytes.
    return ok && job.streamed.size() == b.raw;
  }

  void Report(u64 i, double seconds) const {
    const ParsedBlock& b = run_.parsed.blocks[i];
    run_.reports[i] = BlockReport{b.stream, b.offset, b.raw, b.packed, CodecIdName(b.codec_id),
                                  seconds};
  }

  bool Direct(u64 i, StreamWriter& writer) {
    const double start = Now();
    const ParsedBlock& b = run_.parsed.blocks[i];
    const Codec* decoder = run_.table.Decoder(b.codec_id);
    RangeSource source(run_.source, b.position, b.packed);
    CrcSink sink(writer);
    std::string why;
    Progress p{run_.progress, run_.cancel, 0, &why};
    bool ok = false;
    try {
      ok = decoder->DecodeStream(source, b.packed, sink, b.raw, &p);
    } catch (...) {  // vorn::Cancelled, or a codec that broke its promise
      ok = false;
    }
    // A write or read failure is reported before the decoder's own, since it can make the decode
    // fail.
    if (cancelled()) return false;
    if (writer.failed()) {
      run_.message = writer.message();
      return false;
    }
    if (source.failed()) {
      run_.message = kReadError;
      return false;
    }
    if (!ok || sink.total() != b.raw) {
      run_.message = DecodeFailure(i, b.codec_id, why);
      return false;
    }
    if (sink.crc() != b.crc) {
      run_.message = BlockMessage(i, b.codec_id, "checksum mismatch");
      return false;
    }
    TopUp(p, b.raw);
    if (!writer.Verified()) {
      run_.message = writer.message();
      return false;
    }
    Report(i, Now() - start);
    return true;
  }

  const DecodeRun& run_;
};

constexpr u64 kBytesPerMiB = u64{1} << 20;

// Whole MiB, rounded up: what a message asks -M to allow.
u64 MebibytesUp(u64 bytes) { return bytes / kBytesPerMiB + (bytes % kBytesPerMiB != 0); }

}  // namespace

std::string BlockNeedMessage(u64 index, const std::string& codec, u64 bytes, const char* work) {
  return "block " + std::to_string(index) + " (" + codec + ") needs " + MemoryText(bytes) +
         " to " + work;
}

std::string AllowText(u64 bytes) { return "allow it with -M" + std::to_string(MebibytesUp(bytes)); }

std::string MemoryText(u64 bytes) {
  char text[48];
  // From 1 GiB on one decimal is shown; 1.5 GiB prints "1.5 GiB".
  if (bytes >= (kBytesPerMiB << 10)) {
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (kBytesPerMiB << 10));
  } else {
    std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(MebibytesUp(bytes)));
  }
  return text;
}

bool PlanDecode(const CodecTable& table, ArchiveSource& source, const Parsed& parsed,
                int threads, u64 budget, const DecodeLimit& limit, DecodePlan* plan,
                std::string* error) {
  const u64 n = parsed.blocks.size();
  plan->routes.assign(n, BlockRoute::kBlock);
  plan->costs.assign(n, JobCost{});
  std::vector<double> seconds(n, 0);
  u64 largest = 0;  // the block that needs the most (the first of equals)
  for (u64 i = 0; i < n; ++i) {
    const ParsedBlock& b = parsed.blocks[i];
    const Codec* decoder = table.Decoder(b.codec_id);
    u8 head[kMaxDecodeMemoryHead] = {};
    const u8 wanted = std::min(decoder->Traits().decode_memory_head, kMaxDecodeMemoryHead);
    // The head is capped by the payload's length; a zero length skips the read and passes a zeroed
    // head.
    const u64 head_len = std::min<u64>(b.packed, wanted);
    if (head_len != 0 && !source.ReadAt(b.position, head, head_len)) {
      *error = kReadError;
      return false;
    }
    JobCost& cost = plan->costs[i];
    cost.threads = decoder->ThreadsFor(b.raw);
    const u64 own = decoder->DecodeMemory(head, head_len, b.raw);
    // The decoder's own memory plus the decoded output and the read payload; a direct-stream block
    // holds neither buffer, so only `own` is kept.
    cost.memory = own + b.raw + b.packed;
    plan->routes[i] = RouteFor(*decoder, b.raw, cost.threads > 1, cost.memory, budget);
    if (plan->routes[i] == BlockRoute::kDirectStream) cost.memory = own;
    // A strict comparison keeps the first of equal needs; largest starts at block 0.
    if (cost.memory > plan->costs[largest].memory) largest = i;
    const FileClass c = parsed.streams[b.stream].file_class;
    const bool text = c == FileClass::kText || c == FileClass::kCode;
    // Takes Speed as MB per second: 50,000,000 raw bytes at speed 25 give 2 seconds.
    seconds[i] = static_cast<double>(b.raw) / 1000000.0 / decoder->Speed(text);
  }
  // Blocks that need too much are refused here, before any is read or
  // decoded, so that a header that asks for too much costs nothing; the
  // message names the largest need, so that the -M it asks for lets every
  // block through.
  if (n != 0) {
    const u64 need = plan->costs[largest].memory;
    const u8 id = parsed.blocks[largest].codec_id;
    // The machine's bound is checked first, so a need no -M could satisfy is not answered with an
    // -M to try.
    if (limit.machine != 0 && need > limit.machine) {
      *error = BlockNeedMessage(largest, CodecIdName(id), need, "decode") +
               ", more than this machine's " + MemoryText(limit.machine);
      return false;
    }
    if (limit.requested != 0 && need > limit.requested) {
      *error = BlockNeedMessage(largest, CodecIdName(id), need, "decode") + "; " + AllowText(need);
      return false;
    }
  }
  // The predicate is true only for blocks that are not direct-stream.
  plan->order = LongestFirst(seconds, threads, [&](u64 i) {
    return plan->routes[i] != BlockRoute::kDirectStream;
  });
  return true;
}

bool RunDecode(const DecodeRun& run) {
  DecodeSteps steps(run);
  return Pipeline<DecodeJob>(run.parsed.blocks.size(), run.threads, run.budget, run.plan.order,
                       steps);
}

}  // namespace vorn
