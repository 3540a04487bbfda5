// Sample transforms: exact outputs on small cases and the grid rules.
#include "filters/sample_filters.h"

#include <gtest/gtest.h>

#include <vector>

#include "filters/filter_stream.h"

namespace vorn {
namespace {

// A run shorter than 4096 bytes comes back unchanged, with its whole length reported as done. An
// all-zero block stays all zero.
TEST(Wav, PartialBlocksStayAndSilenceStaysZero) {
  std::vector<u8> tail(4095, 0x37);
  auto copy = tail;
  EXPECT_EQ(TransformWav(copy.data(), copy.size(), true, true), 4095u);
  EXPECT_EQ(copy, tail);
  std::vector<u8> silence(4096, 0);
  TransformWav(silence.data(), silence.size(), true, true);
  EXPECT_EQ(silence, std::vector<u8>(4096, 0));
}

TEST(Wav, FirstFrameAndPerBlockReset) {
  std::vector<u8> d(8192, 0);
  d[0] = 0x01;  // left 1, right 0
  d[4096] = 0x01;
  // Both 4096-byte blocks hold the same bytes and must come out alike, so the prediction state
  // starts afresh at each block.
  TransformWav(d.data(), d.size(), true, true);
  // zL = 2, side = -1 zigzags to 1.
  for (u64 base : {0u, 4096u}) {
    EXPECT_EQ(d[base + 0], 2);
    EXPECT_EQ(d[base + 1], 1);
    // The zero second half of each block stays zero.
    EXPECT_EQ(d[base + 2048], 0);
    EXPECT_EQ(d[base + 2049], 0);
  }
  // Second frame: prediction 2*L1 - L2 = 2, residual -2 zigzags to 3.
  EXPECT_EQ(d[2], 3);
  FilterStream f;
  f.type = 7;
  std::vector<u8> piece(1000, 5);
  // Without the last flag, 1000 bytes of a type 7 stream are less than a block, so they are held
  // back and nothing is reported done.
  EXPECT_EQ(f.Process(piece.data(), piece.size(), false), 0u);
}

TEST(Bmp, PixelsAfterTheHeader) {
  std::vector<u8> d(54 + 8, 0);
  // Offset 28 is the BMP bits-per-pixel field. The value 32 makes 4-byte pixels, which start after
  // the 54-byte header.
  d[0] = 'B', d[1] = 'M', d[28] = 32;
  const u8 pixels[8] = {10, 20, 30, 40, 15, 25, 35, 45};
  std::copy(pixels, pixels + 8, d.begin() + 54);
  auto encoded = d;
  FilterEncode(8, encoded.data(), encoded.size());
  EXPECT_EQ(std::vector<u8>(encoded.begin(), encoded.begin() + 54), std::vector<u8>(d.begin(), d.begin() + 54));
  // In each pixel the second byte is subtracted from the first and the third. The second byte
  // itself is taken against the previous pixel's second byte (25 - 20), and the fourth byte stays.
  const u8 expected[8] = {u8(10 - 20), 20, 30 - 20, 40, u8(15 - 25), 25 - 20, 35 - 25, 45};
  EXPECT_EQ(std::vector<u8>(encoded.begin() + 54, encoded.end()), std::vector<u8>(expected, expected + 8));
  // Without "BM" the same bytes are 3-byte pixels.
  auto plain = d;
  plain[0] = 'X';
  FilterEncode(8, plain.data(), plain.size());
  // With 3-byte pixels the second pixel is 40 15 25 at offset 57, so its first byte becomes 40 -
  // 15.
  EXPECT_EQ(plain[54 + 3], u8(40 - 15));  // second pixel: 40 15 25
}

TEST(Bmp, HeaderWaitsForMoreBytes) {
  std::vector<u8> d(100, 9);
  d[0] = 'B', d[1] = 'M';
  FilterStream f;
  f.type = 8;
  // The buffer has "BM" but only 40 of the 54 header bytes, so the stream holds everything back.
  EXPECT_EQ(f.Process(d.data(), 40, false), 0u);
  EXPECT_EQ(f.Process(d.data(), 100, true), 100u);
  auto whole = std::vector<u8>(100, 9);
  whole[0] = 'B', whole[1] = 'M';
  FilterEncode(8, whole.data(), whole.size());
  // The streamed result matches one FilterEncode call over the whole buffer.
  EXPECT_EQ(d, whole);
}

TEST(Float, PlaneOrder) {
  std::vector<u8> d(4096, 0);
  d[0] = 0x11, d[1] = 0x22, d[2] = 0x33, d[3] = 0x44;
  // Each 4-byte value is split into planes of 1024 bytes, in the byte order 0, 2, 1, 3.
  TransformFloat(d.data(), d.size(), true, true);
  EXPECT_EQ(d[0], 0x11);
  EXPECT_EQ(d[1024], 0x33);
  EXPECT_EQ(d[2048], 0x22);
  EXPECT_EQ(d[3072], 0x44);
}

TEST(Utf16, RemainderOnlyWithLast) {
  std::vector<u8> d = {'a', 'b', 'c', 'd', 'e'};
  auto copy = d;
  // Without the last flag the five bytes are left alone and nothing is reported done.
  EXPECT_EQ(TransformUtf16(copy.data(), 5, true, false), 0u);
  EXPECT_EQ(copy, d);
  // With the last flag, the pairs ab and cd become the planes "ac" and "bd", and the odd trailing
  // byte stays.
  EXPECT_EQ(TransformUtf16(copy.data(), 5, true, true), 5u);
  EXPECT_EQ(copy, (std::vector<u8>{'a', 'c', 'b', 'd', 'e'}));
  // With the third argument false, the transform is undone.
  TransformUtf16(copy.data(), 5, false, true);
  EXPECT_EQ(copy, d);
}

}  // namespace
}  // namespace vorn
