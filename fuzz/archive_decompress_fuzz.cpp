// vorn::Decompress over arbitrary bytes into an in-memory writer that dies
// on any unsafe name or broken promise. Damage anywhere (tables, payloads of
// any codec, filtered streams, recipes) must end in a clean failure: every
// member opened is committed or aborted, and a failure has its message.
//
// Memory: on one thread blocks are decoded one at a time, so the heap may
// hold the costliest block (its payload, its output and its decoder's
// DecodeMemory estimate), the tables, which are bounded by the input, what
// the stream writers keep by design (a running filter's pending bytes, a
// whole file for the .NET and whole-file filters, a rebuilt file's parts)
// and a fixed margin; whatever else the archive claims.
//
// Pace: an archive with blocks of a context-mixing codec (CostlyCodec) is
// extracted for one input in eight, chosen by a checksum of the input; the
// others are only listed, so that such archives do not take most of the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/crc32c.h"
#include "engine/codec_registry.h"
#include "engine/engine.h"
#include "filters/filter_dotnet.h"
#include "fuzz/codec_families.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

// A fixed budget keeps runs alike whatever the machine's free memory.
constexpr u64 kBudgetBytes = 256 << 20;
// Heap per input byte for the parsed tables (entries, names, streams).
constexpr u64 kTableBytesPerInputByte = 64;

constexpr u64 kRunningPendingBytes = 1 << 20;

// Claimed sizes are any u64; beyond this the allowance is moot anyway, and
// the sums below cannot overflow.
u64 Clamp(u64 bytes) { return std::min<u64>(bytes, u64{1} << 36); }

// The shared decoder of a listed block's codec, from the codec table; null
// for a name no row has.
const Codec* BlockDecoder(const BlockReport& b) {
  for (const CodecRow& row : BuiltInCodecs().rows()) {
    if (b.codec == row.id_name) return BuiltInCodecs().Decoder(static_cast<u8>(row.id));
  }
  return nullptr;
}

// Whether a block of this codec may name in its header more memory than
// this target runs with (a tcm block's memory level asks for up to GiB of
// tables): the codec's own targets fuzz such headers with small models,
// and the allowance below, the decoder's estimate without the header,
// would be that worst case and bound nothing.
bool MayAskBeyondBudget(const BlockReport& b) {
  const Codec* decoder = BlockDecoder(b);
  return decoder != nullptr && decoder->DecodeMemory(nullptr, 0, 0) > kBudgetBytes;
}

// What the stream writers may hold at once, by design.
u64 WriterHeap(const ArchiveInfo& listed, u64 largest_block) {
  u64 most = 0;
  for (const StreamReport& s : listed.streams) {
    u64 stream = 0;
    for (size_t k = 0; k < s.files.size(); ++k) {
      const u64 size = Clamp(listed.entries[s.files[k]].size);
      const u64 form = k < s.filtered_sizes.size() ? Clamp(s.filtered_sizes[k]) : 0;
      switch (s.filter) {
        case FilterId::kNone:
          break;
        case FilterId::kDotNet:
          stream = std::max(stream, std::min(size, kDotnetMaxFileBytes));
          break;
        case FilterId::kXlsx:
          stream = std::max(stream, form + 2 * size);
          break;
        case FilterId::kJpeg:
          stream = std::max(stream, form + 2 * size + JpegUnfilterHeap(size));
          break;
        default:
          stream = std::max(stream, kRunningPendingBytes + Clamp(largest_block));
          break;
      }
    }
    most = std::max(most, stream);
  }
  for (const Recipe& r : listed.recipes) {
    u64 parts = 2 * Clamp(listed.entries[r.entry].size) + Clamp(listed.entries[r.glue].size);
    for (const RecipeSegment& seg : r.segments) {
      if (seg.deflate && !seg.continuation) parts += Clamp(listed.entries[seg.part].size);
    }
    most = Clamp(most) + Clamp(parts);
  }
  return most;
}

// The heap a one-thread extraction of this listing may take.
u64 Allowed(const ArchiveInfo& listed, size_t size) {
  u64 costliest = 0;
  u64 largest_block = 0;
  for (const BlockReport& b : listed.blocks) {
    const Codec* decoder = BlockDecoder(b);
    if (decoder == nullptr) continue;
    costliest = std::max(costliest, decoder->DecodeMemory(nullptr, 0, b.raw) + b.raw + b.packed);
    largest_block = std::max(largest_block, b.raw);
  }
  return Clamp(costliest) + WriterHeap(listed, largest_block) + kTableBytesPerInputByte * size +
         kHeapMarginBytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DecoderFor(0);  // the shared decoders are built once, not per input
  HeapMeter::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryArchive archive;
  archive.bytes().assign(data, data + size);
  ArchiveInfo listed;
  std::string list_error;
  const bool parsed = List(archive, &listed, &list_error);
  // Blocks whose header may ask for GiB are left to their codec's targets,
  // which fuzz them with small models.
  for (const BlockReport& b : listed.blocks) {
    if (MayAskBeyondBudget(b)) return 0;
  }
  if (parsed && (Crc32c(data, size) & 7) != 0) {
    for (const BlockReport& b : listed.blocks) {
      if (CostlyCodec(b.codec)) return 0;
    }
  }

  CheckingWriter writer(/*keep=*/false);
  ArchiveInfo info;
  std::string error;
  HeapMeter::Start();
  const bool ok = Decompress(archive, 1, writer, &info, &error, nullptr, nullptr, kBudgetBytes);
  const u64 peak = HeapMeter::Stop();
  Check(writer.Settled(), "a member was left open");
  if (!parsed) {
    Check(!ok && error == list_error, "List said " + list_error + ", Decompress " + error);
    return 0;
  }
  const u64 allowed = Allowed(listed, size);
  Check(peak <= allowed, "Decompress took " + std::to_string(peak) + " heap bytes, allowed " +
                             std::to_string(allowed));
  if (!ok) {
    Check(!error.empty(), "Decompress failed without a message");
    return 0;
  }
  u64 members = 0;
  for (const Entry& e : info.entries) members += !e.folder && !e.part;
  Check(writer.committed.size() == members, "Decompress succeeded with members missing");
  return 0;
}
