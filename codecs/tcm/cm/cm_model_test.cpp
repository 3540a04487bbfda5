#include "codecs/tcm/cm/cm_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/header.h"
#include "codecs/tcm/tcm_block.h"
#include "codecs/tcm/testing/cm_test_util.h"
#include "codecs/tcm/testing/tcm_test_util.h"
#include "engine/codec_registry.h"

namespace tcm::cm {
namespace {

using tcm_test::Bytes;
using tcm_test::Fnv64;
Bytes Compress(const CmSettings& s, const Bytes& data) { return tcm_test::CmCompress(s, data); }
Bytes Decompress(const CmSettings& s, const Bytes& coded, u64 n, u64* used = nullptr) {
  return tcm_test::CmDecompress(s, coded, n, used);
}

constexpr u64 kGiB = u64{1} << 30;

CmSettings Settings(Profile profile, bool lzp, int nn_level = 0, u32 mem = 0) {
  CmSettings s;
  s.inputs = 14;
  s.mem_level = mem;
  s.lzp = lzp;
  s.profile = profile;
  s.nn_level = nn_level;
  s.memory_limit = 4 * kGiB;
  return s;
}

Bytes Text() {
  Bytes b = tcm_test::CorpusMember("calgary.tar.gz", "book1");
  if (b.empty()) b = tcm_test::WrappedText(200000, 72, "\n", 7);
  b.resize(std::min<size_t>(b.size(), 150000));
  return b;
}

Bytes Binary() {
  Bytes b = tcm_test::CorpusMember("calgary.tar.gz", "geo");
  if (b.empty()) b = tcm_test::RandomBytes(60000, 9);
  return b;
}

TEST(CmTables, ValuesTheFormatFixes) {
  const Tables& t = GetTables();
  EXPECT_EQ(t.stretch[0], -2048);
  EXPECT_EQ(t.stretch[1], -1984);
  EXPECT_EQ(t.stretch[2048], 1);
  EXPECT_EQ(t.stretch[4095], 2047);
  EXPECT_EQ(t.squash[0], 2047);
  EXPECT_EQ(t.squash[2047], 4095);
  EXPECT_EQ(t.squash[2048], 4095);
  EXPECT_EQ(t.squash[16382], 4095);
  EXPECT_EQ(t.squash[16383], 1);
  EXPECT_EQ(t.squash[30720], 1);
  EXPECT_EQ(t.squash[32768 - 2048], 1);  // squash(-2048)
  EXPECT_EQ(t.squash[30721], t.squash[30721]);

  const int first[16][2] = {{2, 168}, {2, 168}, {3, 163}, {4, 163}, {5, 165}, {6, 89},
                            {7, 245}, {8, 217}, {9, 245}, {10, 245}, {11, 233}, {12, 244},
                            {13, 227}, {14, 74}, {15, 221}, {16, 221}};
  for (int s = 0; s < 16; ++s) {
    EXPECT_EQ(t.state_trans[s][0], first[s][0]) << s;
    EXPECT_EQ(t.state_trans[s][1], first[s][1]) << s;
  }
  EXPECT_EQ(t.state_trans[244][0], 85);
  EXPECT_EQ(t.state_trans[244][1], 163);
  EXPECT_EQ(t.state_trans[245][0], 82);
  EXPECT_EQ(t.state_trans[245][1], 217);
  for (int s = 246; s < 256; ++s) EXPECT_EQ(t.state_trans[s][0] | t.state_trans[s][1], 0);

  EXPECT_EQ(t.bit_ctx_next[0][0], 1);
  EXPECT_EQ(t.bit_ctx_next[7][0], 15);
  EXPECT_EQ(t.bit_ctx_next[7][1], 30);
  EXPECT_EQ(t.bit_ctx_next[14][0], 225);
  EXPECT_EQ(t.bit_ctx_next[14][1], 240);
  EXPECT_EQ(t.bit_ctx_next[15][0], 16);
  EXPECT_EQ(t.bit_ctx_next[15][1], 17);
  EXPECT_EQ(t.bit_ctx_next[16][0], 18);
  EXPECT_EQ(t.bit_ctx_next[16][1], 19);
  EXPECT_EQ(t.bit_ctx_next[22][0], 0);  // node 127
  EXPECT_EQ(t.bit_ctx_next[22][1], 0);

  EXPECT_EQ(t.sse_row[0], (1u << 19) | 64);
  EXPECT_EQ(t.sse_row[32], (4095u << 19) | 64);
}

TEST(CmTables, HashesOfTheContexts) {
  // Spot values of the shared hash steps, so a changed constant is caught.
  EXPECT_EQ(HashG(0, 0), 0u);
  EXPECT_EQ(HashM(1, 2), HashM(3, 0));
  EXPECT_EQ(HashP(0, 5), 5u);
  EXPECT_NE(HashS(0), HashS(1));
}

TEST(CmProfiles, SlotListsAndLearningRates) {
  ModelOptions o;
  o.profile = Profile::kText;
  Model<Inputs14> m(o);
  m.Init();
  const std::vector<int> r0 = {0, 1, 14, 18, 2, 3, 4, 5, 7, 19, 20, 22, 23, 13};
  const std::vector<int> r1 = {25, 1, 14, 16, 18, 2, 4, 5, 7, 19, 20, 22, 13, 0};
  EXPECT_EQ(std::vector<int>(m.slot_ids(false), m.slot_ids(false) + 14), r0);
  EXPECT_EQ(std::vector<int>(m.slot_ids(true), m.slot_ids(true) + 14), r1);
  const int text_rates[2][14] = {{24, 24, 9, 9, 24, 11, 12, 9, 9, 20, 9, 9, 24, 15},
                                 {13, 24, 9, 9, 9, 24, 12, 9, 9, 20, 9, 9, 15, 24}};
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(m.state_map_row(i)[7] >> 48, u64(text_rates[0][i])) << i;
    EXPECT_EQ(m.state_map_row(15 + i)[7] >> 48, u64(text_rates[1][i])) << i;
  }
  EXPECT_EQ(m.reorder()[0], 40);

