// The registry's name dispatch, the shared decoders, the store codec and
// the chunked Copy it streams with.
#include "engine/codec_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>
#include <utility>

#include "engine/pipeline/block_route.h"
#include "engine/plan/tiers.h"

namespace vorn {
namespace {

TEST(RegistryTest, MakeCodecDispatchesByExactNameOrPrefix) {
  std::unique_ptr<Codec> store = MakeCodec("store");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Id(), 0);
  EXPECT_EQ(store->Name(), "store");
  // Case, extra characters, empty names and bare prefixes give none (the
  // family makers decide the rest of a prefixed name).
  for (const char* name : {"", "Store", "STORE", "store ", " store", "stor", "tuck2", "Tuck",
                           "sorb-", "sorb", "tcm-", "qelbin-", "lz", "unknown", "Qelmix"}) {
    EXPECT_EQ(MakeCodec(name), nullptr) << name;
  }
}

// Both lookups go through the table's one-time build, so asking for id 0 twice gives back the same
// object rather than a new decoder.
TEST(RegistryTest, SharedDecodersById) {
  const Codec* store = DecoderFor(0);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Id(), 0);
  EXPECT_EQ(DecoderFor(0), store);  // one shared object
  // Id 4 is the reserved row, which has no make_decoder and so no decoder; ids 7 and up match no
  // row at all.
  for (int id : {4, 7, 100, 254, 255}) EXPECT_EQ(DecoderFor(static_cast<u8>(id)), nullptr) << id;
  // Every decoder that exists answers to its own id.
  for (int id = 0; id < 7; ++id) {
    const Codec* d = DecoderFor(static_cast<u8>(id));
    if (d != nullptr) {
      EXPECT_EQ(d->Id(), id);
    }
  }
}

// Eight threads race into DecoderFor at once; the static table and its once_flag let only one of
// them build the decoders, so every thread must see the same pointer. If an earlier test already
// built them, this only checks the lookup.
TEST(RegistryTest, ConcurrentFirstCallsAgree) {
  std::vector<const Codec*> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = DecoderFor(0); });
  for (auto& t : threads) t.join();
  for (const Codec* c : seen) EXPECT_EQ(c, seen[0]);
}

// Names come from each row's id_name through Row; an id with no row, such as 7, 200 or 255, falls
// back to "unknown".
TEST(RegistryTest, CodecIdNames) {
  const char* names[] = {"store", "sorb", "tuck", "tcm", "lz", "qelbin", "qelmix"};
  for (int id = 0; id < 7; ++id) EXPECT_STREQ(CodecIdName(static_cast<u8>(id)), names[id]);
  EXPECT_STREQ(CodecIdName(7), "unknown");
  EXPECT_STREQ(CodecIdName(200), "unknown");
  EXPECT_STREQ(CodecIdName(255), "unknown");
}

// Row(i) must return the address of the i-th row in the span itself, which proves the rows are
// stored in CodecId order with no gaps.
TEST(RegistryTest, TableHasOneRowPerIdInIdOrder) {
  const std::span<const CodecRow> rows = BuiltInCodecs().rows();
  ASSERT_EQ(rows.size(), 7u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(rows[i].id), i);
    EXPECT_EQ(BuiltInCodecs().Row(static_cast<u8>(i)), &rows[i]);
  }
  // The reserved id has a name and nothing else.
  const CodecRow& lz = rows[static_cast<size_t>(CodecId::kLz)];
  EXPECT_EQ(lz.make, nullptr);
  EXPECT_EQ(lz.make_decoder, nullptr);
  // Named finds no row for "lz" because that row's rule is kNone, for which Matches always answers
  // false.
  EXPECT_EQ(BuiltInCodecs().Named("lz"), nullptr);
}

