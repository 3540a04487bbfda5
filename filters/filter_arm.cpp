// Branch filters for the ARM family: 32-bit ARM BL, the Thumb BL pair, and
// ARM64 BL and ADRP. Each word or halfword pair is looked at once, in
// place; the finished count keeps the instruction grid of the stream.
#include "base/byte_order.h"
#include "filters/branch_filters.h"

namespace vorn {

u64 BranchArm(u8* d, u64 n, u64 pos, bool encode, bool last) {
  const u64 c = n & ~u64{3};
  const u32 base = u32(pos);
  for (u64 i = 0; i < c; i += 4) {
    if (d[i + 3] != 0xEB) continue;  // the byte test rejects most words fastest
    const u32 o = LoadLe32(d + i) & 0xFFFFFF;
    const u32 at = base + u32(i) + 8;  // the ARM pipeline reads PC + 8
    const u32 v = encode ? at + 4 * o : 4 * o - at;
    StoreLe32(d + i, 0xEB000000 | ((v >> 2) & 0xFFFFFF));
  }
  return last ? n : c;
}

u64 BranchArmThumb(u8* d, u64 n, u64 pos, bool encode, bool last) {
  const u32 base = u32(pos);
  u64 i = 0;
  while (i + 4 <= n) {
    if ((d[i + 1] & 0xF8) == 0xF0 && (d[i + 3] & 0xF8) == 0xF8) {
      const u32 o = (u32(d[i + 1] & 7) << 19) | (u32(d[i]) << 11) |
                    (u32(d[i + 3] & 7) << 8) | d[i + 2];
      const u32 at = base + u32(i) + 4;
      const u32 v = encode ? 2 * o + at : 2 * o - at;
      d[i + 1] = u8(0xF0 | ((v >> 20) & 7));
      d[i] = u8(v >> 12);
      d[i + 3] = u8(0xF8 | ((v >> 9) & 7));
      d[i + 2] = u8(v >> 1);
      i += 4;
    } else {
      i += 2;
    }
  }
  return last ? n : i;
}

u64 BranchArm64(u8* d, u64 n, u64 pos, bool encode, bool last) {
  const u64 c = n & ~u64{3};
  for (u64 i = 0; i < c; i += 4) {
    u32 w = LoadLe32(d + i);
    const u32 a = u32(pos + i);
    if ((w >> 26) == 0x25) {  // BL
      const u32 delta = a >> 2;
      w = 0x94000000 | ((encode ? w + delta : w - delta) & 0x03FFFFFF);
      StoreLe32(d + i, w);
    } else if ((w & 0x9F000000) == 0x90000000) {  // ADRP
      u32 m = ((w >> 29) & 3) | ((w >> 3) & 0x1FFFFC);
      // Only page offsets within +-128 Ki pages, so the 18-bit result,
      // sign-extended, stays in the range this test accepts.
      if (((m + 0x20000) & 0x1C0000) != 0) continue;
      const u32 page = a >> 12;
      m = encode ? m + page : m - page;
      w = (w & 0x9000001F) | ((m << 3) & 0x1FFFE0) | ((m << 29) & 0x60000000) |
          ((0u - (m & 0x20000)) & 0xE00000);
      StoreLe32(d + i, w);
    }
  }
  return last ? n : c;
}

}  // namespace vorn
