// vorn::List: an archive's tables as a report, payloads untouched.
#include "engine/codec_registry.h"
#include "engine/engine.h"
#include "engine/format/format.h"
#include "engine/plan/tiers.h"

namespace vorn {

void ReportTables(Parsed& parsed, ArchiveInfo* info) {
  const std::vector<Tier>& tiers = Tiers();
  info->tier = parsed.tier < tiers.size() ? tiers[parsed.tier].name : "explicit codec";
  info->total = parsed.total;
  info->entries = std::move(parsed.entries);
  info->streams = std::move(parsed.streams);
  info->recipes = std::move(parsed.recipes);
}

// The first block of each stream names its codec; later blocks of that stream don't change it,
// out-of-range streams are skipped, and streams without blocks keep their codec.
void NameStreamCodecs(const std::vector<BlockReport>& blocks, std::vector<StreamReport>& streams) {
  std::vector<bool> named(streams.size(), false);
  for (const BlockReport& b : blocks) {
    if (b.stream >= streams.size() || named[b.stream]) continue;
    named[b.stream] = true;
    streams[b.stream].codec = b.codec;
  }
}

bool List(ArchiveSource& source, ArchiveInfo* info, std::string* error) {
  Parsed parsed;
  if (!Parse(source, &parsed, error)) return false;
  // With no info the call only checks that the archive parses.
  if (info == nullptr) return true;

  ReportTables(parsed, info);
  info->blocks.clear();
  for (const ParsedBlock& b : parsed.blocks) {
    BlockReport row;
    row.stream = b.stream;
    row.offset = b.offset;
    row.raw = b.raw;
    row.packed = b.packed;
    row.codec = CodecIdName(b.codec_id);
    info->blocks.push_back(std::move(row));
  }
  NameStreamCodecs(info->blocks, info->streams);
  return true;
}

}  // namespace vorn
