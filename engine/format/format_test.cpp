// The container's reader and writer: the documented example byte for byte,
// minimal archives, every reject rule with its message, truncation at every
// length, and write-then-read of full tables.
#include "engine/format/format.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base/crc32c.h"
#include "engine/engine.h"
#include "engine/plan/tiers.h"

namespace vorn {
namespace {

using Bytes = std::vector<u8>;

// Tests the container's writer and Parse/List against each other: a fixed 35-byte example archive,
// a Model that Serialize lays out through BuildHeader, PutBlockHead and an end byte, and helpers
// that patch, cut or mutate those bytes. A table of reject cases pairs each damaged archive with
// the exact message Parse must give. Further tests cover the header checksum trailer and the tier
// mark, LEB128 limits, windowed reads, failing sources and truncation at every prefix. ParseError
// is the common probe, turning any parse into "ok" or its error text.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Concatenates in argument order, so hand-made archives read left to right as magic, version and
// tier, then table bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

MemoryArchive Source(const Bytes& bytes) {
  MemoryArchive a;
  a.bytes() = bytes;
  return a;
}

// On failure the message is returned, and an empty one is reported as a test failure, so every
// refusal must explain itself.
std::string ParseError(const Bytes& bytes) {
  MemoryArchive a = Source(bytes);
  Parsed p;
  std::string error;
  if (Parse(a, &p, &error)) return "ok";
  EXPECT_FALSE(error.empty());
  return error;
}

// The archive of one text file a.txt holding "abc", mtime 0, explicit
// codec, one store block.
const Bytes kExample = {0x56, 0x4F, 0x52, 0x4E, 0x07, 0xFF, 0x01, 0x00, 0x05, 0x61, 0x2E, 0x74,
                        0x78, 0x74, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
                        0x00, 0x03, 0x03, 0xB7, 0x3F, 0x4B, 0x36, 0x61, 0x62, 0x63, 0xFF};

// `archive` with the header checksum trailer inserted at `at` (just after
// its end byte), over its first `header_end` bytes; `flip` is xor-ed into
// the stored checksum and `cut` bytes are taken off the trailer's end.
Bytes WithTrailer(Bytes archive, size_t header_end, size_t at, u32 flip = 0, size_t cut = 0) {
  // The trailer is the four tag bytes, then the CRC-32C of the first header_end bytes, least
  // significant byte first as u32 fields are stored; flip spoils the sum before it is written.
  Bytes trailer(kTrailerTag, kTrailerTag + sizeof kTrailerTag);
  const u32 crc = Crc32c(archive.data(), header_end) ^ flip;
  for (int i = 0; i < 4; ++i) trailer.push_back(static_cast<u8>(crc >> (8 * i)));
  // cut shortens from the end: cut 2 leaves the tag and half the sum, cut 6 leaves only two tag
  // bytes.
  trailer.resize(trailer.size() - cut);
  archive.insert(archive.begin() + at, trailer.begin(), trailer.end());
  return archive;
}

// A whole archive described by its tables; blocks are store blocks of
// zero bytes unless given.
struct LaidBlock {
  // Brace initializers in the tests give codec, stream, raw and packed in that order and leave
  // padded false.
  u8 codec = 0;
  u64 stream = 0;
  u64 raw = 0;
  u64 packed = 0;
  bool padded = false;
};

struct Model {
  // Defaults to the explicit-codec tier byte, unmarked, so archives from Serialize never require a
  // trailer.
  u8 tier = kExplicitCodecTier;
  std::vector<Entry> entries;
  std::vector<Recipe> recipes;
  std::vector<StreamReport> streams;
  std::vector<LaidBlock> blocks;
  bool auto_blocks = true;  // one store block per stream covering its total
};

Bytes Serialize(const Model& m) {
  Bytes out = BuildHeader(m.tier, m.entries, m.recipes, m.streams);
  std::vector<LaidBlock> blocks = m.blocks;
  // With auto_blocks each stream gets one codec-0 block whose raw and packed both equal the stream
  // total, so the block sums always match and only the tables decide the verdict.
  if (m.auto_blocks) {
    blocks.clear();
    for (u64 s = 0; s < m.streams.size(); ++s) {
      blocks.push_back({0, s, m.streams[s].total, m.streams[s].total, false});
    }
  }
  for (const LaidBlock& b : blocks) {
    // The CRC is written as 0; ParseBlocks only records it, so any value passes.
    PutBlockHead(out, b.codec, b.stream, b.raw, b.packed, b.padded, 0);
    // Filler payload of exactly packed bytes, so b.packed never runs past the archive; Parse skips
    // it without reading.
    out.insert(out.end(), b.packed, 0x5A);
  }
  // No trailer follows, so these archives take the unmarked path, where nothing after the end byte
  // is required.
  out.push_back(kEndByte);
  return out;
}

// Only name, size and class are set; tests change the other flags afterwards through e.back().
Entry File(const std::string& name, u64 size, FileClass c = FileClass::kBinary) {
  Entry e;
  e.name = name;
  e.size = size;
  e.file_class = c;
  return e;
}

// Folders carry no size and no class byte on disk; ParseEntries reads neither for them.
Entry Folder(const std::string& name) {
  Entry e;
  e.name = name;
  e.folder = 1;
  return e;
}

// total is the sum of member sizes, which ParseStreams recomputes and ParseBlocks requires the
// blocks to cover; a whole-file filter stream must instead set it to the sum of its filtered
// sizes.
StreamReport Stream(std::vector<u32> files, const std::vector<Entry>& entries,
                    FileClass c = FileClass::kBinary) {
  StreamReport s;
  s.file_class = c;
  s.files = std::move(files);
  for (u32 f : s.files) s.total += entries[f].size;
  return s;
}

// A version 7 archive exercising every table: a folder, plain files, a
// duplicate, a file rebuilt from a glue part and two stream parts (zlib,
// inflex, with a continuation), and an xlsx stream with filtered sizes.
Model RichModel() {
  Model m;
  // Tier 1, stored unmarked, comes back from Parse as 1.
  m.tier = 1;
  auto& e = m.entries;
  // Order matters: ParseEntries refuses any non-part after a part, so the parts come last, and a
  // duplicate may only name an earlier index.
  e.push_back(Folder("dir"));                                    // 0
  // A negative and a very large mtime exercise the zigzag coding in both directions.
  e.back().mtime = -1234567890123;
  e.push_back(File("dir/a.txt", 100, FileClass::kText));         // 1
  e.back().mtime = 1700000000123456789;
  e.push_back(File("dir/b.bin", 100));                           // 2
  // Same size as entry 1, which ParseEntries requires of a duplicate, and entry 1 is a plain file,
  // not itself a duplicate.
  e.back().duplicate_of = 1;
  e.push_back(File("book.xlsx", 50, FileClass::kText));          // 3
  e.push_back(File("f.zip", 40, FileClass::kCompressed));        // 4
  // Rebuilt: its 40 bytes come from recipe 0, so it must not appear in any stream.
  e.back().rebuilt = 1;
  // Size 0 keeps it out of every stream, since NeedsStream excludes empty files.
  e.push_back(File("empty", 0));                                 // 5
  // The glue holds 12 bytes, exactly what the literal and inflex segments below consume;
  // ParseSegments requires it used up.
  e.push_back(File("f.zip.glue", 12));                           // 6
  e.back().part = 1;
  e.push_back(File("f.zip.0", 300));                             // 7
  e.back().part = 1;
  e.push_back(File("f.zip.1", 200));                             // 8
  e.back().part = 1;

  Recipe r;
  r.entry = 4;
  r.glue = 6;
  r.checksum = 0xDEADBEEF;
  RecipeSegment lit;
  lit.length = 4;
  RecipeSegment zlib;
  zlib.deflate = 1;
  zlib.part = 7;
  // These params sit inside the ranges ParseSegments accepts; the level, memLevel and window-bits
  // reject cases push one of them just outside.
  zlib.params = {9, 9, 8, true};
  zlib.length = 10;
  RecipeSegment cont;
  // A continuation is allowed only after a zlib or inflex segment; it adds file length but takes
  // no glue.
  cont.continuation = 1;
  cont.length = 6;
  RecipeSegment inflex;
  inflex.deflate = 1;
  inflex.inflex = 1;
  inflex.part = 8;
  // The inflex segment takes diff_size bytes of glue on top of its length of file bytes.
  inflex.diff_size = 5;
  inflex.length = 17;
  RecipeSegment tail;
  // The closing literal takes 3 file bytes and 3 glue bytes.
  tail.length = 3;
  r.segments = {lit, zlib, cont, inflex, tail};
  // 4 + 10 + 6 + 17 + 3 = 40 bytes of file; 4 + 5 + 3 = 12 bytes of glue.
  m.recipes.push_back(r);

  // Only entry 1 of the first five: 0 is a folder, 2 a duplicate, 4 rebuilt and 5 empty, none of
  // which may be in a stream.
  m.streams.push_back(Stream({1}, e, FileClass::kText));
  StreamReport x = Stream({3}, e, FileClass::kText);
  x.filter = FilterId::kXlsx;
  x.filtered_sizes = {77};
  // For a whole-file filter ParseStreams replaces total by the sum of filtered sizes, so it is set
  // to 77 to round-trip; 77 is within 4 * 50 + 4096.
  x.total = 77;
  m.streams.push_back(x);
  // All three parts share one stream: 12 + 300 + 200 = 512 bytes, the raw length checked at the
  // end of the round-trip test.
  m.streams.push_back(Stream({6, 7, 8}, e));
  return m;
}

TEST(FormatTest, ExampleArchiveParsesAndLists) {
  ASSERT_EQ(kExample.size(), 35u);
  // The CRC-32C of "abc", which is the value the example's single store block carries.
  EXPECT_EQ(Crc32c("abc", 3), 0x364B3FB7u);

  MemoryArchive a = Source(kExample);
  ArchiveInfo info;
  info.planning_seconds = 7.5;  // listing leaves the phase times alone
  std::string error;
  ASSERT_TRUE(List(a, &info, &error)) << error;
  EXPECT_EQ(info.tier, "explicit codec");
  EXPECT_EQ(info.total, 3u);
  ASSERT_EQ(info.entries.size(), 1u);
  const Entry& e = info.entries[0];
  EXPECT_EQ(e.name, "a.txt");
  EXPECT_EQ(e.folder, 0);
  EXPECT_EQ(e.size, 3u);
  EXPECT_EQ(e.mtime, 0);
  EXPECT_EQ(e.file_class, FileClass::kText);
  EXPECT_EQ(e.duplicate_of, kNotDuplicate);
  // The class source is not stored; every entry Parse reads comes back as kScan.
  EXPECT_EQ(e.class_source, ClassSource::kScan);
  EXPECT_TRUE(info.recipes.empty());
  ASSERT_EQ(info.streams.size(), 1u);
  EXPECT_EQ(info.streams[0].file_class, FileClass::kText);
  EXPECT_EQ(info.streams[0].filter, FilterId::kNone);
  EXPECT_EQ(info.streams[0].files, std::vector<u32>{0});
  EXPECT_EQ(info.streams[0].total, 3u);
  // A stream's codec name is taken from its first block.
  EXPECT_EQ(info.streams[0].codec, "store");
  ASSERT_EQ(info.blocks.size(), 1u);
  const BlockReport& b = info.blocks[0];
  EXPECT_EQ(b.stream, 0u);
  EXPECT_EQ(b.offset, 0u);
  EXPECT_EQ(b.raw, 3u);
  EXPECT_EQ(b.packed, 3u);
  EXPECT_EQ(b.codec, "store");
  EXPECT_EQ(b.seconds, 0.0);
  EXPECT_EQ(info.planning_seconds, 7.5);

  Parsed p;
  ASSERT_TRUE(Parse(a, &p, &error));
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(p.blocks[0].crc, 0x364B3FB7u);
  // 35 bytes less the end byte and the 3 payload bytes puts the payload at offset 31.
  EXPECT_EQ(p.blocks[0].position, 31u);
}

TEST(FormatTest, WriterReproducesTheExample) {
  std::vector<Entry> entries = {File("a.txt", 3, FileClass::kText)};
  std::vector<StreamReport> streams = {Stream({0}, entries, FileClass::kText)};
  Bytes out = BuildHeader(kExplicitCodecTier, entries, {}, streams);
  PutBlockHead(out, 0, 0, 3, 3, false, Crc32c("abc", 3));
  out.insert(out.end(), {'a', 'b', 'c', kEndByte});
  // Byte equality needs shortest LEB128 throughout and no trailer, since only BuildEnd adds one.
  EXPECT_EQ(out, kExample);
}

TEST(FormatTest, WriterEndsWithTheHeaderChecksumTrailer) {
  std::vector<Entry> entries = {File("a.txt", 3, FileClass::kText)};
  std::vector<StreamReport> streams = {Stream({0}, entries, FileClass::kText)};
  const Bytes header = BuildHeader(kExplicitCodecTier, entries, {}, streams);
  Bytes out = header;
  PutBlockHead(out, 0, 0, 3, 3, false, Crc32c("abc", 3));
  out.insert(out.end(), {'a', 'b', 'c'});
  // The end byte and then the tag and CRC over the header bytes alone, not the block records.
  const Bytes end = BuildEnd(header);
  out.insert(out.end(), end.begin(), end.end());
  // The example's bytes, then tag and sum: 35 + 8 bytes.
  Bytes example_with_trailer = WithTrailer(kExample, header.size(), kExample.size());
  EXPECT_EQ(out, example_with_trailer);
  EXPECT_EQ(end.size(), 1 + kTrailerBytes);
  EXPECT_EQ(ParseError(out), "ok");
  // The flip still leaves a safe, unique name, so only the trailer's sum can catch it.
  out[9] ^= 0x02;  // a.txt becomes c.txt
  EXPECT_EQ(ParseError(out), "header checksum mismatch");
}

TEST(FormatTest, MinimalEmptyArchives) {
  for (u8 version : {6, 7}) {
    // Tier 0, then zero counts for entries, recipes (version 7 only) and streams, then the end
    // byte; version 6 is one byte shorter.
    Bytes bytes = Cat({Str("VORN"), {version, 0}, {0}, version == 7 ? Bytes{0} : Bytes{}, {0, 0xFF}});
    MemoryArchive a = Source(bytes);
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(List(a, &info, &error)) << int(version) << ": " << error;
    EXPECT_EQ(info.tier, "fast");
    EXPECT_EQ(info.total, 0u);
    EXPECT_TRUE(info.entries.empty());
    EXPECT_TRUE(info.streams.empty());
    EXPECT_TRUE(info.blocks.empty());
  }
  // What the writer makes for no entries is the version 7 form.
  Bytes header = BuildHeader(2, {}, {}, {});
  // BuildHeader writes no end byte: magic, version 7, tier 2 and the three zero counts.
  EXPECT_EQ(header, Cat({Str("VORN"), {7, 2, 0, 0, 0}}));
}

TEST(FormatTest, TierBytesName) {
  const std::pair<u8, const char*> cases[] = {
      {0, "fast"}, {1, "balanced"}, {2, "max"}, {3, "supermax"},
      {4, "explicit codec"}, {200, "explicit codec"}, {255, "explicit codec"}};
  for (auto [tier, name] : cases) {
    // A minimal archive with no entries; only the tier byte varies, and every byte from 4 up is
    // listed as explicit codec rather than refused.
    MemoryArchive a = Source(Cat({Str("VORN"), {7, tier, 0, 0, 0, 0xFF}}));
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(List(a, &info, &error)) << error;
    EXPECT_EQ(info.tier, name) << int(tier);
  }
}

TEST(FormatTest, WriteThenParseGivesTheSameTables) {
  Model m = RichModel();
  MemoryArchive a = Source(Serialize(m));
  Parsed p;
  std::string error;
  ASSERT_TRUE(Parse(a, &p, &error)) << error;
  EXPECT_EQ(p.tier, 1);
  EXPECT_EQ(p.total, 100u + 100 + 50 + 40);  // folder, empty and parts left out
  ASSERT_EQ(p.entries.size(), m.entries.size());
  for (size_t i = 0; i < m.entries.size(); ++i) {
    const Entry& w = m.entries[i];
    const Entry& r = p.entries[i];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(r.name, w.name);
    EXPECT_EQ(r.folder, w.folder);
    EXPECT_EQ(r.size, w.size);
    EXPECT_EQ(r.mtime, w.mtime);
    EXPECT_EQ(r.file_class, w.file_class);
    EXPECT_EQ(r.duplicate_of, w.duplicate_of);
    EXPECT_EQ(r.part, w.part);
    EXPECT_EQ(r.rebuilt, w.rebuilt);
    EXPECT_EQ(r.class_source, ClassSource::kScan);
  }
  ASSERT_EQ(p.recipes.size(), 1u);
  const Recipe& w = m.recipes[0];
  const Recipe& r = p.recipes[0];
  EXPECT_EQ(r.entry, w.entry);
  EXPECT_EQ(r.glue, w.glue);
  EXPECT_EQ(r.checksum, w.checksum);
  ASSERT_EQ(r.segments.size(), w.segments.size());
  for (size_t i = 0; i < w.segments.size(); ++i) {
    const RecipeSegment& a1 = w.segments[i];
    const RecipeSegment& b1 = r.segments[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(b1.deflate, a1.deflate);
    EXPECT_EQ(b1.inflex, a1.inflex);
    EXPECT_EQ(b1.continuation, a1.continuation);
    EXPECT_EQ(b1.length, a1.length);
    EXPECT_EQ(b1.diff_size, a1.diff_size);
    if (a1.deflate) {
      EXPECT_EQ(b1.part, a1.part);
    }
    EXPECT_EQ(b1.params.level, a1.params.level);
    EXPECT_EQ(b1.params.memLevel, a1.params.memLevel);
    EXPECT_EQ(b1.params.windowBits, a1.params.windowBits);
    EXPECT_EQ(b1.params.zlib, a1.params.zlib);
  }
  ASSERT_EQ(p.streams.size(), m.streams.size());
  for (size_t i = 0; i < m.streams.size(); ++i) {
    EXPECT_EQ(p.streams[i].file_class, m.streams[i].file_class);
    EXPECT_EQ(p.streams[i].filter, m.streams[i].filter);
    EXPECT_EQ(p.streams[i].files, m.streams[i].files);
    EXPECT_EQ(p.streams[i].total, m.streams[i].total);
    EXPECT_EQ(p.streams[i].filtered_sizes, m.streams[i].filtered_sizes);
    // kind and grouped are not stored, so they come back as default values.
    EXPECT_EQ(p.streams[i].kind, SubKind());
    EXPECT_EQ(p.streams[i].grouped, 0);
  }
  ASSERT_EQ(p.blocks.size(), 3u);
  // The single auto block of the parts stream covers 12 + 300 + 200 = 512 bytes.
  EXPECT_EQ(p.blocks[2].raw, 512u);
}

TEST(FormatTest, BlocksCarryOffsetsAndPositions) {
  std::vector<Entry> entries = {File("a", 10), File("b", 7)};
  Model m;
  m.entries = entries;
  m.streams = {Stream({0}, entries), Stream({1}, entries)};
  m.auto_blocks = false;
  // Stream 0 is covered 4 + 0 + 6 = 10 bytes in order, stream 1 by 7; offsets accumulate per
  // stream and restart at 0 for stream 1.
  m.blocks = {{1, 0, 4, 2}, {0, 0, 0, 0}, {5, 0, 6, 3}, {200, 1, 7, 1}};
  Bytes bytes = Serialize(m);
  MemoryArchive a = Source(bytes);
  ArchiveInfo info;
  std::string error;
  ASSERT_TRUE(List(a, &info, &error)) << error;
  ASSERT_EQ(info.blocks.size(), 4u);
  EXPECT_EQ(info.blocks[0].offset, 0u);
  EXPECT_EQ(info.blocks[1].offset, 4u);  // a block of raw 0 passes
  EXPECT_EQ(info.blocks[2].offset, 4u);
  EXPECT_EQ(info.blocks[3].offset, 0u);
  EXPECT_EQ(info.blocks[0].codec, "sorb");
  EXPECT_EQ(info.blocks[2].codec, "qelbin");
  // An id the registry does not name lists as unknown; Parse asks the registry only when raw
  // exceeds kMaxBoundedRaw.
  EXPECT_EQ(info.blocks[3].codec, "unknown");
  EXPECT_EQ(info.streams[0].codec, "sorb");  // the first block's codec
  EXPECT_EQ(info.streams[1].codec, "unknown");
  Parsed p;
  ASSERT_TRUE(Parse(a, &p, &error));
  // Each payload starts right after its 8-byte head.
  const u64 position = bytes.size() - 2;  // the last payload, then the end
  EXPECT_EQ(p.blocks[3].position, position);
  // Serialize stores each CRC as 0, and the CRC's last byte sits just before the payload.
  EXPECT_EQ(bytes[p.blocks[2].position - 1], 0);  // last CRC byte
}

TEST(FormatTest, BytesAfterTheEndAreIgnored) {
  Bytes bytes = kExample;
  // Without the trailer tag the extra bytes are not a trailer, and an unmarked archive needs none.
  bytes.insert(bytes.end(), {1, 2, 3});
  EXPECT_EQ(ParseError(bytes), "ok");
}

TEST(FormatTest, PackedLengthForms) {
  // Nine bytes with zero high groups parse like the shortest form; ten do
  // too; eleven fail.
  auto with_packed = [](Bytes packed) {
    Bytes b(kExample.begin(), kExample.begin() + 25);  // up to raw
    b.insert(b.end(), packed.begin(), packed.end());
    b.insert(b.end(), kExample.begin() + 26, kExample.end());
    return b;
  };
  // Value 3 followed by seven empty continuation groups: nine bytes, the width a writer patches in
  // place.
  EXPECT_EQ(ParseError(with_packed({0x83, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})), "ok");
  EXPECT_EQ(ParseError(with_packed({0x83, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})),
            "ok");
  // Eleven bytes exceed the reader's ten-byte limit; the cleared flag surfaces as truncation.
  EXPECT_EQ(ParseError(with_packed(
                {0x83, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})),
            "truncated archive");
  Bytes nine;
  // The writer's padded form must read back as the same value.
  PutPaddedLeb128(nine, 3);
  EXPECT_EQ(nine.size(), 9u);
  EXPECT_EQ(ParseError(with_packed(nine)), "ok");
}

// ------------------------------------------------------------ reject rules

struct RejectCase {
  // what labels a failing case, make builds its bytes on demand, and message is the exact verdict,
  // "ok" where the damage must be tolerated.
  const char* what;
  std::function<Bytes()> make;
  std::string message;
};

// Starts from the valid RichModel and changes its tables before serializing, so the writer itself
// lays out the damaged value and one rule is broken at a time.
Bytes Mutated(std::function<void(Model&)> change) {
  Model m = RichModel();
  change(m);
  return Serialize(m);
}

// The example archive with bytes replaced from `at` on, `drop` bytes taken out.
Bytes Patched(size_t at, Bytes with, size_t drop = 0) {
  // Offsets are the example's; one replacement byte with drop 1 swaps a single byte, while a
  // longer or shorter replacement changes a field's length.
  Bytes b = kExample;
  b.erase(b.begin() + at, b.begin() + at + drop);
  b.insert(b.begin() + at, with.begin(), with.end());
  return b;
}

// Tables of version v: header, entries bytes, then raw table bytes.
Bytes Raw(u8 version, Bytes body) { return Cat({Str("VORN"), {version, 0xFF}, body}); }

// Built once on first use; each case's bytes are made afresh by its lambda.
const std::vector<RejectCase>& RejectCases() {
  static const std::vector<RejectCase> cases = {
      {"empty", [] { return Bytes{}; }, "not an Ondrel archive"},
      {"three bytes", [] { return Str("VOR"); }, "not an Ondrel archive"},
      {"other magic", [] { return Patched(0, {'v'}, 1); }, "not an Ondrel archive"},
      {"magic only", [] { return Str("VORN"); }, "unsupported format version 0"},
      {"version 8", [] { return Patched(4, {8}, 1); }, "unsupported format version 8"},
      {"version 5", [] { return Patched(4, {5}, 1); }, "unsupported format version 5"},
      {"version 255", [] { return Patched(4, {255}, 1); }, "unsupported format version 255"},
      {"no tier byte", [] { return Cat({Str("VORN"), {7}}); }, "truncated archive"},
      {"entry count past the size", [] { return Raw(7, {0x7F}); }, "truncated archive"},
      {"entry count of ten bytes continuing",
       [] { return Raw(7, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0}); },
       "truncated archive"},
      {"flags above 15", [] { return Patched(7, {0x10}, 1); }, "bad entry flags"},
      {"flags 0xFF", [] { return Patched(7, {0xFF}, 1); }, "bad entry flags"},
      {"part folder", [] { return Patched(7, {kEntryPart | kEntryFolder}, 1); }, "bad entry flags"},
      {"part rebuilt", [] { return Patched(7, {kEntryPart | kEntryRebuilt}, 1); }, "bad entry flags"},
      {"rebuilt folder", [] { return Patched(7, {kEntryRebuilt | kEntryFolder}, 1); },
       "bad entry flags"},
      {"rebuilt duplicate", [] { return Patched(7, {kEntryRebuilt | kEntryDuplicate}, 1); },
       "bad entry flags"},
      {"part in version 6",
       [] {
         Bytes b = Patched(7, {kEntryPart}, 1);
         // Offset 4 is the version byte after the four magic bytes; version 6 refuses part and
         // rebuilt flags.
         b[4] = 6;
         return b;
       },
       "bad entry flags"},
      {"rebuilt in version 6",
       [] {
         Bytes b = Patched(7, {kEntryRebuilt}, 1);
         b[4] = 6;
         return b;
       },
       "bad entry flags"},
      {"entry after a part", [] { return Mutated([](Model& m) { m.entries[4].part = 1; }); },
       "bad entry flags"},
      {"name past the end", [] { return Patched(8, {0x7F}, 1); }, "truncated archive"},
      {"dot-dot name", [] { return Patched(8, {5, '.', '.', '/', 't', 'x'}, 6); },
       "unsafe name in archive: ../tx"},
      {"absolute name", [] { return Patched(8, {5, '/', 'a', '.', 't', 'x'}, 6); },
       "unsafe name in archive: /a.tx"},
      {"empty name", [] { return Patched(8, {0}, 6); }, "unsafe name in archive: "},
      {"control byte in name", [] { return Patched(8, {5, 'a', 0x1B, '[', '2', 'J'}, 6); },
       "unsafe name in archive: a\\x1b[2J"},
      {"duplicate of itself",
       [] { return Mutated([](Model& m) { m.entries[2].duplicate_of = 2; }); },
       "bad duplicate entry"},
      {"duplicate of a later entry",
       [] { return Mutated([](Model& m) { m.entries[2].duplicate_of = 3; }); },
       "bad duplicate entry"},
      {"duplicate of a folder",
       [] { return Mutated([](Model& m) { m.entries[2].duplicate_of = 0; }); },
       "bad duplicate entry"},
      {"duplicate of a duplicate",
       [] {
         return Mutated([](Model& m) {
           m.entries.insert(m.entries.begin() + 3, File("c.bin", 100));
           // The later indices shift, but ParseEntries refuses the new entry, a duplicate of the
           // duplicate at 2, before any shifted recipe or stream index is read.
           m.entries[3].duplicate_of = 2;
         });
       },
       "bad duplicate entry"},
      {"duplicate of another size",
       [] { return Mutated([](Model& m) { m.entries[2].size = 99; }); },
       "bad duplicate entry"},
      {"duplicate of an empty file",
       [] {
         return Mutated([](Model& m) {
           m.entries.insert(m.entries.begin() + 6, File("e2", 0));
           // e2 and entry 5 are both empty, so the sizes agree and only the zero-size rule refuses
           // it.
           m.entries[6].duplicate_of = 5;
         });
       },
       "bad duplicate entry"},
      {"duplicate index missing",
       [] { return Raw(7, {1, kEntryDuplicate, 1, 'a', 0, 3, 0}); }, "bad duplicate entry"},
      {"size missing", [] { return Raw(7, {1, 0, 1, 'a', 0}); }, "truncated archive"},
      {"mtime missing", [] { return Raw(7, {1, 0, 1, 'a'}); }, "truncated archive"},
      {"recipe count above the entry count", [] { return Raw(7, {0, 1}); }, "truncated archive"},
      {"recipe of an entry that is not rebuilt",
       [] { return Mutated([](Model& m) { m.recipes[0].entry = 1; }); }, "bad recipe"},
      {"recipe entry out of range",
       [] { return Mutated([](Model& m) { m.recipes[0].entry = 99; }); }, "bad recipe"},
      {"two recipes for one entry",
       [] { return Mutated([](Model& m) { m.recipes.push_back(m.recipes[0]); }); }, "bad recipe"},
      {"glue that is not a part",
       [] { return Mutated([](Model& m) { m.recipes[0].glue = 3; }); }, "bad recipe"},
      {"glue named by a segment",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[1].part = 6; }); }, "bad recipe"},
      {"segment part that is not a part",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[1].part = 1; }); }, "bad recipe"},
      {"segment part out of range",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[1].part = 1000; }); },
       "bad recipe"},
      {"two segments naming one part",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[3].part = 7; }); }, "bad recipe"},
      {"continuation first",
       [] {
         return Mutated([](Model& m) {
           // No zlib or inflex segment has come before, so there is nothing to continue.
           m.recipes[0].segments[0].continuation = 1;
         });
       },
       "bad recipe"},
      {"level 0", [] { return Mutated([](Model& m) { m.recipes[0].segments[1].params.level = 0; }); },
       "bad recipe"},
      {"level 10",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[1].params.level = 10; }); },
       "bad recipe"},
      {"memLevel 0",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[1].params.memLevel = 0; }); },
       "bad recipe"},
      {"window bits 7",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[1].params.windowBits = 7; }); },
       "bad recipe"},
      {"window bits 16",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[1].params.windowBits = 16; }); },
       "bad recipe"},
      {"diff larger than the glue left",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[3].diff_size = 9; }); },
       "bad recipe"},
      {"zero length",
       [] {
         return Mutated([](Model& m) {
           m.recipes[0].segments[4].length = 0;
           m.recipes[0].segments[3].length += 3;
           // The tail's 3 bytes of file and glue move into the inflex segment, keeping both totals
           // balanced, so only the zero length fails.
           m.recipes[0].segments[3].diff_size += 3;
         });
       },
       "bad recipe"},
      {"lengths beyond the file",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[2].length += 1; }); },
       "bad recipe"},
      {"lengths short of the file",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[2].length -= 1; }); },
       "bad recipe"},
      {"glue not used up",
       [] { return Mutated([](Model& m) { m.recipes[0].segments[3].diff_size -= 1; }); },
       "bad recipe"},
      {"rebuilt entry without recipe", [] { return Mutated([](Model& m) { m.recipes.clear(); }); },
       "bad recipe"},
      {"part named by nothing",
       [] {
         return Mutated([](Model& m) {
           m.entries.push_back(File("stray", 5));
           m.entries.back().part = 1;
           m.streams[2].files.push_back(9);
           m.streams[2].total += 5;
         });
       },
       "bad recipe"},
      {"segment kind 4",
       [] {
         Bytes b = Mutated([](Model&) {});
         // The first segment's kind byte follows entry, glue, checksum, count.
         Model m = RichModel();
         Bytes head = BuildHeader(m.tier, m.entries, {}, {});
         // The header without recipes or streams ends with two zero counts; from there recipe
         // count, entry, glue, four CRC bytes and segment count take 1 + 1 + 1 + 4 + 1 = 8 bytes,
         // as each LEB128 fits one byte here.
         size_t at = head.size() - 2 + 8;  // count, entry, glue, crc, segments
         EXPECT_EQ(b[at], 0);
         b[at] = 4;
         return b;
       },
       "bad recipe"},
      {"segment count past the size",
       [] { return Raw(7, {0, 1, 0, 0, 0, 0, 0, 0, 0x7F}); }, "truncated archive"},
      {"unknown filter",
       [] {
         // A byte past the table, as a damaged archive holds it.
         return Mutated(
             [](Model& m) { m.streams[0].filter = static_cast<FilterId>(kMaxFilterId + 1); });
       },
       "unknown filter"},
      {"filter 255", [] { return Patched(20, {255}, 1); }, "unknown filter"},
      {"file count above the entry count", [] { return Patched(21, {2}, 1); },
       "truncated archive"},
      {"file index out of range", [] { return Patched(22, {1}, 1); }, "bad stream table"},
      {"stream file is a folder",
       [] { return Mutated([](Model& m) { m.streams[0].files.push_back(0); }); },
       "bad stream table"},
      {"stream file is empty",
       [] { return Mutated([](Model& m) { m.streams[0].files.push_back(5); }); },
       "bad stream table"},
      {"stream file is a duplicate",
       [] { return Mutated([](Model& m) { m.streams[0].files.push_back(2); }); },
       "bad stream table"},
      {"stream file is rebuilt",
       [] { return Mutated([](Model& m) { m.streams[0].files.push_back(4); }); },
       "bad stream table"},
      {"file twice in a stream",
       [] { return Mutated([](Model& m) { m.streams[0].files.push_back(1); }); },
       "bad stream table"},
      {"file in two streams",
       [] { return Mutated([](Model& m) { m.streams[2].files.push_back(1); }); },
       "bad stream table"},
      {"filtered size 0",
       [] { return Mutated([](Model& m) { m.streams[1].filtered_sizes = {0}; }); },
       "bad stream table"},
      {"filtered size above 4 x size + 4096",
       [] { return Mutated([](Model& m) { m.streams[1].filtered_sizes = {4 * 50 + 4097}; }); },
       "bad stream table"},
      {"file in no stream",
       [] { return Mutated([](Model& m) { m.streams.erase(m.streams.begin()); }); },
       "a file is in no stream"},
      {"stream count past the size", [] { return Raw(7, {0, 0, 0x7F}); }, "truncated archive"},
      {"stream totals overflow",
       [] {
         Bytes huge;
         PutLeb128(huge, ~u64{0});
         // Two entries of size 2^64 - 1 in one stream: the running stream total overflows and
         // CheckedAdd refuses it instead of wrapping.
         return Raw(7, Cat({{2, 0, 1, 'a', 0}, huge, {0, 0, 1, 'b', 0}, huge, {0},
                            {0, 1, 0, 0, 2, 0, 1, 0xFF}}));
       },
       "bad stream table"},
      {"block of a stream that does not exist", [] { return Patched(24, {1}, 1); },
       "bad block table"},
      {"block raw beyond its stream", [] { return Patched(25, {4, 4}, 2); }, "bad block table"},
      {"blocks out of stream order",
       [] {
         std::vector<Entry> e = {File("a", 2), File("b", 2)};
         Model m;
         m.entries = e;
         m.streams = {Stream({0}, e), Stream({1}, e)};
         m.auto_blocks = false;
         // Each block fits its own stream; only the stream index stepping back from 1 to 0 is
         // refused.
         m.blocks = {{0, 1, 2, 2}, {0, 0, 2, 2}};
         return Serialize(m);
       },
       "bad block table"},
      {"raw above 1 GiB for a bounded codec",
       [] {
         std::vector<Entry> e = {File("a", 0x40000001)};
         Model m;
         m.entries = e;
         m.streams = {Stream({0}, e)};
         m.auto_blocks = false;
         // raw is one past kMaxBoundedRaw while packed stays 2 bytes inside the archive, so only
         // the codec's block limit can refuse it.
         m.blocks = {{1, 0, 0x40000001, 2}};
         return Serialize(m);
       },
       "bad block table"},
      {"raw above 1 GiB for a codec without decoder",
       [] {
         std::vector<Entry> e = {File("a", 0x40000001)};
         Model m;
         m.entries = e;
         m.streams = {Stream({0}, e)};
         m.auto_blocks = false;
         // Same shape with an id DecoderFor returns no decoder for, which is refused like a
         // bounded codec.
         m.blocks = {{4, 0, 0x40000001, 2}};
         return Serialize(m);
       },
       "bad block table"},
      {"payload past the end", [] { return Patched(26, {5}, 1); }, "truncated archive"},
      {"no end byte", [] { return Bytes(kExample.begin(), kExample.end() - 1); },
       "truncated archive"},
      {"blocks short of their stream", [] { return Patched(25, {2, 2, 0, 0, 0, 0, 'a', 'b'}, 2 + 4 + 3); },
       "blocks do not add up to their stream"},
      {"stream without blocks",
       [] { return Mutated([](Model& m) { m.auto_blocks = false; }); },
       "blocks do not add up to their stream"},
      {"a name twice",
       [] { return Mutated([](Model& m) { m.entries[5].name = "dir/a.txt"; }); },
       "duplicate name in archive: dir/a.txt"},
      {"a folder and a file of one name",
       [] { return Mutated([](Model& m) { m.entries[5].name = "dir"; }); },
       "duplicate name in archive: dir"},
      {"a header checksum that differs",
       [] {
         Bytes b = WithTrailer(kExample, 23, kExample.size());
         // The example is unmarked, so the trailer is checked only because its tag is present, and
         // the changed name breaks the sum.
         b[9] = 'b';  // a.txt becomes b.txt after the sum was taken
         return b;
       },
       "header checksum mismatch"},
      {"a trailer cut inside its checksum",
       [] { return WithTrailer(kExample, 23, kExample.size(), 0, 2); },
       "ok"},
  };
  return cases;
}

