// The reconstruction groundwork: bit streams and their integers, canonical
// Huffman tables, the deflate block reader and writer (what is read is
// written back bit for bit, for every kind of encoder and block), and the
// task pool.
#include "deflate/deflate_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "deflate/deflate_test_util.h"
#include "deflate/task_pool.h"

namespace inflex {
namespace {

using Bytes = std::vector<u8>;
using vorn::test::LiteralsOnly;
using vorn::test::Words;
using vorn::test::Zlib;

// ------------------------------------------------------------ bit streams

TEST(BitStreams, ReadingPastTheEndGivesZeroBits) {
  // With no input at all, reads still succeed with zero bits, eof holds at once, and bitPos counts
  // the 7 bits asked for.
  MemStream empty;
  BitInputStream in(empty);
  EXPECT_EQ(in.get(7), 0u);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(in.bitPos(), 7u);

  // Least significant first: 0x01 yields a 1 and then seven 0s, after which the stream is at its
  // end.
  MemStream one(Bytes{0x01});
  BitInputStream bits(one);
  EXPECT_EQ(bits.get(1), 1u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(bits.get(1), 0u);
  EXPECT_TRUE(bits.eof());
}

TEST(BitStreams, BitsRoundTripAcrossChunkBoundaries) {
  // Widths 0..31 at every phase, far past the 1024-byte chunks of both sides.
  std::mt19937 rng(1);
  std::vector<std::pair<u32, u32>> values;
  MemStream sink;
  BitOutputStream out(sink);
  // 20000 values of about 15 bits on average make some 38 kB, so both streams cross many 1024-byte
  // chunks.
  for (int i = 0; i < 20000; ++i) {
    const u32 n = rng() % 32;
    const u32 v = n == 0 ? 0 : static_cast<u32>(rng()) & ((u32{1} << n) - 1);
    values.emplace_back(v, n);
    // put must drop the set bit just above the width; at width 31 none is added.
    out.put(v | (n < 31 ? (1u << n) : 0), n);  // bits above n are ignored
  }
  out.flush();
  MemStream source(sink.data());
  BitInputStream in(source);
  u64 pos = 0;
  for (const auto& [v, n] : values) {
    ASSERT_EQ(in.get(n), v);
    pos += n;
  }
  EXPECT_EQ(in.bitPos(), pos);
  // flush pads only the last byte, so the size is the bit count rounded up to whole bytes.
  EXPECT_EQ(sink.data().size(), (pos + 7) / 8);
}

TEST(BitStreams, VariableLengthIntegers) {
  struct Case {
    Bytes bytes;
    u64 value;
  } cases[] = {{{0x7F}, 127}, {{0x80, 0x00}, 128}, {{0xAC, 0x01}, 300}};
  for (const Case& c : cases) {
    MemStream s(c.bytes);
    BitInputStream in(s);
    EXPECT_EQ(in.getVLI(), c.value);
  }
  {  // two bits into a byte, 40 is the 6-bit chunk 40 and then 0
    MemStream sink;
    BitOutputStream out(sink);
    out.put(0, 2);
    out.putVLI(40);
    out.flush();
    EXPECT_EQ(sink.data(), (Bytes{0xA0, 0x00}));
  }
  // By that rule 127 + 128 * 128 = 16511 is the largest two-byte value, so 16512 needs a third
  // byte; the list ends at the extremes of u64.
  const u64 values[] = {0, 1, 63, 64, 127, 128, 16511, 16512, 1u << 20, 0xFFFFFFFFull,
                        u64{1} << 63, ~u64{0} - 1, ~u64{0}};
  // Each of the eight bit phases before the integers, which decide where their chunks fall in the
  // bytes.
  for (u32 phase = 0; phase < 8; ++phase) {
    MemStream sink;
    BitOutputStream out(sink);
    // Only the low phase bits of 0x55 are written, giving the leading bits a mixed pattern.
    out.put(0x55, phase);
    for (u64 v : values) out.putVLI(v);
    out.flush();
    MemStream source(sink.data());
    BitInputStream in(source);
    in.get(phase);
    for (u64 v : values) EXPECT_EQ(in.getVLI(), v) << phase;
  }
  // A run of continuation bytes ends without undefined shifts.
  MemStream endless(Bytes(40, 0xFF));
  BitInputStream in(endless);
  // 40 continuation bytes are more than a 64-bit value needs; the result is the all-ones value.
  EXPECT_EQ(in.getVLI(), ~u64{0});
}

TEST(BitStreams, ByteCopiesAndFlushes) {
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7);
  MemStream source(data);
  BitInputStream in(source);
  in.get(2);
  MemStream sink;
  // copyBytesTo copies whole bytes only from a byte boundary and delivers nothing 2 bits in.
  EXPECT_EQ(in.copyBytesTo(sink, 10), 0u);  // off a byte boundary
  in.get(22);                                // now 3 whole bytes buffered
  EXPECT_EQ(in.copyBytesTo(sink, 2500), 2500u);
  EXPECT_EQ(sink.data(), Bytes(data.begin() + 3, data.begin() + 2503));
  // The copy advances bitPos too: 3 bytes read as bits and 2500 copied.
  EXPECT_EQ(in.bitPos(), 8u * 2503);
  // Only 3000 - 2503 = 497 bytes remain.
  EXPECT_EQ(in.copyBytesTo(sink, 1000), 497u);  // the input ends

  MemStream one;
  BitOutputStream out(one);
  out.put(1, 1);
  out.flush();
  // A second flush with nothing pending adds no byte.
  out.flush();
  EXPECT_EQ(one.data(), Bytes{0x01});
}

TEST(BitStreams, MemoryStreamsAndTheOutputCache) {
  MemStream s(Bytes(10, 1));
  // Seeking past the end stops at the end, 10, and returns the old position, 0.
  EXPECT_EQ(s.seek(1000), 0u);
  EXPECT_EQ(s.tell(), 10u);
  MemStream t(Bytes(6, 1));
  t.seek(5);
  const u8 three[3] = {7, 8, 9};
  // Writing at position 5 overwrites the last byte and grows the vector by two.
  t.write(three, 3);
  EXPECT_EQ(t.data(), (Bytes{1, 1, 1, 1, 1, 7, 8, 9}));
  // Offset 1 and size 2 keep bytes 2 and 3; an offset past the end gives an empty stream.
  EXPECT_EQ(MemStream(Bytes{1, 2, 3, 4}, 1, 2).data(), (Bytes{2, 3}));
  EXPECT_TRUE(MemStream(Bytes{1, 2}, 5, 2).data().empty());

  MemStream under;
  OutputCacheStream cache(under);
  cache.write(three, 3);
  // Passes byte 7 on; positions stay absolute, so byte 9 is still at position 2.
  cache.flushUpTo(1);
  EXPECT_EQ(cache.cacheStartPos(), 1u);
  EXPECT_EQ(cache.at(2), 9);
  // 100 is clipped to the cache end, 3, which leaves the cache empty with all three bytes passed
  // on.
  cache.flushUpTo(100);
  EXPECT_EQ(cache.cacheStartPos(), 3u);
  EXPECT_EQ(cache.cacheEndPos(), 3u);
  EXPECT_EQ(under.data(), (Bytes{7, 8, 9}));
}

TEST(BitStreams, Helpers) {
  // Reversing 3 bits turns 001 into 100.
  EXPECT_EQ(bitReverse(1, 3), 4u);
  EXPECT_EQ(bitReverse(0xABCD, 16), 0xB3D5u);
  EXPECT_EQ(bitReverse(0x80000000u, 32), 1u);
  EXPECT_EQ(bitLength(0), 0u);
  EXPECT_EQ(bitLength(1), 1u);
  EXPECT_EQ(bitLength(255), 8u);
  EXPECT_EQ(bitTrailingZeroes(0), 32u);
  EXPECT_EQ(bitTrailingZeroes(0x100), 8u);
  EXPECT_EQ(bitLeadingZeroes(0), 32u);
  EXPECT_EQ(bitLeadingZeroes(0x10000), 15u);
  const u32 values[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFFFFFFFF};
  // 1 + ... + 10 is 55; adding 0xFFFFFFFF wraps modulo 2^32 to 54.
  EXPECT_EQ(sumArray(values, 11), 54u);
  EXPECT_EQ(sumArray(values, 0), 0u);
}

// ------------------------------------------------------------ Huffman

TEST(Huffman, WhichCodeLengthsAreAccepted) {
  // By their Kraft sums {1, 1} and {2, _, 1, _, 2} fill the code space exactly, {2, 2, 2} leaves a
  // quarter unused and {1, 1, 1} exceeds it; the gaps case is complete only if 0 and 255 both
  // count as no code.
  struct Case {
    const char* name;
    Bytes lengths;
    bool ok;
  } cases[] = {
      {"two of one bit", {1, 1}, true},
      {"single code", {1}, true},
      {"single code beside a zero-bit symbol", {1, 0}, false},
      {"all zero", {0, 0, 0}, false},
      {"incomplete", {2, 2, 2}, false},
      {"over-subscribed", {1, 1, 1}, false},
      {"complete with gaps", {2, 0, 1, 255, 2}, true},
      {"length 26", {26, 1}, false},
      {"length 25 complete", [] { Bytes b(26); for (int i = 0; i < 25; ++i) b[i] = static_cast<u8>(i + 1); b[25] = 25; return b; }(), true},
  };
  // Each case must be accepted or refused alike by the decoder and the encoder.
  for (const Case& c : cases) {
    EXPECT_EQ(!HuffmanDecoder(c.lengths.data(), c.lengths.size(), true, 15).error(), c.ok) << c.name;
    EXPECT_EQ(!HuffmanEncoder(c.lengths.data(), static_cast<u32>(c.lengths.size()), true).error(), c.ok)
        << c.name;
  }
  // 1024 codes of 10 bits sum to exactly one, yet the decoder refuses them.
  const Bytes many(1024, 10);
  EXPECT_TRUE(HuffmanDecoder(many.data(), many.size(), true, 15).error());
  const Bytes two = {1, 1};
  // Root widths 0 and 16 are refused; 7 and 15 are used below.
  EXPECT_TRUE(HuffmanDecoder(two.data(), 2, true, 0).error());
  EXPECT_TRUE(HuffmanDecoder(two.data(), 2, true, 16).error());
}

TEST(Huffman, CodesRoundTripThroughBothTables) {
  // Lengths up to 25 bits, decoded through sub-tables of a 7-bit root.
  Bytes lengths(26);
  for (int i = 0; i < 25; ++i) lengths[i] = static_cast<u8>(i + 1);
  lengths[25] = 25;
  const HuffmanEncoder enc(lengths.data(), 26, true);
  for (u8 rootBits : {7, 15}) {
    const HuffmanDecoder dec(lengths.data(), 26, true, rootBits);
    ASSERT_FALSE(dec.error());
    MemStream sink;
    BitOutputStream out(sink);
    // From the longest code, symbol 25, down to the shortest, symbol 0.
    for (u32 s = 0; s < 26; ++s) enc.write(out, 25 - s);
    out.flush();
    MemStream source(sink.data());
    BitInputStream in(source);
    for (u32 s = 0; s < 26; ++s) EXPECT_EQ(dec.decode(in), 25 - s);
  }
  const Bytes two = {1, 1};
  const HuffmanDecoder dec(two.data(), 2, true, 15);
  // 0x02 gives bit 0 then bit 1; with lengths {1, 1} the codes 0 and 1 decode to symbols 0 and 1.
  MemStream bits(Bytes{0x02});
  BitInputStream in(bits);
  EXPECT_EQ(dec.decode(in), 0u);
  EXPECT_EQ(dec.decode(in), 1u);

  // Symbols the table does not hold write nothing and say so: past its
  // end, and inside it without a code.
  const Bytes gap = {2, 0, 2, 2, 2};
  const HuffmanEncoder holes(gap.data(), 5, true);
  ASSERT_FALSE(holes.error());
  MemStream written;
  BitOutputStream codes(written);
  EXPECT_TRUE(holes.write(codes, 4));
  EXPECT_FALSE(holes.write(codes, 1));
  EXPECT_FALSE(holes.write(codes, 5));
  EXPECT_FALSE(holes.write(codes, 0xFFFFFFFF));
  codes.flush();
  // Only symbol 4's 2-bit code was written, which pads out to a single byte.
  EXPECT_EQ(written.data().size(), 1u);

  // The fixed tree: symbol 0 is 00110000, symbol 256 is 0000000.
  const HuffmanEncoder* fixed = InflexBlockTrees::staticLitLenTreeEncoder();
  // An entry holds the code length in its low 5 bits and the bit-reversed code above them.
  EXPECT_EQ(fixed->entry(0), 8u | bitReverse(0x30, 8) << 5);
  EXPECT_EQ(fixed->entry(256), 7u);
}

// ------------------------------------------------------------ blocks

struct ReadResult {
  // padding and paddingCount hold the bits after the final block up to the byte boundary; bits
  // counts everything read, those bits included.
  bool ok = false;
  std::vector<InflexTokenBlock> blocks;
  Bytes inflated;
  u32 padding = 0;
  u32 paddingCount = 0;
  u64 bits = 0;
};

ReadResult ReadAll(const Bytes& comp) {
  ReadResult r;
  MemStream source(comp);
  BitInputStream in(source);
  MemStream sink;
  OutputCacheStream cache(sink);
  InflexBlockDecoder decoder(in, cache);
  // The guard bounds the loop for damaged streams that keep yielding blocks.
  for (int guard = 0; guard < 100000; ++guard) {
    InflexTokenBlock block;
    bool last = false;
    // On failure the bytes inflated so far are still returned, with ok false.
    if (!decoder.readBlock(block, last)) {
      cache.flushUpTo(cache.cacheEndPos());
      r.inflated = sink.take();
      return r;
    }
    r.blocks.push_back(std::move(block));
    // Keeps at least the last 32768 bytes, the window readBlock needs, and flushes only when more
    // than 65536 are cached.
    if (cache.cacheEndPos() - cache.cacheStartPos() > 65536) {
      cache.flushUpTo(cache.cacheEndPos() - 32768);
    }
    if (last) break;
  }
  // The final block may end mid-byte; its trailing bits are recorded so WriteAll reproduces the
  // last byte.
  r.paddingCount = static_cast<u32>((8 - in.bitPos() % 8) % 8);
  r.padding = in.get(r.paddingCount);
  r.bits = in.bitPos();
  cache.flushUpTo(cache.cacheEndPos());
  r.inflated = sink.take();
  r.ok = true;
  return r;
}

Bytes WriteAll(const ReadResult& r) {
  MemStream sink;
  BitOutputStream out(sink);
  // dataPos 0: these blocks produce all the inflated bytes and none are context.
  InflexBlockReencoder writer(out, r.inflated, 0);
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    EXPECT_TRUE(writer.writeBlock(r.blocks[i], i + 1 == r.blocks.size()));
  }
  // The trailing bits go after the final block and before the zero-padding flush.
  out.put(r.padding, r.paddingCount);
  writer.flush();
  return sink.take();
}

// Bits of a stream, least significant first, for hand-made blocks.
struct BitWriter {
  MemStream sink;
  BitOutputStream out{sink};
  // Writes one symbol of the fixed literal/length tree.
  void Fixed(u32 symbol) { InflexBlockTrees::staticLitLenTreeEncoder()->write(out, symbol); }
  Bytes Done() {
    out.flush();
    return sink.take();
  }
};

TEST(Blocks, WhatIsReadIsWrittenBackBitForBit) {
  const Bytes text = Words(150000, 1);
  Bytes binary(70000);
  std::mt19937 rng(2);
  // Bytes of any value at roughly one place in seven, among runs of the letters a..d, give
  // references of many lengths and literals of every kind.
  for (u8& b : binary) b = static_cast<u8>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
  struct Case {
    const char* name;
    Bytes raw;
    Bytes comp;
  };
  std::vector<Case> cases = {
      {"level 1", text, Zlib(text, 1, 8, -15)},
      {"level 6", text, Zlib(text, 6, 8, -15)},
      {"level 9, memory level 9", binary, Zlib(binary, 9, 9, -15)},
      {"level 9, 512-byte window", text, Zlib(text, 9, 1, -9)},
      {"stored blocks (level 0)", binary, Zlib(binary, 0, 8, -15)},
      {"fixed Huffman", text, Zlib(text, 6, 8, -15, Z_FIXED)},
      {"Huffman only", binary, Zlib(binary, 6, 8, -15, Z_HUFFMAN_ONLY)},
      {"runs", binary, Zlib(binary, 6, 8, -15, Z_RLE)},
      {"filtered", binary, Zlib(binary, 6, 8, -15, Z_FILTERED)},
      {"literals only, another encoder", text, LiteralsOnly(Bytes(text.begin(), text.begin() + 5000))},
      {"empty", {}, Zlib({}, 6, 8, -15)},
  };
  // LiteralsOnly got only the first 5000 bytes, so the expected output is cut to match.
  cases[9].raw.resize(5000);
  for (const Case& c : cases) {
    const ReadResult r = ReadAll(c.comp);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.inflated, c.raw) << c.name;
    // The reader consumed exactly the compressed bytes, trailing bits included.
    EXPECT_EQ((r.bits + 7) / 8, c.comp.size()) << c.name;
    // The rewrite must equal the original stream byte for byte.
    EXPECT_EQ(WriteAll(r), c.comp) << c.name;
  }
}

