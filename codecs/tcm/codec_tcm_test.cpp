/*
 * Tests of the tcm codec: the grammar of its names, which names make a codec, the headers the
 * encoder writes, the memory estimates, round trips through the store and wave models, and how
 * damaged, cut or cancelled blocks fail. The helpers build an Algorithm header from six raw bytes,
 * encode with it, and decode through DecodeBlock. The streaming tests feed DecodeBlockStream
 * through a source that hands out bytes in small pieces and a sink that can be told to fail.
 */
#include "codecs/tcm/codec_tcm.h"

#include <gtest/gtest.h>

#include <tuple>

#include "base/interfaces.h"
#include "base/leb128.h"
#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/tcm_block.h"
#include "codecs/tcm/testing/tcm_test_util.h"
#include "engine/codec_registry.h"

namespace tcm {
namespace {

using tcm_test::Bytes;

// A header for tests: any type and filter.
Algorithm Header(int type, int filter, bool line_wrap, Profile profile = Profile::kBinary) {
  // Byte 0 is the memory level (6 here), byte 1 the algorithm type, byte 3 the filter id with 0x40
  // added for line wrap, byte 4 the profile, and byte 5 a one-byte wmix entries number of 0.
  std::vector<u8> bytes = {6, static_cast<u8>(type), 0,
                           static_cast<u8>(filter | (line_wrap ? 0x40 : 0)), static_cast<u8>(profile), 0};
  ReadMemoryStream in(bytes.data(), bytes.data() + bytes.size());
  // Algorithm parses the header from the memory stream, so these bytes must form a complete header
  // it accepts.
  return Algorithm(&in);
}

Bytes EncodeWith(const Algorithm& header, const Bytes& data) {
  Bytes out;
  CallReport report;
  // Runs with no progress object; on failure the report's error is printed and whatever `out`
  // holds is returned.
  EXPECT_TRUE(EncodeWithHeader(header, data.data(), data.size(), nullptr, out, &report)) << report.error;
  return out;
}

bool DecodeTo(const Bytes& block, u64 raw, Bytes* out, std::string* error = nullptr) {
  // Filling with 0xEE rather than zeros means a byte the decoder never writes shows up as a
  // mismatch instead of matching a zero byte of the input.
  out->assign(raw, 0xEE);
  CallReport report;
  const bool ok = DecodeBlock(block.data(), block.size(), out->data(), raw, nullptr, BlockEnvironment{}, &report);
  if (error != nullptr) *error = report.error;
  return ok;
}

// Letters t, f, m, h and x map to levels 1 to 5, and max and supermax map to level 5, memory 11
// and modes 1 and 2. A leading zero is accepted, but upper case, trailing characters, a level
// above 11, three digits and a sign are rejected.
TEST(TcmNames, GrammarOfTheNames) {
  struct Case {
    const char* name;
    bool valid;
    int level, mem, mode;
  };
  const Case cases[] = {
      {"tcm-max", true, 5, 11, 1},    {"tcm-supermax", true, 5, 11, 2}, {"tcm-x6", true, 5, 6, 0},
      {"tcm-x06", true, 5, 6, 0},     {"tcm-t6", true, 1, 6, 0},        {"tcm-f0", true, 2, 0, 0},
      {"tcm-m9", true, 3, 9, 0},      {"tcm-h11", true, 4, 11, 0},      {"tcm-x10", true, 5, 10, 0},
      {"tcm-x12", false, 0, 0, 0},    {"tcm-q6", false, 0, 0, 0},       {"tcm-t", false, 0, 0, 0},
      {"tcm-t123", false, 0, 0, 0},   {"tcm-x6a", false, 0, 0, 0},      {"tcm-X6", false, 0, 0, 0},
      {"tcm-", false, 0, 0, 0},       {"tcm-maxx", false, 0, 0, 0},     {"tcm-m-1", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<TcmSettings> s = ParseTcmName(c.name);
    ASSERT_EQ(s.has_value(), c.valid) << c.name;
    if (s) {
      EXPECT_EQ(s->level, c.level) << c.name;
      EXPECT_EQ(s->mem, c.mem) << c.name;
      EXPECT_EQ(s->mode, c.mode) << c.name;
    }
  }
}

TEST(TcmNames, MakeCodecOffersExactlyTheNamesWhoseModelsAreBuilt) {
  for (const char* name : {"tcm-max", "tcm-supermax", "tcm-x6", "tcm-x06", "tcm-t6", "tcm-f3",
                           "tcm-m11", "tcm-h0"}) {
    const TcmSettings s = *ParseTcmName(name);
    const std::unique_ptr<vorn::Codec> codec = vorn::MakeCodec(name);
    // A codec is made exactly when SettingsEncodable holds, whichever models this build has.
    EXPECT_EQ(codec != nullptr, SettingsEncodable(s)) << name;
    if (codec) {
      EXPECT_EQ(codec->Id(), 3);
      EXPECT_EQ(codec->Name(), name);
    }
  }
  for (const char* name : {"tcm-x12", "tcm-q6", "tcm-t", "tcm-t123"}) {
    EXPECT_EQ(vorn::MakeCodec(name), nullptr) << name;
  }
  // The shared decoder exists whatever models are built.
  const vorn::Codec* decoder = vorn::DecoderFor(3);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->Id(), 3);
  // The shared decoder is the same class as a named codec, so its block limit and traits are the
  // ones TcmCodec reports.
  EXPECT_EQ(decoder->MaxBlock(), vorn::kUnboundedBlock);
  EXPECT_EQ(decoder->Traits().decode_memory_head, 10);
  EXPECT_TRUE(decoder->Traits().utf16_filter_pays);
}

TEST(TcmCodec, HeadersTheEncoderWrites) {
  const TcmSettings x6 = *ParseTcmName("tcm-x6");
  const TcmSettings max = *ParseTcmName("tcm-max");
  const TcmSettings super = *ParseTcmName("tcm-supermax");
  auto bytes = [](const Algorithm& a) {
    Bytes v;
    WriteVectorStream s(&v);
    a.write(&s);
    return v;
  };
  // The second argument turns on line wrap (0x40 added to byte 3) and switches the profile byte
  // from 1 (binary) to 0 (text). The last three bytes are 500000 in LEB128: 0x20|0x80, then
  // 0x42|0x80, then 0x1E.
  EXPECT_EQ(bytes(HeaderFor(x6, false, 1000)), (Bytes{6, 6, 1, 0x80, 1, 0xA0, 0xC2, 0x1E}));
  EXPECT_EQ(bytes(HeaderFor(x6, true, 1000)), (Bytes{6, 6, 1, 0xC0, 0, 0xA0, 0xC2, 0x1E}));
  EXPECT_EQ(HeaderFor(max, true, 1048576).algorithm_type(), 6);
  EXPECT_FALSE(HeaderFor(max, true, 1048576).fixed_state_maps());
  // Under max, a 1 MiB block stays on type 6 while an 8 MiB block gets the network type 9. Under
  // supermax the switch to type 10 happens exactly at kNetworkMinBlock.
  EXPECT_EQ(HeaderFor(max, true, 8388608).algorithm_type(), 9);
  EXPECT_EQ(HeaderFor(super, false, 8388608).algorithm_type(), 10);
  EXPECT_EQ(HeaderFor(super, false, kNetworkMinBlock - 1).algorithm_type(), 6);
  EXPECT_EQ(HeaderFor(super, false, kNetworkMinBlock).algorithm_type(), 10);
  EXPECT_EQ(HeaderFor(*ParseTcmName("tcm-t6"), false, 10).algorithm_type(), 2);
  EXPECT_EQ(HeaderFor(*ParseTcmName("tcm-h3"), false, 10).mem_level(), 3);
}

TEST(TcmCodec, MemoryEstimates) {
  const u64 mib = 1048576;
  // The sums are pinned exactly, so any change to the estimate rule shows up here.
  EXPECT_EQ(EncodeMemoryOf(*ParseTcmName("tcm-x6"), 100 * mib), 256 * mib + 128 * mib + 32 * mib);
  // For a one-byte block, 2 is twice the block, and the level-1 network's 1024 MiB is still
  // counted.
  EXPECT_EQ(EncodeMemoryOf(*ParseTcmName("tcm-max"), 1), (4 * mib << 11) + 2 + 32 * mib + 1024 * mib);
  // The level-2 network's hashed tables alone take 3 GiB.
  EXPECT_EQ(EncodeMemoryOf(*ParseTcmName("tcm-supermax"), 1), (4 * mib << 11) + 2 + 32 * mib + 3328 * mib);
}

// The decode estimate is what the engine refuses a block by before any
// allocation: it covers the model the head names (every table page counted),
// the network of its type, the wmix nodes of a dictionary block and the
// adapter's buffers; a head cut short never gives less than any block it
// could begin.
TEST(TcmCodec, DecodeMemoryCoversWhatTheDecoderTakes) {
  const u64 mib = 1048576;
  for (u8 mem = 0; mem <= kMaxMemLevel; ++mem) {
    // Covers every level and every type that has a model or needs none (store and wave), with no
    // filter, x86 and the dictionary filter.
    for (u8 type : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10}) {
      for (u8 filter : {kFilterNone, kFilterX86, kFilterWmixDictionary}) {
        const u8 head[8] = {mem, type, 1, filter, 0, 0xA0, 0xC2, 0x1E};  // 500000 wmix entries
        const u64 full = DecodeMemoryOf(head, 8, 0);
        const int inputs = Algorithm::CmInputs(type, filter);
        u64 least = CmModelBytes(inputs, mem) + 32 * mib;
        if (type == 9) least += 1024 * mib;
        if (type == 10) least += 3328 * mib;
        // Only types 2 to 6 add the wmix byte model: 500000 entries times 2304 bytes, 1152000000
        // bytes.
        if (filter == kFilterWmixDictionary && type >= 2 && type <= 6) least += 500000 * kWmixEntryBytes;
        EXPECT_GE(full, least) << int{mem} << " " << int{type} << " " << int{filter};
        // Every prefix of the head, even an empty one, must estimate at least as much as the whole
        // head.
        for (u64 cut = 0; cut < 8; ++cut) EXPECT_GE(DecodeMemoryOf(head, cut, 0), full) << cut;
      }
    }
  }
  // The 13-input model: under 52 MiB at level 0, over 6 GiB at level 11.
  const u8 plain[6] = {6, 6, 1, 0, 0, 0};
  // With raw 0 no adapter buffers are counted, so a plain type-6 head at level 6 is exactly the
  // 13-input model plus the 32 MiB base.
  EXPECT_EQ(DecodeMemoryOf(plain, 6, 0), CmModelBytes(13, 6) + 32 * mib);
  EXPECT_LT(CmModelBytes(13, 0), 4 * mib + 48 * mib);
  EXPECT_GT(CmModelBytes(13, 11), 3 * mib << 11);
  // Twice the block, up to 64 MiB of it, for the adapter's copies.
  EXPECT_EQ(DecodeMemoryOf(plain, 6, 200 * mib), DecodeMemoryOf(plain, 6, 0) + 128 * mib);
  // Store and wave blocks, and models refused for their level, take no tables.
  const u8 wave[8] = {6, 1, 1, 4, 0, 0xA0, 0xC2, 0x1E};
  EXPECT_EQ(DecodeMemoryOf(wave, 8, 0), 32 * mib);
  const u8 too_high[6] = {12, 6, 1, 0, 0, 0};
  // Level 12 is above kMaxMemLevel, so the model is refused and only the base remains.
  EXPECT_EQ(DecodeMemoryOf(too_high, 6, 0), 32 * mib);
}

TEST(TcmCodec, StoreBlocksRoundTripThroughEveryFilterStage) {
  const std::vector<Bytes> inputs = {
      tcm_test::FromString("x"),
      tcm_test::RandomBytes(70000, 3),
      tcm_test::WrappedText(300000, 70, "\r\n", 5),
      tcm_test::OwnExecutable(1 << 20),
      tcm_test::CorpusMember("calgary.tar.gz", "book2"),
  };
  // (filter id, line wrap); filter 3 and 63 name no filter.
  const std::pair<int, bool> stages[] = {{0, false}, {0, true},  {2, false}, {2, true},
                                         {3, false}, {3, true}, {63, true}, {1, false}};
  for (const auto& [filter, wrap] : stages) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      // Filter 1 is listed but skipped in every pass.
      if (filter == 1) continue;  // the word dictionary needs a dictionary block (dict_filter_test)
      const Bytes block = EncodeWith(Header(0, filter, wrap), inputs[i]);
      Bytes back;
      std::string error;
      // The filter, the wrap flag and the input index are in the message, so a failure names its
      // stage and input.
      EXPECT_TRUE(DecodeTo(block, inputs[i].size(), &back, &error)) << filter << wrap << i << error;
      EXPECT_EQ(back, inputs[i]) << filter << " " << wrap << " " << i;
    }
  }
}

