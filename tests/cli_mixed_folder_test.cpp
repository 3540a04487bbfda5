// A folder of every kind of file a user has (text, source code, an
// executable, images, a JPEG, already-compressed bytes and binary tables)
// through compress, list, test and extract, at the default level and at
// every other level whose codecs this build has but the two strongest.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "engine/plan/tiers.h"
#include "filters/testing/jpeg_maker.h"
#include "tests/vorn_runner.h"

namespace vorn::testing {
namespace {

std::string Words(size_t n, unsigned seed) {
  static const char* kWords[] = {"river", "the", "of", "stone", "and", "bright", "a", "morning",
                                 "was", "quiet", "to", "letters", "over", "hills", "in", "said"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % 16];
    s += rng() % 11 == 0 ? ".\n" : " ";
  }
  return s;
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A 24-bit bottom-up BMP of a noisy gradient.
std::string Bmp(int width, int height) {
  const int row = (width * 3 + 3) / 4 * 4;
  const u32 size = 54 + static_cast<u32>(row * height);
  std::string b(size, '\0');
  auto put32 = [&](size_t at, u32 v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<u32>(width));
  put32(22, static_cast<u32>(height));
  b[26] = 1, b[28] = 24;
  put32(34, static_cast<u32>(row * height));
  std::mt19937 rng(5);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        b[54 + y * row + x * 3 + c] = static_cast<char>((x * (c + 1) + y * 2 + rng() % 5) & 0xFF);
      }
    }
  }
  return b;
}

// Records of counters, small fields and padding.
std::string Table(size_t n) {
  std::string b;
  std::mt19937 rng(17);
  for (u32 i = 0; b.size() < n; ++i) {
    const u32 v = i * 3 + rng() % 4;
    for (int k = 0; k < 4; ++k) b += static_cast<char>(v >> (8 * k));
    b += static_cast<char>(rng() % 7);
    b += '\0';
    b += static_cast<char>(i & 0xF0);
    b += '\xFF';
  }
  return b;
}

class CliMixedFolderTest : public VornTest {
 protected:
  void MakeMixed() {
    const std::string words = Words(150000, 3);
    Write("mixed/notes/story.txt", words);
    Write("mixed/src/tiers.cpp", ReadText(VORN_SOURCE_DIR "/engine/plan/tiers.cpp"));
    Write("mixed/src/tiers.h", ReadText(VORN_SOURCE_DIR "/engine/plan/tiers.h"));
    const std::string exe = ReadText(bin_);
    Write("mixed/bin/tool", exe.substr(0, std::min<size_t>(exe.size(), 400000)));
    Write("mixed/pictures/gradient.bmp", Bmp(160, 120));
    JpegSpec shape;
    shape.width = 160;
    shape.height = 120;
    const std::vector<std::uint8_t> jpeg = MakeJpeg(shape);
    Write("mixed/pictures/photo.jpg", std::string(jpeg.begin(), jpeg.end()));
    Write("mixed/old/story.txt.gz", Gzip(Words(60000, 9)));
    std::mt19937 rng(11);
    std::string noise(120000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    Write("mixed/old/packed.xz", noise);
    Write("mixed/data/table.dat", Table(300000));
  }

  // c, l, t and d of the mixed folder with `level` ("" for none).
  void RoundTrip(const std::string& level, const std::string& expect_level) {
    const std::string archive = (level.empty() ? "default" : level.substr(1)) + ".qel";
    std::vector<std::string> c_args = {"c"};
    if (!level.empty()) c_args.push_back(level);
    c_args.insert(c_args.end(), {"mixed", archive});
    RunResult c = Run(c_args);
    ASSERT_EQ(c.code, 0) << expect_level << "\n" << c.err;
    EXPECT_NE(c.out.find("] Level : -" + expect_level + "\n"), std::string::npos) << c.out;

    RunResult l = Run({"l", "-v", archive});
    ASSERT_EQ(l.code, 0) << l.err;
    EXPECT_NE(l.out.find(", tier " + expect_level + "\n"), std::string::npos) << l.out;
    listing_ = l.out;

    RunResult t = Run({"t", archive});
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_NE(t.out.find("all blocks OK"), std::string::npos) << t.out;

    const std::string out = "out-" + expect_level;
    RunResult d = Run({"d", archive, out});
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(TreeOf(Path(out + "/mixed")), TreeOf(Path("mixed"))) << expect_level;
  }

  std::string listing_;
};

TEST_F(CliMixedFolderTest, DefaultLevelHandlesEveryKindOfFile) {
  Settings balanced;
  balanced.tier = FindTier("balanced");
  ASSERT_NE(balanced.tier, nullptr);
  ASSERT_EQ(UnknownCodec(balanced), "") << "the default level lacks a codec";
  MakeMixed();
  RoundTrip("", "balanced");
  // The binary table went through the context-mixing model of the tier.
  EXPECT_NE(listing_.find("tcm"), std::string::npos) << listing_;
}

// -max and -supermax code with gigabytes of tables a block; their own test
// (cli_max_tiers_test.cpp) takes them through the same commands on a folder
// sized for that cost.
TEST_F(CliMixedFolderTest, EveryOtherLevel) {
  MakeMixed();
  for (const Tier& tier : Tiers()) {
    if (tier.name == "balanced" || tier.name == "max" || tier.name == "supermax") continue;
    SCOPED_TRACE(tier.name);
    RoundTrip("-" + tier.name, tier.name);
  }
}

}  // namespace
}  // namespace vorn::testing
