// The arithmetic coder and the static sub-models: what is coded is decoded,
// at every scale and through long underflow runs; models are built, sent
// and read back identically; damaged sections decode without harm.
#include "deflate/sub_model.h"

#include <gtest/gtest.h>

#include <random>

namespace inflex {
namespace {

using Bytes = std::vector<u8>;

struct Symbol {
  u32 bits, low, high;
};

Bytes EncodeAll(const std::vector<Symbol>& symbols) {
  MemStream sink;
  BitOutputStream out(sink);
  ArithmeticEncoder enc(out);
  for (const Symbol& s : symbols) enc.encodeRange(s.bits, s.low, s.high);
  enc.flush();
  out.flush();
  return sink.take();
}

TEST(ArithmeticCoder, AnEmptySectionIsOneByte) {
  EXPECT_EQ(EncodeAll({}), Bytes{0x02});
  MemStream source(Bytes{0x02});
  BitInputStream in(source);
  ArithmeticDecoder dec(in);
  EXPECT_EQ(dec.decodeBits(0), 0u);
  EXPECT_EQ(in.bitPos(), 31u);  // the code value only
}

TEST(ArithmeticCoder, WhatIsCodedIsDecoded) {
  struct Case {
    const char* name;
    std::function<Symbol(std::mt19937&)> draw;
  } cases[] = {
      {"uniform bits", [](std::mt19937& r) { const u32 b = r() % 30; const u32 v = b ? r() & ((1u << b) - 1) : 0; return Symbol{b, v, v + 1}; }},
      {"skewed", [](std::mt19937& r) { return r() % 10 ? Symbol{16, 0, 65000} : Symbol{16, 65000, 65536}; }},
      {"rare symbols", [](std::mt19937& r) { return r() % 50 ? Symbol{16, 1, 65536} : Symbol{16, 0, 1}; }},
      // Narrow ranges around the middle keep the interval straddling it:
      // long underflow runs, written 16 bits at a time.
      {"underflow", [](std::mt19937& r) { return r() % 2 ? Symbol{16, 32767, 32768} : Symbol{16, 32768, 32769}; }},
      {"whole width 2^29", [](std::mt19937& r) { const u32 v = r() & ((1u << 29) - 1); return Symbol{29, v, v + 1}; }},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(1);
    std::vector<Symbol> symbols;
    for (int i = 0; i < 20000; ++i) symbols.push_back(c.draw(rng));
    const Bytes bytes = EncodeAll(symbols);
    MemStream source(bytes);
    BitInputStream in(source);
    ArithmeticDecoder dec(in);
    for (size_t i = 0; i < symbols.size(); ++i) {
      const Symbol& s = symbols[i];
      const u32 count = dec.decodeCount(s.bits);
      ASSERT_TRUE(count >= s.low && count < s.high) << c.name << " " << i;
      dec.decodeRange(s.bits, s.low, s.high);
    }
  }
}

TEST(ArithmeticCoder, EndingWithPendingUnderflowBits) {
  // The last symbols leave L at or above 2^29 with underflow pending: the
  // flush writes one bit and the decoder, reading zeros, still decodes.
  for (int tail = 0; tail < 40; ++tail) {
    std::vector<Symbol> symbols;
    for (int i = 0; i < tail; ++i) symbols.push_back(i % 2 ? Symbol{16, 32767, 32768} : Symbol{16, 32768, 32769});
    symbols.push_back({2, 1, 2});
    const Bytes bytes = EncodeAll(symbols);
    MemStream source(bytes);
    BitInputStream in(source);
    ArithmeticDecoder dec(in);
    for (const Symbol& s : symbols) {
      ASSERT_EQ(dec.decodeCount(s.bits), s.low) << tail;
      dec.decodeRange(s.bits, s.low, s.high);
    }
  }
}

// Decoding what was coded never reads so far past the section that the
// decoder calls it run out, whatever the last symbols left held back
// (underflow runs the flush drops included); decoding on past the last
// symbol does, within the code value and the held-back bits.
TEST(ArithmeticCoder, ASectionRunsOutOnlyPastWhatWasCoded) {
  struct Case {
    const char* name;
    std::function<Symbol(std::mt19937&, int)> draw;
  } cases[] = {
      {"uniform bits", [](std::mt19937& r, int) { const u32 b = r() % 30; const u32 v = b ? r() & ((1u << b) - 1) : 0; return Symbol{b, v, v + 1}; }},
      {"near certain", [](std::mt19937& r, int) { return r() % 1000 ? Symbol{16, 0, 65535} : Symbol{16, 65535, 65536}; }},
      {"underflow", [](std::mt19937& r, int) { return r() % 2 ? Symbol{16, 32767, 32768} : Symbol{16, 32768, 32769}; }},
      {"underflow at the end", [](std::mt19937& r, int i) {
         if (i % 97 < 60) return Symbol{8, static_cast<u32>(r() % 256), 0};
         return i % 2 ? Symbol{16, 32767, 32768} : Symbol{16, 32768, 32769};
       }},
  };
  for (const Case& c : cases) {
    for (int n : {0, 1, 2, 5, 37, 96, 97, 400, 3000}) {
      std::mt19937 rng(static_cast<u32>(n));
      std::vector<Symbol> symbols;
      for (int i = 0; i < n; ++i) {
        Symbol s = c.draw(rng, i);
        if (s.high == 0) s.high = s.low + 1;
        symbols.push_back(s);
      }
      const Bytes bytes = EncodeAll(symbols);
      MemStream source(bytes);
      BitInputStream in(source);
      ArithmeticDecoder dec(in, bytes.size());
      for (const Symbol& s : symbols) {
        ASSERT_FALSE(dec.exhausted()) << c.name << " " << n;
        const u32 count = dec.decodeCount(s.bits);
        ASSERT_TRUE(count >= s.low && count < s.high) << c.name << " " << n;
        dec.decodeRange(s.bits, s.low, s.high);
      }
      EXPECT_FALSE(dec.exhausted()) << c.name << " " << n;
      // Decoding on, one bit per symbol: the payload's end is passed
      // within the code value's width and the most held-back bits that
      // count, even where zero bits keep the interval on the middle.
      int more = 0;
      while (!dec.exhausted() && more < 100000) {
        dec.decodeBits(1);
        ++more;
      }
      EXPECT_TRUE(dec.exhausted()) << c.name << " " << n;
      EXPECT_LE(in.bitPos(), 8 * bytes.size() + 31 + 4096 + 32) << c.name << " " << n;
    }
  }
  // An empty payload is run out at once; without a size nothing runs out.
  const Bytes none;
  MemStream empty(none);
  BitInputStream emptyBits(empty);
  EXPECT_TRUE(ArithmeticDecoder(emptyBits, 0).exhausted());
  MemStream zeros(none);
  BitInputStream zeroBits(zeros);
  ArithmeticDecoder unbounded(zeroBits);
  for (int i = 0; i < 1000; ++i) unbounded.decodeBits(8);
  EXPECT_FALSE(unbounded.exhausted());
}

// ------------------------------------------------------------ sub-models

template <u32 N>
InflexSubModel<N> Built(std::vector<u32> counts, u32 def) {
  InflexSubModel<N> m;
  m.build_impl(counts.data(), def);
  return m;
}

TEST(SubModel, BuiltAsStated) {
  const auto single = Built<2>({0, 7}, 1);
  EXPECT_TRUE(single.isSingleSymbol());
  EXPECT_TRUE(single.isDefault());
  EXPECT_EQ(single.scaleBits(), 0u);
  EXPECT_EQ(single.symbolAt(1), 1u);
  EXPECT_FALSE((Built<2>({0, 7}, 0).isDefault()));
  {
    MemStream sink;
    BitOutputStream out(sink);
    ArithmeticEncoder enc(out);
    for (int i = 0; i < 100; ++i) single.encodeSymbol(enc, 1);
    enc.flush();
    out.flush();
    EXPECT_EQ(sink.data(), Bytes{0x02});  // nothing but the flush
  }
  const auto even = Built<2>({5, 5}, 0);
  EXPECT_EQ(even.symbolAt(0), 0u);
  EXPECT_EQ(even.bound(1), 32768u);
  EXPECT_EQ(even.bound(2), 65536u);
  EXPECT_EQ(even.scaleBits(), 1u);
  EXPECT_EQ(even.scaledBound(1), 1u);
  const auto rare = Built<2>({1, 1000}, 0);
  EXPECT_EQ(rare.bound(1), 64u);  // 65 keeps 5 significant bits
  EXPECT_TRUE((Built<3>({0, 0, 0}, 2).isDefault()));
}

TEST(SubModel, WidthsAreSentExactly) {
  for (u32 w = 1; w < 65536; ++w) {
    const u32 len = bitLength(w);
    if (len > 5 && (w & ((1u << (len - 5)) - 1)) != 0) continue;  // never built
    MemStream sink;
    BitOutputStream out(sink);
    ArithmeticEncoder enc(out);
    encodeProb(enc, w);
    enc.flush();
    out.flush();
    MemStream source(sink.data());
    BitInputStream in(source);
    ArithmeticDecoder dec(in);
    ASSERT_EQ(decodeProb(dec), w);
  }
  MemStream sink;
  BitOutputStream out(sink);
  ArithmeticEncoder enc(out);
  encodeProb(enc, 65535);
  enc.flush();
  out.flush();
  MemStream source(sink.data());
  BitInputStream in(source);
  ArithmeticDecoder dec(in);
  EXPECT_EQ(decodeProb(dec), 63488u);
}

template <u32 N>
void RoundTripModels(u32 seed) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; ++round) {
    std::vector<u32> counts(N);
    for (u32& c : counts) c = rng() % 3 == 0 ? 0 : rng() % (1u << (rng() % 20));
    const auto model = Built<N>(counts, rng() % N);
    std::vector<u32> symbols;
    for (u32 s = 0; s < N; ++s) {
      if (counts[s] != 0) symbols.push_back(s);
    }
    MemStream sink;
    BitOutputStream out(sink);
    ArithmeticEncoder enc(out);
    model.write(enc);
    std::vector<u32> coded;
    for (int i = 0; i < 200 && !symbols.empty(); ++i) {
      coded.push_back(symbols[rng() % symbols.size()]);
      model.encodeSymbol(enc, coded.back());
    }
    enc.flush();
    out.flush();
    MemStream source(sink.data());
    BitInputStream in(source);
    ArithmeticDecoder dec(in);
    InflexSubModel<N> read;
    read.read(dec);
    for (u32 p = 0; p <= N; ++p) {
      if (model.bound(N) != 0) {
        ASSERT_EQ(read.bound(p), model.bound(p)) << N << " " << round;
      }
    }
    ASSERT_EQ(read.isSingleSymbol(), model.isSingleSymbol() || model.bound(N) == 0);
    for (u32 s : coded) ASSERT_EQ(read.decodeSymbol(dec), s) << N << " " << round;
  }
}