TEST(TcmCodec, TheLengthNumberCountsFilteredBytes) {
  const Bytes data = tcm_test::RandomBytes(1000, 4);
  auto length_of = [](const Bytes& block) {
    const u8* in = block.data() + 6;  // after a one-byte wmix entries number
    u64 length = 0;
    EXPECT_TRUE(vorn::GetLeb128(in, block.data() + block.size(), &length));
    return length;
  };
  const Bytes plain = EncodeWith(Header(0, 0, false), data);
  // 6 header bytes, then 1000 in LEB128 (0xE8 0x07, two bytes), then the 1000 stored bytes.
  EXPECT_EQ(plain.size(), 6 + 2 + 1000u);
  EXPECT_EQ(length_of(plain), 1000u);
  const Bytes wrapped = EncodeWith(Header(0, 0, true), data);
  EXPECT_EQ(length_of(wrapped), 1001u);  // the mode byte of the line-wrap filter
}

TEST(TcmCodec, Wav16BlocksDecode) {
  // Frames whose differences are codable: a ramp of +32768 + k.
  Bytes pcm;
  u16 a1 = 0, a2 = 0;
  for (int i = 0; i < 20000; ++i) {
    // The second difference of the samples is 0x8000 plus i mod 50, taken mod 2^16. Each frame
    // writes the same little-endian sample to both channels.
    const u16 a = static_cast<u16>(2 * a1 - a2 + 0x8000 + (i % 50));
    pcm.insert(pcm.end(), {static_cast<u8>(a), static_cast<u8>(a >> 8), static_cast<u8>(a), static_cast<u8>(a >> 8)});
    a2 = a1, a1 = a;
  }
  // Cutting 1 or 3 bytes leaves a last frame that is not whole, so the wave model's tail handling
  // is covered.
  for (u64 cut : {u64{0}, u64{1}, u64{3}}) {
    const Bytes data(pcm.begin(), pcm.end() - static_cast<long>(cut));
    const Bytes block = EncodeWith(Header(1, 0, false, Profile::kWave), data);
    Bytes back;
    std::string error;
    EXPECT_TRUE(DecodeTo(block, data.size(), &back, &error)) << error;
    EXPECT_EQ(back, data);
    // Through the engine's shared decoder as well.
    Bytes shared(data.size());
    EXPECT_TRUE(vorn::DecoderFor(3)->Decode(block.data(), block.size(), shared.data(), shared.size(), nullptr));
    EXPECT_EQ(shared, data);
  }
}