TEST(Blocks, UnusualButValidChoicesSurvive) {
  // Static block: literal 'x', a reference of length 258 sent as code 284
  // with extra bits 31, then the regular code 285; after the final block the
  // bits 1, 0, 1 and zeros.
  BitWriter w;
  // Final bit 1, then BTYPE 1, fixed Huffman.
  w.out.put(1, 1);
  w.out.put(1, 2);
  w.Fixed('x');
  w.Fixed(284);
  w.out.put(31, 5);
  // Distance code 0 is distance 1, so each reference repeats 'x'.
  InflexBlockTrees::staticDistTreeEncoder()->write(w.out, 0);
  w.Fixed(285);
  InflexBlockTrees::staticDistTreeEncoder()->write(w.out, 0);
  w.Fixed(256);
  const u32 phase = w.out.bitPhase();
  // Three bits after the block's end; the assert keeps them inside the last byte, so all of them
  // are padding.
  w.out.put(5, 3);
  ASSERT_LE(phase + 3, 8u);
  const Bytes comp = w.Done();
  const ReadResult r = ReadAll(comp);
  ASSERT_TRUE(r.ok);
  // 1 literal + 258 + 258 bytes.
  EXPECT_EQ(r.inflated, Bytes(517, 'x'));
  ASSERT_EQ(r.blocks.size(), 1u);
  const auto& t = r.blocks[0].tokens;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1].length, 258u);
  EXPECT_EQ(t[1].irregular258, 1u);
  EXPECT_EQ(t[2].length, 258u);
  EXPECT_EQ(t[2].irregular258, 0u);
  // The first reference, at offset 1 with distance 1, reaches offset 0, the block's own start.
  EXPECT_EQ(r.blocks[0].contextLength, 0);
  EXPECT_EQ(r.padding & 7, 5u);
  EXPECT_EQ(WriteAll(r), comp);

  // A stored block with non-zero padding bits and one of length 0.
  BitWriter s;
  // Not final, BTYPE 0, then 5 padding bits that fill the byte after the 3 header bits.
  s.out.put(0, 1);
  s.out.put(0, 2);
  s.out.put(0x15, 5);  // padding bits kept as they are
  s.out.put(3, 16);
  // 0xFFFC is the complement of LEN 3.
  s.out.put(0xFFFC, 16);
  s.out.put('a', 8);
  s.out.put('b', 8);
  s.out.put('c', 8);
  // A final empty stored block: LEN 0, NLEN 0xFFFF.
  s.out.put(1, 1);
  s.out.put(0, 2);
  s.out.put(0, 5);
  s.out.put(0, 16);
  s.out.put(0xFFFF, 16);
  const Bytes stored = s.Done();
  const ReadResult rs = ReadAll(stored);
  ASSERT_TRUE(rs.ok);
  ASSERT_EQ(rs.blocks.size(), 2u);
  EXPECT_EQ(rs.blocks[0].paddingBitCount, 5);
  EXPECT_EQ(rs.blocks[0].paddingBits, 0x15);
  EXPECT_EQ(rs.blocks[1].length, 0u);
  EXPECT_EQ(rs.inflated, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(WriteAll(rs), stored);
}

