// The x86 and x64 branch filters. Both convert E8/E9 with a 32-bit
// displacement; x64 also converts RIP-relative memory operands of the common
// one-byte opcodes. A displacement is converted only when its top byte is
// 0x00 or 0xFF (a near target), and the result is folded back into that
// shape, so the decoder recognises exactly what the encoder converted.
#include <array>

#include "base/byte_order.h"
#include "filters/branch_filters.h"

namespace vorn {
namespace {

// Keeps 25 bits and sign-extends bit 24, so the top byte is 0x00 or 0xFF.
u32 Fold(u32 v) { return (v & 0x01000000) ? (v | 0xFE000000) : (v & 0x01FFFFFF); }

bool Near(u8 top) { return top == 0x00 || top == 0xFF; }

// One-byte opcodes that take a ModRM operand and often address memory
// RIP-relatively in 64-bit code.
const std::array<bool, 256>& RipOpcodes() {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t{};
    for (u8 op : {0x01, 0x03, 0x09, 0x0B, 0x13, 0x1B, 0x21, 0x23, 0x29, 0x2B, 0x31,
                  0x33, 0x38, 0x39, 0x3A, 0x3B, 0x63, 0x80, 0x81, 0x83, 0x84, 0x85,
                  0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8D, 0xC6, 0xC7, 0xF6, 0xF7, 0xFF})
      t[op] = true;
    return t;
  }();
  return table;
}

void Convert(u8* at, u32 reference, bool encode) {
  u32 v = LoadLe32(at);
  v = encode ? v + reference : v - reference;
  StoreLe32(at, Fold(v));
}

u64 Branch(u8* d, u64 n, u64 pos, bool encode, bool last, bool x64) {
  const std::array<bool, 256>& rip = RipOpcodes();
  const u32 base = u32(pos);
  u64 i = 0;
  while (i + 6 <= n) {
    const u8 op = d[i];
    if (op == 0xE8 || op == 0xE9) {
      if (Near(d[i + 4])) Convert(d + i + 1, base + u32(i) + 5, encode);
      i += 5;
    } else if (x64 && rip[op] && (d[i + 1] & 0xC7) == 0x05) {
      // The reference is the end of the opcode-ModRM-displacement group,
      // whatever follows it.
      if (Near(d[i + 5])) Convert(d + i + 2, base + u32(i) + 6, encode);
      i += 6;
    } else {
      ++i;
    }
  }
  if (!last) return i;
  if (i + 5 <= n && (d[i] == 0xE8 || d[i] == 0xE9) && Near(d[i + 4]))
    Convert(d + i + 1, base + u32(i) + 5, encode);
  return n;
}

}  // namespace

u64 BranchX86(u8* d, u64 n, u64 pos, bool encode, bool last) {
  return Branch(d, n, pos, encode, last, false);
}

u64 BranchX64(u8* d, u64 n, u64 pos, bool encode, bool last) {
  return Branch(d, n, pos, encode, last, true);
}

void X86Encode(u8* d, u64 n) { BranchX86(d, n, 0, true, true); }
void X86Decode(u8* d, u64 n) { BranchX86(d, n, 0, false, true); }

}  // namespace vorn