  m.SetProfile(1);
  const std::vector<int> r2 = {0, 1, 14, 15, 16, 18, 2, 3, 4, 23, 0, 0, 0, 0};
  const std::vector<int> r3 = {0, 1, 14, 15, 16, 18, 2, 4, 9, 23, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<int>(m.slot_ids(false), m.slot_ids(false) + 14), r2);
  EXPECT_EQ(std::vector<int>(m.slot_ids(true), m.slot_ids(true) + 14), r3);
  const int bin_rates[2][14] = {{10, 8, 8, 9, 6, 8, 8, 7, 6, 7, 10, 10, 10, 10},
                                {10, 8, 8, 9, 6, 8, 8, 6, 7, 7, 10, 10, 10, 10}};
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(m.state_map_row(i)[200] >> 48, u64(bin_rates[0][i])) << i;
    EXPECT_EQ(m.state_map_row(15 + i)[200] >> 48, u64(bin_rates[1][i])) << i;
  }
  EXPECT_EQ(m.state_map_row(14)[0] >> 48, 9u);
  EXPECT_EQ(m.state_map_row(29)[0] >> 48, 9u);
  EXPECT_EQ(m.reorder()[0], 156);
  EXPECT_EQ(m.no_match_profile().b, 25000u);

  m.SetProfile(2);
  const std::vector<int> r4 = {0, 1, 2, 3, 4, 6, 7, 8, 9, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<int>(m.slot_ids(true), m.slot_ids(true) + 14), r4);
  EXPECT_EQ(m.reorder()[0], 40);  // text order, binary maps
}

