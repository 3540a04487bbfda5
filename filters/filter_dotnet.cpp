// The .NET metadata filter: the image scanner, the method address pass,
// the delta coding of index columns and the native-code mask of AMD64
// images. Every encoded image is decoded again at once and restored when
// it does not come back exactly, so a malformed image costs only time.
#include "filters/filter_dotnet.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "filters/branch_filters.h"
#include "filters/dotnet_metadata.h"
#include "filters/qelbin_filters.h"

namespace vorn {
namespace {

using dotnet::Meta;
using dotnet::Pe;

// The delta-coded (table, column) pairs: list columns and parent columns of
// tables sorted by that column, whose values mostly grow by small steps.
constexpr struct {
  u8 table, column;
} kDeltas[13] = {
    {0x06, 5}, {0x0C, 0}, {0x18, 1}, {0x18, 2}, {0x0B, 1}, {0x02, 4}, {0x02, 5},
    {0x09, 0}, {0x29, 0}, {0x2A, 2}, {0x19, 0}, {0x1D, 1}, {0x10, 1},
};

u32 ClrFlags(const u8* image, const Meta& meta) { return LoadLe32(image + meta.clr + 16); }
void SetClrFlags(u8* image, const Meta& meta, u32 flags) {
  dotnet::StoreColumn(image + meta.clr + 16, 4, flags);
}

// Method RVAs as differences from the end of the previous method body,
// rounded up to 4 (bodies are laid out one after another).
void RvaPass(u8* image, u64 size, const Pe& pe, const Meta& meta, bool encode) {
  const dotnet::Table& t = meta.tables[dotnet::kMethodDef];
  u32 prediction = 0;
  for (u64 r = 0; r < meta.rows[dotnet::kMethodDef]; ++r) {
    u8* row = image + t.offset + r * t.row_size;
    const u32 stored = LoadLe32(row);
    const u16 impl = LoadLe16(row + 4);
    const u16 flags = LoadLe16(row + 6);
    u32 real = stored;
    // Abstract, PInvoke, internal-call and runtime methods have no body.
    const bool skip = (flags & 0x2400) || (impl & 0x1000) || (impl & 3) == 3;
    if (!skip) {
      real = encode ? stored : stored + prediction;
      dotnet::StoreColumn(row, 4, encode ? stored - prediction : real);
    }
    if (real != 0) {
      u64 end = real, offset;
      if (dotnet::RvaOffset(pe, real, &offset) && offset < size)
        end = real + dotnet::BodySize(image, size, offset);
      prediction = u32((end + 3) & ~u64{3});
    }
  }
}

void DeltaPass(u8* image, const Meta& meta, bool encode) {
  for (const auto& d : kDeltas) {
    const u64 rows = meta.rows[d.table];
    if (rows == 0) continue;
    const dotnet::Table& t = meta.tables[d.table];
    const u8 width = t.col_width[d.column];
    const u32 mask = width == 2 ? 0xFFFF : 0xFFFFFFFF;
    u32 previous = 0;
    for (u64 r = 0; r < rows; ++r) {
      u8* cell = image + t.offset + r * t.row_size + t.col_offset[d.column];
      const u32 v = dotnet::LoadColumn(cell, width);
      if (encode) {
        dotnet::StoreColumn(cell, width, (v - previous) & mask);
        previous = v;
      } else {
        previous = (v + previous) & mask;
        dotnet::StoreColumn(cell, width, previous);
      }
    }
  }
}

void Clear(std::vector<u8>& mask, u64 begin, u64 length) {
  const u64 size = mask.size();
  if (begin >= size) return;
  const u64 end = begin + std::min(length, size - begin);
  std::fill(mask.begin() + begin, mask.begin() + end, 0);
}

void ClearRva(std::vector<u8>& mask, const Pe& pe, u64 rva, u64 length) {
  u64 offset;
  if (length != 0 && dotnet::RvaOffset(pe, rva, &offset) && offset < mask.size())
    Clear(mask, offset, length);
}

// Which bytes of an AMD64 image are native code: section data less the
// headers, the CLR header, metadata, resources, signature, imports,
// relocations, debug data and the IL method bodies.
std::vector<u8> BuildMask(const u8* image, u64 size, const Pe& pe, const Meta& meta) {
  std::vector<u8> mask(size, 0);
  for (const dotnet::Section& s : pe.sections) {
    if (s.raw_size == 0 || s.raw >= size) continue;
    const u64 end = std::min<u64>(size, u64(s.raw) + s.raw_size);
    std::fill(mask.begin() + s.raw, mask.begin() + end, 1);
  }
  Clear(mask, 0, std::max(pe.headers_end, pe.first_raw));
  Clear(mask, meta.clr, dotnet::kClrHeaderBytes);
  Clear(mask, meta.metadata, meta.metadata_size);
  const u8* clr = image + meta.clr;
  ClearRva(mask, pe, LoadLe32(clr + 24), LoadLe32(clr + 28));  // managed resources
  ClearRva(mask, pe, LoadLe32(clr + 32), LoadLe32(clr + 36));  // strong name signature
  for (int dir : {1, 2, 5, 12}) ClearRva(mask, pe, pe.dir_rva[dir], pe.dir_size[dir]);

  u64 debug;
  if (pe.dir_size[6] != 0 && dotnet::RvaOffset(pe, pe.dir_rva[6], &debug) && debug < size) {
    const u64 end = debug + std::min<u64>(pe.dir_size[6], size - debug);
    for (u64 e = debug; e + 28 <= end; e += 28) Clear(mask, LoadLe32(image + e + 24), LoadLe32(image + e + 16));
    Clear(mask, debug, pe.dir_size[6]);
  }

  const dotnet::Table& t = meta.tables[dotnet::kMethodDef];
  for (u64 r = 0; r < meta.rows[dotnet::kMethodDef]; ++r) {
    const u32 rva = LoadLe32(image + t.offset + r * t.row_size);
    u64 offset;
    if (rva != 0 && dotnet::RvaOffset(pe, rva, &offset) && offset < size)
      Clear(mask, offset, dotnet::BodySize(image, size, offset));
  }
  return mask;
}

// The x64 branch filter over every maximal run of native bytes, each run
// as a whole buffer at its own image offset.
void NativePass(u8* image, const std::vector<u8>& mask, bool encode) {
  const u64 size = mask.size();
  u64 j = 0;
  while (j < size) {
    if (!mask[j]) {
      ++j;
      continue;
    }
    u64 end = j;
    while (end < size && mask[end]) ++end;
    BranchX64(image + j, end - j, j, encode, true);
    j = end;
  }
}

bool DecodeFile(u8* image, u64 size, const Pe& pe) {
  Meta meta;
  if (!dotnet::ParseMeta(image, size, pe, &meta)) return false;
  const u32 flags = ClrFlags(image, meta);
  if (!(flags & dotnet::kEncodedFlag)) return false;
  SetClrFlags(image, meta, flags & ~dotnet::kEncodedFlag);
  if (meta.rows[dotnet::kMethodDef] != 0) RvaPass(image, size, pe, meta, false);
  DeltaPass(image, meta, false);
  if (pe.machine == dotnet::kMachineAmd64) NativePass(image, BuildMask(image, size, pe, meta), false);
  return true;
}

void EncodeFile(u8* image, u64 size, const Pe& pe) {
  Meta meta;
  if (!dotnet::ParseMeta(image, size, pe, &meta)) return;
  const u32 flags = ClrFlags(image, meta);
  if (flags & dotnet::kEncodedFlag) return;
  const std::vector<u8> kept(image, image + size);
  std::vector<u8> mask;
  if (pe.machine == dotnet::kMachineAmd64) mask = BuildMask(image, size, pe, meta);
  if (meta.rows[dotnet::kMethodDef] != 0) RvaPass(image, size, pe, meta, true);
  DeltaPass(image, meta, true);
  if (pe.machine == dotnet::kMachineAmd64) NativePass(image, mask, true);
  SetClrFlags(image, meta, flags | dotnet::kEncodedFlag);

  std::vector<u8> check(image, image + size);
  if (!DecodeFile(check.data(), size, pe) || check != kept)
    std::memcpy(image, kept.data(), size);
}

// Finds every PE image in the buffer and encodes or decodes it; the search
// resumes after an accepted image's last section.
void Run(u8* d, u64 n, bool encode) {
  if (n < 512) return;
  u64 o = 0;
  while (n - o >= 512) {
    const u8* hit = static_cast<const u8*>(std::memchr(d + o, 0x4D, n - o));
    if (!hit) return;
    const u64 b = u64(hit - d);
    Pe pe;
    if (!dotnet::ParsePe(d + b, n - b, &pe)) {
      o = b + 1;
      continue;
    }
    if (encode) {
      EncodeFile(d + b, pe.extent, pe);
    } else {
      DecodeFile(d + b, pe.extent, pe);
    }
    o = b + pe.extent;
  }
}

}  // namespace

bool DotnetEncodeChecked(u8* d, u64 n) {
  if (n == 0) return true;
  const std::vector<u8> input(d, d + n);
  Run(d, n, true);
  std::vector<u8> check(d, d + n);
  Run(check.data(), n, false);
  if (check == input) return true;
  std::memcpy(d, input.data(), n);
  return false;
}

void DotnetDecode(u8* d, u64 n) { Run(d, n, false); }

}  // namespace vorn

namespace qelbin {

void filter_dotnet_encode(u8* d, u64 n) { vorn::Run(d, n, true); }
void filter_dotnet_decode(u8* d, u64 n) { vorn::Run(d, n, false); }

}  // namespace qelbin
