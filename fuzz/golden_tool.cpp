// Turns an input that broke a codec or filter target into an archive that
// reaches the same decoder through vorn::Decompress, for tests/golden-bad/.
// Inputs of the archive targets are archives already and are copied.
//
//   fuzz_golden <target> <input> <archive.qel>
//
// Codec targets: one entry of the decoded size, one block of that codec
// holding the repaired payload. inflex_make: a file re-made from a part of
// the target's inflated bytes and a glue part of its reconstruction data,
// both stored in one block. Filter targets: one entry whose stored
// block holds the input's stream (running and .NET filters) or its
// whole-file form (xlsx, jpeg) under that filter.
#include <algorithm>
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

// The inflated bytes and reconstruction data the inflex_make target makes
// of its input, as a rebuilt file whose one segment re-makes them.
bool InflexArchive(const Bytes& input, Bytes* out) {
  if (input.size() < 2) return false;
  const u64 size = input.size();
  const u64 split = std::min<u64>(size - 2, (u64{input[0]} << 8 | input[1]) * 4);
  Bytes stored;
  for (u64 i = 0; i < split; ++i) {
    stored.push_back(input[2 + i % std::min<u64>(16, split)] ^ static_cast<u8>(i / 64));
  }
  const u64 diff = size - 2 - split;
  stored.insert(stored.end(), input.begin() + static_cast<long>(2 + split), input.end());
  if (split == 0 || diff == 0) return false;

  std::vector<Entry> entries(3);
  entries[0].name = "member";
  entries[0].rebuilt = 1;
  entries[0].size = 4 * split + 65536;  // what the target lets the stream grow to
  entries[1].name = "member.inflated";
  entries[1].part = 1;
  entries[1].size = split;
  entries[2].name = "member.glue";
  entries[2].part = 1;
  entries[2].size = diff;
  Recipe recipe;
  recipe.entry = 0;
  recipe.glue = 2;
  RecipeSegment segment;
  segment.deflate = 1;
  segment.inflex = 1;
  segment.part = 1;
  segment.diff_size = diff;
  segment.length = entries[0].size;
  recipe.segments = {segment};
  StreamReport stream;
  stream.files = {1, 2};
  stream.total = stored.size();
  Bytes a = BuildHeader(HeaderCheckedTierByte(kExplicitCodecTier), entries, {recipe}, {stream});
  const Bytes header = a;
  PutBlockHead(a, 0, 0, stored.size(), stored.size(), false, Crc32c(stored.data(), stored.size()));
  a.insert(a.end(), stored.begin(), stored.end());
  const Bytes end = BuildEnd(header);
  a.insert(a.end(), end.begin(), end.end());
  *out = std::move(a);
  return true;
}

bool Convert(const std::string& target, const Bytes& input, Bytes* out) {
  if (target == "inflex_make") return InflexArchive(input, out);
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
