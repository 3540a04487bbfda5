// The RISC-V branch filter: JAL to the link registers x1 and x5, and AUIPC
// followed by an instruction that uses its result (a pc-relative pair).
// An encoded pair is stored as AUIPC with destination x2 and the pair's
// absolute target in big-endian order; a genuine AUIPC that would look like
// an encoded pair is swapped by the encoder into a form the decoder's other
// case restores, which keeps the transform exactly reversible.
#include "base/byte_order.h"
#include "filters/branch_filters.h"

namespace vorn {
namespace {

void Jal(u8* d, u32 at, bool encode) {
  if (encode) {
    const u32 j = (u32(d[1] & 0xF0) << 8) | (u32(d[2] & 0x0F) << 16) |
                  (u32(d[2] & 0x10) << 7) | (u32(d[2] >> 4) & 0x0E) |
                  (u32(d[3] & 0x7F) << 4) | (u32(d[3] & 0x80) << 13);
    const u32 v = j + at;
    // Bits 20..1 of the target, most significant first.
    d[1] = u8((d[1] & 0x0F) | ((v >> 13) & 0xF0));
    d[2] = u8(v >> 9);
    d[3] = u8(v >> 1);
  } else {
    const u32 v = ((u32(d[1] & 0xF0) << 13) | (u32(d[2]) << 9) | (u32(d[3]) << 1)) - at;
    d[1] = u8((d[1] & 0x0F) | ((v >> 8) & 0xF0));
    d[2] = u8(((v >> 16) & 0x0F) | ((v >> 7) & 0x10) | ((v << 4) & 0xE0));
    d[3] = u8(((v >> 13) & 0x80) | ((v >> 4) & 0x7F));
  }
}

}  // namespace

u64 BranchRiscV(u8* d, u64 n, u64 pos, bool encode, bool last) {
  if (n < 8) return last ? n : 0;
  const u32 base = u32(pos);
  u64 i = 0;
  while (i <= n - 8) {
    const u8 b = d[i];
    const u32 at = base + u32(i);
    if (b == 0xEF) {
      if ((d[i + 1] & 0x0D) == 0) {  // JAL with rd = x1 or x5
        Jal(d + i, at, encode);
        i += 4;
      } else {
        i += 2;
      }
      continue;
    }
    if ((b & 0x7F) != 0x17) {
      i += 2;
      continue;
    }
    const u32 x = LoadLe32(d + i);
    if ((x & 0xE80) != 0) {
      // Destination neither x0 nor x2: a pair when the next instruction is
      // 32-bit and reads this destination as rs1.
      const u32 y = LoadLe32(d + i + 4);
      if ((((x << 8) ^ (y - 3)) & 0xF8003) != 0) {
        i += 6;
        continue;
      }
      if (encode) {
        const u32 a = (x & 0xFFFFF000) + at + (y >> 20) - ((y >> 19) & 0x1000);
        StoreLe32(d + i, (y << 12) | 0x117);
        StoreBe32(d + i + 4, a);
      } else {
        StoreLe32(d + i, (y << 12) | 0x117);
        StoreLe32(d + i + 4, (x & 0xFFFFF000) + (y >> 20));
      }
      i += 8;
      continue;
    }
    if (u32((x - 0x3117) << 18) >= ((x >> 27) & 0x1D)) {
      i += 4;
      continue;
    }
    if (encode) {
      const u32 y = LoadLe32(d + i + 4);
      StoreLe32(d + i, 0x17 | ((x >> 27) << 7) | (y & 0xFFFFF000));
      StoreLe32(d + i + 4, (y << 20) | (x >> 12));
    } else {
      const u32 a = LoadBe32(d + i + 4) - at;
      StoreLe32(d + i, 0x17 | ((x >> 27) << 7) | ((a + 0x800) & 0xFFFFF000));
      StoreLe32(d + i + 4, (a << 20) | (x >> 12));
    }
    i += 8;
  }
  return last ? n : i;
}

}  // namespace vorn
