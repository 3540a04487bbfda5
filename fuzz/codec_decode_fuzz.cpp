// One codec's decoder over arbitrary payloads (the family is fixed at build
// time by VORN_FUZZ_CODEC). The input is: a flag byte (codec_families.h), the
// decoded size (a u24 read by InputCursor::Size: mostly small, at most the
// family's max_raw), then the payload, whose checks are repaired as the
// flags ask.
//
// Every call must end with true or false, never a crash; a payload that
// decodes must give exactly the decoded size; and the heap the call takes
// must stay within the codec's own DecodeMemory estimate plus a small
// margin, whatever the payload claims.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/pipeline/byte_streams.h"
#include "engine/codec_registry.h"
#include "fuzz/codec_families.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

const CodecFamily* g_family = nullptr;
const Codec* g_decoder = nullptr;

// Keeps at most `limit` bytes; one more fails the write.
class LimitedSink : public ByteSink {
 public:
  explicit LimitedSink(u64 limit) : limit_(limit) {}
  bool Write(const u8* source, u64 n) override {
    if (n > limit_ - bytes.size()) return false;
    bytes.insert(bytes.end(), source, source + n);
    return true;
  }
  std::vector<u8> bytes;

 private:
  u64 limit_;
};

void CheckHeap(u64 peak, u64 estimate, const char* how) {
  Check(peak <= estimate + kHeapMarginBytes,
        std::string(how) + " took " + std::to_string(peak) + " heap bytes, estimate " +
            std::to_string(estimate));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_family = FindFamily(VORN_FUZZ_CODEC);
  Check(g_family != nullptr, "unknown codec family " VORN_FUZZ_CODEC);
  std::unique_ptr<Codec> encoder = MakeCodec(g_family->variants[0]);
  Check(encoder != nullptr, "codec " VORN_FUZZ_CODEC " is not built");
  g_decoder = DecoderFor(encoder->Id());
  Check(g_decoder != nullptr, "no decoder for " VORN_FUZZ_CODEC);
  WarmUp(*encoder, *g_decoder);
  HeapMeter::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  const u8 flags = in.U8();
  const u64 raw = in.Size(g_family->max_raw);
  std::vector<u8> payload = in.Take(in.Left());
  g_family->fix_up(payload, raw, flags);

  const u64 estimate = g_decoder->DecodeMemory(payload.data(), payload.size(), raw);
  std::unique_ptr<u8[]> out(new u8[raw == 0 ? 1 : raw]);
  std::atomic<u64> done{0};
  std::atomic<bool> cancel{false};
  Progress progress{&done, &cancel, 0};

  HeapMeter::Start();
  const bool ok = g_decoder->Decode(payload.data(), payload.size(), out.get(), raw, &progress);
  CheckHeap(HeapMeter::Stop(), estimate, "Decode");

  if (flags & kUseStream) {
    MemorySource source(payload.data(), payload.size());
    LimitedSink sink(raw);
    sink.bytes.reserve(raw);
    Progress stream_progress{&done, &cancel, 0};
    bool streamed = false;
    HeapMeter::Start();
    try {
      streamed = g_decoder->DecodeStream(source, payload.size(), sink, raw, &stream_progress);
    } catch (const Cancelled&) {
      Die("DecodeStream cancelled without a cancel flag");
    }
    CheckHeap(HeapMeter::Stop(), estimate, "DecodeStream");
    if (streamed) {
      Check(sink.bytes.size() == raw, "DecodeStream gave the wrong size");
      if (ok) {
        Check(raw == 0 || std::memcmp(sink.bytes.data(), out.get(), raw) == 0,
              "Decode and DecodeStream disagree");
      }
    }
  }
  return 0;
}
