// Reading .NET images for the metadata filter: the PE layout of one image
// (sections, data directories) and the layout of its metadata tables
// (row counts, column offsets and widths), plus the size of a method body.
//
// All readers check every offset against the image size before reading;
// a failure leaves the image to be stored untouched.
#pragma once

#include <array>
#include <vector>

#include "base/records.h"

namespace vorn::dotnet {

inline constexpr int kTableCount = 0x2D;  // metadata tables 0x00..0x2C
inline constexpr int kMaxColumns = 9;
inline constexpr u8 kMethodDef = 0x06;
inline constexpr u16 kMachineAmd64 = 0x8664;
inline constexpr u32 kEncodedFlag = 0x80000000u;  // in the CLR header's Flags
inline constexpr u64 kClrHeaderBytes = 72;

struct Section {
  u32 va = 0, vsize = 0, raw = 0, raw_size = 0;
};

// One PE image found in a buffer; offsets are relative to the image start.
struct Pe {
  u64 extent = 0;       // end of the furthest section's raw data
  u64 headers_end = 0;  // end of the section table
  u64 first_raw = 0;    // smallest raw data offset
  u16 machine = 0;
  std::vector<Section> sections;
  std::array<u32, 16> dir_rva{}, dir_size{};
};

struct Table {
  u64 offset = 0;  // image offset of the first row
  u64 row_size = 0;
  int columns = 0;
  std::array<u8, kMaxColumns> col_offset{}, col_width{};
};

struct Meta {
  u64 clr = 0;  // image offset of the CLR header
  u64 metadata = 0, metadata_size = 0;
  std::array<u32, 64> rows{};
  std::array<Table, kTableCount> tables{};
};

// The image offset of an RVA: the first section, in table order, whose
// virtual range (the larger of its virtual and raw sizes) holds it. False
// when no section does.
bool RvaOffset(const Pe& pe, u64 rva, u64* offset);

// Parses the PE image at image[0..avail): true with *pe filled when it has
// a valid section table whose raw data lies inside avail.
bool ParsePe(const u8* image, u64 avail, Pe* pe);

// Locates the CLR header, the metadata root and the "#~" tables stream and
// lays out every table; false on anything malformed.
bool ParseMeta(const u8* image, u64 size, const Pe& pe, Meta* meta);

// Bytes of the method body at `offset` (tiny or fat header, code, extra
// sections); 0 when no body header is there; never past `size`.
u64 BodySize(const u8* image, u64 size, u64 offset);

// Reads and writes a column value of `width` (2 or 4) bytes.
u32 LoadColumn(const u8* p, u8 width);
void StoreColumn(u8* p, u8 width, u32 v);

}  // namespace vorn::dotnet
