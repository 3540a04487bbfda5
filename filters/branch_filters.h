// Branch-address filters: machine code stores each call's target relative
// to the instruction, so equal targets look different. These reversible
// transforms replace the displacements by absolute stream positions (encode)
// and subtract them again (decode). One transform per instruction set.
//
// Common contract of every transform:
//   d[0..n) is changed in place; `pos` is the stream position of d[0] (only
//   its low 32 bits take part; address arithmetic wraps modulo 2^32).
//   Returns F, the count of leading bytes that are final. With `last`, F = n.
//   Without it the bytes from F on are untouched and must be passed again at
//   the front of the next call, at position pos + F. Splitting a stream into
//   calls in any way gives the bytes of one call with `last` over all of it.
//   The ARM transform is an exact inverse only at positions that are
//   multiples of 4, ARM-Thumb and RISC-V at even positions; streams start at
//   0 and F keeps that alignment. Lengths never change; nothing fails.
// Reentrant; the x64 opcode table is built once, thread-safely.
#pragma once

#include "base/records.h"

namespace vorn {

// Filter 1: E8 call and E9 jump with a 32-bit displacement. Unfinished
// tail at most 5 bytes.
u64 BranchX86(u8* d, u64 n, u64 pos, bool encode, bool last);
// Filter 2: x86 plus RIP-relative operands (opcode, ModRM 00 xxx 101, disp32).
u64 BranchX64(u8* d, u64 n, u64 pos, bool encode, bool last);
// Filter 4: BL and ADRP. Tail at most 3 bytes.
u64 BranchArm64(u8* d, u64 n, u64 pos, bool encode, bool last);
// Filter 5: the two-halfword BL pair. Tail at most 3 bytes.
u64 BranchArmThumb(u8* d, u64 n, u64 pos, bool encode, bool last);
// Filter 6: BL with condition "always". Tail at most 3 bytes.
u64 BranchArm(u8* d, u64 n, u64 pos, bool encode, bool last);
// Filter 11: JAL (to x1 or x5) and AUIPC pairs. Tail at most 7 bytes.
u64 BranchRiscV(u8* d, u64 n, u64 pos, bool encode, bool last);

// Filter 1 over a whole buffer at position 0.
void X86Encode(u8* d, u64 n);
void X86Decode(u8* d, u64 n);

}  // namespace vorn
