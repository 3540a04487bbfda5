// The qelbin codec as the engine sees it: names, answers, hint steering,
// round trips on real executables, damaged payloads and a frozen output.
#include "codecs/qelbin/codec_qelbin.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/crc32c.h"
#include "codecs/qelbin/qelbinary.h"
#include "codecs/qelbin/testing/qelbin_test_util.h"

namespace vorn {
namespace {

using qelbin::testing::FileHead;
using qelbin::testing::Random;
using qelbin::testing::Text;
using qelbin::testing::X86Like;

// Only the filter and the code kind are set; every other field of the hint keeps its
// default-constructed value.
BlockHint Hint(FilterId filter, CodeKind kind) {
  BlockHint h;
  h.filter = filter;
  h.kind = SubKind::Code(kind);
  return h;
}

// EXPECT_TRUE records a failed Encode but still returns whatever `out` holds, so the callers' own
// checks run on that output.
std::vector<u8> Encoded(const Codec& c, const std::vector<u8>& data, const BlockHint& hint) {
  std::vector<u8> out;
  EXPECT_TRUE(c.Encode(data.data(), data.size(), hint, out));
  return out;
}

// The target buffer is sized from the original data and no progress record is passed, so this is
// true only when the payload decodes to exactly that many bytes and they match.
bool Decodes(const Codec& c, const std::vector<u8>& payload, const std::vector<u8>& data) {
  std::vector<u8> back(data.size());
  return c.Decode(payload.data(), payload.size(), back.data(), back.size(), nullptr) &&
         back == data;
}

TEST(QelbinCodec, NamesAndAnswers) {
  const std::pair<const char*, bool> names[] = {{"qelbin-f", true}, {"qelbin-b", true},
                                                {"qelbin-m", true}, {"qelbin-x", false},
                                                {"qelbin-", false}, {"qelbin-bb", false}};
  // Only the letters f, b and m give a codec: a wrong letter, no letter or a second letter each
  // give null.
  for (auto [name, ok] : names) EXPECT_EQ(MakeQelbinCodec(name) != nullptr, ok) << name;
  std::unique_ptr<Codec> c = MakeQelbinCodec("qelbin-b");
  EXPECT_EQ(c->Id(), 5);
  EXPECT_EQ(c->Name(), "qelbin-b");
  EXPECT_EQ(c->MaxBlock(), u64{64} << 20);
  EXPECT_EQ(c->EncodeMemory(u64{1} << 20), u64{60} << 20);
  EXPECT_EQ(c->EncodeMemory(u64{64} << 20), u64{480} << 20);
  EXPECT_EQ(c->Speed(true), 12.0);
  EXPECT_EQ(c->ThreadsFor(1), c->Threads());
  EXPECT_TRUE(c->Traits().models_dotnet);
  EXPECT_FALSE(c->Traits().float_filter_pays);
  // Zero hardware threads is not in the 1-to-3 range, so it takes the "else 4" answer, the same as
  // 16.
  EXPECT_EQ(QelbinThreads(0), 4);
  EXPECT_EQ(QelbinThreads(2), 2);
  EXPECT_EQ(QelbinThreads(16), 4);
}

TEST(QelbinCodec, EmptyBlockFailsAndLeavesOutAlone) {
  std::unique_ptr<Codec> c = MakeQelbinCodec("qelbin-b");
  std::vector<u8> out = {7};
  // An empty block is refused, and `out` must keep its earlier byte 7: a failed Encode neither
  // clears nor appends.
  EXPECT_FALSE(c->Encode(nullptr, 0, BlockHint{}, out));
  EXPECT_EQ(out, std::vector<u8>{7});
}

TEST(QelbinCodec, HintSteersProfileModeAndFilter) {
  std::unique_ptr<Codec> c = MakeQelbinCodec("qelbin-b");
  // The stream header is 17 bytes: 8 fixed bytes, then varints of 5000 (2 bytes) twice, the count
  // 1 (1 byte), and the block's raw size (2 bytes) and packed size (2 bytes).
  const std::vector<u8> data = X86Like(5000, true);
  // Stream byte 5 is the filter; the CM header starts after the 17-byte
  // stream header (one block of 5000 bytes).
  struct Case {
    FilterId filter;
    CodeKind kind;
    u8 stream_filter;
    u8 cm_flags;
    u8 fourth_kind;
  };
  // The filter hint decides first. An ARM64 filter with x86 kind still gets flags 0x15 and kind
  // 111, while a "none" filter falls back to the code kind. Only the .NET filter shows up in the
  // stream, as filter id 3; the branch filters of the hint leave stream byte 5 at 0.
  const Case cases[] = {
      {FilterId::kX64, CodeKind::kDotNet, 0, 0x07, 101},
      {FilterId::kX86, CodeKind::kUnknown, 0, 0x06, 101},
      {FilterId::kArm64, CodeKind::kX86, 0, 0x15, 111},
      {FilterId::kNone, CodeKind::kX86, 0, 0x06, 101},
      {FilterId::kDotNet, CodeKind::kDotNet, 3, 0x15, 111},
      {FilterId::kNone, CodeKind::kRiscV, 0, 0x15, 111},
  };
  for (const Case& k : cases) {
    const std::vector<u8> out = Encoded(*c, data, Hint(k.filter, k.kind));
    ASSERT_GT(out.size(), 30u);
    EXPECT_EQ(out[5], k.stream_filter);
    // In the CM block header, bit 16 of this byte selects mixer selection 2, bit 2 selects 1, and
    // bit 4 marks direct mode. So 0x15 reads as selection 2 with direct mode, and 0x06 reads as
    // selection 1 with direct mode.
    EXPECT_EQ(out[17 + 3], k.cm_flags);
    // Offset 17 + 7 + 3 is read as the fourth entry of the block's list of context kinds.
    EXPECT_EQ(out[17 + 7 + 3], k.fourth_kind);
    EXPECT_TRUE(Decodes(*c, out, data));
  }
}

TEST(QelbinCodec, RealExecutablesRoundTripAndShrink) {
  std::unique_ptr<Codec> c = MakeQelbinCodec("qelbin-b");
  int tried = 0;
  for (const char* path : {"/usr/bin/ls", "/usr/bin/ninja"}) {
    // Absent files come back empty and are skipped; the check after the loop demands that at least
    // one was found.
    const std::vector<u8> data = FileHead(path, 400000);
    if (data.empty()) continue;
    ++tried;
    const std::vector<u8> out = Encoded(*c, data, Hint(FilterId::kNone, CodeKind::kX64));
    // The output must stay under 45% of the input: 400,000 bytes must code to fewer than 180,000.
    EXPECT_LT(out.size() * 100, data.size() * 45) << path;
    EXPECT_TRUE(Decodes(*c, out, data)) << path;
  }
  EXPECT_GT(tried, 0);
  // Every level decodes with the shared decoder's level.
  const std::vector<u8> text = Text(30000);
  // The f and m variants encode at other levels, yet the b codec decodes their output.
  for (const char* name : {"qelbin-f", "qelbin-m"}) {
    const std::vector<u8> out = Encoded(*MakeQelbinCodec(name), text, BlockHint{});
    EXPECT_TRUE(Decodes(*c, out, text)) << name;
  }
}

TEST(QelbinCodec, DecodeRefusesWrongSizeAndCancel) {
  std::unique_ptr<Codec> c = MakeQelbinCodec("qelbin-b");
  const std::vector<u8> data = Text(10000);
  const std::vector<u8> out = Encoded(*c, data, BlockHint{});
  std::vector<u8> back(data.size() + 1);
  // The stored sizes no longer equal the one-byte-short target, so the block table check rejects
  // the payload before anything is written.
  EXPECT_FALSE(c->Decode(out.data(), out.size(), back.data(), data.size() - 1, nullptr));
  std::atomic<bool> cancel{true};
  Progress p;
  p.cancel = &cancel;
  // With the cancel flag already set, both Decode and Encode fail, and the failed Encode leaves
  // `none` empty.
  EXPECT_FALSE(c->Decode(out.data(), out.size(), back.data(), data.size(), &p));
  BlockHint h;
  h.progress = &p;
  std::vector<u8> none;
  EXPECT_FALSE(c->Encode(data.data(), data.size(), h, none));
  EXPECT_TRUE(none.empty());
  // A progress record without a counter only grows its running total.
  cancel = false;
  Progress quiet;
  h.progress = &quiet;
  EXPECT_TRUE(c->Encode(data.data(), data.size(), h, none));
  EXPECT_EQ(quiet.bytes, data.size());
}

TEST(QelbinCodec, DamagedPayloadsFailCleanly) {
  std::unique_ptr<Codec> c = MakeQelbinCodec("qelbin-b");
  const std::vector<u8> data = X86Like(20000, false);
  const std::vector<u8> out = Encoded(*c, data, Hint(FilterId::kNone, CodeKind::kX86));
  std::vector<u8> back(data.size());
  // Truncations: the header's block table sees every one.
  for (u64 cut = 0; cut < out.size(); cut += 1 + cut / 4) {
    EXPECT_FALSE(c->Decode(out.data(), cut, back.data(), back.size(), nullptr)) << cut;
  }
  // Flipped bits anywhere: false, or bytes the block checksum would catch;
  // never a crash.
  u32 x = 1;
  for (int i = 0; i < 100; ++i) {
    std::vector<u8> bad = out;
    // A fixed linear congruential sequence keeps the flips the same on every run. The first 40
    // flips fall within the first 40 bytes (the stream header and the CM header), the rest
    // anywhere.
    x = x * 1103515245 + 12345;
    bad[(x >> 8) % (i < 40 ? std::min<u64>(40, bad.size()) : bad.size())] ^= 1 << (x % 8);
    // The result is ignored: only finishing without a crash is checked here.
    c->Decode(bad.data(), bad.size(), back.data(), back.size(), nullptr);
  }
  // A header whose stated sizes are huge.
  std::vector<u8> huge = {'Q', 'B', 'I', 'N', 2, 0, 2, 0};
  for (int i = 0; i < 2; ++i) {
    for (int b = 0; b < 9; ++b) huge.push_back(0xFF);
    huge.push_back(0x01);
  }
  // Count 1 follows, then a raw size of 2^32 - 1 and a packed size of 20. The stated sizes cannot
  // equal the small target, so the decoder must refuse.
  huge.insert(huge.end(), {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 20});
  EXPECT_FALSE(c->Decode(huge.data(), huge.size(), back.data(), back.size(), nullptr));
}

TEST(QelbinCodec, ThreadCountDoesNotChangeTheStream) {
  const std::vector<u8> data = X86Like(300000, true);
  qelbin::QelBinConfig config;
  // A fixed count of 3 blocks and ctx 1, which forces the x86 contexts, leave the block cuts and
  // the profiles independent of the thread count.
  config.blocks = 3;
  config.ctx = 1;
  qelbin::QelBinMetrics m;
  config.threads = 1;
  const std::vector<u8> one = qelbin::Compress(data, m, config);
  config.threads = 4;
  const std::vector<u8> four = qelbin::Compress(data, m, config);
  EXPECT_EQ(one, four);
  // A model budget of one block at a time changes only the parallelism.
  config.model_budget = 1;
  EXPECT_EQ(qelbin::Compress(data, m, config), one);
  // With no budget, the three blocks cap the result at 3. Against a budget of 16, the sorted sizes
  // 9, 7, 5 admit 9 and then 7 (16), but 5 would make 21, so 2. A single 50 exceeds 16 and still
  // gets the minimum of 1.
  EXPECT_EQ(qelbin::ThreadsWithin({5, 9, 7}, 4, 0), 3);
  EXPECT_EQ(qelbin::ThreadsWithin({5, 9, 7}, 4, 16), 2);
  EXPECT_EQ(qelbin::ThreadsWithin({5, 9, 7}, 2, 100), 2);
  EXPECT_EQ(qelbin::ThreadsWithin({50}, 4, 16), 1);
  EXPECT_EQ(qelbin::Decompress(one, nullptr, nullptr, 1), data);
  EXPECT_EQ(qelbin::Decompress(one, nullptr, nullptr, 3), data);
}

// A change of these bytes is a change of the stored format.
TEST(QelbinCodec, FrozenOutput) {
  // The input is 60,000 x86-like bytes followed by 20,000 bytes of text. The first run forces x86
  // mode; the second forces the word contexts (ctx 2) at level 2.
  std::vector<u8> data = X86Like(60000, false);
  const std::vector<u8> text = Text(20000);
  data.insert(data.end(), text.begin(), text.end());
  qelbin::QelBinConfig config;
  qelbin::QelBinMetrics m;
  config.x86mode = 1;
  const std::vector<u8> x86 = qelbin::Compress(data, m, config);
  config.x86mode = 0;
  config.ctx = 2;
  config.level = 2;
  const std::vector<u8> word = qelbin::Compress(data, m, config);
  EXPECT_EQ(x86.size(), 11573u);
  EXPECT_EQ(Crc32c(x86.data(), x86.size()), 1809461549u);
  EXPECT_EQ(word.size(), 12273u);
  EXPECT_EQ(Crc32c(word.data(), word.size()), 2581618266u);
}

}  // namespace
}  // namespace vorn
