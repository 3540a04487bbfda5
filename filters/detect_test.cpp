// Code and media detection on synthetic headers, statistics on crafted
// instruction streams, and real executables of the machine.
#include "filters/detect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "base/byte_order.h"

namespace vorn {
namespace {

// A PE image: header at 0x80, one section (VA 0x1000, raw 0x400), and
// optionally a CLR directory pointing at a CLR header.
struct PeSpec {
  // Positional aggregate order matters: the test cases fill machine, plus, clr, clr_flags and
  // native_header in that order.
  u16 machine = 0x014C;
  bool plus = false;
  bool clr = true;
  u32 clr_flags = 1;
  u32 native_header = 0;
  u64 size = 0x800;
};

std::vector<u8> MakePe(const PeSpec& s) {
  std::vector<u8> d(s.size, 0);
  d[0] = 'M';
  d[1] = 'Z';
  // e_lfanew at 60 puts the PE signature at 0x80, the COFF header after it and the optional header
  // at 0x98.
  StoreLe32(&d[60], 0x80);
  std::memcpy(d.data() + 0x80, "PE\0\0", 4);
  StoreLe16(&d[0x84], s.machine);
  StoreLe16(&d[0x86], 1);
  const u16 opt_size = s.plus ? 240 : 224;
  StoreLe16(&d[0x94], opt_size);
  const u64 o = 0x98;
  StoreLe16(&d[o], s.plus ? 0x020B : 0x010B);
  const u64 dirs = o + (s.plus ? 112 : 96);
  // NumberOfRvaAndSizes, the word just before the directories, which ParsePe reads to bound the
  // directory loop.
  StoreLe32(&d[dirs - 4], 16);
  if (s.clr) {
    // Directory 14 points at RVA 0x1000, which the single section maps to file offset 0x400 where
    // the CLR header is written.
    StoreLe32(&d[dirs + 14 * 8], 0x1000);
    StoreLe32(&d[dirs + 14 * 8 + 4], 72);
  }
  const u64 sec = o + opt_size;
  StoreLe32(&d[sec + 8], 0x400);    // VirtualSize
  StoreLe32(&d[sec + 12], 0x1000);  // VirtualAddress
  StoreLe32(&d[sec + 16], 0x400);   // SizeOfRawData
  StoreLe32(&d[sec + 20], 0x400);   // PointerToRawData
  // Images smaller than 0x448 bytes get a CLR directory but no CLR header bytes.
  if (s.size >= 0x400 + 72) {
    StoreLe32(&d[0x400], 72);
    // CLR flags at +16 (1 means IL only, per the cases below) and the managed native header at
    // +64; a nonzero native header makes the image count as native x64 code.
    StoreLe32(&d[0x400 + 16], s.clr_flags);
    StoreLe32(&d[0x400 + 64], s.native_header);
  }
  return d;
}

TEST(DetectCode, PeMachinesAndDotNet) {
  struct Case {
    PeSpec shape;
    u8 kind;
  } cases[] = {
      {{0x014C, false, false}, 1},
      {{0x8664, true, false}, 2},
      {{0xAA64, true, false}, 4},
      {{0x01C4, false, false}, 5},
      {{0x01C0, false, false}, 6},
      {{0x5064, true, false}, 7},
      {{0x0200, true, false}, 8},
      {{0x014C, false, true, 1, 0}, 3},
      {{0x8664, true, true, 1, 0}, 3},
      {{0x8664, true, true, 1, 0x2000}, 2},  // precompiled: native code
      {{0x014C, false, true, 0, 0}, 1},      // not IL only
  };
  for (const auto& c : cases) {
    auto pe = MakePe(c.shape);
    // The machine is printed in hex when a case fails.
    EXPECT_EQ(DetectCode(pe.data(), pe.size(), {}), c.kind) << std::hex << c.shape.machine;
  }
}

TEST(DetectCode, ClrHeaderBeyondTheHead) {
  auto pe = MakePe({0x014C, false, true, 1, 0});
  // A 0x200-byte head stops before the CLR header at 0x400.
  const u64 head = 0x200;
  // No callback: taken as .NET.
  EXPECT_EQ(DetectCode(pe.data(), head, {}), 3);
  // With a callback the header decides.
  auto native = MakePe({0x014C, false, true, 0, 0});
  // Serves reads from the whole image behind the head; a read past its end fails.
  ReadCallback read = [&native](u64 offset, u8* out, u64 n) {
    if (offset + n > native.size()) return false;
    std::memcpy(out, native.data() + offset, n);
    return true;
  };
  // The header fetched through the callback has flags 0, so the image falls back to its machine
  // kind, 1.
  EXPECT_EQ(DetectCode(native.data(), head, read), 1);
  // A failing callback gives the same result as having no callback.
  EXPECT_EQ(DetectCode(native.data(), head, [](u64, u8*, u64) { return false; }), 3);
}

TEST(DetectCode, DosAndBrokenHeaders) {
  auto pe = MakePe({});
  auto ne = pe;
  // An NE signature at the header offset yields kind 8.
  ne[0x80] = 'N';
  ne[0x81] = 'E';
  EXPECT_EQ(DetectCode(ne.data(), ne.size(), {}), 8);
  auto far = pe;
  StoreLe32(&far[60], 0x10000);  // header offset outside the buffer
  EXPECT_EQ(DetectCode(far.data(), far.size(), {}), 0);
  // 63 bytes cannot hold the 4-byte header offset at 60.
  EXPECT_EQ(DetectCode(pe.data(), 63, {}), 0);
  const u8 mz[2] = {0x4D, 0x5A};
  EXPECT_EQ(DetectCode(mz, 2, {}), 0);
  EXPECT_EQ(DetectCode(mz, 1, {}), 0);
  std::mt19937 rng(3);
  // On odd iterations with at least 64 bytes the header offset is random inside the buffer; any
  // result must stay within 0..8.
  for (int i = 0; i < 2000; ++i) {  // random bytes behind MZ never read out of bounds
    std::vector<u8> junk(rng() % 600);
    for (auto& b : junk) b = u8(rng());
    if (junk.size() >= 2) junk[0] = 'M', junk[1] = 'Z';
    if (junk.size() >= 64 && (i & 1)) StoreLe32(&junk[60], u32(rng() % junk.size()));
    u8 k = DetectCode(junk.data(), junk.size(), {});
    EXPECT_LE(k, 8);
  }
}

// Builds a 64-byte ELF header: class byte 1, data byte 1 for little-endian or 2 for big-endian,
// e_type at 16 and e_machine at 18 in that byte order.
std::vector<u8> Elf(u16 machine, u16 type, bool big = false) {
  std::vector<u8> d(64, 0);
  d[0] = 0x7F;
  d[1] = 'E';
  d[2] = 'L';
  d[3] = 'F';
  d[4] = 1;
  d[5] = big ? 2 : 1;
  if (big) {
    d[16] = u8(type >> 8), d[17] = u8(type);
    d[18] = u8(machine >> 8), d[19] = u8(machine);
  } else {
    StoreLe16(&d[16], type);
    StoreLe16(&d[18], machine);
  }
  return d;
}

// Machine 62 gives 2 for both executables and relocatables, while machine 183 gives 4 only as type
// 2 and 8 otherwise; big-endian 183 also gives 8.
TEST(DetectCode, ElfMachines) {
  struct Case {
    u16 machine, type;
    bool big;
    u8 kind;
  } cases[] = {
      {3, 2, false, 1},   {62, 2, false, 2}, {62, 1, false, 2}, {3, 1, false, 1},
      {183, 2, false, 4}, {183, 1, false, 8}, {243, 3, false, 7}, {8, 2, false, 8},
      {62, 2, true, 2},   {183, 2, true, 8},
  };
  for (const auto& c : cases) {
    auto e = Elf(c.machine, c.type, c.big);
    EXPECT_EQ(DetectCode(e.data(), e.size(), {}), c.kind) << c.machine;
  }
  auto short_elf = Elf(62, 2);
  // 19 bytes stop short of e_machine at 18..19.
  EXPECT_EQ(DetectCode(short_elf.data(), 19, {}), 0);
}

TEST(DetectCode, ArmElfThumbOrArm) {
  // An odd entry point means Thumb without any statistics.
  auto odd = Elf(40, 2);
  // e_entry at 24.
  StoreLe32(&odd[24], 0x8001);
  EXPECT_EQ(DetectCode(odd.data(), odd.size(), {}), 5);
  // An executable segment full of ARM BL instructions is ARM.
  std::vector<u8> arm = Elf(40, 2);
  StoreLe32(&arm[24], 0x8000);
  // e_phoff at 28, e_phentsize at 42 and e_phnum at 44 describe one 32-byte program header.
  StoreLe32(&arm[28], 52);  // program headers right after the ELF header
  StoreLe16(&arm[42], 32);
  StoreLe16(&arm[44], 1);
  arm.resize(52 + 32 + 8192, 0);
  StoreLe32(&arm[52], 1);         // PT_LOAD
  StoreLe32(&arm[52 + 4], 128);   // file offset
  StoreLe32(&arm[52 + 16], 8000); // file size
  StoreLe32(&arm[52 + 24], 5);    // R + X
  // Writes one ARM BL word (top byte 0xEB) every 16 bytes of the segment.
  for (u64 i = 128; i + 4 <= 128 + 8000; i += 16) StoreLe32(&arm[i], 0xEB000010 + u32(i));
  EXPECT_EQ(DetectCode(arm.data(), arm.size(), {}), 6);
  // The same head without the segment's bytes, read through the callback.
  ReadCallback read = [&arm](u64 offset, u8* out, u64 n) {
    if (offset + n > arm.size()) return false;
    std::memcpy(out, arm.data() + offset, n);
    return true;
  };
  // 200 bytes cover both headers but little of the segment; with the callback supplying the rest
  // the result is 6, and without it the result is 5.
  EXPECT_EQ(DetectCode(arm.data(), 200, read), 6);
  EXPECT_EQ(DetectCode(arm.data(), 200, {}), 5);
}

TEST(DetectCode, MachO) {
  // Little-endian 64-bit Mach-O magic; cputype is at 4 and filetype at 12.
  std::vector<u8> m(32, 0);
  m[0] = 0xCF, m[1] = 0xFA, m[2] = 0xED, m[3] = 0xFE;
  struct Case {
    u32 cpu, file;
    u8 kind;
  } cases[] = {{7, 2, 1}, {0x01000007, 1, 2}, {0x0100000C, 2, 4}, {0x0100000C, 1, 8}, {12, 2, 5}, {18, 2, 8}};
  for (const auto& c : cases) {
    StoreLe32(&m[4], c.cpu);
    StoreLe32(&m[12], c.file);
    EXPECT_EQ(DetectCode(m.data(), m.size(), {}), c.kind);
  }
  // 15 bytes end inside filetype.
  EXPECT_EQ(DetectCode(m.data(), 15, {}), 0);
  const u8 big[4] = {0xFE, 0xED, 0xFA, 0xCF};
  // Big-endian magic alone, with 4 bytes, yields 8.
  EXPECT_EQ(DetectCode(big, 4, {}), 8);
  const u8 fat[8] = {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 2};
  // A fat header yields 0.
  EXPECT_EQ(DetectCode(fat, 8, {}), 0);
}

TEST(DetectCode, RealMachineExecutable) {
  std::ifstream f("/usr/bin/env", std::ios::binary);
  std::vector<u8> head(4096);
  f.read(reinterpret_cast<char*>(head.data()), 4096);
  // Skips unless at least 64 bytes were read; the expected kind 2 assumes an x64 host.
  if (f.gcount() < 64) GTEST_SKIP() << "no /usr/bin/env";
  EXPECT_EQ(DetectCode(head.data(), u64(f.gcount()), {}), 2);
  EXPECT_STREQ(CodeKindName(2), "x64");
  EXPECT_STREQ(CodeKindName(3), ".NET");
  EXPECT_STREQ(CodeKindName(9), "?");
}

TEST(LooksLikeX86Code, ExactThreshold) {
  const u64 n = 1 << 20;
  std::vector<u8> d(n, 0x90);
  // One E8 every 500 bytes, 2000 in all, with the top byte of each rel32 zero; the test expects
  // 2000 calls to pass and 1999 to fail.
  for (u64 k = 0; k < 2000; ++k) d[k * 500] = 0xE8, d[k * 500 + 4] = 0x00;
  EXPECT_TRUE(LooksLikeX86Code(d.data(), n));
  d[0] = 0x90;
  EXPECT_FALSE(LooksLikeX86Code(d.data(), n));
  const u8 four[4] = {0xE8, 0, 0, 0};
  EXPECT_FALSE(LooksLikeX86Code(four, 4));
  EXPECT_FALSE(LooksLikeX86Code(nullptr, 0));
}

TEST(DetectArmCode, CallDensities) {
  std::vector<u8> d(64 * 1024, 0);
  // 63 bytes and an all-zero buffer both give 0.
  EXPECT_EQ(DetectArmCode(d.data(), 63), 0);
  EXPECT_EQ(DetectArmCode(d.data(), d.size()), 0);
  auto fill = [&d](u64 every, auto word) {
    std::fill(d.begin(), d.end(), 0);
    for (u64 i = 0; i + 4 <= d.size(); i += every) StoreLe32(&d[i], word(i));
  };
  // BL words at offsets that are not multiples of 32 and ADRP words at multiples of 32 give kind
  // 4.
  fill(16, [](u64 i) { return i % 32 ? 0x94000010u : 0xB0000001u; });  // BL and ADRP (page +1)
  EXPECT_EQ(DetectArmCode(d.data(), d.size()), 4);
  fill(16, [](u64) { return 0xEB000123u; });
  EXPECT_EQ(DetectArmCode(d.data(), d.size()), 6);
  fill(16, [](u64) { return 0xF800F012u; });  // Thumb BL pair 12 F0 00 F8
  EXPECT_EQ(DetectArmCode(d.data(), d.size()), 5);
}

// Extension matching ignores case here; tif is not a media kind.
TEST(MediaKind, ByExtensionAndContent) {
  EXPECT_EQ(MediaKindByExtension("a.WAV"), 1);
  EXPECT_EQ(MediaKindByExtension("a.wave"), 1);
  EXPECT_EQ(MediaKindByExtension("b.dib"), 2);
  EXPECT_EQ(MediaKindByExtension("c.tif"), 0);

  std::vector<u8> wav(44, 0);
  std::memcpy(wav.data(), "RIFF", 4);
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  StoreLe16(&wav[20], 1);
  StoreLe16(&wav[22], 2);
  StoreLe16(&wav[34], 16);
  EXPECT_EQ(DetectMediaKind(wav.data(), 44), 1);
  // One byte short of the 44-byte minimum.
  EXPECT_EQ(DetectMediaKind(wav.data(), 43), 0);
  StoreLe16(&wav[34], 24);
  EXPECT_EQ(DetectMediaKind(wav.data(), 44), 0);
  StoreLe16(&wav[34], 16);
  // Three channels are rejected.
  StoreLe16(&wav[22], 3);
  EXPECT_EQ(DetectMediaKind(wav.data(), 44), 0);

  std::vector<u8> bmp(54, 0);
  bmp[0] = 'B', bmp[1] = 'M';
  StoreLe32(&bmp[14], 40);
  StoreLe16(&bmp[28], 32);
  StoreLe32(&bmp[30], 3);
  EXPECT_EQ(DetectMediaKind(bmp.data(), 54), 2);
  StoreLe16(&bmp[28], 24);
  // 24-bit data with compression 3 is rejected.
  EXPECT_EQ(DetectMediaKind(bmp.data(), 54), 0);  // 24-bit with bit fields
  StoreLe32(&bmp[30], 0);
  EXPECT_EQ(DetectMediaKind(bmp.data(), 54), 2);
  // 8-bit bitmaps are rejected.
  StoreLe16(&bmp[28], 8);
  EXPECT_EQ(DetectMediaKind(bmp.data(), 54), 0);
}

TEST(LooksLikeFloatData, FloatsYesOtherDataNo) {
  std::mt19937 rng(7);
  std::normal_distribution<float> dist(0.0f, 100.0f);
  std::vector<float> values(64 * 1024);
  for (float& v : values) v = dist(rng);
  const u8* p = reinterpret_cast<const u8*>(values.data());
  const u64 n = values.size() * 4;
  EXPECT_TRUE(LooksLikeFloatData(p, n));
  // 4095 bytes hold no whole block.
  EXPECT_FALSE(LooksLikeFloatData(p, 4095));
  std::vector<u8> noise(n);
  for (auto& b : noise) b = u8(rng());
  EXPECT_FALSE(LooksLikeFloatData(noise.data(), n));
  std::vector<u8> text(n, 'e');
  EXPECT_FALSE(LooksLikeFloatData(text.data(), n));
}

TEST(LooksLikeUtf16Text, BothByteOrders) {
  std::string s;
  while (s.size() < 20000) s += "Plain words in UTF-16, line after line.\r\n";
  std::vector<u8> le, be;
  le.push_back(0xFF), le.push_back(0xFE);
  // le starts with a byte order mark and be has none, so both the skipped-mark and plain paths
  // run.
  for (char c : s) le.push_back(u8(c)), le.push_back(0), be.push_back(0), be.push_back(u8(c));
  EXPECT_TRUE(LooksLikeUtf16Text(le.data(), le.size()));
  EXPECT_TRUE(LooksLikeUtf16Text(be.data(), be.size()));
  EXPECT_FALSE(LooksLikeUtf16Text(le.data(), 63));
  std::vector<u8> ascii(s.begin(), s.end());
  // ASCII has no zero bytes and fails both byte orders.
  EXPECT_FALSE(LooksLikeUtf16Text(ascii.data(), ascii.size()));
  std::vector<u8> zeros(4096, 0);
  EXPECT_FALSE(LooksLikeUtf16Text(zeros.data(), zeros.size()));
}

}  // namespace
}  // namespace vorn
