/*
 * Checks the x86 filter through the framework's Forward and Reverse and through direct calls. It
 * covers exact layouts for converted, escaped and plain opcodes, and how far single calls get at
 * piece boundaries. It also covers round trips over synthetic, random and executable input
 * including a position restart, and checks that real code yields conversions.
 */
#include "codecs/tcm/x86_filter.h"

#include <gtest/gtest.h>

#include "codecs/tcm/testing/tcm_test_util.h"

namespace tcm {
namespace {

using tcm_test::Bytes;

const tcm_test::MakeFilter kX86 = [](Stream* s) { return std::make_unique<X86AdvancedFilter>(s); };

TEST(TcmX86Filter, FirstConversionCountsFrom17) {
  // Offset 256 at position 17 gives A = 273, bytes 00, 01, 11, which XOR A2 turns into A2, A3, B3;
  // the call stops before the last two bytes, which pass unchanged.
  const Bytes data = {0xE8, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(tcm_test::Forward(kX86, data), (Bytes{0xE8, 0x00, 0xA2, 0xA3, 0xB3, 0x63, 0x00, 0x00}));
  EXPECT_EQ(tcm_test::Reverse(kX86, tcm_test::Forward(kX86, data)), data);
}

TEST(TcmX86Filter, ZeroOffsetIsEscaped) {
  const Bytes data = {0xE8, 0, 0, 0, 0, 0x90, 0x90, 0x90};
  // A zero offset never converts and its next byte is 00, so B2 goes before it; the loop stops
  // there and the last six bytes pass unchanged.
  EXPECT_EQ(tcm_test::Forward(kX86, data), (Bytes{0xE8, 0xB2, 0, 0, 0, 0, 0x90, 0x90, 0x90}));
}

TEST(TcmX86Filter, NegativeOffsetsReachingBeforeTheStartStay) {
  // At position 17 an offset of -17 or less would point before the block.
  const Bytes far = {0xE8, 0xEF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  EXPECT_EQ(tcm_test::Forward(kX86, far), far);
  const Bytes near = {0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  EXPECT_EQ(tcm_test::Forward(kX86, near)[5], 0x63);
}

// One filter takes all four calls: seven bytes leave the loop room for the first opcode only, six
// pass whole, six output slots are too few to start, and four bytes into three slots fail
// CopyShort's check.
TEST(TcmX86Filter, CallsLookOnlyAsFarAsTheyCan) {
  X86AdvancedFilter f(nullptr);
  u8 in[7] = {0xE8, 0x00, 0x01, 0x00, 0x00, 0xE8, 0x10};
  u8 out[16];
  u64 out_count = sizeof out, in_count = 7;
  f.forwardFilter(out, &out_count, in, &in_count);
  EXPECT_EQ(in_count, 5u);  // the first opcode only
  EXPECT_EQ(out_count, 6u);
  u64 short_out = 16, short_in = 6;
  f.forwardFilter(out, &short_out, in, &short_in);
  EXPECT_EQ(short_in, 6u);
  EXPECT_EQ(Bytes(out, out + 6), Bytes(in, in + 6));  // six bytes or fewer pass as they are
  u64 tight_out = 6, tight_in = 7;
  f.forwardFilter(out, &tight_out, in, &tight_in);
  EXPECT_EQ(tight_out, 0u);
  EXPECT_EQ(tight_in, 0u);
  u64 no_room = 3, four = 4;
  EXPECT_THROW(f.forwardFilter(out, &no_room, in, &four), Failure);
}

TEST(TcmX86Filter, ConditionalJumpNeedsItsPrefixInTheSameCall) {
  X86AdvancedFilter f(nullptr);
  u8 in[8] = {0x85, 0x00, 0x01, 0x00, 0x00, 0x90, 0x90, 0x90};
  u8 out[16];
  u64 out_count = sizeof out, in_count = 8;
  f.forwardFilter(out, &out_count, in, &in_count);
  EXPECT_EQ(Bytes(out, out + out_count), Bytes(in, in + in_count));  // 0x85 first: no candidate
  u8 jump[9] = {0x0F, 0x85, 0x00, 0x01, 0x00, 0x00, 0x90, 0x90, 0x90};
  X86AdvancedFilter g(nullptr);
  out_count = sizeof out, in_count = 9;
  g.forwardFilter(out, &out_count, jump, &in_count);
  EXPECT_EQ(out[6], 0x63);  // converted after its 0F
}

TEST(TcmX86Filter, RoundTrips) {
  Bytes calls;  // dense calls and jumps that reach back and forth, with resets
  std::mt19937 rng(5);
  // Each round adds 4 to 12 bytes, so some size falls strictly between 300000 and 300020, and the
  // 120000 bytes inserted there exceed the 98304 that trigger a restart.
  while (calls.size() < 600000) {
    const u32 kind = rng() % 6;
    if (kind == 0) calls.push_back(0xE8);
    if (kind == 1) calls.insert(calls.end(), {0x0F, static_cast<u8>(0x80 + rng() % 16)});
    if (kind == 2) calls.push_back(0xE9);
    // Offsets between -100000 and 99999 always have a top byte of 00 or FF.
    const i32 offset = static_cast<i32>(rng() % 200000) - 100000;
    for (int i = 0; i < 4; ++i) calls.push_back(static_cast<u8>(static_cast<u32>(offset) >> (8 * i)));
    if (kind >= 3) calls.insert(calls.end(), rng() % 9, 0x90);
    // A stretch without calls longer than 96 KiB restarts the positions.
    if (calls.size() > 300000 && calls.size() < 300020) calls.insert(calls.end(), 120000, 0x90);
  }
  // Runs of E8 and 0F of 16384 and 16390 bytes, and random data of uneven sizes, probe the call
  // boundaries.
  const std::vector<Bytes> inputs = {
      {},
      {0xE8},
      Bytes(16384, 0xE8),
      Bytes(16390, 0x0F),
      tcm_test::RandomBytes(16384 * 3 + 5, 1),
      tcm_test::RandomBytes(300000, 2),
      tcm_test::OwnExecutable(3 << 20),
      tcm_test::CorpusMember("calgary.tar.gz", "obj2"),
      calls,
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Bytes filtered = tcm_test::Forward(kX86, inputs[i]);
    EXPECT_EQ(tcm_test::Reverse(kX86, filtered), inputs[i]) << i;
    // Whole reads deliver the same stream as reads in pieces.
    EXPECT_EQ(tcm_test::Forward(kX86, inputs[i], false), filtered) << i;
  }
}

TEST(TcmX86Filter, ExecutableCodeIsConverted) {
  const Bytes exe = tcm_test::OwnExecutable(1 << 20);
  const Bytes filtered = tcm_test::Forward(kX86, exe);
  size_t converted = 0;
  // A converted call is E8, H, three address bytes and 63, so its trailer lies five bytes after
  // the opcode.
  for (size_t i = 5; i < filtered.size(); ++i) converted += filtered[i] == 0x63 && filtered[i - 5] == 0xE8;
  EXPECT_GT(converted, 100u);
}

}  // namespace
}  // namespace tcm
