// The metadata table schema (the 45 tables 0x00..0x2C and the 13 coded
// index kinds, as the CLI standard lays them out), the PE and metadata
// parsers, and the method body measure of the .NET filter.
#include "filters/dotnet_metadata.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace vorn::dotnet {
namespace {

// ---------------------------------------------------------------- schema

enum Kind : u8 { F2, F4, Str, Guid, Blob, Idx, Cod };
struct Column {
  Kind kind;
  // The meaning of arg depends on kind; it is unused for fixed-width and heap columns.
  u8 arg;  // target table of Idx, coded kind of Cod
};
struct TableDef {
  int count;
  // Only the first count entries of cols are used.
  Column cols[kMaxColumns];
};

// Coded index kinds.
enum : u8 {
  // The order is the index into kCoded, so the two must stay in step.
  kTypeDefOrRef, kHasConstant, kHasCustomAttribute, kHasFieldMarshal,
  kHasDeclSecurity, kMemberRefParent, kHasSemantics, kMethodDefOrRef,
  kMemberForwarded, kImplementation, kCustomAttributeType, kResolutionScope,
  kTypeOrMethodDef,
};

// Marks tag values that select no table; ColumnWidth skips these entries.
constexpr u8 kNone = 0xFF;  // a tag value no table uses
// tag_bits is the number of low bits holding the table choice, tables is indexed by tag, and count
// is how many entries are filled.
struct CodedDef {
  int tag_bits;
  int count;
  u8 tables[22];
};

// Indexed by the coded kind enum. CustomAttributeType leaves tags 0, 1 and 4 unused, so only
// MethodDef (0x06) and MemberRef (0x0A) rows affect its width.
constexpr CodedDef kCoded[13] = {
    {2, 3, {0x02, 0x01, 0x1B}},
    {2, 3, {0x04, 0x08, 0x17}},
    {5, 22, {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14,
             0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B}},
    {1, 2, {0x04, 0x08}},
    {2, 3, {0x02, 0x06, 0x20}},
    {3, 5, {0x02, 0x01, 0x1A, 0x06, 0x1B}},
    {1, 2, {0x14, 0x17}},
    {1, 2, {0x06, 0x0A}},
    {1, 2, {0x04, 0x06}},
    {2, 3, {0x26, 0x23, 0x27}},
    {3, 5, {kNone, kNone, 0x06, 0x0A, kNone}},
    {2, 4, {0x00, 0x1A, 0x23, 0x01}},
    {1, 2, {0x02, 0x06}},
};

constexpr Column I(u8 table) { return {Idx, table}; }
constexpr Column C(u8 coded) { return {Cod, coded}; }
constexpr Column kF2{F2, 0}, kF4{F4, 0}, kStr{Str, 0}, kGuid{Guid, 0}, kBlob{Blob, 0};

// Indexed by table number. Column kinds and order fix every column offset and row size that
// ParseMeta computes, so any change here moves every row after it.
const TableDef kTables[kTableCount] = {
    /*00 Module*/ {5, {kF2, kStr, kGuid, kGuid, kGuid}},
    /*01 TypeRef*/ {3, {C(kResolutionScope), kStr, kStr}},
    /*02 TypeDef*/ {6, {kF4, kStr, kStr, C(kTypeDefOrRef), I(0x04), I(0x06)}},
    /*03 FieldPtr*/ {1, {I(0x04)}},
    /*04 Field*/ {3, {kF2, kStr, kBlob}},
    /*05 MethodPtr*/ {1, {I(0x06)}},
    /*06 MethodDef*/ {6, {kF4, kF2, kF2, kStr, kBlob, I(0x08)}},
    /*07 ParamPtr*/ {1, {I(0x08)}},
    /*08 Param*/ {3, {kF2, kF2, kStr}},
    /*09 InterfaceImpl*/ {2, {I(0x02), C(kTypeDefOrRef)}},
    /*0A MemberRef*/ {3, {C(kMemberRefParent), kStr, kBlob}},
    /*0B Constant*/ {3, {kF2, C(kHasConstant), kBlob}},
    /*0C CustomAttribute*/ {3, {C(kHasCustomAttribute), C(kCustomAttributeType), kBlob}},
    /*0D FieldMarshal*/ {2, {C(kHasFieldMarshal), kBlob}},
    /*0E DeclSecurity*/ {3, {kF2, C(kHasDeclSecurity), kBlob}},
    /*0F ClassLayout*/ {3, {kF2, kF4, I(0x02)}},
    /*10 FieldLayout*/ {2, {kF4, I(0x04)}},
    /*11 StandAloneSig*/ {1, {kBlob}},
    /*12 EventMap*/ {2, {I(0x02), I(0x14)}},
    /*13 EventPtr*/ {1, {I(0x14)}},
    /*14 Event*/ {3, {kF2, kStr, C(kTypeDefOrRef)}},
    /*15 PropertyMap*/ {2, {I(0x02), I(0x17)}},
    /*16 PropertyPtr*/ {1, {I(0x17)}},
    /*17 Property*/ {3, {kF2, kStr, kBlob}},
    /*18 MethodSemantics*/ {3, {kF2, I(0x06), C(kHasSemantics)}},
    /*19 MethodImpl*/ {3, {I(0x02), C(kMethodDefOrRef), C(kMethodDefOrRef)}},
    /*1A ModuleRef*/ {1, {kStr}},
    /*1B TypeSpec*/ {1, {kBlob}},
    /*1C ImplMap*/ {4, {kF2, C(kMemberForwarded), kStr, I(0x1A)}},
    /*1D FieldRVA*/ {2, {kF4, I(0x04)}},
    /*1E EncLog*/ {2, {kF4, kF4}},
    /*1F EncMap*/ {1, {kF4}},
    /*20 Assembly*/ {9, {kF4, kF2, kF2, kF2, kF2, kF4, kBlob, kStr, kStr}},
    /*21 AssemblyProcessor*/ {1, {kF4}},
    /*22 AssemblyOS*/ {3, {kF4, kF4, kF4}},
    /*23 AssemblyRef*/ {9, {kF2, kF2, kF2, kF2, kF4, kBlob, kStr, kStr, kBlob}},
    /*24 AssemblyRefProcessor*/ {2, {kF4, I(0x23)}},
    /*25 AssemblyRefOS*/ {4, {kF4, kF4, kF4, I(0x23)}},
    /*26 File*/ {3, {kF4, kStr, kBlob}},
    /*27 ExportedType*/ {5, {kF4, kF4, kStr, kStr, C(kImplementation)}},
    /*28 ManifestResource*/ {4, {kF4, kF4, kStr, C(kImplementation)}},
    /*29 NestedClass*/ {2, {I(0x02), I(0x02)}},
    /*2A GenericParam*/ {4, {kF2, kF2, C(kTypeOrMethodDef), kStr}},
    /*2B MethodSpec*/ {2, {C(kMethodDefOrRef), kBlob}},
    /*2C GenericParamConstraint*/ {2, {I(0x2A), C(kTypeDefOrRef)}},
};

u8 ColumnWidth(const Column& c, u8 heap_sizes, const std::array<u32, 64>& rows) {
  switch (c.kind) {
    case F2: return 2;
    case F4: return 4;
    // Heap size bits are 0x01 for strings, 0x02 for GUIDs and 0x04 for blobs.
    case Str: return (heap_sizes & 0x01) ? 4 : 2;
    case Guid: return (heap_sizes & 0x02) ? 4 : 2;
    case Blob: return (heap_sizes & 0x04) ? 4 : 2;
    // A simple index is 2 bytes while its target table has fewer than 65536 rows.
    case Idx: return rows[c.arg] < 65536 ? 2 : 4;
    case Cod: {
      const CodedDef& def = kCoded[c.arg];
      u32 most = 0;
      for (int k = 0; k < def.count; ++k) {
        if (def.tables[k] != kNone) most = std::max(most, rows[def.tables[k]]);
      }
      // The largest target table must fit in the bits left after the tag. For HasCustomAttribute,
      // with 5 tag bits, 2 bytes allow at most 2047 rows in each target table.
      return most < (u32{1} << (16 - def.tag_bits)) ? 2 : 4;
    }
  }
  return 2;
}

// Finds the "#~" stream among at most 32 stream headers; offsets relative
// to the metadata root.
bool FindTablesStream(const u8* root, u64 size, u64* offset, u64* length) {
  // The version length at 12 follows the 16-byte root start; the stream count sits at 18 + v, so
  // headers begin at 20 + v.
  const u64 v = LoadLe32(root + 12);
  if (v > 255 || v + 20 > size) return false;
  const u64 streams = LoadLe16(root + 18 + v);
  u64 at = 20 + v;
  for (u64 k = 0; k < std::min<u64>(streams, 32); ++k) {
    if (at + 8 > size) return false;
    const u64 off = LoadLe32(root + at), len = LoadLe32(root + at + 4);
    const u8* name = root + at + 8;
    u64 name_len = 0;
    while (at + 8 + name_len < size && name[name_len] != 0) ++name_len;
    if (at + 8 + name_len >= size) return false;  // no terminating NUL
    if (name_len == 2 && name[0] == '#' && name[1] == '~') {
      // The stream must be longer than its 24-byte header and lie wholly inside the metadata; the
      // subtraction form avoids overflow.
      if (len <= 23 || off > size || len > size - off) return false;
      *offset = off;
      *length = len;
      return true;
    }
    // Names are padded with their NUL to a multiple of 4: "#Strings" takes 9 bytes, padded to 12,
    // so the next header starts 20 bytes later.
    at += 8 + (name_len + 1 + 3) / 4 * 4;
  }
  return false;
}

}  // namespace

