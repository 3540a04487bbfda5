// vorn::Decompress over arbitrary bytes into an in-memory writer that dies
// on any unsafe name or broken promise. Damage anywhere (tables, payloads of
// any codec, filtered streams, recipes) must end in a clean failure: every
// member opened is committed or aborted, and a failure has its message.
//
// Memory: on one thread blocks are decoded one at a time, so the heap may
// hold the costliest block (its payload, its output and its decoder's
// DecodeMemory estimate) plus the tables, which are bounded by the input,
// plus a fixed margin; whatever sizes the archive claims.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/codec.h"
#include "engine/engine.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

// A fixed budget keeps runs alike whatever the machine's free memory.
constexpr u64 kBudgetBytes = 256 << 20;
// Heap per input byte for the parsed tables (entries, names, streams).
constexpr u64 kTableBytesPerInputByte = 64;

// The heap a one-thread extraction of this listing may take.
u64 Allowed(const ArchiveInfo& listed, size_t size) {
  u64 costliest = 0;
  for (const BlockReport& b : listed.blocks) {
    const Codec* decoder = nullptr;
    for (int id = 0; id < 256; ++id) {
      if (b.codec == CodecIdName(static_cast<u8>(id))) {
        decoder = DecoderFor(static_cast<u8>(id));
        break;
      }
    }
    if (decoder == nullptr) continue;
    costliest = std::max(costliest, decoder->DecodeMemory(nullptr, 0, b.raw) + b.raw + b.packed);
  }
  return costliest + kTableBytesPerInputByte * size + kHeapMarginBytes;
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
