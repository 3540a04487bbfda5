// The archive container: magic "VORN", version, tier byte, the entry,
// recipe and stream tables, block records, end byte 255.
//
// This header holds every field width and limit of the layout, shared by
// the writer (the header and tables of Compress, the block records of the
// pipeline) and the reader (Parse, for List and Decompress).
#pragma once

#include <string>
#include <vector>

#include "engine/interfaces.h"
#include "engine/records.h"

namespace vorn {

inline constexpr u8 kMagic[4] = {'V', 'O', 'R', 'N'};
inline constexpr u8 kFormatVersion = 7;
inline constexpr u8 kOldFormatVersion = 6;
inline constexpr u8 kExplicitCodecTier = 255;
inline constexpr u8 kEndByte = 255;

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

// The archive's structure as Parse read and checked it.
struct Parsed {
  u8 tier = 0;
  std::vector<Entry> entries;
  std::vector<Recipe> recipes;
  std::vector<StreamReport> streams;
  std::vector<ParsedBlock> blocks;
  u64 total = 0;  // sizes of entries that are neither folders nor parts
};

// Appends the shortest LEB128 of value.
void PutLeb128(std::vector<u8>& out, u64 value);

// Reads and checks the whole structure without reading payloads. On false
// the message is in *error and *result must be discarded.
bool Parse(ArchiveSource& source, Parsed* result, std::string* error);

// Builds magic, version 7, tier byte and the three tables in one buffer.
std::vector<u8> BuildHeader(u8 tier, const std::vector<Entry>& entries,
                            const std::vector<Recipe>& recipes,
                            const std::vector<StreamReport>& streams);

}  // namespace vorn