// Every variant a row lists is made by the row's maker under its own name
// and id, and the row's shared decoder reads what it writes: a row wired to
// another family's maker or decoder fails here.
TEST(RegistryTest, EveryVariantRoundTripsThroughItsRowsDecoder) {
  // 1500 bytes in three runs of 500, each run the 17-byte phrase shifted up by one more. For
  // example, byte 500 is 't' (index 7 of the phrase) plus 1, which is 'u'.
  std::vector<u8> data;
  for (int i = 0; i < 1500; ++i) {
    data.push_back(static_cast<u8>("row of the table "[i % 17] + i / 500));
  }
  for (const CodecRow& row : BuiltInCodecs().rows()) {
    for (const char* name : row.variants) {
      if (name == nullptr) continue;
      SCOPED_TRACE(name);
      // No other row's rule may claim a listed variant: Named returns the first match, so an
      // overlapping prefix would send the name elsewhere.
      EXPECT_EQ(BuiltInCodecs().Named(name), &row);
      const std::unique_ptr<Codec> codec = MakeCodec(name);
      ASSERT_NE(codec, nullptr);
      EXPECT_EQ(codec->Id(), static_cast<u8>(row.id));
      EXPECT_EQ(codec->Name(), name);
      std::vector<u8> coded;
      ASSERT_TRUE(codec->Encode(data.data(), data.size(), BlockHint{}, coded));
      // The decoder is the row's shared one, not the encoding object. For example, blocks made by
      // "sorb-e0" must decode with the decoder built from "sorb-e2".
      const Codec* decoder = DecoderFor(static_cast<u8>(row.id));
      ASSERT_NE(decoder, nullptr);
      std::vector<u8> back(data.size());
      ASSERT_TRUE(decoder->Decode(coded.data(), coded.size(), back.data(), back.size(), nullptr));
      EXPECT_EQ(back, data);
    }
  }
}

// What a user who named an unknown codec is offered: names the table
// makes codecs from, every family that makes codecs, and for tcm the name
// pattern its maker reads.
TEST(RegistryTest, AcceptedNamesAreMadeAndCoverEveryFamily) {
  const std::string text = AcceptedCodecNames();
  std::vector<std::string> listed;
  // Splits on ", " up to the end of the text. For "a, b": end=1 gives "a", at=3; find fails, end=4
  // gives "b", at=6, and the loop stops. Empty text yields one empty name, which the MakeCodec
  // check below then rejects.
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(", ", at), text.size());
    listed.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  for (const std::string& name : listed) {
    // Entries with '<' are patterns such as "tcm-<t|f|m|h|x><0-11>", not names a maker takes.
    if (name.find('<') != std::string::npos) continue;
    EXPECT_NE(MakeCodec(name), nullptr) << name;
  }
  for (const CodecRow& row : BuiltInCodecs().rows()) {
    if (row.make == nullptr) continue;
    // A pattern also counts for its row: Named matches "tcm-<…>" by the "tcm-" prefix.
    const bool offered = std::any_of(listed.begin(), listed.end(), [&](const std::string& name) {
      return BuiltInCodecs().Named(name) == &row;
    });
    EXPECT_TRUE(offered) << row.id_name << " in " << text;
  }
  EXPECT_NE(std::find(listed.begin(), listed.end(), "tcm-<t|f|m|h|x><0-11>"), listed.end());
  for (const char* name : {"tcm-t0", "tcm-f5", "tcm-m11", "tcm-h2", "tcm-x11"}) {
    EXPECT_NE(MakeCodec(name), nullptr) << name;
  }
  // "tcm-x12" is above the level range. "sorb" and "qelbin" lack the hyphen their prefix rules
  // need, so they are neither made nor offered.
  for (const char* name : {"tcm-x12", "tcm-y1", "sorb", "qelbin"}) {
    EXPECT_EQ(MakeCodec(name), nullptr) << name;
    EXPECT_EQ(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
  }
}

