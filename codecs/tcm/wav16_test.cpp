#include "codecs/tcm/wav16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "codecs/tcm/testing/cm_test_util.h"

namespace tcm {
namespace {

using tcm_test::Bytes;

// Two channels of a slow sine with noise, shaped so that every difference
// from the straight-line prediction is codable (the format adds 32768).
Bytes CodablePcm(size_t frames, u32 seed) {
  std::mt19937 rng(seed);
  Bytes out;
  u16 a1 = 0, a2 = 0, b1 = 0, b2 = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i);
    const int wa = static_cast<int>(3000 * std::sin(t / 40)) - static_cast<int>(3000 * std::sin((t - 1) / 40));
    const u16 da = static_cast<u16>(0x8000 + ((wa + static_cast<int>(rng() % 64)) & 0x7FFF));
    const u16 db = static_cast<u16>(0x8000 + (rng() % 200));
    const u16 a = static_cast<u16>(2 * a1 - a2 + da);
    const u16 b = static_cast<u16>(2 * b1 - b2 + db);
    for (u16 s : {a, b}) {
      out.push_back(static_cast<u8>(s));
      out.push_back(static_cast<u8>(s >> 8));
    }
    a2 = a1, a1 = a, b2 = b1, b1 = b;
  }
  return out;
}

Bytes EncodePcm(const Bytes& pcm) {
  Bytes coded;
  ReadMemoryStream in(pcm.data(), pcm.data() + pcm.size());
  WriteVectorStream out(&coded);
  Wav16().compress(&in, &out, pcm.size());
  return coded;
}

Bytes DecodePcm(Wav16& w, const Bytes& coded, u64 n) {
  Bytes pcm;
  ReadMemoryStream in(coded.data(), coded.data() + coded.size());
  WriteVectorStream out(&pcm);
  w.decompress(&in, &out, n);
  EXPECT_EQ(in.tell(), coded.size()) << "the decoder reads exactly the coded bytes";
  return pcm;
}

TEST(TcmWav16, RoundTripsCodablePcm) {
  Wav16 decoder;  // one object for every case: each decode starts afresh
  for (size_t frames : {size_t{0}, size_t{1}, size_t{2}, size_t{1000}, size_t{300000}}) {
    const Bytes pcm = CodablePcm(frames, static_cast<u32>(frames));
    const Bytes coded = EncodePcm(pcm);
    EXPECT_EQ(DecodePcm(decoder, coded, pcm.size()), pcm) << frames;
    if (frames == 300000) {
      EXPECT_LT(coded.size(), pcm.size() * 3 / 4);
    }
  }
}

TEST(TcmWav16, ShortLastFrames) {
  Wav16 decoder;
  const Bytes pcm = CodablePcm(50, 3);
  for (size_t cut = 1; cut <= 3; ++cut) {
    const Bytes part(pcm.begin(), pcm.end() - static_cast<long>(cut));
    EXPECT_EQ(DecodePcm(decoder, EncodePcm(part), part.size()), part) << cut;
  }
}

TEST(TcmWav16, EncoderRefusesUncodableSamples) {
  const Bytes rising = {0, 0, 0, 0, 1, 0, 1, 0};  // a difference of +1 has no top bit
  EXPECT_THROW(EncodePcm(rising), Failure);
}

// Past the end of its input the decoder reads 0xFF for the few bytes a
// range decoder may fetch ahead, then fails: a damaged length must not make
// it run on for as many samples as the length says.
TEST(TcmWav16, ShortInputsReadAsFFOnlyForTheReadAhead) {
  const Bytes five_zeros(5, 0);
  for (u64 n : {u64{0}, u64{1}, u64{3}, u64{4}}) {
    Wav16 w;
    Bytes pcm;
    ReadMemoryStream in(five_zeros.data(), five_zeros.data() + 5);
    WriteVectorStream out(&pcm);
    w.decompress(&in, &out, n);
    EXPECT_EQ(pcm.size(), n);
  }
  Wav16 w;
  Bytes pcm;
  ReadMemoryStream in(five_zeros.data(), five_zeros.data() + 5);
  WriteVectorStream out(&pcm);
  EXPECT_THROW(w.decompress(&in, &out, 10000), Failure);
  EXPECT_LT(pcm.size(), 100u);
}

// A wave block whose stored count claims far more samples than its coded
// bytes hold fails as soon as they run out.
TEST(TcmWav16, InflatedClaimFails) {
  tcm_test::ExpectInflatedClaimFails({0, 1, 0, 0, 2, 0}, CodablePcm(3000, 5), "wav16");
}

TEST(TcmWav16, UnreadTrailingBytesFailOnAStreamThatCannotSeek) {
  Bytes coded = EncodePcm(CodablePcm(100, 9));
  coded.push_back(0);
  Wav16 w;
  Bytes pcm;
  ReadMemoryStream in(coded.data(), coded.data() + coded.size());
  WriteVectorStream out(&pcm);
  EXPECT_THROW(w.decompress(&in, &out, 400), Failure);
}

}  // namespace
}  // namespace tcm