TEST(FormatTest, EveryRejectRuleGivesItsMessage) {
  for (const RejectCase& c : RejectCases()) {
    // Each case is checked separately so a mismatch names its what.
    EXPECT_EQ(ParseError(c.make()), c.message) << c.what;
  }
}

TEST(FormatTest, HeaderChecksumTrailer) {
  const size_t header_end = 23;  // the example's block record starts here
  const size_t end = kExample.size();
  EXPECT_EQ(ParseError(WithTrailer(kExample, header_end, end)), "ok");
  // Bytes after the trailer are ignored like bytes after the end byte.
  Bytes longer = WithTrailer(kExample, header_end, end);
  longer.insert(longer.end(), {7, 7, 7});
  EXPECT_EQ(ParseError(longer), "ok");
  // A flipped bit anywhere in the header or tables, or in the stored sum.
  for (size_t at = 0; at < header_end; ++at) {
    Bytes b = WithTrailer(kExample, header_end, end);
    // Every byte before the block records is under the sum, so a flip either breaks the tables or
    // the CRC; any message counts.
    b[at] ^= 0x04;
    const std::string error = ParseError(b);
    EXPECT_NE(error, "ok") << at;
  }
  // The example's name byte: the tables still parse, only the sum tells.
  Bytes renamed = WithTrailer(kExample, header_end, end);
  renamed[9] ^= 0x01;
  EXPECT_EQ(ParseError(renamed), "header checksum mismatch");
  // Flipping 0x100 changes the second byte of the stored sum.
  EXPECT_EQ(ParseError(WithTrailer(kExample, header_end, end, 0x100)), "header checksum mismatch");
  // Without the tag what follows is not a trailer.
  Bytes untagged = WithTrailer(kExample, header_end, end, 0x100);
  // end is the tag's first byte; spoiled, it makes the unmarked reader treat the rest as plain
  // trailing bytes.
  untagged[end] ^= 0xFF;
  EXPECT_EQ(ParseError(untagged), "ok");
  // A rich archive (parts, recipes, filtered sizes) checks over all tables.
  const Model rich = RichModel();
  const Bytes whole = Serialize(rich);
  // BuildHeader's size is where the block records begin, the span the sum must cover.
  const size_t rich_header = BuildHeader(rich.tier, rich.entries, rich.recipes, rich.streams).size();
  EXPECT_EQ(ParseError(WithTrailer(whole, rich_header, whole.size())), "ok");
  Bytes touched = WithTrailer(whole, rich_header, whole.size());
  touched[rich_header - 1] ^= 0x01;  // the last byte of the stream table
  EXPECT_NE(ParseError(touched), "ok");
}

