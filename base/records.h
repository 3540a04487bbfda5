// The plain records the engine is called with and reports through.
//
// Everything here is a value type with member-wise copy and no behaviour:
// the member record `Entry`, the compression `Settings`, the `ArchiveInfo`
// report with its stream and block rows, rebuild recipes, and the block hint
// handed to codecs (`BlockHint`; its `Progress` is in base/cancel.h). Their
// archive encoding lives in engine/format/format.h.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/sub_kind.h"
#include "base/types.h"

namespace vorn {

// Which rule chose an entry's class.
enum class ClassSource : u8 {
  kExtension = 0,
  kMagic = 1,
  kScan = 2,
  kMembers = 3,
};

// The filter applied to a stream; one byte per stream in the archive.
enum class FilterId : u8 {
  kNone = 0,
  kX86 = 1,
  kX64 = 2,
  kDotNet = 3,
  kArm64 = 4,
  kArmThumb = 5,
  kArm = 6,
  kWav = 7,
  kBmp = 8,
  kFloat = 9,
  kUtf16 = 10,
  kRiscV = 11,
  kXlsx = 12,
  kJpeg = 13,
};
inline constexpr u8 kMaxFilterId = 13;

// The byte that stands for a filter in archives and in the filters layer.
constexpr u8 FilterByte(FilterId id) { return static_cast<u8>(id); }
// The filter a byte stands for; false (and `id` unchanged) for a byte above
// kMaxFilterId.
constexpr bool FilterFromByte(u8 byte, FilterId* id) {
  if (byte > kMaxFilterId) return false;
  *id = static_cast<FilterId>(byte);
  return true;
}

// The codec that made a block; one byte in every block record.
enum class CodecId : u8 {
  kStore = 0,
  kSorb = 1,
  kTuck = 2,
  kTcm = 3,
  kLz = 4,  // reserved: no encoder and no decoder exist
  kQelbin = 5,
  kQelmix = 6,
};

// `duplicate_of` of an entry that duplicates nothing.
inline constexpr u32 kNotDuplicate = 0xFFFFFFFFu;

// One archive member.
struct Entry {
  std::string name;           // UTF-8, '/' separators, relative
  u8 folder = 0;              // 1 = a folder (no bytes)
  u64 size = 0;               // bytes (0 for a folder)
  i64 mtime = 0;              // ns since 1970-01-01 UTC; 0 = unknown
  FileClass file_class = FileClass::kBinary;
  u32 duplicate_of = kNotDuplicate;  // earlier identical entry
  u8 part = 0;                // bytes cut out of a deflate-compressed file
  u8 rebuilt = 0;             // re-made at extraction from part entries
  ClassSource class_source = ClassSource::kScan;
};

struct Tier;

// What the caller asks of one compression. Owned by the caller, only read by
// the engine. At least one of `tier` and `codec` must be given; `codec` wins.
struct Settings {
  const Tier* tier = nullptr;
  std::string codec;          // explicit codec for every stream; empty = tier
  u64 block = 0;              // 0 = the tier's cap, or the codec's maximum
  int threads = 1;            // below 1 counts as 1
  u64 memory = 0;             // budget for blocks in flight; 0 = default
  bool memory_limit = false;  // memory also bounds each block, to code and to
                              // decode: a level or codec that needs more is refused
  int filter = -1;            // -1 = per stream; else the FilterId for all
  std::atomic<u64>* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

// The zlib settings that re-make one deflate stream.
struct DeflateParams {
  u8 level = 6;       // 1..9
  u8 memLevel = 8;    // 1..9
  u8 windowBits = 15; // 8..15
  bool zlib = false;  // zlib header and checksum trailer
};

// One stream: member files of one class joined end to end, filtered and
// coded block by block.
struct StreamReport {
  FileClass file_class = FileClass::kBinary;
  FilterId filter = FilterId::kNone;
  SubKind kind;                // SubKind{} when read from an archive
  u8 grouped = 0;              // formed from a group of related large files
  std::vector<u32> files;      // entry indices in stream order
  u64 total = 0;               // bytes the stream's coder sees
  std::vector<u64> filtered_sizes;  // filters 12 and 13: per-file record size
  std::string codec;           // codec of the stream (of its first block)
};

// One block.
struct BlockReport {
  u64 stream = 0;
  u64 offset = 0;   // where the block's raw bytes start within the stream
  u64 raw = 0;      // bytes before coding
  u64 packed = 0;   // payload bytes in the archive
  std::string codec;
  double seconds = 0;
};

// One piece of a rebuilt file. The stored kind is derived from the flags:
// 3 continuation, else 2 inflex, else 1 deflate, else 0 literal.
struct RecipeSegment {
  u8 deflate = 0;
  u8 inflex = 0;
  u32 part = 0;          // part entry whose bytes kinds 1 and 2 deflate again
  DeflateParams params;  // kind 1
  u64 diff_size = 0;     // kind 2: reconstruction bytes from the glue part
  u64 length = 0;        // bytes of the re-made file; never 0
  u8 continuation = 0;
};

// How one rebuilt file is made again from its part entries.
struct Recipe {
  u32 entry = 0;      // the rebuilt entry
  u32 glue = 0;       // its glue part (literal bytes, reconstruction data)
  u32 checksum = 0;   // CRC-32C of the whole re-made file
  std::vector<RecipeSegment> segments;
};

// What compression, listing or extraction found. Filled only on success.
struct ArchiveInfo {
  std::string tier;   // tier name or "explicit codec"
  u64 total = 0;      // bytes of entries that are neither folders nor parts
  std::vector<Entry> entries;
  std::vector<StreamReport> streams;
  std::vector<BlockReport> blocks;
  std::vector<Recipe> recipes;
  double planning_seconds = 0;
  double reading_seconds = 0;
  double duplicates_seconds = 0;
  double deflate_seconds = 0;
  double classes_seconds = 0;
  double groups_seconds = 0;
  double probes_seconds = 0;
};

// What the engine tells a codec about the block it encodes.
struct BlockHint {
  u8 text = 0;    // class text or code, or the UTF-16 filter
  FilterId filter = FilterId::kNone;  // the stream's
  SubKind kind;                       // the stream's
  Progress* progress = nullptr;
};

}  // namespace vorn
