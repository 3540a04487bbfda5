// The qelbin stream: exact layout, the reader's tests and messages, block
// cutting, filters, and the store and o1 coders.
#include "codecs/qelbin/qelbinary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codecs/qelbin/codec_o1.h"
#include "codecs/qelbin/testing/qelbin_test_util.h"

namespace qelbin {
namespace {

using testing::Random;
using testing::Text;
using testing::X86Like;

// Decodes into a buffer one byte longer than the size handed to the reader, with two threads, and
// returns the exception text, or "ok" when decoding succeeds.
std::string ReadError(const std::vector<u8>& stream, u64 expected) {
  std::vector<u8> out(expected + 1);
  try {
    DecompressInto(stream.data(), stream.size(), out.data(), expected, nullptr, nullptr, 2,
                           nullptr);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "ok";
}

// Always codes with three threads; the metrics are copied out only when the caller asks for them.
std::vector<u8> Stream(const std::vector<u8>& data, u8 codec, int blocks, u8 filter = 0,
                       QelBinMetrics* metrics_out = nullptr) {
  QelBinConfig c;
  c.codec = codec;
  c.blocks = blocks;
  c.filter = filter;
  c.threads = 3;
  QelBinMetrics m;
  std::vector<u8> s = Compress(data, m, c);
  if (metrics_out != nullptr) *metrics_out = m;
  return s;
}

TEST(QelbinVarint, Encoding) {
  std::vector<u8> v;
  // 300 has low seven bits 0x2C, written with the continuation bit as 0xAC, and the remaining 2 as
  // a final byte.
  put_varint(v, 300);
  EXPECT_EQ(v, (std::vector<u8>{0xAC, 0x02}));
  v.clear();
  // 64 bits in 7-bit groups need ten bytes, and the tenth holds only the top bit, so it is 1.
  put_varint(v, ~u64{0});
  ASSERT_EQ(v.size(), 10u);
  EXPECT_EQ(v[9], 1);
  u64 pos = 0;
  EXPECT_EQ(get_varint(v.data(), v.size(), pos), ~u64{0});
  // The tenth byte may carry bits past the 64th; the reader drops them and still returns all ones.
  v[9] = 0x7F;
  pos = 0;
  EXPECT_EQ(get_varint(v.data(), v.size(), pos), ~u64{0});
  // A continuation bit on the tenth byte makes the varint malformed.
  v[9] = 0x80;
  pos = 0;
  EXPECT_THROW(get_varint(v.data(), v.size(), pos), std::runtime_error);
  pos = 0;
  // Cut to five bytes, every byte still has its continuation bit set, so the header reads as
  // truncated.
  EXPECT_THROW(get_varint(v.data(), 5, pos), std::runtime_error);
}

TEST(QelbinStream, StoredFiveBytesExactly) {
  const std::vector<u8> data = {10, 20, 30, 40, 50};
  QelBinMetrics m;
  const std::vector<u8> s = Stream(data, 0, 0, 0, &m);
  // Magic, version 2, filter 0, codec 0, flags 0, then input size 5, filtered size 5, one block of
  // raw 5 and packed 5, then the five stored bytes.
  EXPECT_EQ(s,
            (std::vector<u8>{'Q', 'B', 'I', 'N', 2, 0, 0, 0, 5, 5, 1, 5, 5, 10, 20, 30, 40, 50}));
  // Four magic bytes, four fixed bytes, and five one-byte varints give 13.
  EXPECT_EQ(m.header_bytes, 13u);
  EXPECT_EQ(Decompress(s, nullptr, nullptr, 1), data);
}

TEST(QelbinStream, ReaderMessages) {
  const std::vector<u8> data = Text(1000);
  const std::vector<u8> good = Stream(data, 0, 2);
  auto with = [&](int at, u8 value) {
    std::vector<u8> s = good;
    s[at] = value;
    return s;
  };
  // Seven bytes are fewer than the eight fixed ones, and this is reported as bad magic even though
  // "QBIN" is intact.
  EXPECT_EQ(ReadError(std::vector<u8>(good.begin(), good.begin() + 7), 1000), "qelbin: bad magic");
  EXPECT_EQ(ReadError(with(0, 'X'), 1000), "qelbin: bad magic");
  EXPECT_EQ(ReadError(with(4, 1), 1000), "qelbin: unsupported version 1");
  // Filter 12 and codec 3 are both bad here; the message names the filter, so the filter is
  // checked first.
  std::vector<u8> both = with(5, 12);
  both[6] = 3;
  EXPECT_EQ(ReadError(both, 1000), "qelbin: unknown filter id 12");
  EXPECT_EQ(ReadError(with(6, 3), 1000), "qelbin: unknown codec id 3");
  EXPECT_EQ(ReadError(with(7, 1), 1000), "qelbin: unsupported flags");
  EXPECT_EQ(ReadError(good, 999), "qelbin: decoded size mismatch");
  // Nine bytes hold the fixed eight and only the first byte, 0xE8, of the input size 1000 (0xE8
  // 0x07).
  EXPECT_EQ(ReadError(std::vector<u8>(good.begin(), good.begin() + 9), 1000),
            "qelbin: truncated header");
  // Packed sizes must account for exactly the bytes after the table, so one byte more or one less
  // fails the same way.
  std::vector<u8> longer = good;
  longer.push_back(0);
  EXPECT_EQ(ReadError(longer, 1000), "qelbin: block table size mismatch");
  EXPECT_EQ(ReadError(std::vector<u8>(good.begin(), good.end() - 1), 1000),
            "qelbin: block table size mismatch");
  // Block counts 0 and 17 (the varints of 1000 take two bytes each).
  EXPECT_EQ(ReadError(with(12, 0), 1000), "qelbin: bad block count");
  EXPECT_EQ(ReadError(with(12, 17), 1000), "qelbin: bad block count");
  // A raw size beyond the buffer.
  std::vector<u8> big = good;
  // 0xFF 0x7F is 127 + 127*128 = 16383, more than the 1000-byte buffer; it keeps the two-byte
  // length of the first block's raw size, 496.
  big[13] = 0xFF;
  big[14] = 0x7F;
  EXPECT_EQ(ReadError(big, 1000), "qelbin: bad block table");
  // The default codec is 2, so reading 0 back shows the reader wrote the id before the bad table
  // stopped it.
  QelBinConfig seen;
  std::vector<u8> out(1000);
  EXPECT_THROW(
      DecompressInto(big.data(), big.size(), out.data(), 1000, nullptr, &seen, 1, nullptr),
      std::runtime_error);
  EXPECT_EQ(seen.codec, 0);
  // Only the first varint is read; block table and payload are not checked.
  EXPECT_EQ(DecodedSize(good.data(), good.size()), 1000u);
}

TEST(QelbinStream, BlockCutting) {
  struct Case {
    u64 n;
    int blocks;
    std::vector<u64> sizes;
  };
  const Case cases[] = {
      {100, 5, {16, 16, 16, 16, 36}},
      {10, 3, {0, 0, 10}},
      {1000, 20, {48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 280}},
      {0, 0, {0}},
  };
  for (const Case& c : cases) {
    const std::vector<u8> data = Random(c.n, 1);
    const std::vector<u8> s = Stream(data, 0, c.blocks);
    // Skips the eight fixed bytes, then the input and filtered sizes, then reads each block's raw
    // size and skips its packed size.
    u64 pos = 8;
    get_varint(s.data(), s.size(), pos);
    get_varint(s.data(), s.size(), pos);
    std::vector<u64> sizes;
    const u64 count = get_varint(s.data(), s.size(), pos);
    for (u64 i = 0; i < count; ++i) {
      sizes.push_back(get_varint(s.data(), s.size(), pos));
      get_varint(s.data(), s.size(), pos);
    }
    EXPECT_EQ(sizes, c.sizes) << c.n;
    // Per the table: the block count is capped at 16, each block but the last gets n/blocks
    // rounded down to a multiple of 16 (100/5 = 20 gives 16, 1000/16 = 62 gives 48), and the last
    // takes the rest; empty input gives one empty block.
    EXPECT_EQ(Decompress(s, nullptr, nullptr, 2), data);
  }
}

TEST(QelbinStream, EveryCodecAndFilterRoundTrips) {
  std::vector<u8> data = X86Like(50000, false);
  const std::vector<u8> text = Text(10000);
  data.insert(data.end(), text.begin(), text.end());
  for (u8 codec = 0; codec <= 2; ++codec) {
    for (u8 filter = 0; filter <= 11; ++filter) {
      // 12 filter ids for each of the three codecs; the cm codec gets two blocks, the others
      // three.
      const std::vector<u8> s = Stream(data, codec, codec == 2 ? 2 : 3, filter);
      QelBinConfig seen;
      ASSERT_EQ(Decompress(s, nullptr, &seen, 2), data)
          << qelbin_codec_name(codec) << " " << qelbin_filter_name(filter);
      // The codec id returned through config_out must match the one written.
      EXPECT_EQ(seen.codec, codec);
    }
  }
}

TEST(QelbinStream, StageNames) {
  const std::vector<u8> data = X86Like(20000, false);
  QelBinMetrics m;
  // Store without a filter gives a single stage, with the block count in its name.
  const std::vector<u8> s = Stream(data, 0, 4, 0, &m);
  ASSERT_EQ(m.stages.size(), 1u);
  EXPECT_EQ(m.stages[0].name, "codec:store x4");
  Stream(data, 2, 2, 1, &m);
  ASSERT_EQ(m.stages.size(), 2u);
  EXPECT_EQ(m.stages[0].name, "filter:x86 (per block, inside the codec stage)");
  EXPECT_EQ(m.stages[1].name, "codec:cm x2 [x86 ctx]");
  // Text has no dotnet image: the filter is verified, kept as a no-op.
  const std::vector<u8> stream = Stream(Text(5000), 2, 1, 3, &m);
  EXPECT_EQ(m.stages[0].name, "filter:dotnet");
  EXPECT_EQ(m.stages[1].name, "codec:cm [word ctx]");
  QelBinMetrics r;
  std::vector<u8> out(5000);
  // Decoding lists its stages in reverse: the codec first, then the filter it undoes.
  DecompressInto(stream.data(), stream.size(), out.data(), 5000, &r, nullptr, 1, nullptr);
  ASSERT_EQ(r.stages.size(), 2u);
  EXPECT_EQ(r.stages[0].name, "codec:cm");
  EXPECT_EQ(r.stages[1].name, "filter:dotnet");
}

TEST(QelbinStream, RepeatAnalysisKeepsRepeatsTogether) {
  QelBinConfig c;
  c.codec = 0;
  // Blocks stay automatic; four threads allow up to four, and level 0 turns on the repeat analysis
  // for this 8 MiB input.
  c.threads = 4;
  c.level = 0;
  QelBinMetrics m;
  const std::vector<u8> random = Random(u64{8} << 20, 4);
  Compress(random, m, c);
  EXPECT_EQ(m.stages[0].name, "analysis:repeats 0.000 (4 -> 4 blocks)");
  std::vector<u8> repeated;
  const std::vector<u8> chunk = Random(u64{1} << 20, 5);
  for (int i = 0; i < 8; ++i) repeated.insert(repeated.end(), chunk.begin(), chunk.end());
  const std::vector<u8> s = Compress(repeated, m, c);
  // Eight copies of one 1 MiB chunk score 1.000 and collapse into one block, so each repeat stays
  // in the block holding its source.
  EXPECT_EQ(m.stages[0].name, "analysis:repeats 1.000 (4 -> 1 blocks)");
  EXPECT_EQ(Decompress(s, nullptr, nullptr, 4), repeated);
  // Below the level's threshold no analysis runs.
  c.level = 1;
  Compress(Random(3 << 20, 6), m, c);
  // With no analysis stage, the codec is the first stage.
  EXPECT_EQ(m.stages[0].name.rfind("codec:store", 0), 0u);
}

TEST(QelbinStream, BlockMemoryFromHeaders) {
  const std::vector<u8> data = Text(20000);
  // Text coded by cm takes the word profile; 20000 bytes in two blocks gives 10000 each, the size
  // the model memory is computed for.
  const std::vector<u8> cm = Stream(data, 2, 2);
  const u8 word_kinds[6] = {1, 2, 3, 111, 116, 107};
  Params word;
  word.mixsel = 2;
  EXPECT_EQ(BlockMemory(cm.data(), cm.size(), data.size()),
            (std::vector<u64>(2, cm_model_bytes(word_kinds, 6, word, 10000))));
  const std::vector<u8> o1 = Stream(data, 1, 3);
  // Every o1 block needs the same 131072 bytes, whatever its size.
  EXPECT_EQ(BlockMemory(o1.data(), o1.size(), data.size()), (std::vector<u64>(3, 131072)));
  // An out size that differs from the stated input size is refused before any memory is reported.
  EXPECT_THROW(BlockMemory(cm.data(), cm.size(), data.size() + 1), std::runtime_error);
}

TEST(QelbinStream, Names) {
  EXPECT_EQ(qelbin_filter_choices(),
            "none, x86, x64, dotnet, arm64, armt, arm, wav, bmp, float, utf16, riscv");
  EXPECT_EQ(qelbin_codec_choices(), "store, o1, cm");
  // Lookup is exact and case-sensitive: ".NET" and "X86" are unknown and give -1.
  EXPECT_EQ(FilterIdOf(".NET"), -1);
  EXPECT_EQ(FilterIdOf("X86"), -1);
  EXPECT_EQ(FilterIdOf("riscv"), 11);
  EXPECT_EQ(qelbin_codec_id("cm"), 2);
  // Out-of-range ids map to "?" instead of throwing.
  EXPECT_STREQ(qelbin_filter_name(12), "?");
  EXPECT_STREQ(qelbin_codec_name(3), "?");
}

TEST(QelbinStream, FailingBlockRaisesAfterOthersFinish) {
  // Index 3 throws on one of four threads; the exception comes out of parallel_for only after the
  // threads are joined.
  EXPECT_THROW(parallel_for(8, 4,
                            [](int i) {
                              if (i == 3) throw std::runtime_error("qelbin: block 3");
                            }),
               std::runtime_error);
  int ran = 0;
  // With one thread every index still runs, five in all.
  parallel_for(5, 1, [&](int) { ++ran; });
  EXPECT_EQ(ran, 5);
}

TEST(QelbinO1, ExactBytesAndRoundTrips) {
  std::vector<u8> out;
  qelbin_o1_compress(nullptr, 0, {}, out);
  // Empty input still gives four bytes.
  EXPECT_EQ(out, (std::vector<u8>{1, 0, 0, 0}));
  for (const std::vector<u8>& data : {Text(30000), Random(10000, 2), X86Like(20000, true)}) {
    out.clear();
    qelbin_o1_compress(data.data(), data.size(), {}, out);
    std::vector<u8> back(data.size());
    qelbin_o1_decompress(out.data(), out.size(), back.data(), back.size(), nullptr);
    EXPECT_EQ(back, data);
  }
  const std::vector<u8> random = Random(10000, 2);
  out.clear();
  qelbin_o1_compress(random.data(), random.size(), {}, out);
  EXPECT_GT(out.size(), random.size());
  // Random bytes grow the output, but by fewer than 200 bytes for 10000 bytes of input.
  EXPECT_LT(out.size(), random.size() + 200);
  // A payload cut inside a word still gives raw bytes.
  std::vector<u8> back(random.size());
  qelbin_o1_decompress(out.data(), out.size() - 2, back.data(), back.size(), nullptr);
}

TEST(QelbinStore, SizeMismatch) {
  u8 buf[4] = {1, 2, 3, 4};
  u8 dst[4];
  // A stored payload must be exactly the requested size; four bytes into three throws, while zero
  // into zero passes.
  EXPECT_THROW(store_decompress(buf, 4, dst, 3, nullptr), std::runtime_error);
  store_decompress(buf, 0, dst, 0, nullptr);
}

}  // namespace
}  // namespace qelbin

namespace qelbin {
namespace {

// The stream of one block with its stated sizes replaced by `claim`.
std::vector<u8> WithClaimedSize(const std::vector<u8>& s, u64 claim) {
  // Expects a one-block stream and rebuilds its header with the input, filtered and raw sizes set
  // to claim, keeping the packed size and payload, so the varint lengths may change.
  u64 pos = 8;
  get_varint(s.data(), s.size(), pos);
  get_varint(s.data(), s.size(), pos);
  EXPECT_EQ(get_varint(s.data(), s.size(), pos), 1u);
  get_varint(s.data(), s.size(), pos);
  const u64 packed = get_varint(s.data(), s.size(), pos);
  std::vector<u8> out(s.begin(), s.begin() + 8);
  put_varint(out, claim);
  put_varint(out, claim);
  put_varint(out, 1);
  put_varint(out, claim);
  put_varint(out, packed);
  out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(pos), s.end());
  return out;
}

TEST(QelbinStream, ALengthBeyondThePayloadFails) {
  // A real block whose stated length is far more than its payload carries:
  // the decoder stops when it runs out of payload, and writes nothing past
  // the claimed length.
  const std::vector<u8> data = Text(100000);
  for (u8 codec : {u8{1}, u8{2}}) {
    const std::vector<u8> stream = Stream(data, codec, 1);
    for (u64 claim : {u64{1} << 20, u64{16} << 20}) {
      const std::vector<u8> inflated = WithClaimedSize(stream, claim);
      ASSERT_EQ(DecodedSize(inflated.data(), inflated.size()), claim);
      // The buffer is claim + 64 bytes filled with 0x5A; the 64 bytes past claim act as a guard
      // that the check below inspects.
      std::vector<u8> out(claim + 64, 0x5A);
      EXPECT_THROW(DecompressInto(inflated.data(), inflated.size(), out.data(), claim,
                                          nullptr, nullptr, 1, nullptr),
                   std::runtime_error)
          << int{codec} << " " << claim;
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(claim), out.end(),
                              [](u8 b) { return b == 0x5A; }));
    }
  }
}

}  // namespace
}  // namespace qelbin