TEST(TcmCodec, DamagedBlocksFailCleanly) {
  const Bytes data = tcm_test::WrappedText(50000, 60, "\n", 9);
  const Bytes good = EncodeWith(Header(0, 0, true, Profile::kText), data);
  Bytes back;
  ASSERT_TRUE(DecodeTo(good, data.size(), &back));
  // The declared raw size must match the coded length exactly, in both directions.
  EXPECT_FALSE(DecodeTo(good, data.size() + 1, &back));
  EXPECT_FALSE(DecodeTo(good, data.size() - 1, &back));
  for (size_t n = 0; n < 12; ++n) {
    EXPECT_FALSE(DecodeTo(Bytes(good.begin(), good.begin() + static_cast<long>(n)), data.size(), &back)) << n;
  }
  // Algorithm types without a model.
  for (u8 type : {u8{8}, u8{11}, u8{200}}) {
    Bytes bad = good;
    bad[1] = type;
    std::string error;
    EXPECT_FALSE(DecodeTo(bad, data.size(), &back, &error));
    // The reason names the type byte as a decimal number.
    EXPECT_EQ(error, "tcm: no model for algorithm type " + std::to_string(type));
  }
  // Over-long numbers.
  Bytes long_entries = {6, 0, 0, 0, 1};
  long_entries.insert(long_entries.end(), 11, 0x80);
  long_entries.push_back(0);
  EXPECT_FALSE(DecodeTo(long_entries, 0, &back));
  // The entries number is 0. The length number has 10 bytes of 0xFF before its last byte, 11 in
  // all.
  Bytes long_length = {6, 0, 0, 0, 1, 0};
  long_length.insert(long_length.end(), 10, 0xFF);
  long_length.push_back(1);
  EXPECT_FALSE(DecodeTo(long_length, 0, &back));
  // A count of symbols past what the block's size allows is refused before
  // any decoding: a block of a few bytes would otherwise code for hours.
  for (int type : {0, 6}) {
    for (const auto& [filter, wrap, profile] :
         {std::tuple{0, false, Profile::kBinary}, std::tuple{2, true, Profile::kDetect}}) {
      const Bytes text = tcm_test::WrappedText(2000, 60, "\n", 3);
      const Bytes coded = EncodeWith(Header(type, filter, wrap, profile), text);
      u64 header_bytes = 6, length = 0;
      // The real length is parsed only to find where the coded data starts. It is then replaced by
      // 2^40 while the rest is kept.
      const u8* at = coded.data() + header_bytes;
      ASSERT_TRUE(vorn::GetLeb128(at, coded.data() + coded.size(), &length));
      Bytes claimed(coded.begin(), coded.begin() + 6);
      vorn::PutLeb128(claimed, u64{1} << 40);
      claimed.insert(claimed.end(), at, coded.data() + coded.size());
      std::string error;
      EXPECT_FALSE(DecodeTo(claimed, text.size(), &back, &error)) << type;
      EXPECT_EQ(error, "tcm: block length exceeds what its size allows") << type;
    }
  }
  // Every single-byte change and every truncation fails or decodes; none crashes.
  const Bytes small = EncodeWith(Header(0, 2, true, Profile::kText), tcm_test::OwnExecutable(3000));
  // Only the absence of a crash is checked, so every seventh position gets a flipped byte and a
  // truncation there, and both results are ignored.
  for (size_t i = 0; i < small.size(); i += 7) {
    Bytes bad = small;
    bad[i] ^= 0x5A;
    DecodeTo(bad, 3000, &back);
    DecodeTo(Bytes(small.begin(), small.begin() + static_cast<long>(i)), 3000, &back);
  }
}