// What a codec says its own blocks need to decode is what the decoder
// estimates from the heads the codec really writes, text or not: a
// compression with -M relies on it to write only blocks an extraction at
// that -M takes. Codecs whose encoder would take a GiB or more are left out.
TEST(RegistryTest, OwnDecodeMemoryIsWhatTheDecoderAsksOfItsBlocks) {
  // 20000 bytes in four runs of 5000, the 37-byte line shifted up by one per run.
  std::vector<u8> data;
  for (int i = 0; i < 20000; ++i) {
    data.push_back(static_cast<u8>("a line of the own decode memory test\n"[i % 37] + i / 5000));
  }
  // Every codec the planner may pick: the two named constants plus each tier's lists. A name
  // listed twice is simply checked twice.
  std::vector<std::string> names = {kLargeBinaryCodec, kBinaryTrialCodec};
  for (const Tier& tier : Tiers()) {
    for (const std::vector<std::string>& list : tier.codecs) {
      names.insert(names.end(), list.begin(), list.end());
    }
  }
  for (const std::string& name : names) {
    const std::unique_ptr<Codec> codec = MakeCodec(name);
    ASSERT_NE(codec, nullptr) << name;
    // Skips codecs that would take 1 GiB (1 << 30) or more to encode these 20000 bytes.
    if (codec->EncodeMemory(data.size()) >= (u64{1} << 30)) continue;
    const Codec* decoder = DecoderFor(codec->Id());
    ASSERT_NE(decoder, nullptr) << name;
    u64 most = 0;
    // The heads may differ with the text hint, so the largest estimate over both hints is kept.
    for (const bool text : {false, true}) {
      BlockHint hint;
      hint.text = text;
      std::vector<u8> coded;
      ASSERT_TRUE(codec->Encode(data.data(), data.size(), hint, coded)) << name;
      // The decoder sees no more of the payload than its Traits say it reads for the estimate,
      // clipped to the coded size.
      const u64 head = std::min<u64>(coded.size(), decoder->Traits().decode_memory_head);
      most = std::max(most, decoder->DecodeMemory(coded.data(), head, data.size()));
    }
    EXPECT_EQ(most, codec->OwnDecodeMemory(data.size())) << name;
  }
}

TEST(RegistryTest, DisplayNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"tuck", "b-03"},
      {"tuck2", "tuck2"},
      {"sorb-e2", "b-e2"},
      {"sorb-", "b-"},
      {"sorb", "sorb"},  // a listing's id name stays
      {"tcm-max", "m-max"},
      {"tcm-x6", "m-x6"},
      {"tcm", "tcm"},
      {"store", "store"},
      {"qelbin-b", "qelbin-b"},
      {"qelmix", "qelmix"},
      {"qelmix-p", "qelmix-p"},
      {"lz", "lz"},
      {"test-rle", "test-rle"},
  };
  // The result is display plus the rest after the row's name. For "tcm-x6" the rest after "tcm-"
  // (4 chars) is "x6", and display "m-" gives "m-x6"; "tuck" has an empty rest, so it becomes
  // "b-03". "" and "sorb" match no rule and stay unchanged.
  for (const auto& [name, shown] : cases) EXPECT_EQ(DisplayCodecName(name), shown) << name;
}

// Encode and Decode always fail; only Id and Name are used by the table tests.
class FakeCodec : public Codec {
 public:
  FakeCodec(const std::string& name, u8 id) : name_(name), id_(id) {}
  u8 Id() const override { return id_; }
  const std::string& Name() const override { return name_; }
  bool Encode(const u8*, u64, const BlockHint&, std::vector<u8>&) const override { return false; }
  bool Decode(const u8*, u64, u8*, u64, Progress*) const override { return false; }

 private:
  std::string name_;
  u8 id_;
};

// The id is a template argument so that each instance is a plain function fitting CodecRow::make.
template <u8 kId>
std::unique_ptr<Codec> MakeFake(const std::string& name) {
  return std::make_unique<FakeCodec>(name, kId);
}