TEST(Blocks, ContextLengthTellsHowFarBackABlockReaches) {
  // Two static blocks: 200 literals; then a reference of distance 100 at
  // offset 0 and literals.
  BitWriter w;
  // First block: not final, fixed Huffman, 200 literals.
  w.out.put(0, 1);
  w.out.put(1, 2);
  for (int i = 0; i < 200; ++i) w.Fixed('a' + i % 26);
  w.Fixed(256);
  w.out.put(1, 1);
  w.out.put(1, 2);
  w.Fixed(257);  // length 3
  InflexBlockTrees::staticDistTreeEncoder()->write(w.out, 13);  // distances 97..128
  w.out.put(3, 5);                                               // 97 + 3 = 100
  w.Fixed('z');
  w.Fixed(256);
  const ReadResult r = ReadAll(w.Done());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.blocks.size(), 2u);
  // No references: the reader's sentinel value.
  EXPECT_EQ(r.blocks[0].contextLength, -2147483647);
  EXPECT_EQ(r.blocks[1].contextLength, 100);
  // The second block begins after the first block's 200 bytes and produces 3 + 1 bytes.
  EXPECT_EQ(r.blocks[1].startPosition, 200u);
  EXPECT_EQ(r.blocks[1].length, 4u);
}

TEST(Blocks, MalformedStreamsAreRefused) {
  auto refused = [](const Bytes& comp) {
    MemStream source(comp);
    BitInputStream in(source);
    MemStream sink;
    OutputCacheStream cache(sink);
    InflexBlockDecoder decoder(in, cache);
    InflexTokenBlock block;
    bool last = false;
    return !decoder.readBlock(block, last);
  };
  {  // NLEN not the complement of LEN: error code 1
    BitWriter w;
    // Final bit and BTYPE 0 in the 3-bit value 1, then 5 padding bits; LEN equal to NLEN fails the
    // complement test.
    w.out.put(1, 3);
    w.out.put(0, 5);
    w.out.put(3, 16);
    w.out.put(3, 16);
    const Bytes comp = w.Done();
    MemStream source(comp);
    BitInputStream in(source);
    MemStream sink;
    OutputCacheStream cache(sink);
    InflexBlockDecoder decoder(in, cache);
    InflexTokenBlock block;
    bool last = false;
    EXPECT_FALSE(decoder.readBlock(block, last));
    EXPECT_EQ(decoder.errorCode(), InflexBlockDecoder::StoredLengthMismatch);
  }
  {  // reserved block type
    BitWriter w;
    // Value 7: final, BTYPE 3, which is reserved.
    w.out.put(7, 3);
    EXPECT_TRUE(refused(w.Done()));
  }
  {  // a reference before the first byte
    BitWriter w;
    // Value 3: final, fixed Huffman.
    w.out.put(3, 3);
    w.Fixed('a');
    w.Fixed(257);
    // Distance 2 when only one byte has been inflated.
    InflexBlockTrees::staticDistTreeEncoder()->write(w.out, 1);  // distance 2
    w.Fixed(256);
    EXPECT_TRUE(refused(w.Done()));
  }
  {  // HLIT of 30
    BitWriter w;
    // Value 5: final, BTYPE 2, dynamic; HLIT 30 asks for 287 literal/length codes.
    w.out.put(5, 3);
    w.out.put(30, 5);
    w.out.put(0, 5);
    w.out.put(0, 4);
    EXPECT_TRUE(refused(w.Done()));
  }
  {  // distance symbols 30 and 31, literal/length 286
    for (u32 bad : {0u, 1u}) {
      BitWriter w;
      w.out.put(3, 3);
      w.Fixed('a');
      if (bad == 0) {
        // The fixed trees have codes for 286 and for distance 30, so they can be written, but the
        // reader refuses them.
        w.Fixed(286);
      } else {
        w.Fixed(257);
        InflexBlockTrees::staticDistTreeEncoder()->write(w.out, 30);
      }
      w.Fixed(256);
      EXPECT_TRUE(refused(w.Done())) << bad;
    }
  }
  {  // the input ends inside a block
    Bytes comp = Zlib(Words(5000, 3), 6, 8, -15);
    // Half the stream, so the reader meets the end inside a block.
    comp.resize(comp.size() / 2);
    EXPECT_FALSE(ReadAll(comp).ok);
  }
}