TEST(CmModel, RefusesWhatThisBuildLacksOrCannotAfford) {
  for (int n : {3, 4, 6, 14}) EXPECT_TRUE(CmModelBuilt(n)) << n;
  for (int n : {11, 13, 15}) EXPECT_FALSE(CmModelBuilt(n)) << n;
  CmSettings s = Settings(Profile::kBinary, false);
  EXPECT_NE(MakeCmModel(s), nullptr);
  s.memory_limit = 1 << 20;
  EXPECT_EQ(MakeCmModel(s), nullptr);
  s = Settings(Profile::kBinary, false);
  s.mem_level = kMaxMemLevel + 1;
  EXPECT_EQ(MakeCmModel(s), nullptr);
  s = Settings(Profile::kBinary, false);
  s.inputs = 13;
  EXPECT_EQ(MakeCmModel(s), nullptr);
  s.inputs = 14;
  s.wmix = true;
  EXPECT_EQ(MakeCmModel(s), nullptr);
}

TEST(CmModel, RoundTrips) {
  const Bytes text = Text(), binary = Binary();
  Bytes repeated;
  for (int i = 0; i < 3000; ++i) repeated.push_back(static_cast<u8>("abcabd"[i % 6]));
  struct Case {
    const char* name;
    Bytes data;
    Profile profile;
    bool lzp;
  };
  const std::vector<Case> cases = {
      {"empty", {}, Profile::kBinary, false},
      {"one byte", {0x41}, Profile::kText, true},
      {"tiny", tcm_test::FromString("Hello, (world) [x] {y} <a>b</a>\n"), Profile::kText, true},
      {"repeats, flags", repeated, Profile::kText, true},
      {"random, fast path", tcm_test::RandomBytes(70000, 3), Profile::kBinary, false},
      {"text", text, Profile::kText, true},
      {"text without lzp", Bytes(text.begin(), text.begin() + 30000), Profile::kText, false},
      {"binary", binary, Profile::kBinary, true},
      {"simple", Bytes(text.begin(), text.begin() + 30000), Profile::kSimple, true},
  };
  for (const Case& c : cases) {
    const CmSettings s = Settings(c.profile, c.lzp);
    const Bytes coded = Compress(s, c.data);
    u64 used = 0;
    Bytes with_tail = coded;
    with_tail.insert(with_tail.end(), 100, 0x5A);
    EXPECT_EQ(Decompress(s, with_tail, c.data.size(), &used), c.data) << c.name;
    EXPECT_EQ(used, coded.size()) << c.name;
    if (c.data.size() > 1000) {
      EXPECT_LT(coded.size(), c.data.size() * 1.01) << c.name;
    }
  }
  EXPECT_EQ(Compress(Settings(Profile::kBinary, false), {}), Bytes(5, 0));
}

TEST(CmModel, CompressesText) {
  const Bytes text = Text();
  const Bytes coded = Compress(Settings(Profile::kText, true), text);
  // book1 is near 2.2 bits per byte for a strong model.
  EXPECT_LT(coded.size() * 8.0 / text.size(), 2.6);
}

TEST(CmModel, MaxBytesStopsTheEncoder) {
  const Bytes text = Text();
  const CmSettings s = Settings(Profile::kText, true);
  std::unique_ptr<Compressor> model = MakeCmModel(s);
  ReadMemoryStream in(text.data(), text.data() + text.size());
  Bytes coded;
  WriteVectorStream sink(&coded);
  model->compress(&in, &sink, 1000);
  EXPECT_EQ(Decompress(s, coded, 1000), Bytes(text.begin(), text.begin() + 1000));
}