// An archive whose tier byte carries the mark must end with a whole,
// matching trailer: cutting or spoiling it cannot switch the check off.
TEST(FormatTest, MarkedHeaderMustCarryItsTrailer) {
  const size_t header_end = 23;
  const size_t end = kExample.size();
  Bytes marked_example = kExample;
  // The tier byte is marked before the sum is taken, as a writer does.
  marked_example[5] = HeaderCheckedTierByte(kExplicitCodecTier);
  const Bytes whole = WithTrailer(marked_example, header_end, end);
  Bytes untagged = whole;
  // end is where the trailer starts; xor 0x20 spoils its first tag byte.
  untagged[end] ^= 0x20;
  Bytes other_tag = whole;
  // end + 3 is the tag's last byte.
  other_tag[end + 3] = 'X';
  Bytes renamed = whole;
  renamed[9] ^= 0x01;
  Bytes unmarked = whole;  // the mark is inside the sum: taking it off shows
  unmarked[5] = kExplicitCodecTier;
  Bytes longer = whole;
  longer.insert(longer.end(), {1, 2, 3});
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"whole", whole, "ok"},
      {"bytes after the trailer", longer, "ok"},
      {"trailer cut off", marked_example, "header checksum missing"},
      {"trailer cut inside its sum", WithTrailer(marked_example, header_end, end, 0, 2),
       "header checksum missing"},
      {"trailer cut inside its tag", WithTrailer(marked_example, header_end, end, 0, 6),
       "header checksum missing"},
      {"tag flipped", untagged, "header checksum missing"},
      {"tag changed", other_tag, "header checksum missing"},
      {"sum flipped", WithTrailer(marked_example, header_end, end, 0x10000),
       "header checksum mismatch"},
      {"a name changed", renamed, "header checksum mismatch"},
      {"the mark taken off", unmarked, "header checksum mismatch"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.bytes), c.message) << c.what;

  MemoryArchive a = Source(whole);
  Parsed p;
  std::string error;
  ASSERT_TRUE(Parse(a, &p, &error)) << error;
  // The mark is reported apart from the tier, which comes back without it.
  EXPECT_TRUE(p.header_checked);
  EXPECT_EQ(p.tier, kExplicitCodecTier);
}