// Any width other than 2 is read as 4 bytes.
u32 LoadColumn(const u8* p, u8 width) { return width == 2 ? LoadLe16(p) : LoadLe32(p); }

void StoreColumn(u8* p, u8 width, u32 v) {
  if (width == 4)
    StoreLe32(p, v);
  else
    StoreLe16(p, u16(v));
}

bool RvaOffset(const Pe& pe, u64 rva, u64* offset) {
  for (const Section& s : pe.sections) {
    // The range uses the larger of virtual and raw size, so the resulting offset can lie past the
    // raw data; callers check it against their size.
    if (s.va <= rva && rva < u64(s.va) + std::max(s.vsize, s.raw_size)) {
      *offset = rva - s.va + s.raw;
      return true;
    }
  }
  return false;
}

bool ParsePe(const u8* image, u64 avail, Pe* pe) {
  // e_lfanew must lie in 64..4096, and l + 120 covers the signature, the 20-byte COFF header and
  // 96 bytes of optional header.
  if (avail < 512 || image[0] != 0x4D || image[1] != 0x5A) return false;
  const u64 l = LoadLe32(image + 60);
  if (l < 64 || l > 4096 || avail < l + 120) return false;
  if (std::memcmp(image + l, "PE\0\0", 4) != 0) return false;
  const u64 sections = LoadLe16(image + l + 6);
  const u64 opt_size = LoadLe16(image + l + 20);
  // Section count must be 1..96, and the optional header must hold at least its PE32 fixed part.
  if (sections < 1 || sections > 96 || opt_size < 96) return false;
  const u64 opt = l + 24;
  const u64 table = opt + opt_size;
  // The whole section table must lie inside avail.
  if (table + 40 * sections > avail) return false;
  const u16 magic = LoadLe16(image + opt);
  if (magic != 0x010B && magic != 0x020B) return false;

  *pe = Pe{};
  pe->machine = LoadLe16(image + l + 4);
  pe->headers_end = table + 40 * sections;
  // Directories lie 96 (PE32) or 112 (PE32+) bytes into the optional header;
  // only those below NumberOfRvaAndSizes and inside the header count.
  const u64 dir_start = magic == 0x010B ? 96 : 112;
  // The directory count is read only when the directories start inside the declared optional
  // header.
  const u64 count = dir_start <= opt_size ? LoadLe32(image + opt + dir_start - 4) : 0;
  for (u64 k = 0; k < 16 && k < count && dir_start + 8 * k + 8 <= opt_size; ++k) {
    pe->dir_rva[k] = LoadLe32(image + opt + dir_start + 8 * k);
    pe->dir_size[k] = LoadLe32(image + opt + dir_start + 8 * k + 4);
  }
  // Starts at the maximum so the min below works; sections without raw data leave it and extent
  // unchanged.
  pe->first_raw = ~u64{0};
  for (u64 k = 0; k < sections; ++k) {
    const u8* h = image + table + 40 * k;
    // Fields are read from VirtualAddress (12), VirtualSize (8), PointerToRawData (20) and
    // SizeOfRawData (16) into Section's va, vsize, raw, raw_size order.
    Section s{LoadLe32(h + 12), LoadLe32(h + 8), LoadLe32(h + 20), LoadLe32(h + 16)};
    if (s.raw_size != 0) {
      // One section whose raw data runs past avail fails the whole parse.
      if (u64(s.raw) + s.raw_size > avail) return false;
      pe->extent = std::max(pe->extent, u64(s.raw) + s.raw_size);
      pe->first_raw = std::min<u64>(pe->first_raw, s.raw);
    }
    pe->sections.push_back(s);
  }
  // At least one section must carry raw data.
  return pe->extent != 0;
}

