// Turns an input that broke a codec or filter target into an archive that
// reaches the same decoder through vorn::Decompress, for tests/golden-bad/.
// Inputs of the archive targets are archives already and are copied.
//
//   fuzz_golden <target> <input> <archive.qel>
//
// Codec targets: one entry of the decoded size, one block of that codec
// holding the repaired payload. Filter targets: one entry whose stored
// block holds the input's stream (running and .NET filters) or its
// whole-file form (xlsx, jpeg) under that filter.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "engine/codec_registry.h"
#include "engine/format/format.h"
#include "filters/filter_stream.h"
#include "fuzz/codec_families.h"
#include "fuzz/filter_driver.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

using Bytes = std::vector<u8>;

Bytes OneBlockArchive(u8 codec_id, u8 filter, u64 size, const std::vector<u64>& filtered,
                      const Bytes& payload, u64 raw) {
  std::vector<Entry> entries(1);
  entries[0].name = "member";
  entries[0].size = size;
  StreamReport stream;
  FilterFromByte(filter, &stream.filter);  // 0 or a filter of the table
  stream.files = {0};
  stream.filtered_sizes = filtered;
  stream.total = raw;
  Bytes a = BuildHeader(kExplicitCodecTier, entries, {}, {stream});
  // The CRC of the bytes the block should decode to is unknown; decoding
  // fails or the check does, either way after the decoder has run.
  PutBlockHead(a, codec_id, 0, raw, payload.size(), false, Crc32c(payload.data(), payload.size()));
  a.insert(a.end(), payload.begin(), payload.end());
  a.push_back(kEndByte);
  return a;
}

bool Convert(const std::string& target, const Bytes& input, Bytes* out) {
  if (target.rfind("archive_", 0) == 0) {
    *out = input;
    return true;
  }
  const std::string decode = "_decode";
  if (target.size() <= decode.size() ||
      target.compare(target.size() - decode.size(), decode.size(), decode) != 0) {
    return false;
  }
  const std::string name = target.substr(0, target.size() - decode.size());
  if (const CodecFamily* family = FindFamily(name)) {
    InputCursor in(input.data(), input.size());
    const u8 flags = in.U8();
    const u64 raw = in.U24() & ((1 << 19) - 1);
    Bytes payload = in.Take(in.Left());
    family->fix_up(payload, raw, flags);
    const std::unique_ptr<Codec> codec = MakeCodec(family->variants[0]);
    if (codec == nullptr) return false;
    *out = OneBlockArchive(codec->Id(), 0, raw, {}, payload, raw);
    return true;
  }
  if (name.rfind("filter_", 0) != 0) return false;
  for (u8 id = 1; id <= kMaxFilterId; ++id) {
    std::string filter = FilterName(id);
    if (filter == ".NET") filter = "dotnet";
    if (name != "filter_" + filter) continue;
    InputCursor in(input.data(), input.size());
    switch (ShapeOf(id)) {
      case FilterShape::kRunning: {
        in.U16();  // the cuts are the engine's own here
        const Bytes stream = in.Take(in.Left());
        *out = OneBlockArchive(0, id, stream.size(), {}, stream, stream.size());
        return !stream.empty();
      }
      case FilterShape::kDotnet:
        *out = OneBlockArchive(0, id, input.size(), {}, input, input.size());
        return !input.empty();
      case FilterShape::kWholeFile: {
        const u64 expected = in.U24() & ((1 << 20) - 1);
        const Bytes form = in.Take(in.Left());
        *out = OneBlockArchive(0, id, expected, {form.size()}, form, form.size());
        return expected != 0 && !form.empty();
      }
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fuzz_golden <target> <input> <archive.qel>\n");
    return 2;
  }
  std::ifstream f(argv[2], std::ios::binary);
  const Bytes input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Bytes archive;
  if (!Convert(argv[1], input, &archive)) {
    std::fprintf(stderr, "fuzz_golden: cannot turn a %s input into an archive\n", argv[1]);
    return 1;
  }
  std::ofstream(argv[3], std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  return 0;
}