TEST(FormatTest, TierByteMarkKeepsTheTier) {
  const std::vector<Tier>& tiers = Tiers();
  std::vector<u8> logical = {kExplicitCodecTier};
  for (size_t i = 0; i < tiers.size(); ++i) logical.push_back(static_cast<u8>(i));
  for (u8 tier : logical) {
    const u8 stored = HeaderCheckedTierByte(tier);
    // The marked byte must differ from the plain one, or a reader could not tell them apart.
    EXPECT_NE(stored, tier);
    u8 back = 0;
    bool marked = false;
    SplitTierByte(stored, &back, &marked);
    EXPECT_TRUE(marked) << int(tier);
    EXPECT_EQ(back, tier);
    // Unmarked bytes, as every earlier writer stored them, read as before.
    SplitTierByte(tier, &back, &marked);
    EXPECT_FALSE(marked) << int(tier);
    EXPECT_EQ(back, tier);
  }
  // A marked tiered archive still lists its tier by name.
  for (size_t i = 0; i < tiers.size(); ++i) {
    // Nine bytes: magic, version, the marked tier byte and three zero counts.
    Bytes bytes = Cat({Str("VORN"), {7, HeaderCheckedTierByte(static_cast<u8>(i))}, {0, 0, 0}});
    const Bytes header = bytes;
    bytes.push_back(kEndByte);
    // The trailer goes after the end byte and sums the nine header bytes before it.
    bytes = WithTrailer(bytes, header.size(), bytes.size());
    MemoryArchive a = Source(bytes);
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(List(a, &info, &error)) << error;
    EXPECT_EQ(info.tier, tiers[i].name);
  }
}