bool ParseMeta(const u8* image, u64 size, const Pe& pe, Meta* meta) {
  *meta = Meta{};
  // CLR directory 14 must be present and at least as large as the CLR header.
  if (pe.dir_rva[14] == 0 || pe.dir_size[14] < kClrHeaderBytes) return false;
  u64 clr;
  if (!RvaOffset(pe, pe.dir_rva[14], &clr) || clr >= size) return false;
  if (clr + kClrHeaderBytes > size) return false;
  u64 md;
  // The metadata RVA is at CLR header +8 and its size at +12.
  if (!RvaOffset(pe, LoadLe32(image + clr + 8), &md) || md >= size) return false;
  const u64 md_size = LoadLe32(image + clr + 12);
  // md < size was checked first, so size - md cannot underflow.
  if (md_size < 64 || md_size > size - md) return false;
  const u8* root = image + md;
  if (std::memcmp(root, "BSJB", 4) != 0) return false;
  u64 ts_off, ts_len;
  if (!FindTablesStream(root, md_size, &ts_off, &ts_len)) return false;
  meta->clr = clr;
  meta->metadata = md;
  meta->metadata_size = md_size;

  const u8* ts = root + ts_off;
  // Byte 6 holds the heap size bits, bytes 8..15 the bitmask of present tables, and row counts
  // start at 24, one per set bit in table order.
  const u8 heap_sizes = ts[6];
  const u64 valid = LoadLe64(ts + 8);
  u64 at = 24;
  for (int t = 0; t < 64; ++t) {
    if (!(valid >> t & 1)) continue;
    // Any present table beyond 0x2C rejects the image, because its layout is unknown.
    if (t >= kTableCount) return false;
    if (at + 4 > ts_len) return false;
    meta->rows[t] = LoadLe32(ts + at);
    at += 4;
  }
  // Bit 0x40 adds 4 extra bytes after the row counts.
  if (heap_sizes & 0x40) at += 4;
  u64 pos = md + ts_off + at;
  const u64 end = md + ts_off + ts_len;
  // Tables follow each other in table-number order. This runs only after every row count is known,
  // because coded index widths depend on other tables' rows; empty tables take no space and keep a
  // default Table.
  for (int t = 0; t < kTableCount; ++t) {
    if (meta->rows[t] == 0) continue;
    Table& table = meta->tables[t];
    table.offset = pos;
    table.columns = kTables[t].count;
    u64 row = 0;
    for (int c = 0; c < table.columns; ++c) {
      table.col_offset[c] = u8(row);
      table.col_width[c] = ColumnWidth(kTables[t].cols[c], heap_sizes, meta->rows);
      row += table.col_width[c];
    }
    table.row_size = row;
    const u64 bytes = row * meta->rows[t];
    // Written as a subtraction so a huge row count cannot wrap pos.
    if (pos > end || bytes > end - pos) return false;
    pos += bytes;
  }
  return true;
}