TEST(SubModel, ModelsAndSymbolsRoundTrip) {
  RoundTripModels<1>(1);
  RoundTripModels<2>(2);
  RoundTripModels<3>(3);
  RoundTripModels<4>(4);
  RoundTripModels<6>(6);
  // Two zero counts of three: z = 2 and one symbol, no width.
  const auto m = Built<3>({0, 9, 0}, 0);
  MemStream sink;
  BitOutputStream out(sink);
  ArithmeticEncoder enc(out);
  m.write(enc);
  enc.flush();
  out.flush();
  MemStream source(sink.data());
  BitInputStream in(source);
  ArithmeticDecoder dec(in);
  EXPECT_EQ(dec.decodeBits(2), 2u);
  EXPECT_EQ(dec.decodeBits(2), 1u);
}

TEST(SubModel, DamagedSectionsDecodeWithoutHarm) {
  std::mt19937 rng(9);
  for (int round = 0; round < 2000; ++round) {
    Bytes junk(1 + rng() % 40);
    for (u8& b : junk) b = static_cast<u8>(rng());
    MemStream source(junk);
    BitInputStream in(source);
    ArithmeticDecoder dec(in);
    InflexSubModel<6> six;
    six.read(dec);
    InflexSubModel<3> three;
    three.read(dec);
    for (int i = 0; i < 50; ++i) {
      EXPECT_LT(six.decodeSymbol(dec), 6u);
      EXPECT_LT(three.decodeSymbol(dec), 3u);
    }
  }
}

}  // namespace
}  // namespace inflex
