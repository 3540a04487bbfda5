// The JPEG filter: round trips of baseline, progressive and grey images
// made with libjpeg, the fall-backs to the raw record, the screen, and the
// bounds of the decoder.
#include "filters/filter_jpeg.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters/jpeg_screen.h"
#include "filters/testing/jpeg_maker.h"

namespace vorn {
namespace {

using testing::JpegSpec;
using testing::MakeJpeg;

// Wraps JpegFilterFile, so the result is the whole-file form: a mode byte, then either the raw
// file (0) or the JPEG XL stream (1).
std::vector<u8> Record(const std::vector<u8>& file) {
  std::vector<u8> record;
  JpegFilterFile(file.data(), file.size(), &record);
  return record;
}

// "jpeg/file" has no dot, "a.jpeg/b" has a slash after its last dot, and "jpgx" is not one of the
// four extensions; LooksLikeJpeg wants at least four bytes even when the first three match.
TEST(JpegNames, ExtensionsAndStart) {
  EXPECT_TRUE(JpegName("a/photo.JPG"));
  EXPECT_TRUE(JpegName("x.jfif"));
  EXPECT_TRUE(JpegName("y.Jpe"));
  EXPECT_FALSE(JpegName("jpeg/file"));
  EXPECT_FALSE(JpegName("a.jpeg/b"));
  EXPECT_FALSE(JpegName("photo.jpgx"));
  const u8 start[4] = {0xFF, 0xD8, 0xFF, 0xE0};
  EXPECT_TRUE(LooksLikeJpeg(start, 4));
  EXPECT_FALSE(LooksLikeJpeg(start, 3));
}

TEST(JpegFilter, ImagesRoundTripExactly) {
  JpegSpec base;
  base.width = 256;
  base.height = 192;
  JpegSpec progressive = base;
  progressive.progressive = true;
  JpegSpec grey = base;
  grey.components = 1;
  JpegSpec restarts = base;
  restarts.restart_rows = 2;
  restarts.h_sample = 2, restarts.v_sample = 1;
  JpegSpec tiny;
  tiny.width = 1, tiny.height = 1;
  for (const JpegSpec& shape : {base, progressive, grey, restarts, tiny}) {
    const auto file = MakeJpeg(shape);
    ASSERT_TRUE(JpegTranscodable(file.data(), file.size()));
    const auto record = Record(file);
    // The 1x1 image is exempt from the mode check, since mode 1 is chosen only when the stream is
    // strictly smaller than the file.
    if (shape.width > 1) {
      EXPECT_EQ(record[0], 1) << shape.progressive << shape.components;
      // With mode 1 the record is 1 + stream bytes and the stream is under n, so the record is at
      // most n bytes.
      EXPECT_LT(record.size(), file.size() + 1);
    }
    std::vector<u8> back;
    ASSERT_TRUE(JpegUnfilterFile(record.data(), record.size(), file.size(), &back));
    EXPECT_EQ(back, file);
  }
}

// Two encodings of one file must match byte for byte, which rests on the fixed effort and Brotli
// effort settings.
TEST(JpegFilter, EncoderIsDeterministic) {
  JpegSpec shape;
  shape.width = 200, shape.height = 120, shape.progressive = true;
  const auto file = MakeJpeg(shape);
  std::vector<u8> a, b;
  ASSERT_TRUE(JpegEncode(file.data(), file.size(), &a));
  ASSERT_TRUE(JpegEncode(file.data(), file.size(), &b));
  EXPECT_EQ(a, b);
}

TEST(JpegFilter, UnsupportedFilesStayRaw) {
  JpegSpec cmyk;
  cmyk.components = 4;
  cmyk.width = 128, cmyk.height = 128;
  JpegSpec base;
  base.width = 128, base.height = 128;
  const auto good = MakeJpeg(base);
  // Each entry must fall back to mode 0, whether the screen, the encoder or the size and
  // round-trip checks turn it down.
  std::vector<std::vector<u8>> files = {
      MakeJpeg(cmyk),
      std::vector<u8>(good.begin(), good.begin() + good.size() / 2),  // truncated
      std::vector<u8>{0xFF, 0xD8, 0xFF},
      std::vector<u8>{},
      std::vector<u8>(5000, 0x41),
  };
  auto extra = good;
  // The two bytes before the end are the EOI marker, so the zero lands after the scan data.
  extra.insert(extra.end() - 2, 0x00);  // a byte between the scan and EOI
  files.push_back(extra);
  for (const auto& file : files) {
    const auto record = Record(file);
    // A raw record is the mode byte plus the file, hence n + 1.
    ASSERT_EQ(record.size(), file.size() + 1);
    EXPECT_EQ(record[0], 0);
    std::vector<u8> back;
    ASSERT_TRUE(JpegUnfilterFile(record.data(), record.size(), file.size(), &back));
    EXPECT_EQ(back, file);
    // Rebuilding with the wrong expected size must fail even for a raw record.
    EXPECT_FALSE(JpegUnfilterFile(record.data(), record.size(), file.size() + 1, &back));
  }
}

TEST(JpegFilter, DecoderIsBoundedByTheExpectedSize) {
  JpegSpec shape;
  shape.width = 256, shape.height = 192;
  const auto file = MakeJpeg(shape);
  const auto record = Record(file);
  ASSERT_EQ(record[0], 1);
  std::vector<u8> back;
  // One byte short makes the stream ask for more room once the buffer is full at `expected`; one
  // byte over ends with written != expected.
  EXPECT_FALSE(JpegUnfilterFile(record.data(), record.size(), file.size() - 1, &back));
  EXPECT_FALSE(JpegUnfilterFile(record.data(), record.size(), file.size() + 1, &back));
  // 256 x 192 pixels cannot come from 50 bytes: refused before decoding.
  EXPECT_FALSE(JpegUnfilterFile(record.data(), record.size(), 50, &back));
  EXPECT_FALSE(JpegUnfilterFile(record.data(), 0, 0, &back));
  auto other_mode = record;
  other_mode[0] = 2;
  EXPECT_FALSE(JpegUnfilterFile(other_mode.data(), other_mode.size(), file.size(), &back));
  // The asserted boundary: 512x1 pixels fit one expected byte and 513x1 do not; zero or enormous
  // dimensions are refused.
  EXPECT_TRUE(JpegDimensionsFit(512, 1, 1));
  EXPECT_FALSE(JpegDimensionsFit(513, 1, 1));
  EXPECT_FALSE(JpegDimensionsFit(0, 5, 100));
  EXPECT_FALSE(JpegDimensionsFit(u64{1} << 32, u64{1} << 32, 1000));
}

TEST(JpegFilter, ClaimedSizeReservesOnlyWhatComesOut) {
  // A damaged archive may claim any size for a small record: the decoder
  // makes room as the image's bytes come, and fails at the end, instead of
  // reserving the claimed size (64 TiB here) up front.
  JpegSpec shape;
  shape.width = 256, shape.height = 192;
  const auto file = MakeJpeg(shape);
  const auto record = Record(file);
  ASSERT_EQ(record[0], 1);
  std::vector<u8> back;
  bool ok = true;
  // 2^46 bytes are claimed; Rebuild starts at max(record size, 64 KiB) and only doubles while
  // output keeps coming, so nothing near that size is allocated.
  EXPECT_NO_THROW(ok = JpegUnfilterFile(record.data(), record.size(), u64{1} << 46, &back));
  EXPECT_FALSE(ok);
  // Room that grows in steps still gives back files larger than one step.
  JpegSpec large;
  // A large image at quality 100, so that rebuilding needs more than the first room and the
  // doubling path, which keeps the bytes written so far, is exercised.
  large.width = 1024, large.height = 1024;
  large.quality = 100;
  const auto big = MakeJpeg(large);
  const auto big_record = Record(big);
  ASSERT_EQ(big_record[0], 1);
  ASSERT_TRUE(JpegUnfilterFile(big_record.data(), big_record.size(), big.size(), &back));
  EXPECT_TRUE(back == big);
}

TEST(JpegFilter, DamagedStreamsFailCleanly) {
  JpegSpec shape;
  shape.width = 160, shape.height = 120;
  const auto file = MakeJpeg(shape);
  const auto record = Record(file);
  ASSERT_EQ(record[0], 1);
  // The library reports what it finds wrong in such streams on standard
  // error; at extraction the block checksums keep damaged data away.
  std::mt19937 rng(4);
  for (int round = 0; round < 12; ++round) {
    auto damaged = record;
    // Every fourth round truncates to between 1 and size - 1 bytes; the others flip one bit past
    // the mode byte.
    if (round % 4 == 0) {
      damaged.resize(1 + rng() % (damaged.size() - 1));
    } else {
      damaged[1 + rng() % (damaged.size() - 1)] ^= u8(1 << (rng() % 8));
    }
    std::vector<u8> back;
    // Damage may still decode, but a success must give exactly the expected size, because Rebuild
    // compares the bytes written with it.
    if (JpegUnfilterFile(damaged.data(), damaged.size(), file.size(), &back)) {
      EXPECT_EQ(back.size(), file.size());
    }
  }
}

TEST(JpegScreen, DamagedFilesAreRefusedOrRoundTrip) {
  std::mt19937 rng(6);
  for (int round = 0; round < 300; ++round) {
    JpegSpec shape;
    shape.progressive = round % 2;
    shape.components = round % 3 ? 3 : 1;
    shape.width = 8 + int(rng() % 64), shape.height = 8 + int(rng() % 64);
    shape.seed = unsigned(round);
    auto file = MakeJpeg(shape);
    file[rng() % file.size()] ^= u8(1 << (rng() % 8));
    // JpegFilterFile keeps mode 1 only after an exact round trip, so every damaged file must come
    // back whole, as either mode.
    const auto record = Record(file);
    std::vector<u8> back;
    ASSERT_TRUE(JpegUnfilterFile(record.data(), record.size(), file.size(), &back));
    ASSERT_EQ(back, file) << round;
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(JpegScreen, RandomBytesAfterTheStartMarker) {
  std::mt19937 rng(10);
  const auto good = testing::MakeJpeg({});
  for (int round = 0; round < 2000; ++round) {
    std::vector<u8> d;
    if (round % 2) {
      // Odd rounds keep a prefix of a valid file, at least its SOI marker, and append 20 random
      // bytes.
      d.assign(good.begin(), good.begin() + 2 + rng() % (good.size() - 2));
      for (int k = 0; k < 20; ++k) d.push_back(u8(rng()));
    } else {
      d.resize(4 + rng() % 300);
      // About a quarter of the bytes are forced to 0xFF, so marker-like sequences turn up often;
      // the screen must refuse every case.
      for (auto& b : d) b = u8(rng() % 4 ? rng() : 0xFF);
      d[0] = 0xFF, d[1] = 0xD8, d[2] = 0xFF;
    }
    EXPECT_FALSE(JpegTranscodable(d.data(), d.size()));
  }
}

}  // namespace
}  // namespace vorn