// What the engine shows after "failed to decode: " names the family once,
// whichever stage of tcm found the damage: a filter's check, a model that
// asks its stream to seek, the header's own checks.
TEST(TcmCodec, EveryReasonOfADamagedBlockNamesTheFamily) {
  auto store_block = [](u8 filter_byte, const Bytes& payload) {
    // Filter byte and payload are free; the LEB128 length always matches the payload given.
    Bytes block = {6, 0, 0, filter_byte, 0, 0};  // store model
    vorn::PutLeb128(block, payload.size());
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
  };
  const Bytes text = tcm_test::WrappedText(20000, 50, "\r\n", 2);
  Bytes coded;
  CallReport report;
  vorn::BlockHint hint;
  hint.text = 1;
  ASSERT_TRUE(EncodeBlock(*ParseTcmName("tcm-t1"), text.data(), text.size(), hint, coded, &report))
      << report.error;
  Bytes level_zero = coded;
  // The block was coded at memory level 1 and is decoded at level 0. The expected reason is the
  // failed seek of the stream.
  level_zero[0] = 0;  // the memory level: the model reads past its tables

  struct Case {
    const char* what;
    Bytes block;
    u64 raw;
    const char* reason;
  };
  const Case cases[] = {
      {"line wrap without its head", store_block(0x40, {1, 2}), 10,
       "tcm: check failed in_.size() >= 4"},
      {"line wrap flags cut", store_block(0x40, {1, 72, 1, 0x85}), 10,
       "tcm: check failed p < in_.size()"},
      {"line wrap flags past the end", store_block(0x40, {1, 72, 1, 9, 0}), 10,
       "tcm: check failed p + len <= in_.size()"},
      {"memory level changed", level_zero, text.size(), "tcm: unsupported stream operation seek"},
      {"cut", Bytes(coded.begin(), coded.begin() + 100), text.size(),
       "tcm: coded data ends early"},
  };
  const std::unique_ptr<vorn::Codec> codec = vorn::MakeTcmDecoder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    vorn::Progress progress;
    // SayWhy writes the decode failure reason through progress.why.
    progress.why = &why;
    Bytes out(c.raw);
    EXPECT_FALSE(codec->Decode(c.block.data(), c.block.size(), out.data(), c.raw, &progress));
    EXPECT_EQ(why, c.reason);
  }
}

