// The writing half of the container: integer encodings, the header with
// its three tables, and block record heads.
#include "engine/format/format.h"

#include "base/byte_order.h"
#include "base/crc32c.h"

namespace vorn {

// Always writes exactly kPaddedLeb128Bytes bytes, every one but the last with the continuation bit
// 0x80 set, so the field's length does not depend on the value; with a width of three, 5 becomes
// 0x85 0x80 0x00. Bits above 7 × kPaddedLeb128Bytes are dropped by the final mask, so the value
// must fit in that many bits.
void PutPaddedLeb128(std::vector<u8>& out, u64 value) {
  for (int i = 0; i < kPaddedLeb128Bytes - 1; ++i) {
    out.push_back(static_cast<u8>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<u8>(value & 0x7F));
}

namespace {

// PutEntry decides from this same byte whether to write duplicate_of, so the flag and the field it
// announces cannot disagree.
u8 EntryFlags(const Entry& e) {
  u8 flags = 0;
  if (e.folder) flags |= kEntryFolder;
  if (e.duplicate_of != kNotDuplicate) flags |= kEntryDuplicate;
  if (e.part) flags |= kEntryPart;
  if (e.rebuilt) flags |= kEntryRebuilt;
  return flags;
}

// The order of the tests sets the precedence: a segment marked both continuation and deflate is
// written as a continuation.
u8 SegmentKind(const RecipeSegment& s) {
  if (s.continuation) return kSegmentContinuation;
  if (s.inflex) return kSegmentInflex;
  if (s.deflate) return kSegmentZlib;
  return kSegmentLiteral;
}

// Layout: flags, name length and bytes, zigzag mtime (so negative times stay short), then for
// files only size, class byte and, when flagged, the duplicate's index.
void PutEntry(std::vector<u8>& out, const Entry& e) {
  const u8 flags = EntryFlags(e);
  out.push_back(flags);
  PutLeb128(out, e.name.size());
  out.insert(out.end(), e.name.begin(), e.name.end());
  PutZigzag(out, e.mtime);
  if (e.folder) return;  // a folder stores no size, class or duplicate
  PutLeb128(out, e.size);
  out.push_back(static_cast<u8>(e.file_class));
  if (flags & kEntryDuplicate) PutLeb128(out, e.duplicate_of);
}

void PutRecipe(std::vector<u8>& out, const Recipe& r) {
  PutLeb128(out, r.entry);
  PutLeb128(out, r.glue);
  AppendLe32(out, r.checksum);
  PutLeb128(out, r.segments.size());
  for (const RecipeSegment& s : r.segments) {
    const u8 kind = SegmentKind(s);
    out.push_back(kind);
    switch (kind) {
      case kSegmentZlib:
        PutLeb128(out, s.part);
        // memLevel goes in the high nibble and level in the low one, so each must fit in four
        // bits; memLevel 8 with level 6 gives 0x86.
        out.push_back(static_cast<u8>((s.params.memLevel << 4) | s.params.level));
        // The top bit marks a zlib wrapper and the low bits hold windowBits; windowBits 15 with
        // zlib gives 0x8F.
        out.push_back(static_cast<u8>((s.params.zlib ? 0x80 : 0) | s.params.windowBits));
        break;
      case kSegmentInflex:
        PutLeb128(out, s.part);
        PutLeb128(out, s.diff_size);
        break;
      // Literal and continuation segments carry nothing but the length written after the switch.
      default:
        break;
    }
    PutLeb128(out, s.length);
  }
}

void PutStream(std::vector<u8>& out, const StreamReport& s) {
  out.push_back(static_cast<u8>(s.file_class));
  out.push_back(FilterByte(s.filter));
  PutLeb128(out, s.files.size());
  for (u32 f : s.files) PutLeb128(out, f);
  // Only the Xlsx and Jpeg filters append filtered_sizes, and no count is written before them.
  if (s.filter == FilterId::kXlsx || s.filter == FilterId::kJpeg) {
    for (u64 size : s.filtered_sizes) PutLeb128(out, size);
  }
}

}  // namespace

// Layout: four magic bytes, version, tier byte, then the entry, recipe and stream tables, each
// preceded by its LEB128 count. BuildEnd's CRC covers exactly these bytes.
std::vector<u8> BuildHeader(u8 tier, const std::vector<Entry>& entries,
                            const std::vector<Recipe>& recipes,
                            const std::vector<StreamReport>& streams) {
  std::vector<u8> out(kMagic, kMagic + 4);
  out.push_back(kFormatVersion);
  out.push_back(tier);
  PutLeb128(out, entries.size());
  for (const Entry& e : entries) PutEntry(out, e);
  PutLeb128(out, recipes.size());
  for (const Recipe& r : recipes) PutRecipe(out, r);
  PutLeb128(out, streams.size());
  for (const StreamReport& s : streams) PutStream(out, s);
  return out;
}

u8 HeaderCheckedTierByte(u8 tier) {
  // The explicit-codec tier takes the all-ones index; any other tier keeps only its masked bits.
  // SplitTierByte undoes this.
  const u8 index = tier == kExplicitCodecTier ? kTierIndexMask : (tier & kTierIndexMask);
  return static_cast<u8>(kHeaderCheckedMark | index);
}

void SplitTierByte(u8 stored, u8* tier, bool* header_checked) {
  *header_checked = (stored & 0xC0) == kHeaderCheckedMark;
  if (!*header_checked) {
    *tier = stored;
    return;
  }
  const u8 index = stored & kTierIndexMask;
  *tier = index == kTierIndexMask ? kExplicitCodecTier : index;
}

// Closing record: end byte, trailer tag, then the CRC-32C of the header, little-endian, so
// `header` must be exactly what BuildHeader returned.
std::vector<u8> BuildEnd(const std::vector<u8>& header) {
  std::vector<u8> out;
  out.push_back(kEndByte);
  for (u8 b : kTrailerTag) out.push_back(b);
  AppendLe32(out, Crc32c(header.data(), header.size()));
  return out;
}

void PutBlockHead(std::vector<u8>& out, u8 codec_id, u64 stream, u64 raw,
                  u64 packed, bool padded, u32 crc) {
  out.push_back(codec_id);
  PutLeb128(out, stream);
  PutLeb128(out, raw);
  // `padded` picks the fixed-width encoding for the packed size; the other fields are always
  // minimal LEB128.
  if (padded) {
    PutPaddedLeb128(out, packed);
  } else {
    PutLeb128(out, packed);
  }
  AppendLe32(out, crc);
}

}  // namespace vorn