TEST(Blocks, DamagedStreamsAndRecordsFailCleanly) {
  // Random damage to real streams: reading stops or succeeds, and what it
  // read can be written, without touching memory it should not (the
  // sanitizer build checks). Damage can make a stream only these tables
  // accept (a lone code's unused half reads as no bits), so the bytes
  // written are not compared: the splitter proves every stream it keeps.
  const Bytes text = Words(40000, 4);
  const Bytes samples[] = {Zlib(text, 9, 8, -15), Zlib(text, 6, 8, -15, Z_FIXED),
                           Zlib(text, 0, 8, -15)};
  std::mt19937 rng(5);
  for (const Bytes& sample : samples) {
    for (int round = 0; round < 200; ++round) {
      Bytes damaged = sample;
      // Three bytes are each XORed with a nonzero value, so each one changes.
      for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] ^= static_cast<u8>(1 + rng() % 255);
      const ReadResult r = ReadAll(damaged);
      if (!r.ok) continue;
      // Only that writing what was read runs without fault; its output is not checked.
      WriteAll(r);
    }
  }

  // Damaged records: the writer refuses them with its error codes.
  ReadResult r = ReadAll(Zlib(text, 9, 8, -15));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.blocks[0].type, InflexTokenBlock::Dynamic);
  // Each damage meets one check of the writer: header counts, code-length code lengths, tree
  // symbols, or data left for the tokens.
  struct Case {
    const char* name;
    std::function<void(InflexTokenBlock&)> damage;
    InflexBlockReencoder::ErrorCode code;
  } cases[] = {
      {"too few tree codes", [](InflexTokenBlock& b) { b.treeCodes.resize(2); }, InflexBlockReencoder::BadHeaderCounts},
      {"literal count", [](InflexTokenBlock& b) { b.literalCodeCount = 300; }, InflexBlockReencoder::BadHeaderCounts},
      {"code-length code", [](InflexTokenBlock& b) { for (u32 i = 0; i < b.treeCodeCount; ++i) b.treeCodes[i] = 1; }, InflexBlockReencoder::BadTreeCodeLengths},
      {"tree codes cut", [](InflexTokenBlock& b) { b.treeCodes.resize(b.treeCodeCount + 5); }, InflexBlockReencoder::BadTreeCodes},
      {"tree symbol 19", [](InflexTokenBlock& b) { b.treeCodes.back() = 19; }, InflexBlockReencoder::BadTreeCodes},
      {"tokens past the data", [](InflexTokenBlock& b) { b.tokens.resize(b.tokens.size() + 200000, MakeLiteral()); }, InflexBlockReencoder::MissingData},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy and leaves r intact for the sticky-error check.
    ReadResult copy = r;
    c.damage(copy.blocks[0]);
    MemStream sink;
    BitOutputStream out(sink);
    InflexBlockReencoder writer(out, copy.inflated, 0);
    EXPECT_FALSE(writer.writeBlock(copy.blocks[0], copy.blocks.size() == 1)) << c.name;
    EXPECT_EQ(writer.errorCode(), c.code) << c.name;
    writer.flush();
    // After the failed block, a valid block must add no byte, even after a flush.
    const u64 written = sink.data().size();
    EXPECT_FALSE(writer.writeBlock(r.blocks[0], true)) << c.name << ": the error sticks";
    writer.flush();
    EXPECT_EQ(sink.data().size(), written) << c.name;
  }

  // Symbols the block's trees do not hold: a literal whose byte has no code
  // (the text has no byte 01; the first token is a literal), and a
  // reference at distance 32768, whose code 29 lies past the distance
  // table of a short text (its distances stay below 4096).
  ReadResult uncoded = r;
  ASSERT_EQ(uncoded.blocks[0].tokens[0].length, 1u);
  // The first token is a literal, so its byte now reads 0x01, which the block's tree has no code
  // for.
  uncoded.inflated[0] = 0x01;
  ReadResult far = ReadAll(Zlib(Words(4000, 9), 9, 8, -15));
  ASSERT_TRUE(far.ok);
  ASSERT_EQ(far.blocks[0].type, InflexTokenBlock::Dynamic);
  // Fewer than 30 distance codes, so code 29, which a distance of 32768 needs, lies outside the
  // distance table.
  ASSERT_LT(far.blocks[0].distanceCodeCount, 30);
  for (InflexToken& t : far.blocks[0].tokens) {
    if (t.length > 1) {
      // Only the first reference is changed.
      t.distance = 32768;
      break;
    }
  }
  for (const ReadResult* bad : {&uncoded, &far}) {
    MemStream sink;
    BitOutputStream out(sink);
    InflexBlockReencoder writer(out, bad->inflated, 0);
    EXPECT_FALSE(writer.writeBlock(bad->blocks[0], bad->blocks.size() == 1));
    EXPECT_EQ(writer.errorCode(), InflexBlockReencoder::UncodedSymbol);
  }
}