TEST(FormatTest, NamesMayDifferInCaseAndPartsMayRepeatAName) {
  // Names are compared byte for byte, so a case difference makes a distinct name.
  EXPECT_EQ(ParseError(Mutated([](Model& m) { m.entries[5].name = "DIR/A.txt"; })), "ok");
  // Parts never reach the destination: a part may share a member's name.
  EXPECT_EQ(ParseError(Mutated([](Model& m) { m.entries[6].name = "f.zip"; })), "ok");
}

TEST(FormatTest, ListFailsWithTheParseMessageAndLeavesTheReport) {
  // A filter byte of 20 is one FilterFromByte refuses.
  MemoryArchive a = Source(Patched(20, {20}, 1));
  ArchiveInfo info;
  info.tier = "untouched";
  std::string error;
  EXPECT_FALSE(List(a, &info, &error));
  EXPECT_EQ(error, "unknown filter");
  // List fills the report only after a successful parse.
  EXPECT_EQ(info.tier, "untouched");
}

TEST(FormatTest, UnboundedCodecsMayClaimLargeBlocks) {
  std::vector<Entry> e = {File("a", 0x40000001)};
  Model m;
  m.entries = e;
  m.streams = {Stream({0}, e)};
  m.auto_blocks = false;
  m.blocks = {{0, 0, 0x40000001, 2}};  // store: its payload is checked later
  EXPECT_EQ(ParseError(Serialize(m)), "ok");
}