TEST(RegistryTest, RowsOnTopNeverChangeTheTableBelow) {
  const CodecRow rows[] = {
      {.id = static_cast<CodecId>(200),
       .id_name = "fake",
       .rule = CodecNameRule::kPrefix,
       .name = "fake-",
       .make = MakeFake<200>,
       .make_decoder = [] { return MakeFake<200>("fake-decoder"); }},
      // A name and an id the built-in table already has.
      {.id = static_cast<CodecId>(201),
       .id_name = "fake store",
       .rule = CodecNameRule::kExact,
       .name = "store",
       .make = MakeFake<201>},
      {.id = CodecId::kSorb,
       .id_name = "fake sorb",
       .rule = CodecNameRule::kExact,
       .name = "fake sorb",
       .make = MakeFake<1>,
       .make_decoder = [] { return MakeFake<1>("fake sorb"); }},
  };
  // The built-in table is the one below and is asked first for every name, id and decoder.
  const CodecTable table(rows, &BuiltInCodecs());
  std::unique_ptr<Codec> fake = table.Make("fake-a");
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->Id(), 200);
  EXPECT_EQ(fake->Name(), "fake-a");
  // "fake" lacks the hyphen the "fake-" prefix rule needs.
  EXPECT_EQ(table.Make("fake"), nullptr);
  // "store" matches both the built-in row and the exact row on top; the built-in one is asked
  // first, so the id is 0, not 201.
  EXPECT_EQ(table.Make("store")->Id(), 0);  // the built-in row wins
  EXPECT_EQ(table.Make("tuck")->Id(), 2);
  // The decoders below are shared, not made again; the rows on top get
  // one shared decoder each.
  EXPECT_EQ(table.Decoder(0), DecoderFor(0));
  // The row on top with CodecId::kSorb is shadowed: the table below answers id 1 first.
  EXPECT_EQ(table.Decoder(1), DecoderFor(1));
  const Codec* decoder = table.Decoder(200);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->Id(), 200);
  EXPECT_EQ(table.Decoder(200), decoder);
  // The 201 row has no make_decoder; id 4 has a decoder in neither table.
  EXPECT_EQ(table.Decoder(201), nullptr);
  EXPECT_EQ(table.Decoder(4), nullptr);
  // The sorb row below wins over the "fake sorb" row for id 1 as well.
  EXPECT_EQ(table.Row(1)->id_name, std::string("sorb"));
  // The built-in table knows nothing of them.
  EXPECT_EQ(MakeCodec("fake-a"), nullptr);
  EXPECT_EQ(DecoderFor(200), nullptr);
}

TEST(StoreCodecTest, Answers) {
  std::unique_ptr<Codec> c = MakeStoreCodec();
  EXPECT_EQ(c->MaxBlock(), kUnboundedBlock);
  EXPECT_EQ(c->EncodeMemory(1 << 30), 0u);
  u8 head[2] = {0, 0};
  EXPECT_EQ(c->DecodeMemory(head, 2, 1 << 30), 0u);
  EXPECT_EQ(c->Threads(), 1);
  EXPECT_EQ(c->ThreadsFor(1 << 30), 1);
  EXPECT_EQ(c->Speed(true), 1000.0);
  EXPECT_EQ(c->Speed(false), 1000.0);
  EXPECT_TRUE(c->Traits().stores);
}

// Encode appends after what out already holds (the 9). Decode needs the payload size to equal raw:
// 3 against 2 and 2 against 3 both fail, while 0 against 0 succeeds.
TEST(StoreCodecTest, EncodeAppendsAndDecodeNeedsExactSize) {
  std::unique_ptr<Codec> c = MakeStoreCodec();
  std::vector<u8> out = {9};
  const u8 data[] = {1, 2, 3};
  EXPECT_TRUE(c->Encode(data, 0, BlockHint{}, out));
  EXPECT_EQ(out, std::vector<u8>{9});
  EXPECT_TRUE(c->Encode(data, 3, BlockHint{}, out));
  EXPECT_EQ(out, (std::vector<u8>{9, 1, 2, 3}));
  u8 back[4] = {0, 0, 0, 0};
  EXPECT_TRUE(c->Decode(data, 3, back, 3, nullptr));
  EXPECT_EQ(back[2], 3);
  EXPECT_FALSE(c->Decode(data, 3, back, 2, nullptr));
  EXPECT_FALSE(c->Decode(data, 2, back, 3, nullptr));
  EXPECT_TRUE(c->Decode(data, 0, back, 0, nullptr));
}

