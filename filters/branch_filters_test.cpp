// Branch-address filters: the exact conversions, the unfinished tails, and
// round trips at every split point over real and synthetic machine code.
#include "filters/branch_filters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "base/byte_order.h"
#include "filters/filter_stream.h"

namespace vorn {
namespace {

using Transform = u64 (*)(u8*, u64, u64, bool, bool);

TEST(BranchX86, LastCallConvertsTheTail) {
  std::vector<u8> d = {0xE8, 0, 0, 0, 0};
  EXPECT_EQ(BranchX86(d.data(), 5, 0, true, false), 0u);
  EXPECT_EQ(d, (std::vector<u8>{0xE8, 0, 0, 0, 0}));
  EXPECT_EQ(BranchX86(d.data(), 5, 0, true, true), 5u);
  EXPECT_EQ(d, (std::vector<u8>{0xE8, 5, 0, 0, 0}));
}

TEST(BranchX86, FarTargetsAreSkippedWhole) {
  // E8 12 34 56 12: top byte 0x12, not converted; the E8 inside its
  // displacement is not looked at either.
  std::vector<u8> d = {0xE8, 0xE8, 0x00, 0x00, 0x12, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
  auto copy = d;
  EXPECT_EQ(BranchX86(d.data(), d.size(), 0, true, true), d.size());
  EXPECT_EQ(d, copy);
}

TEST(BranchX86, FoldKeepsDisplacementsNear) {
  // 0x00FFFFF0 + position 0x105 crosses 2^24: folded to 0xFF0000F5.
  std::vector<u8> d(0x110, 0x90);
  d[0x100] = 0xE8;
  d[0x101] = 0xF0, d[0x102] = 0xFF, d[0x103] = 0xFF, d[0x104] = 0x00;
  auto original = d;
  BranchX86(d.data(), d.size(), 0, true, true);
  EXPECT_EQ(d[0x101], 0xF5);
  EXPECT_EQ(d[0x104], 0xFF);
  BranchX86(d.data(), d.size(), 0, false, true);
  EXPECT_EQ(d, original);
}

TEST(BranchX64, RipRelativeOperands) {
  std::vector<u8> d = {0x48, 0x8B, 0x05, 0x10, 0, 0, 0, 0x8B, 0x45, 0x10, 0, 0, 0, 0x90, 0x90};
  BranchX64(d.data(), d.size(), 0, true, true);
  // 8B at 1 with ModRM 05: reference 1 + 6 = 7.
  EXPECT_EQ(d[3], 0x17);
  // 8B 45 has mod 01: unchanged.
  EXPECT_EQ(d[9], 0x10);
  auto x86 = std::vector<u8>{0x48, 0x8B, 0x05, 0x10, 0, 0, 0, 0x90};
  BranchX86(x86.data(), x86.size(), 0, true, true);
  EXPECT_EQ(x86[3], 0x10);
}

TEST(BranchArm, SevenBytesLookAtOneWord) {
  std::vector<u8> d = {0x01, 0x00, 0x00, 0xEB, 0x01, 0x00, 0x00};
  EXPECT_EQ(BranchArm(d.data(), 7, 0, true, false), 4u);
  // (8 + 4) / 4 = 3
  EXPECT_EQ(d, (std::vector<u8>{0x03, 0x00, 0x00, 0xEB, 0x01, 0x00, 0x00}));
}

TEST(BranchRiscV, ShortBuffersUnchanged) {
  std::vector<u8> d = {0xEF, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00};
  auto copy = d;
  EXPECT_EQ(BranchRiscV(d.data(), 7, 0, true, false), 0u);
  EXPECT_EQ(BranchRiscV(d.data(), 7, 0, true, true), 7u);
  EXPECT_EQ(d, copy);
}

TEST(BranchArm64, BlAndAdrp) {
  // BL +0x10 words at position 0x1000: + 0x400 words.
  std::vector<u8> d(0x1008, 0);
  auto put = [&d](u64 at, u32 w) { StoreLe32(&d[at], w); };
  auto get = [&d](u64 at) { return LoadLe32(&d[at]); };
  put(0x1000, 0x94000010);
  put(0x1004, 0xB0000001);  // ADRP x1, page +1
  auto original = d;
  BranchArm64(d.data(), d.size(), 0, true, true);
  EXPECT_EQ(get(0x1000), 0x94000410u);
  EXPECT_EQ(get(0x1004), 0xD0000001u);  // page 1 + 1: immlo 2, immhi 0
  BranchArm64(d.data(), d.size(), 0, false, true);
  EXPECT_EQ(d, original);
}

// Round trip with the buffer split into two calls at every point, at
// stream position 0, and decoding in one call.
void EverySplit(u8 id, const std::vector<u8>& in) {
  std::vector<u8> whole = in;
  FilterEncode(id, whole.data(), whole.size());
  for (u64 cut = 0; cut <= in.size(); ++cut) {
    FilterStream f;
    f.type = id;
    std::vector<u8> work(in.begin(), in.begin() + cut), out;
    u64 done = f.Process(work.data(), work.size(), false);
    out.insert(out.end(), work.begin(), work.begin() + done);
    work.erase(work.begin(), work.begin() + done);
    work.insert(work.end(), in.begin() + cut, in.end());
    f.Process(work.data(), work.size(), true);
    out.insert(out.end(), work.begin(), work.end());
    ASSERT_EQ(out, whole) << "filter " << int(id) << " cut " << cut;
  }
  FilterDecode(id, whole.data(), whole.size());
  ASSERT_EQ(whole, in) << "filter " << int(id);
}

TEST(BranchFilters, RealX64CodeAtEverySplitPoint) {
  std::ifstream f("/usr/bin/env", std::ios::binary);
  std::vector<u8> code((std::istreambuf_iterator<char>(f)), {});
  if (code.size() < 0x3000) GTEST_SKIP() << "no /usr/bin/env";
  // A slice from the middle of the file, where its code lies.
  std::vector<u8> slice(code.begin() + 0x2000, code.begin() + 0x2000 + 1500);
  for (u8 id : {1, 2, 4, 5, 6, 11}) EverySplit(id, slice);
}

TEST(BranchFilters, SyntheticInstructionStreamsAtEverySplitPoint) {
  std::mt19937 rng(11);
  auto words = [](auto make) {
    std::vector<u8> d;
    for (int k = 0; k < 300; ++k) {
      u32 w = make();
      for (int i = 0; i < 4; ++i) d.push_back(u8(w >> (8 * i)));
    }
    return d;
  };
  EverySplit(4, words([&]() -> u32 { return rng() % 3 ? (0x94000000 | (rng() & 0x3FF)) : (0x90000000 | (rng() & 0x60FFFFFF)); }));
  EverySplit(6, words([&]() -> u32 { return rng() % 2 ? 0xEB000000 | (rng() & 0xFFF) : u32(rng()); }));
  EverySplit(5, words([&]() -> u32 { return rng() % 2 ? 0xF800F000 | (rng() & 0x07FF07FF) : u32(rng()) & 0xFFFF; }));
  // RISC-V: JAL ra, AUIPC + ADDI/JALR pairs, and AUIPC forms the encoder
  // must swap so that the decoder can tell them apart.
  EverySplit(11, words([&]() -> u32 {
    switch (rng() % 5) {
      case 0: return 0x000000EFu | (rng() & 0xFFFFF000);               // jal ra
      case 1: return 0x00000097u | (rng() & 0xFFFFF000);               // auipc ra
      case 2: return 0x000080E7u | (rng() & 0xFFF00000);               // jalr ra, ra
      case 3: return 0x00000117u | (rng() & 0xFFFFF000) | ((rng() & 1) << 7);  // auipc sp/x3
      default: return u32(rng());
    }
  }));
}

TEST(BranchFilters, RandomBytesRoundTripAtAlignedPositions) {
  std::mt19937 rng(13);
  const Transform transforms[] = {BranchX86, BranchX64, BranchArm64, BranchArmThumb, BranchArm, BranchRiscV};
  for (int t = 0; t < 6; ++t) {
    for (int round = 0; round < 50; ++round) {
      std::vector<u8> d(1 + rng() % 3000);
      for (auto& b : d) b = u8(rng() % 4 ? rng() : 0);
      const u64 pos = u64(rng()) * 4 + (u64(rng()) << 32);
      auto copy = d;
      transforms[t](copy.data(), copy.size(), pos, true, true);
      transforms[t](copy.data(), copy.size(), pos, false, true);
      ASSERT_EQ(copy, d) << "transform " << t;
    }
  }
  std::vector<u8> x86(10000);
  for (auto& b : x86) b = rng() % 3 ? 0xE8 : u8(rng() % 2 ? 0 : 0xFF);
  auto x86_copy = x86;
  X86Encode(x86_copy.data(), x86_copy.size());
  EXPECT_NE(x86_copy, x86);
  X86Decode(x86_copy.data(), x86_copy.size());
  EXPECT_EQ(x86_copy, x86);
}

}  // namespace
}  // namespace vorn