TEST(FormatTest, VersionSixHasNoRecipeTable) {
  Model m;
  m.entries = {File("x", 5), Folder("d")};
  m.streams = {Stream({0}, m.entries)};
  // The writer always emits the recipe count, so relabelling as version 6 makes the reader take
  // that zero as the stream count.
  Bytes b = Serialize(m);
  b[4] = 6;
  // Without a recipe table the zero count of recipes is the stream count.
  EXPECT_NE(ParseError(b), "ok");
  // Without recipes and streams the header ends with those two counts, so size minus 2 is the
  // recipe count's offset.
  const size_t recipe_count_at = BuildHeader(0, m.entries, {}, {}).size() - 2;
  b.erase(b.begin() + recipe_count_at);
  EXPECT_EQ(ParseError(b), "ok");
  // The same entries with a part in version 6 are refused.
  b[7] = kEntryPart;
  EXPECT_EQ(ParseError(b), "bad entry flags");
}

TEST(FormatTest, EveryProperPrefixFails) {
  // A version 7 example, a rich version 7 archive and an empty version 6 one.
  const Bytes archives[] = {kExample, Serialize(RichModel()),
                            Cat({Str("VORN"), {6, 0, 0, 0, 0xFF}})};
  for (const Bytes& whole : archives) {
    ASSERT_EQ(ParseError(whole), "ok");
    // Every shorter prefix lacks at least the end byte; prefix 0 is the empty source.
    for (size_t n = 0; n < whole.size(); ++n) {
      EXPECT_NE(ParseError(Bytes(whole.begin(), whole.begin() + n)), "ok") << n;
    }
  }
}

