// vorn::List: an archive's tables as a report, payloads untouched.
#include "engine/codec_registry.h"
#include "engine/engine.h"
#include "engine/format.h"
#include "engine/tiers.h"

namespace vorn {

void ReportTables(Parsed& parsed, ArchiveInfo* info) {
  const std::vector<Tier>& tiers = Tiers();
  info->tier = parsed.tier < tiers.size() ? tiers[parsed.tier].name : "explicit codec";
  info->total = parsed.total;
  info->entries = std::move(parsed.entries);
  info->streams = std::move(parsed.streams);
  info->recipes = std::move(parsed.recipes);
}

bool List(ArchiveSource& source, ArchiveInfo* info, std::string* error) {
  Parsed parsed;
  if (!Parse(source, &parsed, error)) return false;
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
    StreamReport& stream = info->streams[b.stream];
    if (b.offset == 0 && stream.codec.empty()) stream.codec = row.codec;
    info->blocks.push_back(std::move(row));
  }
  return true;
}

}  // namespace vorn
