// vorn::Decompress over arbitrary bytes into an in-memory writer that dies
// on any unsafe name or broken promise. Damage anywhere (tables, payloads of
// any codec, filtered streams, recipes) must end in a clean failure: every
// member opened is committed or aborted, and a failure has its message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {
// A fixed budget keeps runs alike whatever the machine's free memory.
constexpr u64 kBudgetBytes = 256 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryArchive archive;
  archive.bytes().assign(data, data + size);
  CheckingWriter writer(/*keep=*/false);
  ArchiveInfo info;
  std::string error;
  const bool ok = Decompress(archive, 1, writer, &info, &error, nullptr, nullptr, kBudgetBytes);
  Check(writer.Settled(), "a member was left open");
  if (!ok) {
    Check(!error.empty(), "Decompress failed without a message");
    return 0;
  }
  u64 members = 0;
  for (const Entry& e : info.entries) members += !e.folder && !e.part;
  Check(writer.committed.size() == members, "Decompress succeeded with members missing");
  return 0;
}