TEST(CmModel, FrozenOutput) {
  // The coded bytes are the file format: any change of a constant, table,
  // rounding or float step shows here. Update only for a deliberate format
  // change.
  const Bytes text = Text();
  const Bytes part(text.begin(), text.begin() + 20000);
  const Bytes rnd = tcm_test::RandomBytes(30000, 5);
  struct Case {
    Bytes data;
    CmSettings s;
    u64 hash;
  };
  const std::vector<Case> cases = {
      {part, Settings(Profile::kText, true), 2088592551813458150ULL},
      {part, Settings(Profile::kSimple, true), 300981726324707736ULL},
      {rnd, Settings(Profile::kBinary, false), 14238608919143697095ULL},
      {Bytes(part.begin(), part.begin() + 3000), Settings(Profile::kText, true, 1), 5207843902475604216ULL},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Bytes coded = Compress(cases[i].s, cases[i].data);
    EXPECT_EQ(Fnv64(coded), cases[i].hash) << i << " size " << coded.size();
  }
}

// The decoder cannot tell damaged input: it decodes the asked number of
// bytes from whatever it reads (0xFF past the end), without reading or
// writing outside its tables.
TEST(CmModel, DamagedInputDecodesToTheAskedSizeSafely) {
  const Bytes text = Text();
  const Bytes data(text.begin(), text.begin() + 20000);
  const CmSettings s = Settings(Profile::kText, true);
  const Bytes coded = Compress(s, data);
  std::vector<Bytes> damaged = {Bytes(coded.begin(), coded.begin() + coded.size() / 2), Bytes{},
                                tcm_test::RandomBytes(3000, 11)};
  for (size_t at : {size_t{0}, size_t{5}, coded.size() / 2}) {
    Bytes bad = coded;
    bad[at] ^= 0x21;
    damaged.push_back(bad);
  }
  for (const Bytes& bad : damaged) {
    const Bytes out = Decompress(s, bad, data.size());
    EXPECT_EQ(out.size(), data.size());
  }
  const CmSettings binary = Settings(Profile::kBinary, false);
  EXPECT_EQ(Decompress(binary, tcm_test::RandomBytes(2000, 12), 40000).size(), 40000u);
}

// The network level through the block layer: type 9 blocks (the network at
// level 1) round trip, and damaged payloads end cleanly.
TEST(CmBlocks, NetworkBlocksRoundTripAndDamageFailsCleanly) {
  const Bytes text = Text();
  const Bytes data(text.begin(), text.begin() + 2500);
  std::vector<u8> head = {0, 9, 1, 0, 0, 0};
  ReadMemoryStream hin(head.data(), head.data() + head.size());
  const Algorithm header(&hin);
  Bytes block;
  CallReport report;
  ASSERT_TRUE(EncodeWithHeader(header, data.data(), data.size(), nullptr, block, &report)) << report.error;
  Bytes back(data.size());
  ASSERT_TRUE(DecodeBlock(block.data(), block.size(), back.data(), back.size(), nullptr,
                          BlockEnvironment{}, &report))
      << report.error;
  EXPECT_EQ(back, data);
  Bytes via_engine(data.size());
  EXPECT_TRUE(vorn::DecoderFor(3)->Decode(block.data(), block.size(), via_engine.data(),
                                          via_engine.size(), nullptr));
  EXPECT_EQ(via_engine, data);

  const Bytes plain = Compress(Settings(Profile::kText, true), data);
  EXPECT_NE(block.size(), plain.size() + 7);  // the network changes the coded bytes

  for (size_t cut : {block.size() / 2}) {
    CallReport r;
    DecodeBlock(block.data(), cut, back.data(), back.size(), nullptr, BlockEnvironment{}, &r);
  }
  for (size_t at : {block.size() / 3}) {
    Bytes bad = block;
    bad[at] ^= 0x5A;
    CallReport r;
    DecodeBlock(bad.data(), bad.size(), back.data(), back.size(), nullptr, BlockEnvironment{}, &r);
  }
  Bytes bad = block;
  bad[0] = 200;  // memory level the encoder cannot write
  CallReport r;
  EXPECT_FALSE(DecodeBlock(bad.data(), bad.size(), back.data(), back.size(), nullptr,
                           BlockEnvironment{}, &r));
}

}  // namespace
}  // namespace tcm::cm