TEST(FormatTest, DamagedArchivesFailCleanly) {
  // Single-byte changes anywhere in a rich archive: whatever the verdict,
  // the reader stays in bounds (checked under the sanitizers).
  const Bytes whole = Serialize(RichModel());
  // A fixed seed keeps the random values the same on every run.
  std::mt19937 rng(42);
  for (size_t at = 0; at < whole.size(); ++at) {
    // Zero, all ones, a lone continuation bit and a random byte at every offset.
    for (u8 value : {u8{0}, u8{0xFF}, u8{0x80}, static_cast<u8>(rng())}) {
      Bytes b = whole;
      b[at] = value;
      MemoryArchive a = Source(b);
      ArchiveInfo info;
      std::string error;
      // Acceptance is allowed, since mtimes, block CRCs and payloads carry no check; only an empty
      // refusal message fails.
      if (!List(a, &info, &error)) {
        EXPECT_FALSE(error.empty());
      }
    }
  }
}

// A source that counts what it is asked for and can fail from a position.
class CountingSource : public ArchiveSource {
 public:
  explicit CountingSource(Bytes bytes) : bytes_(std::move(bytes)) {}
  u64 Size() override { return bytes_.size(); }
  // Every request is counted, even refused ones, so largest and read measure what Parse asks for.
  bool ReadAt(u64 position, u8* destination, u64 n) override {
    ++calls;
    largest = std::max(largest, n);
    read += n;
    // A read ending beyond fail_from fails like a device error; the all-ones default never trips.
    if (position + n > fail_from) return false;
    // n is compared with what remains, so a position past the end fails without summing position
    // and n.
    if (position > bytes_.size() || n > bytes_.size() - position) return false;
    std::copy_n(bytes_.begin() + position, n, destination);
    return true;
  }
  u64 calls = 0, largest = 0, read = 0;
  u64 fail_from = ~u64{0};

