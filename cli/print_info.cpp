// The archive details that `l` prints and that -v adds to the other
// commands: a summary, one line per stream and, on request, one per block.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "engine/codec_registry.h"
#include "filters/classify.h"
#include "filters/detect.h"
#include "filters/filter_stream.h"

namespace vorn::cli {

namespace {

// Returns "" only for exactly one, so zero reads as "0 files".
const char* Plural(size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::string ShortCodecName(const std::string& name) { return DisplayCodecName(name); }

// Tallies the entries first, then prints a summary line, a duplicate line and a rebuilt-files line
// when there is something to report, one line per stream, and the per-block lines only when
// `blocks` is set.
void PrintInfo(const ArchiveInfo& info, bool blocks) {
  size_t files = 0, folders = 0, duplicates = 0, parts = 0, duplicate_parts = 0;
  unsigned long long duplicate_bytes = 0, part_bytes = 0;
  for (const Entry& entry : info.entries) {
    // A part is counted only among parts and never as a file, folder or duplicate, so the
    // summary's file count leaves parts out.
    if (entry.part) {
      ++parts;
      part_bytes += entry.size;
      if (entry.duplicate_of != kNotDuplicate) ++duplicate_parts;
      continue;
    }
    if (entry.folder) {
      ++folders;
    } else {
      ++files;
    }
    if (entry.duplicate_of != kNotDuplicate) {
      ++duplicates;
      duplicate_bytes += entry.size;
    }
  }
  std::printf("  %zu file%s, %zu folder%s, %llu bytes, %zu stream%s, tier %s\n", files,
              Plural(files), folders, Plural(folders),
              static_cast<unsigned long long>(info.total), info.streams.size(),
              Plural(info.streams.size()), info.tier.c_str());
  if (duplicates > 0) {
    std::printf("  %zu duplicate%s (%llu bytes) stored as references\n", duplicates,
                Plural(duplicates), duplicate_bytes);
  }
  if (!info.recipes.empty()) {
    // Guarded so that fewer parts than recipes print 0 and do not wrap; 3 recipes with 10 parts
    // give 7 deflate streams.
    size_t rebuilt = info.recipes.size();
    // Every recipe has a glue part; the other parts are the deflate streams.
    size_t streams = parts >= rebuilt ? parts - rebuilt : 0;
    std::printf("  %zu file%s rebuilt from %zu deflate stream%s (%llu bytes as parts, %zu of "
                "them duplicates)\n",
                rebuilt, Plural(rebuilt), streams, Plural(streams), part_bytes, duplicate_parts);
  }

  // Each stream's packed size is the sum of its blocks' packed sizes. A block whose stream number
  // is past the stream list is skipped.
  std::vector<unsigned long long> packed(info.streams.size(), 0);
  for (const BlockReport& block : info.blocks) {
    if (block.stream < packed.size()) packed[block.stream] += block.packed;
  }
  for (size_t i = 0; i < info.streams.size(); ++i) {
    const StreamReport& stream = info.streams[i];
    std::string filter;
    if (stream.filter != FilterId::kNone) {
      filter = std::string(" + ") + FilterName(FilterByte(stream.filter));
    }
    // For one file the plural column prints a space, so "1 file " lines up with "2 files".
    std::printf("  stream %3zu %-10s %6zu file%s %12llu -> %12llu  %s%s", i,
                ClassName(stream.file_class), stream.files.size(),
                stream.files.size() == 1 ? " " : "s",
                static_cast<unsigned long long>(stream.total), packed[i],
                ShortCodecName(stream.codec).c_str(), filter.c_str());
    // The bracketed code kind appears only when the stream's kind yields one other than unknown.
    const CodeKind code = stream.kind.code(stream.file_class);
    if (code != CodeKind::kUnknown) std::printf("  [%s]", CodeKindName(static_cast<u8>(code)));
    std::printf("\n");
  }

  if (!blocks) return;
  for (size_t b = 0; b < info.blocks.size(); ++b) {
    const BlockReport& block = info.blocks[b];
    // The ratio is raw over packed, and 0 for an empty packed block so nothing is divided by zero:
    // 1000 raw bytes packed to 250 print x  4.000.
    double ratio = block.packed == 0 ? 0.0
                                     : static_cast<double>(block.raw) /
                                           static_cast<double>(block.packed);
    std::printf("    block %3zu stream %3zu @%11zu %11zu -> %11zu  x%7.3f  %-13s", b,
                static_cast<size_t>(block.stream), static_cast<size_t>(block.offset),
                static_cast<size_t>(block.raw), static_cast<size_t>(block.packed), ratio,
                ShortCodecName(block.codec).c_str());
    // The time column appears only when the block recorded a positive time.
    if (block.seconds > 0) std::printf("  %7.2f s", block.seconds);
    std::printf("\n");
  }
}

}  // namespace vorn::cli