TEST(TcmCodec, EncodeFailsWithoutTouchingOut) {
  const TcmSettings x6 = *ParseTcmName("tcm-x6");
  Bytes out = {1, 2, 3};
  CallReport report;
  const Bytes data = tcm_test::RandomBytes(100, 1);
  // A zero-length input fails and `out` keeps its three bytes.
  EXPECT_FALSE(EncodeBlock(x6, data.data(), 0, vorn::BlockHint{}, out, &report));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
  if (!SettingsEncodable(x6)) {
    EXPECT_FALSE(EncodeBlock(x6, data.data(), data.size(), vorn::BlockHint{}, out, &report));
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
  }
  // A set cancel flag stops the block before its first byte.
  std::atomic<bool> cancel{true};
  vorn::Progress progress;
  progress.cancel = &cancel;
  // The flag is set before the call, so the block stops before coding anything.
  EXPECT_FALSE(EncodeWithHeader(Header(0, 0, true), data.data(), data.size(), &progress, out, &report));
  EXPECT_EQ(report.error, "cancelled");
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

TEST(TcmCodec, ProgressAndCancellationWhileDecoding) {
  const Bytes data = tcm_test::RandomBytes(300000, 2);
  const Bytes block = EncodeWith(Header(0, 0, false), data);
  std::atomic<u64> done{0};
  std::atomic<bool> cancel{false};
  vorn::Progress progress{&done, &cancel, 0};
  Bytes back(data.size());
  CallReport report;
  ASSERT_TRUE(DecodeBlock(block.data(), block.size(), back.data(), back.size(), &progress, {}, &report));
  // For this 300000-byte block the progress count is pinned at 262144.
  EXPECT_EQ(done.load(), 4 * 65536u);
  cancel = true;
  // The same progress object is reused; with its cancel flag now set, the decode stops and reports
  // cancelled.
  EXPECT_FALSE(DecodeBlock(block.data(), block.size(), back.data(), back.size(), &progress, {}, &report));
  EXPECT_EQ(report.error, "cancelled");
}

class VectorSource final : public vorn::ByteSource {
 public:
  explicit VectorSource(const Bytes& b, size_t piece = 1000) : b_(b), piece_(piece) {}
  u64 Read(u8* dst, u64 n) override {
    // Gives at most `piece_` bytes per call, so the decoder must handle short reads; it returns 0
    // once the vector is used up.
    const u64 k = std::min<u64>({n, b_.size() - pos_, piece_});
    std::memcpy(dst, b_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  // A reference only: the Bytes must outlive the source.
  const Bytes& b_;
  size_t piece_;
  size_t pos_ = 0;
};

class VectorSink final : public vorn::ByteSink {
 public:
  bool Write(const u8* src, u64 n) override {
    // With fail_after_ 0 no write fails. Otherwise writes are counted, and the fail_after_-th one
    // and every later one return false, so 1 fails the first write.
    if (fail_after_ != 0 && ++writes_ >= fail_after_) return false;
    out.insert(out.end(), src, src + n);
    return true;
  }
  Bytes out;
  int fail_after_ = 0;
  int writes_ = 0;
};

TEST(TcmCodec, StreamingDecodeOfLargeBlocks) {
  // Over 32 MiB the streaming form reads the header a byte at a time and
  // moves the rest in pieces.
  const u64 n = kOneShotBytes + 70000;
  Bytes data(n);
  for (u64 i = 0; i < n; ++i) data[i] = static_cast<u8>(i * 2654435761u >> 13);
  {
    const Bytes block = EncodeWith(Header(0, 0, true, Profile::kText), data);
    VectorSource source(block, 777);
    VectorSink sink;
    sink.out.reserve(n);
    CallReport report;
    EXPECT_TRUE(DecodeBlockStream(source, block.size(), sink, n, nullptr, {}, &report)) << report.error;
    EXPECT_TRUE(sink.out == data);
    VectorSource short_source(block);
    VectorSink short_sink;
    // A raw size one byte past the coded data must fail.
    EXPECT_FALSE(DecodeBlockStream(short_source, block.size(), short_sink, n + 1, nullptr, {}, &report));
  }
  // A header whose numbers do not end within 64 bytes.
  Bytes endless = {6, 0, 0, 0, 1};
  endless.insert(endless.end(), 100, 0x80);
  VectorSource source(endless);
  VectorSink sink;
  CallReport report;
  EXPECT_FALSE(DecodeBlockStream(source, endless.size(), sink, n, nullptr, {}, &report));
  // Small blocks: the packed size is bounded before anything is read.
  VectorSource unread(endless);
  // 67108865 is 64 MiB plus one. Such a packed size for a 100-byte raw block is refused before any
  // read.
  EXPECT_FALSE(DecodeBlockStream(unread, 67108865, sink, 100, nullptr, {}, &report));
}

TEST(TcmCodec, StreamingDecodeOfSmallBlocks) {
  const Bytes data = tcm_test::WrappedText(100000, 50, "\n", 1);
  const Bytes block = EncodeWith(Header(0, 0, true, Profile::kText), data);
  VectorSource source(block);
  VectorSink sink;
  CallReport report;
  EXPECT_TRUE(DecodeBlockStream(source, block.size(), sink, data.size(), nullptr, {}, &report));
  EXPECT_EQ(sink.out, data);
  VectorSource again(block);
  VectorSink failing;
  failing.fail_after_ = 1;
  // The sink refuses its first write, so the decode must fail.
  EXPECT_FALSE(DecodeBlockStream(again, block.size(), failing, data.size(), nullptr, {}, &report));
  const Bytes cut(block.begin(), block.end() - 1);
  VectorSource short_source(cut);
  // The source ends one byte before the declared packed size.
  EXPECT_FALSE(DecodeBlockStream(short_source, block.size(), sink, data.size(), nullptr, {}, &report));
}

}  // namespace
}  // namespace tcm