// ------------------------------------------------------------ task pool

TEST(TaskPool, TasksRunInOrderAndReportThroughTheirFutures) {
  TaskPool pool(0);  // planned as "no workers": one is started all the same
  // No worker runs before the first task.
  EXPECT_EQ(pool.started(), 0u);
  std::vector<int> order;
  std::vector<std::future<int>> results;
  for (int i = 0; i < 20; ++i) {
    results.push_back(pool.addTask([i, &order] {
      order.push_back(i);
      return i * i;
    }));
  }
  // The first task started exactly one.
  EXPECT_EQ(pool.started(), 1u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i].get(), i * i);
  // A single worker runs the tasks in the order they were added.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  auto failing = pool.addTask([]() -> int { throw std::runtime_error("boom"); });
  // An exception thrown by the task comes back through its future.
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(TaskPool, StoppingDropsQueuedTasksAndFinishesRunningOnes) {
  std::future<void> queued;
  std::atomic<bool> finished{false};
  {
    TaskPool pool(1);
    std::promise<void> started;
    std::promise<void> release;
    auto go = release.get_future().share();
    // The running task holds the only worker until released; started tells the test it is running.
    auto running = pool.addTask([&, go] {
      started.set_value();
      go.wait();
      finished = true;
    });
    started.get_future().wait();
    // Queued behind the running task, which cannot finish before the release.
    queued = pool.addTask([] {});
    std::thread releaser([&] { release.set_value(); });
    // The pool is destroyed at the end of the scope, right after the release.
    releaser.join();
  }
  // The destructor waited for the running task.
  EXPECT_TRUE(finished.load());
  // The queued task either ran before the stop was seen or was dropped.
  try {
    queued.get();
  } catch (const std::future_error& e) {
    // A dropped task's promise is destroyed unfulfilled.
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

TEST(TaskPool, ABoundHoldsOnlyBeforeTheStart) {
  TaskPool pool(8);
  // Before any task, bound lowers the planned count from 8 to 3.
  pool.bound(3);
  EXPECT_EQ(pool.threadCount(), 3u);
  pool.bound(5);
  EXPECT_EQ(pool.threadCount(), 3u);  // only ever lowered
  EXPECT_EQ(pool.addTask([] { return 1; }).get(), 1);
  // The first task starts all three.
  EXPECT_EQ(pool.started(), 3u);
  pool.bound(1);
  EXPECT_EQ(pool.threadCount(), 3u);  // running: unchanged
}

TEST(TaskPool, TheGlobalPoolStartsOnceUnderConcurrentCallers) {
  std::vector<std::thread> callers;
  // Eight concurrent starts must start the global pool's workers only once.
  for (int i = 0; i < 8; ++i) callers.emplace_back([] { StartInflexPool(); });
  for (auto& t : callers) t.join();
  // Exactly the planned count, or one when none were planned, as with TaskPool(0) above.
  EXPECT_EQ(globalTaskPool().started(),
            std::max<u64>(1, globalTaskPool().threadCount()));
  EXPECT_EQ(globalTaskPool().addTask([] { return 7; }).get(), 7);
}

}  // namespace
}  // namespace inflex