// A source of a counting pattern that records its Read calls.
class PatternSource : public ByteSource {
 public:
  explicit PatternSource(u64 size) : size_(size) {}
  // Gives fewer than n bytes at the end of the pattern, which is how a short source shows itself.
  // Byte k is k*7 truncated to 8 bits, so checking the last byte proves the order holds across
  // chunks.
  u64 Read(u8* destination, u64 n) override {
    calls.push_back(n);
    const u64 c = std::min(n, size_ - position_);
    for (u64 i = 0; i < c; ++i) destination[i] = static_cast<u8>((position_ + i) * 7);
    position_ += c;
    return c;
  }
  std::vector<u64> calls;

 private:
  u64 size_;
  u64 position_ = 0;
};

class GrowingSink : public ByteSink {
 public:
  bool Write(const u8* source, u64 n) override {
    if (fail) return false;
    bytes.insert(bytes.end(), source, source + n);
    return true;
  }
  std::vector<u8> bytes;
  bool fail = false;
};

TEST(CopyTest, MovesBytesInChunksOfOneMiB) {
  const u64 n = 3 << 20;
  PatternSource src(n);
  GrowingSink sink;
  // done starts at 5 so the check below proves Copy adds to the counter instead of setting it.
  std::atomic<u64> done{5};
  Progress progress;
  progress.done = &done;
  EXPECT_TRUE(Copy(src, n, sink, &progress));
  // 3 MiB is read as exactly three 1 MiB requests.
  EXPECT_EQ(src.calls, (std::vector<u64>{1 << 20, 1 << 20, 1 << 20}));
  ASSERT_EQ(sink.bytes.size(), n);
  EXPECT_EQ(sink.bytes[n - 1], static_cast<u8>((n - 1) * 7));
  EXPECT_EQ(progress.bytes, n);
  EXPECT_EQ(done.load(), 5 + n);

  PatternSource small(10);
  GrowingSink out;
  EXPECT_TRUE(Copy(small, 10, out, nullptr));
  // A copy smaller than a chunk asks for only its own size, 10.
  EXPECT_EQ(small.calls, std::vector<u64>{10});
}

TEST(CopyTest, FailsOnShortSourceAndFailedWrite) {
  PatternSource src(100);
  GrowingSink sink;
  // Asking for 101 bytes from a 100-byte source is a short read.
  EXPECT_FALSE(Copy(src, 101, sink, nullptr));
  PatternSource src2(100);
  GrowingSink failing;
  failing.fail = true;
  EXPECT_FALSE(Copy(src2, 100, failing, nullptr));
}

TEST(CopyTest, ZeroBytesReadNothing) {
  PatternSource src(0);
  GrowingSink sink;
  EXPECT_TRUE(Copy(src, 0, sink, nullptr));
  EXPECT_TRUE(src.calls.empty());
}

TEST(CopyTest, CancelThrowsBeforeTheFirstRead) {
  PatternSource src(100);
  GrowingSink sink;
  std::atomic<bool> cancel{true};
  Progress progress;
  progress.cancel = &cancel;
  // The cancel flag is checked before each chunk, so nothing is read before the throw.
  EXPECT_THROW(Copy(src, 100, sink, &progress), Cancelled);
  EXPECT_TRUE(src.calls.empty());
}

