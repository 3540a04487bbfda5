// The light model sizes (3, 4 and 6 inputs, and the simple profile of the
// 6-input model), the carry coder they share and the encoder's two
// diagnostics: the dump file and the metrics report.
#include "codecs/tcm/cm/light_instances.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/tcm/cm/carry_coder.h"
#include "codecs/tcm/cm/cm_model.h"
#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/tcm_block.h"
#include "codecs/tcm/testing/cm_test_util.h"
#include "codecs/tcm/testing/tcm_test_util.h"
#include "codecs/tcm/testing/wmix_test_dictionaries.h"
#include "io/file.h"
#include "io/testing/scratch_dir_test_util.h"

namespace tcm::cm::light_test {
namespace {

using tcm_test::Bytes;
Bytes Compress(const CmSettings& s, const Bytes& data) { return tcm_test::CmCompress(s, data); }
Bytes Decompress(const CmSettings& s, const Bytes& coded, u64 n, u64* used = nullptr) {
  return tcm_test::CmDecompress(s, coded, n, used);
}

constexpr u64 kGiB = u64{1} << 30;

CmSettings Settings(int inputs, Profile profile, bool lzp = true) {
  CmSettings s;
  s.inputs = inputs;
  s.lzp = lzp;
  s.profile = profile;
  s.memory_limit = 4 * kGiB;
  return s;
}

// Fixed-width records with counters and small fields: binary data with
// structure, the same on every machine.
Bytes TableData(size_t n) {
  Bytes b;
  std::mt19937 rng(17);
  for (u32 i = 0; b.size() < n; ++i) {
    const u32 v = i * 3 + (rng() % 4);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<u8>(v >> (8 * k)));
    b.push_back(static_cast<u8>(rng() % 7));
    b.push_back(0);
    b.push_back(static_cast<u8>(i & 0xF0));
    b.push_back(0xFF);
  }
  b.resize(n);
  return b;
}

Bytes Text(size_t n) { return tcm_test::WrappedText(n, 72, "\n", 7); }

struct Light {
  const char* name;
  int inputs;
  Profile profile;  // the simple model is the 6-input model with profile 3
};
const Light kLight[] = {
    {"turbo", 3, Profile::kText},
    {"fast", 4, Profile::kText},
    {"mid", 6, Profile::kText},
    {"simple", 6, Profile::kSimple},
};

// ---------------------------------------------------------------------------
// The carry coder.

Bytes EncodeBits(const std::vector<std::pair<u32, u32>>& bits) {
  Bytes out;
  WriteVectorStream sink(&out);
  Encoder e(&sink);
  for (const auto& [bit, p] : bits) e.Code(bit, p);
  e.Finish();
  return out;
}

TEST(CarryCoder, BytesOfOneBit) {
  EXPECT_EQ(EncodeBits({{1, 2048}}), (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(EncodeBits({{0, 2048}}), (Bytes{0x00, 0x7F, 0xFF, 0xF8, 0x00}));
  EXPECT_EQ(EncodeBits({}), Bytes(5, 0));
}

TEST(CarryCoder, DecoderConsumesExactlyTheEncodersBytes) {
  // Skewed probabilities coded against the odds make long runs of held-back
  // 0xFF bytes and carries into them.
  std::mt19937 rng(3);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::pair<u32, u32>> bits;
    const int n = round == 0 ? 1 : 20000 * round;
    for (int i = 0; i < n; ++i) {
      const u32 p = round % 2 ? 1 + rng() % 4095 : (rng() % 2 ? 4095 : 1);
      const u32 bit = rng() % 3 == 0 ? 1 : 0;
      bits.push_back({bit, p});
    }
    const Bytes coded = EncodeBits(bits);
    EXPECT_EQ(coded[0], 0) << round;
    Bytes with_tail = coded;
    with_tail.insert(with_tail.end(), 50, 0x33);
    ReadMemoryStream in(with_tail.data(), with_tail.data() + with_tail.size());
    Decoder d(&in);
    bool same = true;
    for (const auto& [bit, p] : bits) same = same && d.Code(0, p) == bit;
    EXPECT_TRUE(same) << round;
    EXPECT_EQ(in.tell() - d.Unused(), coded.size()) << round;
  }
}

// Past the end the decoder reads 0xFF for the few bytes of its read-ahead,
// then gives up: a damaged symbol count cannot keep it decoding.
TEST(CarryCoder, MissingBytesReadAsFFOnlyForTheReadAhead) {
  const Bytes none;
  ReadMemoryStream in(none.data(), none.data());
  Decoder d(&in);
  u32 ones = 0;
  for (int i = 0; i < 24; ++i) ones += d.Code(0, 2048);  // one coded bit each: three bytes
  EXPECT_EQ(ones, 0u);  // 0xFF bytes decode as the upper part: zeros
  EXPECT_EQ(d.Unused(), 0u);
  EXPECT_THROW(
      for (int i = 0; i < 1000; ++i) d.Code(0, 2048), Failure);
}

// ---------------------------------------------------------------------------
// Which contexts fill the inputs, and their adaptation shifts.

constexpr u8 kTextRates[32] = {24, 24, 24, 11, 12, 9, 9, 9, 9, 9, 9, 9, 9, 15, 9, 9,
                               9,  9,  9,  20, 9,  9, 9, 24, 9, 13, 9, 9, 9, 9, 9, 9};
constexpr u8 kOtherRates[32] = {10, 8, 8, 7, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 9,
                                6,  7, 8, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

template <typename I>
void ExpectSlots(Model<I>& m, const std::vector<int>& a, const std::vector<int>& b, const u8* rates,
                 const char* what) {
  constexpr int N = I::kInputs;
  EXPECT_EQ(std::vector<int>(m.slot_ids(false), m.slot_ids(false) + N), a) << what;
  EXPECT_EQ(std::vector<int>(m.slot_ids(true), m.slot_ids(true) + N), b) << what;
  for (int i = 0; i < N; ++i) {
    for (int s : {0, 7, 200}) {
      EXPECT_EQ(m.state_map_row(i)[s] >> 48, rates[a[i]]) << what << " input " << i;
      EXPECT_EQ(m.state_map_row(N + 1 + i)[s] >> 48, rates[b[i]]) << what << " input " << i;
    }
  }
  // The last map of each set is never read and keeps its starting shift.
  EXPECT_EQ(m.state_map_row(N)[5] >> 48, 9u) << what;
  EXPECT_EQ(m.state_map_row(2 * N + 1)[5] >> 48, 9u) << what;
}

template <typename I>
void ExpectProfiles(const std::vector<std::vector<int>>& ids, const char* name) {
  ModelOptions o;
  o.profile = Profile::kText;
  o.lzp = true;
  Model<I> m(o);
  m.Init();
  ExpectSlots(m, ids[0], ids[1], kTextRates, name);
  EXPECT_EQ(m.no_match_profile().a, 30u) << name;
  EXPECT_EQ(m.reorder()[0], 40) << name;  // text order
  m.SetProfile(1);
  ExpectSlots(m, ids[2], ids[3], kOtherRates, name);
  EXPECT_EQ(m.no_match_profile().a, 101u) << name;
  EXPECT_EQ(m.no_match_profile().b, 25000u) << name;
  EXPECT_EQ(m.reorder()[0], 156) << name;  // binary order
  m.SetProfile(2);
  ExpectSlots(m, ids[0], ids[4], kOtherRates, name);  // binary maps, text order
  EXPECT_EQ(m.reorder()[0], 40) << name;
}

TEST(LightProfiles, SlotsAndLearningRatesOfEveryRecord) {
  // Records 0 and 1 (text), 2 and 3 (binary), 4 (simple, with a match).
  ExpectProfiles<Inputs3>({{2, 4, 13}, {2, 4, 13}, {1, 18, 3}, {1, 18, 2}, {0, 1, 2}}, "turbo");
  ExpectProfiles<Inputs4>(
      {{2, 4, 22, 13}, {2, 4, 7, 13}, {1, 14, 18, 3}, {1, 18, 2, 4}, {0, 1, 2, 3}}, "fast");
  ExpectProfiles<Inputs6>({{2, 3, 4, 5, 22, 13},
                           {25, 2, 4, 7, 22, 13},
                           {1, 14, 18, 2, 3, 23},
                           {1, 14, 18, 2, 4, 23},
                           {0, 1, 2, 3, 4, 6}},
                          "mid");
}

TEST(LightProfiles, ExpectedByteThresholdFollowsTheLzpFlag) {
  ModelOptions o;
  o.profile = Profile::kSimple;
  for (bool lzp : {false, true}) {
    o.lzp = lzp;
    Model<Inputs4> m(o);
    m.Init();
    EXPECT_EQ(m.no_match_profile().a, lzp ? 30u : 101u);
    EXPECT_EQ(m.no_match_profile().b, 0xFFFFFFFFu);
  }
}

// ---------------------------------------------------------------------------
// Round trips.

TEST(LightModels, BuiltAndMemoryChecked) {
  for (int n : {3, 4, 6}) {
    EXPECT_TRUE(CmModelBuilt(n)) << n;
    for (u32 mem : {0u, 6u, 11u}) {
      CmSettings s = Settings(n, Profile::kBinary);
      s.mem_level = mem;
      // Context states, mixers, history and match table at this level.
      const u64 need = (u64{2} << 20 << mem) + (u64{4096} << mem) * 4 * (n + 2) +
                       (u64{256} << 10 << mem) + (u64{1} << 20 << mem);
      s.memory_limit = need;
      EXPECT_NE(MakeCmModel(s), nullptr) << n << " " << mem;
      s.memory_limit = need - 1;
      EXPECT_EQ(MakeCmModel(s), nullptr) << n << " " << mem;
    }
    CmSettings s = Settings(n, Profile::kBinary);
    s.nn_level = 1;  // only the 14-input model holds the network
    EXPECT_EQ(MakeCmModel(s), nullptr) << n;
    s = Settings(n, Profile::kBinary);
    s.mem_level = kMaxMemLevel + 1;
    EXPECT_EQ(MakeCmModel(s), nullptr) << n;
  }
}

TEST(LightModels, RoundTrips) {
  const Bytes text = Text(30000), table = TableData(20000);
  Bytes repeats;
  for (int i = 0; i < 4000; ++i) repeats.push_back(static_cast<u8>("abcabd"[i % 6]));
  struct Case {
    const char* name;
    Bytes data;
    bool binary;  // under the binary profile (else the instance's own)
    bool lzp;
  };
  const std::vector<Case> cases = {
      {"empty", {}, false, true},
      {"one byte", {0x41}, false, true},
      {"tiny", tcm_test::FromString("Hello, (world) [x] {y} <a>b</a>\n"), false, true},
      {"repeats, flags", repeats, false, true},
      {"text", text, false, true},
      {"text without lzp", Bytes(text.begin(), text.begin() + 10000), false, false},
      {"table", table, true, true},
      {"executable", tcm_test::OwnExecutable(30000), true, true},
      // 25000 symbols (the first matches the empty history, then 24999
      // without a match) stay in the full model; the fast model takes over
      // from the next.
      {"random under the fast run", tcm_test::RandomBytes(25000, 3), true, false},
      {"random over the fast run", tcm_test::RandomBytes(30000, 3), true, false},
      {"random then text", [&] {
         Bytes b = tcm_test::RandomBytes(26000, 4);
         b.insert(b.end(), text.begin(), text.begin() + 5000);
         b.insert(b.end(), text.begin(), text.begin() + 5000);
         return b;
       }(), true, true},
  };
  for (const Light& l : kLight) {
    for (const Case& c : cases) {
      const CmSettings s = Settings(l.inputs, c.binary ? Profile::kBinary : l.profile, c.lzp);
      tcm_test::ExpectCmRoundTrip(s, c.data, std::string(l.name) + ": " + c.name);
    }
  }
}

TEST(LightModels, FastModelStartsAtTheRunLimit) {
  const Bytes rnd = tcm_test::RandomBytes(30000, 3);
  for (const Light& l : kLight) {
    ModelOptions o;
    o.profile = Profile::kBinary;
    o.metrics = true;
    for (u64 n : {u64{25000}, u64{25001}, u64{30000}}) {
      std::unique_ptr<Compressor> model;
      const Metrics* m = nullptr;
      if (l.inputs == 3) {
        auto p = std::make_unique<Model<Inputs3>>(o);
        m = &p->metrics();
        model = std::move(p);
      } else if (l.inputs == 4) {
        auto p = std::make_unique<Model<Inputs4>>(o);
        m = &p->metrics();
        model = std::move(p);
      } else {
        auto p = std::make_unique<Model<Inputs6>>(o);
        m = &p->metrics();
        model = std::move(p);
      }
      ReadMemoryStream in(rnd.data(), rnd.data() + n);
      Bytes out;
      WriteVectorStream sink(&out);
      testing::internal::CaptureStderr();
      model->compress(&in, &sink, ~u64{0});
      testing::internal::GetCapturedStderr();
      // The first symbol meets the all-zero history at its start as a match
      // of 4; random bytes never match again, so the run of symbols without
      // a match begins with the second, and the fast model codes from the
      // 25000th symbol of the run on.
      ASSERT_EQ(m->candidates, 1u);
      EXPECT_EQ(m->fast_bytes, n - 25000) << l.name << " " << n;
      EXPECT_EQ(m->full_bytes, 25000u) << l.name << " " << n;
    }
  }
}

TEST(LightModels, CompressText) {
  const Bytes text = Text(100000);
  for (int n : {3, 4, 6}) {
    const size_t size = Compress(Settings(n, Profile::kText), text).size();
    EXPECT_LT(size * 8.0 / text.size(), 2.5) << n;
  }
}

TEST(LightModels, FrozenOutput) {
  // The coded bytes are the file format: any change of a record, constant,
  // table or update order shows here. Update only for a deliberate format
  // change.
  const Bytes text = Text(20000), table = TableData(20000), rnd = tcm_test::RandomBytes(27000, 5);
  tcm_test::ExpectFrozen({
      {text, Settings(3, Profile::kText), 12923135979900386426ULL},
      {table, Settings(3, Profile::kBinary), 5763932310233296503ULL},
      {rnd, Settings(3, Profile::kBinary), 12211091460645896502ULL},
      {text, Settings(4, Profile::kText), 9919400562610864250ULL},
      {table, Settings(4, Profile::kBinary), 3263332396250087692ULL},
      {rnd, Settings(4, Profile::kBinary), 334383147522030463ULL},
      {text, Settings(6, Profile::kText), 13735088399050749273ULL},
      {table, Settings(6, Profile::kBinary), 249578209565566994ULL},
      {rnd, Settings(6, Profile::kBinary), 11625000195703393995ULL},
      {text, Settings(6, Profile::kSimple), 17539881365312134781ULL},
      {table, Settings(6, Profile::kSimple), 12110503502308720911ULL},
  });
}

// Damaged coded bytes end cleanly in every light size; bytes of no stream
// asked for far more symbols than they can hold fail instead of running on.
TEST(LightModels, DamagedInputEndsCleanly) {
  const Bytes text = Text(10000);
  for (const Light& l : kLight) {
    const CmSettings s = Settings(l.inputs, l.profile);
    tcm_test::ExpectDamageEndsCleanly(s, Compress(s, text), text.size(), l.name);
    const CmSettings binary = Settings(l.inputs, Profile::kBinary, false);
    // Long enough for the fast model to take over on garbage.
    EXPECT_TRUE(tcm_test::CmDecompressDamaged(binary, tcm_test::RandomBytes(2000, 12), 30000).failed)
        << l.name;
  }
}

// Through the block layer: each light algorithm type round trips, and a
// damaged block fails or decodes to its size, never out of bounds.
TEST(LightBlocks, EveryTypeRoundTripsAndDamageEndsCleanly) {
  const Bytes text = Text(12000);
  for (u8 type : {2, 3, 4, 7}) {
    for (u8 profile : {0, 1}) {
      Bytes block;
      ASSERT_NO_FATAL_FAILURE(tcm_test::BlockRoundTrip({0, type, 1, 0, profile, 0}, text, &block))
          << int{type} << " profile " << int{profile};
      Bytes back(text.size());
      CallReport r;
      EXPECT_FALSE(DecodeBlock(block.data(), 3, back.data(), back.size(), nullptr, BlockEnvironment{}, &r));
      // A cut payload fails once the decoder needs more than its read-ahead
      // past the cut; cut within it, it decodes to the asked size and the
      // engine's checksum catches it.
      for (size_t cut : {size_t{9}, block.size() / 2, block.size() - 1}) {
        DecodeBlock(block.data(), cut, back.data(), back.size(), nullptr, BlockEnvironment{}, &r);
      }
      for (size_t at : {size_t{8}, block.size() / 3, block.size() - 2}) {
        Bytes bad = block;
        bad[at] ^= 0x5A;
        CallReport r;
        DecodeBlock(bad.data(), bad.size(), back.data(), back.size(), nullptr, BlockEnvironment{}, &r);
      }
    }
  }
  // Type 7 is the simple profile whatever the header's profile byte says.
  const std::vector<u8> t7_text = {1, 7, 1, 0, 0, 0}, t7_binary = {1, 7, 1, 0, 1, 0};
  Bytes a, b;
  for (auto [head, out] : {std::pair{&t7_text, &a}, std::pair{&t7_binary, &b}}) {
    CallReport report;
    ASSERT_TRUE(
        EncodeWithHeader(tcm_test::HeaderOf(*head), text.data(), text.size(), nullptr, *out, &report));
  }
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(std::equal(a.begin() + 5, a.end(), b.begin() + 5));
}

// ---------------------------------------------------------------------------
// Diagnostics.

class DumpTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void TearDown() override { unsetenv("TCM_NNDUMP"); }
  Bytes CompressWithDump(const std::filesystem::path& path, const CmSettings& s, const Bytes& data) {
    setenv("TCM_NNDUMP", path.c_str(), 1);
    const Bytes coded = Compress(s, data);
    unsetenv("TCM_NNDUMP");
    return coded;
  }
  static Bytes ReadAll(const std::filesystem::path& path) {
    Bytes b(std::filesystem::file_size(path));
    EXPECT_TRUE(vorn::ReadFileRange(path, 0, b.data(), b.size()));
    return b;
  }
  vorn::ScratchDir dir_;
};

// Text whose paragraphs come back whole, so matches reach flag length.
Bytes RepeatedText() {
  const Bytes part = Text(2500);
  Bytes b = part;
  b.insert(b.end(), part.begin(), part.end());
  const Bytes more = Text(1500);
  b.insert(b.end(), more.begin(), more.end());
  b.insert(b.end(), part.begin(), part.end());
  return b;
}

TEST_F(DumpTest, OneRecordPerSymbolAndTheCodedBytesUnchanged) {
  Bytes data = RepeatedText();
  Bytes rnd = tcm_test::RandomBytes(26000, 3);
  struct Case {
    Profile profile;
    Bytes data;
  };
  for (const Case& c : {Case{Profile::kText, data}, Case{Profile::kBinary, rnd}}) {
    for (const Light& l : kLight) {
      const std::filesystem::path path = dir_ / (std::string(l.name) + std::to_string(c.data.size()));
      const CmSettings s = Settings(l.inputs, c.profile);
      const Bytes coded = CompressWithDump(path, s, c.data);
      EXPECT_EQ(coded, Compress(s, c.data)) << l.name;
      const Bytes dump = ReadAll(path);
      ASSERT_EQ(dump.size(), 24 * c.data.size()) << l.name;
      u64 paths[4] = {};
      bool consistent = true;
      for (size_t i = 0; i < c.data.size(); ++i) {
        const u8* r = dump.data() + 24 * i;
        const u8 kind = r[1];
        ASSERT_LT(kind, 4);
        ++paths[kind];
        bool bits = true;
        for (int k = 0; k < 8; ++k) bits = bits && (r[8 + 2 * k] | (r[9 + 2 * k] << 8)) != 0;
        const bool flag = (r[6] | (r[7] << 8)) != 0;
        // A flag hit has only its flag; a literal (fast or full) has all
        // eight bits; only the flag paths carry a flag probability.
        consistent = consistent && bits == (kind != 1) && flag == (kind == 1 || kind == 2);
        // A flag is coded only for a match of 30 or more, and a hit is the
        // expected symbol; the fast model runs only without a match.
        if (kind == 1) consistent = consistent && r[0] == r[2] && r[3] >= 30;
        if (kind == 2) consistent = consistent && r[0] != r[2] && r[3] >= 30;
        if (kind == 3) consistent = consistent && r[2] == 0 && r[3] == 0;
      }
      EXPECT_TRUE(consistent) << l.name;
      if (c.profile == Profile::kText) {
        EXPECT_GT(paths[1], 0u) << l.name;  // repeated words reach flag length
        EXPECT_EQ(paths[3], 0u) << l.name;
      } else {
        EXPECT_EQ(paths[3], c.data.size() - 25000) << l.name;  // as in FastModelStartsAtTheRunLimit
      }
    }
  }
}

TEST_F(DumpTest, NeverReplacesOrFollowsWhatExists) {
  const Bytes data = Text(3000);
  const CmSettings s = Settings(3, Profile::kText);
  const std::string kept = "not a dump";
  const std::filesystem::path existing = dir_ / "existing", target = dir_ / "target",
                              link = dir_ / "link", dangling = dir_ / "dangling";
  ASSERT_TRUE(vorn::WriteWholeFile(existing, reinterpret_cast<const u8*>(kept.data()), kept.size()));
  ASSERT_TRUE(vorn::WriteWholeFile(target, reinterpret_cast<const u8*>(kept.data()), kept.size()));
  std::filesystem::create_symlink(target, link);
  std::filesystem::create_symlink(dir_ / "nowhere", dangling);
  const Bytes plain = Compress(s, data);
  for (const auto& path : {existing, link, dangling}) EXPECT_EQ(CompressWithDump(path, s, data), plain);
  EXPECT_EQ(ReadAll(existing), tcm_test::FromString(kept));
  EXPECT_EQ(ReadAll(target), tcm_test::FromString(kept));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
  // An empty value names no file.
  setenv("TCM_NNDUMP", "", 1);
  EXPECT_EQ(Compress(s, data), plain);
  // Decoding never writes one.
  const std::filesystem::path fresh = dir_ / "fresh";
  setenv("TCM_NNDUMP", fresh.c_str(), 1);
  EXPECT_EQ(Decompress(s, plain, data.size()), data);
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST(LightMetrics, CountersAddUpAndTheReportGoesToStderr) {
  Bytes text = Text(30000);
  const Bytes again = RepeatedText();
  text.insert(text.end(), again.begin(), again.end());
  ModelOptions o;
  o.profile = Profile::kText;
  o.lzp = true;
  o.metrics = true;
  Model<Inputs6> m(o);
  ReadMemoryStream in(text.data(), text.data() + text.size());
  Bytes coded;
  WriteVectorStream sink(&coded);
  testing::internal::CaptureStderr();
  m.compress(&in, &sink, ~u64{0});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, m.MetricsReport());
  const Metrics& k = m.metrics();
  EXPECT_EQ(k.bytes_in, text.size());
  EXPECT_EQ(k.full_bytes + k.flag_hits + k.fast_bytes, text.size());
  EXPECT_GT(k.flag_hits, 0u);
  EXPECT_GE(k.candidates, k.flag_hits + k.flag_misses);
  EXPECT_GE(k.correct, k.flag_hits);
  EXPECT_EQ(k.decisions[0], 8 * k.full_bytes);
  EXPECT_EQ(k.decisions[1], k.flag_hits + k.flag_misses);
  EXPECT_EQ(k.decisions[2], 8 * k.fast_bytes);
  u64 bucketed = 0;
  for (u64 b : k.buckets) bucketed += b;
  EXPECT_EQ(bucketed, k.decisions[0] + k.decisions[1] + k.decisions[2]);
  // The ideal cost is what an exact coder would write: the real one lands
  // within its flush and rounding of it.
  const double ideal = k.ideal_bits[0] + k.ideal_bits[1] + k.ideal_bits[2];
  EXPECT_NEAR(coded.size() * 8.0, ideal, 64 + ideal * 0.002);
  EXPECT_NE(err.find("  Major allocated tables:      context states 36,241,919 B, mixer weights 131,072 B"),
            std::string::npos)
      << err;
}

TEST(LightMetrics, ReportOfNoInput) {
  const std::string r = MetricsReport(Metrics{}, 1234567, 999);
  const std::string expect =
      "\n--- [ TCM MODEL METRICS ] ---\n"
      "  CM-stage input:              0 bytes\n"
      "  Match candidates / correct:  0 / 0\n"
      "  LZP flag hits / misses:      0 / 0 bytes\n"
      "  Full-model / fast bytes:     0 / 0\n"
      "  Ideal model cost:            0.0 bits (0.000 bits/byte; excludes archive and filter overhead)\n"
      "    Context/SSE byte model                0 decisions,          0.0 ideal bits\n"
      "    LZP match flags                       0 decisions,          0.0 ideal bits\n"
      "    Fast fallback model                   0 decisions,          0.0 ideal bits\n"
      "  Per-decision cost spectrum:\n"
      "    < 0.05 bits                  0 decisions (  0.0%)\n"
      "    0.05 - 0.25 bits             0 decisions (  0.0%)\n"
      "    0.25 - 1 bits                0 decisions (  0.0%)\n"
      "    1 - 2 bits                   0 decisions (  0.0%)\n"
      "    2 - 4 bits                   0 decisions (  0.0%)\n"
      "    4 - 8 bits                   0 decisions (  0.0%)\n"
      "    >= 8 bits                    0 decisions (  0.0%)\n"
      "  Major allocated tables:      context states 1,234,567 B, mixer weights 999 B (does not include all model state)\n"
      "------------------------------\n";
  EXPECT_EQ(r, expect);
}

TEST(LightMetrics, CostBuckets) {
  // A bit's cost is -log2 of the probability it was coded with.
  struct Case {
    int p;
    unsigned bit;
    int bucket;
    double bits;
  };
  for (const Case& c : {Case{4095, 1, 0, 0.00035}, Case{3700, 1, 1, 0.1466}, Case{2048, 1, 3, 1.0},
                        Case{2048, 0, 3, 1.0}, Case{2049, 1, 2, 0.99930}, Case{1, 1, 6, 12.0},
                        Case{4095, 0, 6, 12.0}, Case{300, 1, 4, 3.7715}, Case{20, 1, 5, 7.678}}) {
    Metrics m;
    m.CountBit(Metrics::kFlagPath, c.p, c.bit);
    EXPECT_EQ(m.buckets[c.bucket], 1u) << c.p;
    EXPECT_EQ(m.decisions[Metrics::kFlagPath], 1u);
    EXPECT_NEAR(m.ideal_bits[Metrics::kFlagPath], c.bits, 0.001) << c.p;
  }
}


// ---------------------------------------------------------------------------
// Dictionary blocks: a light type whose header names the wmix dictionary
// filter codes the filter's output in dictionary mode. The codes in the
// bytes salt every hashed context and pick the text mixer set, the byte
// order is the dictionary text order, and literal mixer outputs shrink to
// 69/100; the wmix byte model is kept but feeds no input.

// Repeated text with the filter's codes after some of its spaces: one-byte
// codes 0x80..0xCF and codes of two and three bytes led by 0xD0..0xFF.
Bytes DictionaryCoded() {
  const Bytes text = RepeatedText();
  Bytes b;
  u32 i = 0;
  for (u8 c : text) {
    b.push_back(c);
    if (c != ' ') continue;
    const u32 r = (++i * 2654435761u) >> 24;
    if (r % 4 == 0) b.push_back(static_cast<u8>(0x80 + r % 0x50));
    if (r % 4 == 1) b.insert(b.end(), {0xD3, static_cast<u8>(r)});
    if (r % 8 == 2) b.insert(b.end(), {0xE1, 0xD0, static_cast<u8>(r)});
  }
  return b;
}

CmSettings DictionarySettings(int inputs, Profile profile, u32 mem = kMinWmixMemLevel) {
  CmSettings s = Settings(inputs, profile);
  s.mem_level = mem;
  s.wmix = true;
  s.wmix_entries = 3000;
  return s;
}

TEST(LightDictionary, RoundTripsInEverySizeAndProfile) {
  const Bytes data = DictionaryCoded();
  for (int n : {3, 4, 6}) {
    for (Profile p : {Profile::kText, Profile::kSimple, Profile::kBinary}) {
      const std::string name = std::to_string(n) + " inputs, profile " + std::to_string(static_cast<int>(p));
      tcm_test::ExpectCmRoundTrip(DictionarySettings(n, p), data, name);
    }
    tcm_test::ExpectCmRoundTrip(DictionarySettings(n, Profile::kText), {}, std::to_string(n) + " empty");
  }
  // A larger level gives the text mixer context more interval history.
  tcm_test::ExpectCmRoundTrip(DictionarySettings(3, Profile::kText, 6), data, "mem 6");
  // A node limit the block outgrows keeps encoder and decoder in step.
  CmSettings few = DictionarySettings(4, Profile::kText);
  few.wmix_entries = 20;
  tcm_test::ExpectCmRoundTrip(few, data, "20 wmix nodes");
}

TEST(LightDictionary, FrozenOutput) {
  // The coded bytes are the file format; update only for a deliberate
  // format change. A changed salt, factor, mixer context or byte order
  // shows in every line.
  const Bytes data = DictionaryCoded();
  tcm_test::ExpectFrozen({
      {data, DictionarySettings(3, Profile::kText), 6658470192839168488ULL},
      {data, DictionarySettings(4, Profile::kText), 9176601313051546478ULL},
      {data, DictionarySettings(6, Profile::kText), 17368787167825208029ULL},
      {data, DictionarySettings(3, Profile::kSimple), 2826412720292533035ULL},
      {data, DictionarySettings(6, Profile::kBinary), 1362299854160780569ULL},
  });
}

TEST(LightDictionary, DamagedInputEndsCleanly) {
  const Bytes data = DictionaryCoded();
  for (int n : {3, 4, 6}) {
    const CmSettings s = DictionarySettings(n, Profile::kText);
    tcm_test::ExpectDamageEndsCleanly(s, Compress(s, data), data.size(), std::to_string(n) + " inputs");
  }
}

// Blocks whose header is written here byte by byte (memory level, type,
// LZP, filter 4, profile, wmix entries, symbol count) decode through the
// dictionary filter with test word lists. Types 2, 3 and 4 run in
// dictionary mode, and the filter clears the header's LZP flag; type 7,
// the simple model, never does.
TEST(LightBlocks, DictionaryBlocksDecodeThroughTheFilter) {
  const Bytes text = RepeatedText();
  const tcm_test::Dictionaries d(tcm_test::Vocabulary({text}), {"xml"});
  const Bytes filtered = tcm_test::Forward(d.Make(), text);
  ASSERT_LT(filtered.size(), text.size());
  struct Case {
    u8 type;
    int inputs;
    u8 profile;
  };
  for (const Case c : {Case{2, 3, 0}, Case{3, 4, 0}, Case{4, 6, 0}, Case{2, 3, 1}, Case{4, 6, 3}, Case{7, 6, 0}}) {
    const std::string name = "type " + std::to_string(c.type) + " profile " + std::to_string(c.profile);
    CmSettings s = DictionarySettings(c.inputs, static_cast<Profile>(c.profile));
    s.lzp = false;
    s.wmix = c.type != 7;
    if (c.type == 7) s.profile = Profile::kSimple;
    const Bytes block =
        tcm_test::BlockOf({2, c.type, 1, 4, c.profile}, s.wmix_entries, filtered.size(), Compress(s, filtered));
    tcm_test::ExpectBlockDecodes(block, text, BlockEnvironment{d.dir()}, name);
  }
  // Below memory level 2 the text mixer context of a dictionary block
  // would leave the mixers: refused with its reason, in every light type
  // that has the dictionary mode.
  for (u8 mem : {0, 1}) {
    for (u8 type : {2, 3, 4}) {
      EXPECT_EQ(tcm_test::DecodeError(tcm_test::BlockOf({mem, type, 1, 4, 0}, 100, 10, Bytes(8, 0)), 10,
                                      BlockEnvironment{d.dir()}),
                "tcm: dictionary blocks need memory level 2 or more")
          << int{mem} << " " << int{type};
    }
  }
}

}  // namespace
}  // namespace tcm::cm::light_test
