// The CM coder's start-up tables (logistic, rates, popcounts, x86 opcode
// properties) and the x86 instruction tracker that reads the opcode table.
#include <array>

#include "codecs/qelbin/cm_model.h"

namespace qelbin {

namespace {

// Opcode property bits.
constexpr u8 kModrm = 0x01;
constexpr u8 kPrefix = 0x02;
constexpr u8 kImm8 = 0x04;
constexpr u8 kImmOpsize = 0x08;
constexpr u8 kImm32 = 0x10;
constexpr u8 kImm16 = 0x20;
constexpr u8 kImmWide = 0x40;    // 8 with REX.W, else operand size
constexpr u8 kMemOffset = 0x80;  // 8 in 64-bit mode, else 4

// Builds two 256-entry rows of property bits: the first for one-byte opcodes (map 0), the second
// for opcodes after 0x0F (map 1); begin_op reads entry 256 * map + opcode. Raw values are ORs of
// the constants above: 0x05 is kModrm | kImm8, 0x09 is kModrm | kImmOpsize, and 0x24 is kImm8 |
// kImm16, which begin_op turns into a 3-byte immediate.
constexpr std::array<u8, 512> MakeX86Table() {
  std::array<u8, 512> v{};
  u8* m0 = v.data();
  // Eight groups of eight opcodes (0x00, 0x08, ... 0x38): the first four of each take a ModRM
  // byte, +4 a one-byte immediate, +5 an operand-size immediate, so 0x05 gets 0x08 and 0x06, 0x07
  // stay 0.
  for (int g = 0; g < 0x40; g += 8) {
    for (int i = 0; i < 4; ++i) m0[g + i] = kModrm;
    m0[g + 4] = kImm8;
    m0[g + 5] = kImmOpsize;
  }
  m0[0x26] = m0[0x2E] = m0[0x36] = m0[0x3E] = kPrefix;
  // Marked as prefixes here, but update treats 0x40..0x4F as REX only in x64 mode; otherwise they
  // begin an instruction.
  for (int i = 0x40; i <= 0x4F; ++i) m0[i] = kPrefix;
  m0[0x62] = m0[0x63] = kModrm;
  for (int i = 0x64; i <= 0x67; ++i) m0[i] = kPrefix;
  m0[0x68] = 0x08;
  m0[0x69] = 0x09;
  m0[0x6A] = 0x04;
  m0[0x6B] = 0x05;
  for (int i = 0x70; i <= 0x7F; ++i) m0[i] = kImm8;
  m0[0x80] = 0x05;
  m0[0x81] = 0x09;
  m0[0x82] = m0[0x83] = 0x05;
  for (int i = 0x84; i <= 0x8F; ++i) m0[i] = kModrm;
  for (int i = 0xA0; i <= 0xA3; ++i) m0[i] = kMemOffset;
  m0[0xA8] = 0x04;
  m0[0xA9] = 0x08;
  for (int i = 0xB0; i <= 0xB7; ++i) m0[i] = kImm8;
  for (int i = 0xB8; i <= 0xBF; ++i) m0[i] = kImmWide;
  m0[0xC0] = m0[0xC1] = 0x05;
  m0[0xC2] = 0x20;
  m0[0xC6] = 0x05;
  m0[0xC7] = 0x09;
  m0[0xC8] = 0x24;
  m0[0xCA] = 0x20;
  m0[0xCD] = 0x04;
  for (int i = 0xD0; i <= 0xD3; ++i) m0[i] = kModrm;
  m0[0xD4] = m0[0xD5] = 0x04;
  for (int i = 0xD8; i <= 0xDF; ++i) m0[i] = kModrm;
  for (int i = 0xE0; i <= 0xE7; ++i) m0[i] = kImm8;
  m0[0xE8] = m0[0xE9] = kImm32;
  m0[0xEB] = kImm8;
  m0[0xF0] = m0[0xF2] = m0[0xF3] = kPrefix;
  m0[0xF6] = m0[0xF7] = m0[0xFE] = m0[0xFF] = kModrm;

  // In the 0x0F map every opcode takes ModRM unless cleared or overwritten below.
  u8* m1 = v.data() + 256;
  for (int i = 0; i < 256; ++i) m1[i] = kModrm;
  for (int i = 0x05; i <= 0x09; ++i) m1[i] = 0;
  m1[0x0B] = m1[0x0E] = 0;
  for (int i = 0x30; i <= 0x37; ++i) m1[i] = 0;
  m1[0x77] = 0;
  for (int i = 0xA0; i <= 0xA2; ++i) m1[i] = 0;
  for (int i = 0xA8; i <= 0xAA; ++i) m1[i] = 0;
  for (int i = 0xC8; i <= 0xCF; ++i) m1[i] = 0;
  for (int i = 0x70; i <= 0x73; ++i) m1[i] = 0x05;
  m1[0xA4] = m1[0xAC] = m1[0xBA] = m1[0xC2] = 0x05;
  for (int i = 0xC4; i <= 0xC6; ++i) m1[i] = 0x05;
  // Set last, so these entries lose kModrm and carry a 4-byte immediate only.
  for (int i = 0x80; i <= 0x8F; ++i) m1[i] = kImm32;
  return v;
}

}  // namespace

// Built before main, in this order; read-only afterwards.
const Tables g_t;
// constinit makes the table a compile-time constant, so it is ready before g_t or any other static
// initialiser runs.
constinit const std::array<u8, 512> g_x86 = MakeX86Table();

// After the ModRM byte, or the SIB byte it calls for (`b`): a displacement
// of one byte under mod 1, of four under mod 2 or when b's low three bits
// are 5 (no base register), else the operand has ended.
void X86Tracker::Displacement(u8 b) {
  if (mod == 1) {
    phase = 5;
    count = 1;
  } else if (mod == 2 || (b & 7) == 5) {
    phase = 5;
    count = 4;
  } else {
    AfterOperand();
  }
}

// Fed one byte at a time. The phase is 0 for prefixes and the opcode, 1 after 0x0F, 2 after 0x0F
// 0x38 or 0x0F 0x3A, 3 for ModRM, 4 for SIB, 5 for displacement bytes, and otherwise for immediate
// bytes. For example, 0x05 gives begin_op f = 0x08 and imm_size 4, so phase 6 with count 4; the
// fourth byte then calls EndInstruction, making last_op 5.
void X86Tracker::update(u8 b) {
  switch (phase) {
    case 0:
      // Prefixes keep phase 0. Only REX (in x64 mode) and 0x66 are remembered; the other prefix
      // bytes are passed over.
      if (g_x86[b] & kPrefix) {
        if (b >= 0x40 && b <= 0x4F) {
          if (x64) {
            rex = b;
          } else {
            // In 32-bit mode the table gives these opcodes only kPrefix, so begin_op finds no
            // ModRM and no immediate and ends the instruction at once.
            begin_op(b, 0);
          }
        } else if (b == 0x66) {
          opsize = 1;
        }
      } else if (b == 0x0F) {
        map = 1;
        phase = 1;
      } else {
        begin_op(b, 0);
      }
      return;
    case 1:
      if (b == 0x38) {
        map = 2;
        phase = 2;
      } else if (b == 0x3A) {
        map = 3;
        phase = 2;
      } else {
        begin_op(b, 1);
      }
      return;
    case 2: begin_op(b, map); return;
    case 3:
      modrm = b;
      mod = b >> 6;
      // For 0xF6/0xF7, a ModRM with bits 5 and 4 clear (reg 0 or 1) adds an immediate: 1 byte for
      // 0xF6, else 2 with 0x66 or 4. A register operand (mod 3) goes straight to it.
      if (map == 0 && (opcode == 0xF6 || opcode == 0xF7) && (b & 0x30) == 0) {
        imm_size = opcode == 0xF6 ? 1 : opsize ? 2 : 4;
        if (mod == 3) {
          phase = 6;
          count = imm_size;
          return;
        }
      }
      // Mod 3 names a register, so no SIB byte or displacement follows.
      if (mod == 3) return AfterOperand();
      // When rm is 4, a SIB byte comes next, and Displacement then tests the SIB base bits rather
      // than rm.
      if ((b & 7) == 4) {
        phase = 4;
      } else {
        Displacement(b);
      }
      return;
    case 4: Displacement(b); return;
    case 5:
      // Counts down the displacement bytes, then moves to the immediate, if there is one.
      if (--count == 0) AfterOperand();
      return;
    default:
      if (--count == 0) EndInstruction();
      return;
  }
}

void X86Tracker::AfterOperand() {
  if (imm_size > 0) {
    phase = 6;
    count = imm_size;
  } else {
    EndInstruction();
  }
}

// The opcode is recorded as map * 256 + opcode, so 0x0F 0x84 gives 388. The prefix state is reset
// for the next instruction; imm_size is not reset, because begin_op always sets it.
void X86Tracker::EndInstruction() {
  prev_op = last_op;
  last_op = static_cast<u16>(map * 256 + opcode);
  phase = 0;
  map = 0;
  rex = 0;
  opsize = 0;
}

// Maps 2 and 3 have no table row: they always take ModRM, and map 3 adds a one-byte immediate.
void X86Tracker::begin_op(u8 op, int m) {
  opcode = op;
  if (m >= 2) {
    imm_size = m == 3 ? 1 : 0;
    phase = 3;
    return;
  }
  const u8 f = g_x86[256 * m + op];
  // The flags are applied in order and later ones override: kImm8 | kImm16 sums to 3, while
  // kImmOpsize, kImm32, kImmWide and kMemOffset each replace the size.
  imm_size = static_cast<u8>(((f & kImm8) ? 1 : 0) + ((f & kImm16) ? 2 : 0));
  if (f & kImmOpsize) imm_size = opsize ? 2 : 4;
  if (f & kImm32) imm_size = 4;
  // REX.W is bit 3 of the REX byte, so REX 0x48 then 0xB8 gives an 8-byte immediate.
  if (f & kImmWide) imm_size = (rex & 0x08) ? 8 : opsize ? 2 : 4;
  if (f & kMemOffset) imm_size = x64 ? 8 : 4;
  if (f & kModrm) {
    phase = 3;
  } else if (imm_size > 0) {
    phase = 6;
    count = imm_size;
  } else {
    EndInstruction();
  }
}

}  // namespace qelbin