u64 BodySize(const u8* image, u64 size, u64 offset) {
  if (offset >= size) return 0;
  const u8* p = image + offset;
  u64 length = 0;
  if ((p[0] & 3) == 2) {
    // The header byte itself is counted: 0x1A has low bits 2 and 0x1A >> 2 = 6 code bytes, so
    // length is 7.
    length = (p[0] >> 2) + 1;  // tiny header: code size in its top six bits
  } else if ((p[0] & 3) == 3 && size - offset >= 12) {
    const u16 flags = LoadLe16(p);
    const u64 words = flags >> 12;
    // The top four flag bits give the header size in 4-byte words, with fewer than 3 taken as 12
    // bytes; the code size is at +4.
    length = (words < 3 ? 12 : 4 * words) + LoadLe32(p + 4);
    if (flags & 0x08) {  // more sections: exception clauses follow the code
      // Extra sections start on the next 4-byte boundary after the code.
      u64 s = (offset + length + 3) & ~u64{3};
      while (s + 4 <= size) {
        const u8 kind = image[s];
        // A fat section's size is the 24 bits after the kind byte.
        const u64 data = (kind & 0x40) ? LoadLe32(image + s) >> 8 : image[s + 1];
        // At least the 4-byte section header counts toward the body, even when its size field is
        // bad.
        length = std::max(length, s - offset + 4);
        // A size of 3 or less cannot hold a clause, so the scan stops.
        if (data <= 3) break;
        length = std::max(length, s + data - offset);
        // Bit 0x80 means another section follows.
        if (!(kind & 0x80)) break;
        s = (s + data + 3) & ~u64{3};
      }
    }
  }
  // Clamped so the body never runs past size.
  return std::min(length, size - offset);
}

}  // namespace vorn::dotnet
