// vorn::List over arbitrary bytes: the archive's structure is read and
// checked without its payloads, so nothing here may crash, and a listing
// that succeeds must describe a consistent archive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryArchive archive;
  archive.bytes().assign(data, data + size);
  ArchiveInfo info;
  std::string error;
  if (!List(archive, &info, &error)) {
    Check(!error.empty(), "List failed without a message");
    return 0;
  }
  Check(error.empty(), "List succeeded with a message: " + error);
  u64 total = 0;
  for (const Entry& e : info.entries) {
    Check(SafeArchiveName(e.name), "List gave an unsafe name: " + e.name);
    if (!e.folder && !e.part) total += e.size;
  }
  Check(total == info.total, "total differs from the entries' sizes");
  std::vector<u64> covered(info.streams.size(), 0);
  for (const BlockReport& b : info.blocks) {
    Check(b.stream < info.streams.size(), "a block names a stream that is not there");
    Check(b.offset == covered[b.stream], "a block does not start where the last one ended");
    Check(b.packed <= size, "a block larger than the archive");
    covered[b.stream] += b.raw;
  }
  for (size_t s = 0; s < info.streams.size(); ++s) {
    Check(covered[s] == info.streams[s].total, "blocks do not cover their stream");
    for (u32 f : info.streams[s].files) {
      Check(f < info.entries.size(), "a stream names an entry that is not there");
    }
  }
  return 0;
}
