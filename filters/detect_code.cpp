// Which machine code an executable holds: headers of PE (with the .NET
// test), ELF and Mach-O images, and branch statistics for ARM code whose
// headers do not say (32-bit ARM ELF images may be ARM or Thumb).
#include <algorithm>
#include <vector>

#include "base/byte_order.h"
#include "filters/detect.h"

namespace vorn {
namespace {

// These values are what the detectors return, and they index CodeKindName's table in the same
// order.
constexpr u8 kUnknown = 0, kX86 = 1, kX64 = 2, kDotNet = 3, kArm64 = 4,
             kThumb = 5, kArm = 6, kRiscV = 7, kOther = 8;

// 32-bit ARM BL (condition "always") and Thumb BL pairs; adds to the
// counters.
void CountArm32Calls(const u8* data, u64 n, u64* thumb, u64* arm) {
  // The first loop checks aligned words whose top byte is 0xEB with a non-zero offset whose high
  // byte (data[i+2]) is 0x00 or 0xFF. The second loop checks every 2-byte offset for a halfword
  // pair with a small forward or backward offset. It excludes the all-zero-offset pattern 00 F0 00
  // F8.
  if (n < 4) return;
  for (u64 i = 0; i + 4 <= n; i += 4) {
    u32 w = LoadLe32(data + i);
    if ((w >> 24) == 0xEB && (w & 0xFFFFFF) != 0 && (data[i + 2] == 0x00 || data[i + 2] == 0xFF))
      ++*arm;
  }
  for (u64 i = 0; i + 4 <= n; i += 2) {
    u8 b0 = data[i], b1 = data[i + 1], b2 = data[i + 2], b3 = data[i + 3];
    if (b3 < 0xF8) continue;
    bool forward = b1 == 0xF0 && b0 <= 0x3F && !(b0 == 0 && b2 == 0 && b3 == 0xF8);
    bool backward = b1 == 0xF7 && b0 >= 0xC0;
    if (forward || backward) ++*thumb;
  }
}

// A 32-bit ARM ELF image: 6 (ARM) when ARM calls clearly dominate in its
// executable segment, else 5 (Thumb).
u8 ElfArmCode(const u8* data, u64 n, const ReadCallback& read) {
  // This requires the 32-bit class in data[4]. An entry address with bit 0 set decides Thumb at
  // once.
  if (n < 52 || data[4] != 1 || (LoadLe32(data + 24) & 1)) return kThumb;
  u64 thumb = 0, arm = 0;
  // ARM must exceed max(2*thumb, 7): with 3 Thumb calls it needs 8 ARM calls, and with 10 it needs
  // 21.
  auto decide = [&] { return arm > std::max<u64>(2 * thumb, 7) ? kArm : kThumb; };
  auto whole = [&] {
    CountArm32Calls(data, n, &thumb, &arm);
    return decide();
  };

  // These are the program header offset, entry size and count of a 32-bit ELF header. If the table
  // does not fit in the head, the whole head is scanned instead.
  const u64 phoff = LoadLe32(data + 28);
  const u64 entsize = LoadLe16(data + 42);
  const u64 count = LoadLe16(data + 44);
  if (count == 0 || entsize < 32 || phoff > n || n - phoff < entsize) return whole();

  const u8* load = nullptr;
  for (u64 k = 0; k < count; ++k) {
    u64 at = phoff + k * entsize;
    if (at > n || n - at < entsize) break;
    const u8* h = data + at;
    // This takes the first entry of type 1 whose flags word (offset 24) has bit 0 set, and reads
    // its file offset (at 4) and file size (at 16).
    if (LoadLe32(h) == 1 && (LoadLe32(h + 24) & 1)) {
      load = h;
      break;
    }
  }
  if (!load) return whole();

  const u64 offset = LoadLe32(load + 4);
  const u64 size = LoadLe32(load + 16);
  if (size < 64) return whole();
  std::vector<u8> scratch;
  // The four samples start at 1/8 to 4/8 of the segment, rounded down to 4 bytes, each at most
  // 4096 bytes. For offset 0x1000 and size 0x8000 they start at 0x2000, 0x3000, 0x4000 and 0x5000.
  // A sample beyond the head is fetched through `read`, and is skipped when that fails.
  for (u64 k = 1; k <= 4; ++k) {
    u64 start = (offset + k * size / 8) & ~u64{3};
    if (start >= offset + size) continue;
    u64 len = std::min<u64>(offset + size - start, 4096);
    if (start + len <= n) {
      CountArm32Calls(data + start, len, &thumb, &arm);
    } else if (read) {
      scratch.resize(4096);
      if (read(start, scratch.data(), len)) CountArm32Calls(scratch.data(), len, &thumb, &arm);
    }
  }
  return decide();
}

// Any machine value not listed maps to kOther.
u8 PeMachineKind(u16 machine) {
  switch (machine) {
    case 0x014C: return kX86;
    case 0x8664: return kX64;
    case 0xAA64: case 0xA641: case 0xA64E: return kArm64;
    case 0x01C2: case 0x01C4: return kThumb;
    case 0x01C0: return kArm;
    case 0x5032: case 0x5064: case 0x5128: return kRiscV;
    default: return kOther;
  }
}

u8 DetectPe(const u8* data, u64 n, const ReadCallback& read) {
  if (n < 64) return kUnknown;
  // The 32-bit value at offset 60 locates the signature. It needs 24 bytes (signature plus file
  // header) inside the head.
  const u64 l = LoadLe32(data + 60);
  if (l > n || n - l < 24) return kUnknown;
  const u8* pe = data + l;
  if ((pe[0] == 'N' && pe[1] == 'E') || (pe[0] == 'L' && pe[1] == 'E') ||
      (pe[0] == 'L' && pe[1] == 'X'))
    return kOther;
  if (!(pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 && pe[3] == 0)) return kOther;
  const u8 machine = PeMachineKind(LoadLe16(pe + 4));

  // An IL-only image with a CLR header is .NET whatever its machine field.
  const u64 o = l + 24;
  // o <= n is guaranteed by the check above, so n - o cannot underflow.
  if (n - o < 2) return machine;
  const u64 opt_size = LoadLe16(pe + 20);
  u64 dirs;
  // Magic 0x10B places the data directories 96 bytes into the optional header, and 0x20B places
  // them 112 bytes in. opt_size must cover all 15 entries.
  switch (LoadLe16(data + o)) {
    case 0x010B:
      if (opt_size < 216) return machine;
      dirs = o + 96;
      break;
    case 0x020B:
      if (opt_size < 232) return machine;
      dirs = o + 112;
      break;
    default:
      return machine;
  }
  if (dirs + 15 * 8 > n) return machine;
  // The directory count just before the table must reach 15, so that entry 14 (the CLR header)
  // exists.
  if (LoadLe32(data + dirs - 4) < 15) return machine;
  const u64 clr_rva = LoadLe32(data + dirs + 14 * 8);
  const u64 clr_size = LoadLe32(data + dirs + 14 * 8 + 4);
  if (clr_size < 72 || clr_rva == 0) return machine;

  const u64 sections = LoadLe16(pe + 6);
  const u64 table = o + opt_size;
  // With a non-empty CLR entry but no readable section table, the image is still called .NET.
  if (sections == 0 || table + 40 > n) return kDotNet;
  u64 clr_offset = 0;
  bool found = false;
  for (u64 k = 0; k < sections; ++k) {
    u64 at = table + 40 * k;
    if (at + 40 > n) break;
    const u8* s = data + at;
    u64 va = LoadLe32(s + 12), vsize = LoadLe32(s + 8), raw_size = LoadLe32(s + 16), raw = LoadLe32(s + 20);
    // Maps the RVA to a file offset through the first section whose virtual range, using the
    // larger of its virtual and raw sizes, contains it.
    if (va <= clr_rva && clr_rva < va + std::max(vsize, raw_size)) {
      clr_offset = clr_rva - va + raw;
      found = true;
      break;
    }
  }
  if (!found) return kDotNet;
  u8 clr[72];
  if (clr_offset + 72 <= n) {
    std::copy(data + clr_offset, data + clr_offset + 72, clr);
  } else if (!read || !read(clr_offset, clr, 72)) {
    return kDotNet;
  }
  // Mixed-mode and precompiled assemblies count as native code.
  if ((LoadLe32(clr + 16) & 1) && LoadLe32(clr + 64) == 0) return kDotNet;
  return machine;
}

u8 DetectElf(const u8* data, u64 n, const ReadCallback& read) {
  if (n < 20) return kUnknown;
  // With data[5] == 2 (big-endian), only the x86 and x64 machine numbers are recognised.
  if (data[5] == 2) {
    switch (LoadBe16(data + 18)) {
      case 3: return kX86;
      case 62: return kX64;
      default: return kOther;
    }
  }
  const u16 machine = LoadLe16(data + 18);
  if (machine == 3) return kX86;
  if (machine == 62) return kX64;
  // The relocatable-object test comes after the x86 and x64 checks, so those objects keep their
  // machine.
  if (LoadLe16(data + 16) == 1) return kOther;  // other relocatable objects
  switch (machine) {
    case 183: return kArm64;
    case 40: return ElfArmCode(data, n, read);
    case 243: return kRiscV;
    default: return kOther;
  }
}

// Reached only for the magics stored little-endian, so the cputype at 4 and the filetype at 12 are
// read little-endian.
u8 DetectMachO(const u8* data, u64 n) {
  if (n < 16) return kUnknown;
  const u32 cpu = LoadLe32(data + 4);
  if (cpu == 7) return kX86;
  if (cpu == 0x01000007) return kX64;
  if (LoadLe32(data + 12) == 1) return kOther;  // object files
  if (cpu == 0x0100000C || cpu == 0x0200000C) return kArm64;
  if (cpu == 12) return kThumb;
  return kOther;
}

}  // namespace

const char* CodeKindName(u8 kind) {
  static const char* const kNames[] = {"unknown", "x86", "x64", ".NET", "ARM64",
                                       "ARM-Thumb", "ARM", "RISC-V", "other"};
  // Any kind above 8 has no table entry.
  return kind <= 8 ? kNames[kind] : "?";
}

u8 DetectCode(const u8* data, u64 n, const ReadCallback& read) {
  if (n <= 1) return kUnknown;
  // The MZ check needs only 2 bytes, which is why it precedes the n < 4 test.
  if (data[0] == 0x4D && data[1] == 0x5A) return DetectPe(data, n, read);
  if (n < 4) return kUnknown;
  const u32 magic = LoadBe32(data);
  switch (magic) {
    case 0x7F454C46: return DetectElf(data, n, read);
    case 0xCEFAEDFE: case 0xCFFAEDFE: return DetectMachO(data, n);
    // Big-endian Mach-O images are not inspected further.
    case 0xFEEDFACE: case 0xFEEDFACF: return kOther;
    default: return kUnknown;
  }
}

// Each aligned word is tested for an ARM64 call with a small offset (top 6 bits of the offset all
// 0 or all 1) and for a page-address instruction with a small offset.
u8 DetectArmCode(const u8* data, u64 n) {
  if (n < 64) return kUnknown;
  u64 a64_calls = 0, adrp = 0, arm = 0, thumb = 0;
  for (u64 i = 0; i + 4 <= n; i += 4) {
    const u32 w = LoadLe32(data + i);
    if ((w >> 26) == 0x25) {
      u32 imm = w & 0x03FFFFFF, top = imm >> 20;
      if (imm != 0 && (top == 0 || top == 0x3F)) ++a64_calls;
    }
    if ((w & 0x9F000000) == 0x90000000) {
      // This joins the 2 low bits (29..30) and the 19 high bits (5..23) into a 21-bit value.
      u32 imm = ((w >> 29) & 3) | ((w >> 3) & 0x1FFFFC);
      // As a signed 21-bit number within [-0x20000, 0x20000).
      if (imm != 0 && ((imm + 0x20000) & 0x1FFFFF) < 0x40000) ++adrp;
    }
  }
  CountArm32Calls(data, n, &thumb, &arm);
  constexpr u64 kMiB = u64{1} << 20;
  // All thresholds are rates per MiB: a 1 MiB sample needs 1500 ARM64 calls and 500 page
  // addresses. ARM64 is tried first, then Thumb, which must also be at least twice the ARM count.
  if (a64_calls * kMiB >= n * 1500 && adrp * kMiB >= n * 500) return kArm64;
  if (thumb * kMiB >= n * 1500 && thumb >= 2 * arm) return kThumb;
  if (arm * kMiB >= n * 1500) return kArm;
  return kUnknown;
}

bool LooksLikeX86Code(const u8* data, u64 n) {
  u64 count = 0;
  for (u64 i = 0; i + 5 <= n; ++i) {
    if ((data[i] == 0xE8 || data[i] == 0xE9) && (data[i + 4] == 0x00 || data[i + 4] == 0xFF))
      ++count;
  }
  // For n = 4096 the threshold is 8192000 / 1048576 ≈ 7.8, so 8 matches are needed; an empty
  // buffer is never code.
  return n > 0 && (count << 20) >= n * 2000;
}

}  // namespace vorn
