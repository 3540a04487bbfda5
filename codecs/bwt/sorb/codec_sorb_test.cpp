// SorbCodec through the vorn::Codec interface: names, the planning answers,
// Encode/Decode contracts, cross-decoding of the three coders, real data.
#include <gtest/gtest.h>

#include "codecs/bwt/testing/test_data.h"
#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/codec_sorb.h"
#include "engine/codec_registry.h"

namespace vorn {
namespace {

using bwt_test::Bytes;

// Returns null when the name is refused; the EXPECT only records the failure, so callers that go
// on to use the codec must ASSERT on it first.
std::unique_ptr<Codec> Make(const char* name) {
  auto c = MakeSorbCodec(name);
  EXPECT_TRUE(c) << name;
  return c;
}

// Encodes into a fresh vector and returns whatever was appended, even when Encode reported
// failure, which is recorded against the codec's name.
Bytes Encode(const Codec& c, const Bytes& in) {
  std::vector<u8> out;
  EXPECT_TRUE(c.Encode(in.data(), in.size(), BlockHint{}, out)) << c.Name();
  return out;
}

// Names must match exactly: case changes, a trailing space, extra or missing characters and other
// prefixes are all refused, and all three accepted names report codec id 1.
TEST(SorbCodec, Names) {
  for (const char* name : {"sorb-e0", "sorb-e1", "sorb-e2"}) {
    auto c = Make(name);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Name(), name);
    EXPECT_EQ(c->Id(), 1);
  }
  for (const char* name : {"", "sorb-", "sorb", "SORB-E2", "sorb-E2", "sorb-e3", "sorb-e2 ",
                           "sorb-e22", "xsorb-e2", "sorb-e"}) {
    EXPECT_FALSE(MakeSorbCodec(name)) << name;
  }
}

TEST(SorbCodec, PlanningAnswers) {
  auto c = Make("sorb-e2");
  EXPECT_EQ(c->MaxBlock(), 0x10000000u);
  // 21,777,216 is 16,777,216 plus 5,000,000, five bytes for each of the 1,000,000 block bytes; the
  // decode estimate for a small encoded block must give the same figure.
  EXPECT_EQ(c->EncodeMemory(1000000), 21777216u);
  const Bytes block = Encode(*c, Bytes(1000, 'a'));
  EXPECT_EQ(c->DecodeMemory(block.data(), block.size(), 1000000), 21777216u);
  EXPECT_EQ(c->Threads(), 1);
  EXPECT_EQ(c->ThreadsFor(u64{1} << 30), 1);
  EXPECT_EQ(c->Speed(true), 25.0);
  EXPECT_EQ(c->Speed(false), 25.0);
  // The source never yields data and the sink refuses every write; both stream entry points must
  // still answer false.
  struct NoSource : ByteSource {
    u64 Read(u8*, u64) override { return 0; }
  } src;
  struct NoSink : ByteSink {
    bool Write(const u8*, u64) override { return false; }
  } sink;
  EXPECT_FALSE(c->EncodeStream(src, 10, BlockHint{}, sink));
  EXPECT_FALSE(c->DecodeStream(src, 10, sink, 10, nullptr));
}

TEST(SorbCodec, EncodeAppendsOneBlock) {
  auto c = Make("sorb-e2");
  for (size_t n : {size_t{1}, size_t{17}, size_t{28}}) {
    const Bytes in = bwt_test::TextBytes(n, 1);
    const Bytes block = Encode(*c, in);
    // A 28-byte header is added to a block stored as is, so n input bytes become n + 28, and a
    // mode word of 0 marks the stored form.
    ASSERT_EQ(block.size(), n + 28);
    EXPECT_EQ(sorb::LoadI32(block.data() + sorb::kModeOffset), 0);
  }
  // The three bytes already in out check that Encode appends after them rather than clearing or
  // overwriting the vector.
  std::vector<u8> out = {9, 8, 7};
  const Bytes equal(10000, 'e');
  ASSERT_TRUE(c->Encode(equal.data(), equal.size(), BlockHint{}, out));
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[2], 7);
  EXPECT_LT(out.size(), 3 + equal.size());
  // A nonzero mode word marks a coded block, which is then decoded back from offset 3, where the
  // appended block begins.
  EXPECT_NE(sorb::LoadI32(out.data() + 3 + sorb::kModeOffset), 0);
  Bytes back(equal.size());
  ASSERT_TRUE(c->Decode(out.data() + 3, out.size() - 3, back.data(), back.size(), nullptr));
  EXPECT_EQ(back, equal);

  // A zero-length input is refused and must leave the vector byte for byte as it was.
  const std::vector<u8> before = out;
  EXPECT_FALSE(c->Encode(equal.data(), 0, BlockHint{}, out));
  EXPECT_EQ(out, before);
}