 private:
  Bytes bytes_;
};

TEST(FormatTest, ParseSkipsPayloadsAndReadsInWindows) {
  std::vector<Entry> e;
  // 1 MiB per file in four streams, 4 MiB of payload in all.
  for (int i = 0; i < 4; ++i) e.push_back(File("f" + std::to_string(i), 1 << 20));
  Model m;
  m.entries = e;
  for (u32 i = 0; i < 4; ++i) m.streams.push_back(Stream({i}, e));
  CountingSource source(Serialize(m));
  Parsed p;
  std::string error;
  ASSERT_TRUE(Parse(source, &p, &error)) << error;
  // No single request may exceed the reader's window.
  EXPECT_LE(source.largest, kReadWindowBytes);
  EXPECT_LE(source.read, 5 * kReadWindowBytes);  // record heads, never the 4 MiB
}

TEST(FormatTest, FailedSourceReadsAreTruncation) {
  // The tables fit the first window; the block records need a second read.
  std::vector<Entry> e = {File("big", 100000)};
  Model m;
  m.entries = e;
  m.streams = {Stream({0}, e)};
  CountingSource source(Serialize(m));
  // The first window ends at kReadWindowBytes, within the limit; reading the end byte after
  // skipping the 100000-byte payload needs a second ReadAt, which ends past fail_from.
  source.fail_from = kReadWindowBytes + 1;
  Parsed p;
  std::string error;
  EXPECT_FALSE(Parse(source, &p, &error));
  EXPECT_EQ(error, "truncated archive");
}

// ---------------------------------------------------------------- LEB128

TEST(Leb128Test, ShortestFormsAndEdges) {
  // One byte up to 127, two from 128; 300 = 2 * 128 + 44, so 44 (0x2C) with the continuation bit
  // is 0xAC, then 2; all ones needs ten bytes, the last holding 1.
  const std::pair<u64, Bytes> cases[] = {
      {0, {0}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {~u64{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& [value, bytes] : cases) {
    Bytes out;
    PutLeb128(out, value);
    EXPECT_EQ(out, bytes) << value;
    const u8* in = out.data();
    // Starts non-zero so a decoder that leaves the value untouched is noticed.
    u64 back = 1;
    ASSERT_TRUE(GetLeb128(in, out.data() + out.size(), &back));
    EXPECT_EQ(back, value);
    // The input pointer must end just past the encoding.
    EXPECT_EQ(in, out.data() + out.size());
  }
}

TEST(Leb128Test, ReaderLimits) {
  auto read = [](Bytes b, u64* value) {
    MemoryArchive a = Source(b);
    Reader r(a);
    *value = r.Leb128();
    return r.ok();
  };
  u64 v = 0;
  // Nine bytes with zero high groups.
  EXPECT_TRUE(read({0x85, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, &v));
  EXPECT_EQ(v, 5u);
  // Ten bytes: the tenth group's bits beyond 64 are dropped.
  EXPECT_TRUE(read({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}, &v));
  // Only the tenth group's lowest bit lands at bit 63; its six upper bits are shifted out.
  EXPECT_EQ(v, u64{1} << 63);
  // A tenth byte that continues fails, as does a missing last byte.
  EXPECT_FALSE(read({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, &v));
  // A failed read returns 0, not a partial value.
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(read({0x80, 0x80}, &v));
  const Bytes eleven = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  const u8* in = eleven.data();
  EXPECT_FALSE(GetLeb128(in, eleven.data() + eleven.size(), &v));
  // GetLeb128 also refuses eleven bytes and leaves the input pointer where it started.
  EXPECT_EQ(in, eleven.data());

  Bytes padded;
  PutPaddedLeb128(padded, 0x123456789ABCull);
  ASSERT_EQ(padded.size(), 9u);
  EXPECT_TRUE(read(padded, &v));
  EXPECT_EQ(v, 0x123456789ABCull);
}

TEST(Leb128Test, StickyFailure) {
  MemoryArchive a = Source({7});
  Reader r(a);
  EXPECT_EQ(r.U8(), 7);
  // Reading past the single byte returns 0 and clears the flag.
  EXPECT_EQ(r.U8(), 0);
  EXPECT_FALSE(r.ok());
  a.bytes().push_back(9);  // even when more bytes appear, nothing more is read
  EXPECT_EQ(r.Leb128(), 0u);
  // Even a zero-length Skip fails once the flag is down.
  EXPECT_FALSE(r.Skip(0));
}

TEST(Leb128Test, Zigzag) {
  const i64 values[] = {0, -1, 1, -2, 63, -64, INT64_MAX, INT64_MIN};
  // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, non-negatives to even codes and negatives to odd ones,
  // so small values of either sign stay short in LEB128.
  const u64 coded[] = {0, 1, 2, 3, 126, 127, ~u64{0} - 1, ~u64{0}};
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(ZigzagEncode(values[i]), coded[i]);
    EXPECT_EQ(ZigzagDecode(coded[i]), values[i]);
  }
}

}  // namespace
}  // namespace vorn