TEST(StoreCodecTest, StreamsThroughCopy) {
  std::unique_ptr<Codec> c = MakeStoreCodec();
  PatternSource src(5000);
  GrowingSink sink;
  Progress progress;
  BlockHint hint;
  hint.progress = &progress;
  // The store codec streams through Copy with the hint's progress, which is why progress.bytes
  // reaches 5000.
  EXPECT_TRUE(c->EncodeStream(src, 5000, hint, sink));
  EXPECT_EQ(sink.bytes.size(), 5000u);
  EXPECT_EQ(progress.bytes, 5000u);

  PatternSource src2(5000);
  GrowingSink sink2;
  // A raw size unequal to the payload is refused before any read, so src2 is still whole for the
  // next call.
  EXPECT_FALSE(c->DecodeStream(src2, 5000, sink2, 4999, nullptr));
  EXPECT_TRUE(src2.calls.empty());
  EXPECT_TRUE(c->DecodeStream(src2, 5000, sink2, 5000, nullptr));
  EXPECT_EQ(sink2.bytes, sink.bytes);
}

// The default DecodeMemory goes through the virtual EncodeMemory.
class Hungry : public Codec {
 public:
  u8 Id() const override { return 9; }
  const std::string& Name() const override { return name_; }
  bool Encode(const u8*, u64, const BlockHint&, std::vector<u8>&) const override { return false; }
  bool Decode(const u8*, u64, u8*, u64, Progress*) const override { return false; }
  u64 EncodeMemory(u64 n) const override { return 3 * n + 1; }

 private:
  std::string name_ = "hungry";
};

class Plain : public Hungry {
 public:
  u64 EncodeMemory(u64 n) const override { return Codec::EncodeMemory(n); }
};

TEST(CodecTest, Defaults) {
  Hungry h;
  // The base DecodeMemory calls the overridden EncodeMemory: 3 * 10 + 1 = 31.
  EXPECT_EQ(h.DecodeMemory(nullptr, 0, 10), 31u);
  Plain p;
  EXPECT_EQ(p.MaxBlock(), 0x40000000u);
  // The base formula gives 4 * 10 + 0x4000000.
  EXPECT_EQ(p.EncodeMemory(10), 40u + 0x4000000);
  EXPECT_EQ(p.Threads(), 1);
  EXPECT_EQ(p.ThreadsFor(1000), 1);
  EXPECT_EQ(p.Speed(true), 4.0);
  PatternSource src(10);
  GrowingSink sink;
  EXPECT_FALSE(p.EncodeStream(src, 10, BlockHint{}, sink));
  EXPECT_FALSE(p.DecodeStream(src, 10, sink, 10, nullptr));
  // Traits().stores is false unless a codec says otherwise; the store codec above sets it.
  EXPECT_FALSE(p.Traits().stores);
}

// A codec that codes whole streams.
class Whole : public Plain {
 public:
  u64 MaxBlock() const override { return kUnboundedBlock; }
};

TEST(BlockRouteTest, OneRuleForBothSides) {
  const Plain bounded;
  const Whole whole;
  const std::unique_ptr<Codec> store = MakeStoreCodec();
  const u64 big = kStreamedBlock + 1;
  struct Case {
    const Codec* codec;
    u64 raw;
    bool parallel;
    u64 memory;
    BlockRoute route;
  } cases[] = {
      {&bounded, big, true, 0, BlockRoute::kBlock},
      {&whole, kStreamedBlock, true, 0, BlockRoute::kBlock},
      {&whole, big, true, 100, BlockRoute::kBufferedStream},  // a quarter of 400
      {&whole, big, true, 101, BlockRoute::kDirectStream},
      {&whole, big, false, 0, BlockRoute::kDirectStream},
      {store.get(), big, true, 0, BlockRoute::kDirectStream},  // stored, never buffered
  };
  for (const Case& c : cases) {
    // With a limit of 400, memory of 100 or less buffers the stream, and 101 goes direct. Only a
    // whole-stream codec above kStreamedBlock streams at all, and without parallel work, or for
    // the store codec, it always goes direct.
    EXPECT_EQ(RouteFor(*c.codec, c.raw, c.parallel, c.memory, 400), c.route)
        << c.codec->Name() << " " << c.raw << " " << c.parallel << " " << c.memory;
  }
}

}  // namespace
}  // namespace vorn