// Blocks from all three coders are decoded by a single sorb-e2 instance, so the block alone
// selects the coder; each block must also come in under 70% of its input.
TEST(SorbCodec, EveryNameDecodesWithTheSharedDecoder) {
  auto decoder = Make("sorb-e2");
  const Bytes book = bwt_test::CorpusMember("calgary.tar.gz", "book1");
  const Bytes geo = bwt_test::CorpusMember("calgary.tar.gz", "geo");
  if (book.empty() || geo.empty()) {
    GTEST_SKIP() << "needs the shared corpus (../shared/corpus/calgary.tar.gz beside the "
                    "repository), which is not there";
  }
  const Bytes text(book.begin(), book.begin() + 300000);
  for (const char* name : {"sorb-e0", "sorb-e1", "sorb-e2"}) {
    auto c = Make(name);
    for (const Bytes* in : {&text, &geo}) {
      const Bytes block = Encode(*c, *in);
      EXPECT_LT(block.size(), in->size() * 7 / 10) << name;
      Bytes back(in->size());
      ASSERT_TRUE(decoder->Decode(block.data(), block.size(), back.data(), back.size(), nullptr));
      EXPECT_TRUE(back == *in) << name;
    }
  }
}

TEST(SorbCodec, DecodeRefusesMismatchedSizes) {
  auto c = Make("sorb-e1");
  const Bytes in = bwt_test::TextBytes(3000, 2);
  Bytes block = Encode(*c, in);
  Bytes out(in.size() + 1);
  // 27 is one byte short of the 28-byte header; the next three calls check a truncated block and
  // output sizes one below and one above the true size.
  EXPECT_FALSE(c->Decode(block.data(), 27, out.data(), 3000, nullptr));
  EXPECT_FALSE(c->Decode(block.data(), block.size() - 1, out.data(), 3000, nullptr));
  EXPECT_FALSE(c->Decode(block.data(), block.size(), out.data(), 2999, nullptr));
  EXPECT_FALSE(c->Decode(block.data(), block.size(), out.data(), 3001, nullptr));
  // 1 << 31 is beyond the int range the block layer works in.
  EXPECT_FALSE(c->Decode(block.data(), block.size(), out.data(), u64{1} << 31, nullptr));
  block.push_back(0);
  EXPECT_FALSE(c->Decode(block.data(), block.size(), out.data(), 3000, nullptr));
}

TEST(SorbCodec, AnyFlippedByteFails) {
  auto c = Make("sorb-e0");
  const Bytes in = bwt_test::TextBytes(2000, 3);
  const Bytes block = Encode(*c, in);
  ASSERT_NE(sorb::LoadI32(block.data() + sorb::kModeOffset), 0);
  Bytes out(in.size());
  for (size_t i = 0; i < block.size(); ++i) {
    Bytes b = block;
    // Flipping one bit anywhere in a coded block, header included, must make decoding fail.
    b[i] ^= 0x04;
    EXPECT_FALSE(c->Decode(b.data(), b.size(), out.data(), out.size(), nullptr)) << i;
  }
  const Bytes stored = Encode(*c, bwt_test::RandomBytes(300, 4));
  // 300 random bytes do not shrink, so they are stored: 300 + 28 = 328 bytes.
  ASSERT_EQ(stored.size(), 328u);
  for (size_t i = 0; i < stored.size(); ++i) {
    Bytes b = stored;
    b[i] ^= 0x80;
    EXPECT_FALSE(c->Decode(b.data(), b.size(), out.data(), 300, nullptr)) << i;
  }
}

// The LZP table a block names is allocated whole when it decodes: a small
// block that names a table larger than the decode estimate is refused
// before anything is allocated, while every table that fits still decodes.
TEST(SorbCodec, DecodeRefusesAnLzpTableBeyondTheEstimate) {
  auto c = Make("sorb-e2");
  // Long repeats, so that LZP applies; the codec's own Encode has set up
  // the library for the direct calls below.
  const Bytes line = bwt_test::TextBytes(400, 5);
  Bytes in;
  for (int i = 0; i < 50; ++i) in.insert(in.end(), line.begin(), line.end());
  Encode(*c, in);
  for (int hash_bits : {15, 22, 23, 28}) {
    Bytes block(in.size() + sorb::kSorbHeaderSize);
    // Compress is called directly so that the block names a chosen LZP hash width that the codec's
    // own Encode might not pick.
    const int size = sorb::Compress(in.data(), block.data(), static_cast<int>(in.size()),
                                         hash_bits, 72, sorb::kSorterBwt, sorb::kCoderAdaptive,
                                         sorb::kFeatureFastMode);
    ASSERT_GT(size, 0);
    block.resize(static_cast<size_t>(size));
    // The mode word carries the hash width, which decoding reads to size the table it allocates.
    ASSERT_EQ(sorb::UnpackMode(sorb::LoadI32(block.data() + sorb::kModeOffset)).lzp_hash_bits,
              hash_bits);
    // 4 << 22 bytes is the estimate's fixed 16 MiB; 23 needs a 4 MiB block.
    const bool fits = (u64{4} << hash_bits) + in.size() <= c->DecodeMemory(nullptr, 0, in.size());
    EXPECT_EQ(fits, hash_bits <= 22) << hash_bits;
    Bytes out(in.size());
    EXPECT_EQ(c->Decode(block.data(), block.size(), out.data(), out.size(), nullptr), fits)
        << hash_bits;
    if (fits) {
      EXPECT_TRUE(out == in) << hash_bits;
    }
  }
}

}  // namespace
}  // namespace vorn
