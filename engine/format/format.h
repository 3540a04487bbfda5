// The archive container: magic "VORN", version, tier byte, the entry,
// recipe and stream tables, block records, end byte 255.
//
// This header holds every field width and limit of the layout, shared by
// the writer (the header and tables of Compress, the block records of the
// pipeline) and the reader (Parse, for List and Decompress).
//
// Integers are LEB128 (7 bits per byte, low group first, high bit on every
// byte but the last); signed ones are zigzag-coded first; u32 fields are
// four bytes little-endian.
#pragma once

#include <string>
#include <vector>

#include "base/interfaces.h"
#include "base/leb128.h"
#include "base/records.h"

namespace vorn {

inline constexpr u8 kMagic[4] = {'V', 'O', 'R', 'N'};
inline constexpr u8 kFormatVersion = 7;
inline constexpr u8 kOldFormatVersion = 6;  // no recipes, no part/rebuilt
inline constexpr u8 kExplicitCodecTier = 255;
inline constexpr u8 kEndByte = 255;

// The header checksum trailer, after the end byte: the tag, then the
// CRC-32C (u32) of every byte before the block records (magic, version,
// tier and the three tables). Readers that predate it stop at the end byte,
// so archives with it stay readable by them.
inline constexpr u8 kTrailerTag[4] = {'V', 'H', 'C', 'K'};
inline constexpr u64 kTrailerBytes = sizeof kTrailerTag + 4;

// An archive that carries the trailer says so in its tier byte, inside the
// checked bytes, so that cutting the trailer or spoiling its tag cannot
// turn the check off. Marked bytes are 0x40 | tier index, and 0x7F for an
// explicit codec; readers that predate the mark list any tier byte they do
// not know as "explicit codec" and read on. An unmarked archive (tier byte
// below 4, or 255) is checked only when the tag is there, as before.
inline constexpr u8 kHeaderCheckedMark = 0x40;
inline constexpr u8 kTierIndexMask = 0x3F;

// The tier byte a writer stores for `tier` (a tier index or
// kExplicitCodecTier) in an archive that ends with the trailer.
u8 HeaderCheckedTierByte(u8 tier);
// Splits a stored tier byte into the tier (index or kExplicitCodecTier)
// and whether the archive is marked as carrying the trailer.
void SplitTierByte(u8 stored, u8* tier, bool* header_checked);

// Entry flag bits.
inline constexpr u8 kEntryFolder = 1;
inline constexpr u8 kEntryDuplicate = 2;
inline constexpr u8 kEntryPart = 4;
inline constexpr u8 kEntryRebuilt = 8;

// Recipe segment kinds.
inline constexpr u8 kSegmentLiteral = 0;
inline constexpr u8 kSegmentZlib = 1;
inline constexpr u8 kSegmentInflex = 2;
inline constexpr u8 kSegmentContinuation = 3;

// A writer uses the shortest LEB128 (base/leb128.h), or exactly
// kPaddedLeb128Bytes for a streamed block's packed length, which is patched
// in place once the codec has finished.
inline constexpr int kPaddedLeb128Bytes = 9;

// Blocks of codecs with a bounded MaxBlock may not claim more raw bytes.
inline constexpr u64 kMaxBoundedRaw = 0x40000000;

// The reader's window over the source.
inline constexpr u64 kReadWindowBytes = 65536;

// One block record as read.
struct ParsedBlock {
  u8 codec_id = 0;
  u64 stream = 0;
  u64 offset = 0;    // where the block starts within its stream
  u64 raw = 0;
  u32 crc = 0;
  u64 position = 0;  // archive offset of the payload
  u64 packed = 0;
};

// The archive's structure as Parse read and checked it. Streams carry
// class, filter, files, total and filtered sizes; kind, grouped and the
// codec name are left empty. Every index, count and size is
// checked, but the file class bytes of entries and streams are kept as
// stored (any byte): range-check them before indexing a table with them.
// Entries read back with class_source kScan.
struct Parsed {
  u8 tier = 0;                  // the tier byte without the mark
  bool header_checked = false;  // the mark: the trailer must be there
  std::vector<Entry> entries;
  std::vector<Recipe> recipes;
  std::vector<StreamReport> streams;
  std::vector<ParsedBlock> blocks;
  u64 total = 0;  // sizes of entries that are neither folders nor parts
};

// ---------------------------------------------------------------- writing

// Appends value in exactly nine LEB128 bytes (eight with the high bit).
// REQUIRES: value < 2^63.
void PutPaddedLeb128(std::vector<u8>& out, u64 value);
// Builds magic, version 7, tier byte and the entry, recipe and stream
// tables in one buffer, ready for the sink's single Write.
// REQUIRES: every stream with filter 12 or 13 has one filtered size per
// file; every index fits the tables it names.
std::vector<u8> BuildHeader(u8 tier, const std::vector<Entry>& entries,
                            const std::vector<Recipe>& recipes,
                            const std::vector<StreamReport>& streams);

// The end byte followed by the header checksum trailer over `header`, the
// bytes BuildHeader made; written after the last block record.
std::vector<u8> BuildEnd(const std::vector<u8>& header);

// Appends one block record's head: codec id, stream, raw, packed (shortest
// form, or nine bytes when padded), CRC. The payload follows it.
void PutBlockHead(std::vector<u8>& out, u8 codec_id, u64 stream, u64 raw,
                  u64 packed, bool padded, u32 crc);

// ---------------------------------------------------------------- reading

// A buffered reader over an ArchiveSource with a sticky success flag: it
// reads windows of at most kReadWindowBytes, and Skip moves past bytes
// without reading them. Once a read fails every further read returns 0.
class Reader {
 public:
  explicit Reader(ArchiveSource& source);

  // The next byte, or 0 with the flag cleared at the end or on a failure.
  u8 U8();
  // Four bytes, little-endian.
  u32 U32();
  // A LEB128 of at most ten bytes; groups beyond 64 bits are dropped.
  u64 Leb128();
  // n bytes appended to out; fails (flag cleared) past the end. n is
  // checked against what is left before anything grows, so out never grows
  // beyond the bytes the archive really has.
  bool Bytes(u64 n, std::string* out);
  // Moves past n bytes without reading them; fails past the end.
  bool Skip(u64 n);

  bool ok() const { return ok_; }
  u64 position() const { return position_; }
  u64 size() const { return size_; }
  u64 left() const { return size_ - position_; }

 private:
  bool Fill();

  ArchiveSource& source_;
  u64 size_;
  u64 position_ = 0;       // archive offset of the next byte
  u64 window_start_ = 0;   // archive offset of window_[0]
  u64 window_length_ = 0;
  std::vector<u8> window_;
  bool ok_ = true;
};

// Reads and checks the whole structure without reading payloads. On false
// the message is in *error and *result must be discarded.
bool Parse(ArchiveSource& source, Parsed* result, std::string* error);

// Moves the parsed tables into the report: the tier's name ("explicit
// codec" for none), the total, entries, streams and recipes. The blocks
// are the caller's.
void ReportTables(Parsed& parsed, ArchiveInfo* info);

// Names each stream's codec after the first of `blocks` that belongs to it
// (streams no block names keep theirs).
void NameStreamCodecs(const std::vector<BlockReport>& blocks, std::vector<StreamReport>& streams);

}  // namespace vorn
