#include "codecs/tcm/dormant/archive/analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codecs/tcm/dormant/archive/archive.h"
#include "codecs/tcm/testing/tcm_test_util.h"
#include "io/testing/scratch_dir_test_util.h"

namespace {

using tcm_test::Bytes;

std::vector<tcm::DetectedBlock> Analyze(const Bytes& b, tcm::Analyzer* analyzer = nullptr) {
  tcm::Analyzer local;
  tcm::Analyzer& a = analyzer != nullptr ? *analyzer : local;
  tcm::ReadMemoryStream in(b.data(), b.data() + b.size());
  a.analyze(&in);
  return a.detected_blocks_;
}

// A PE-style header followed by code-like bytes: calls, small immediates
// and zeros, no run of printable text.
Bytes Executable(size_t n) {
  Bytes b = {0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF};
  std::mt19937 rng(5);
  while (b.size() < n) {
    const Bytes op = {0xE8, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), 0x00, 0x00,
                      0x48, 0x89, static_cast<std::uint8_t>(rng() & 0x3F), 0x00};
    b.insert(b.end(), op.begin(), op.end());
  }
  b.resize(n);
  return b;
}

using tcm_test::Wave;

TEST(TcmAnalyzer, SplitsTextExecutableAndWave) {
  const Bytes text = tcm_test::WrappedText(5000, 72, "\n", 3);
  const Bytes exe = Executable(20000);
  const Bytes wav = Wave(7500);
  Bytes file = text;
  file.insert(file.end(), exe.begin(), exe.end());
  file.insert(file.end(), wav.begin(), wav.end());
  tcm::Analyzer analyzer;
  const auto blocks = Analyze(file, &analyzer);
  // The text run reaches into the executable's "MZ", which are letters;
  // the header and everything up to the samples are binary.
  const std::uint64_t text_len = text.size() + 2;
  ASSERT_EQ(blocks, (std::vector<tcm::DetectedBlock>{
                        {tcm::Profile::kText, text_len},
                        {tcm::Profile::kBinary, exe.size() - 2 + 44},
                        {tcm::Profile::kWave, 30000}}));
  // Only the text bytes are counted.
  std::uint64_t counted = 0;
  for (std::uint64_t c : analyzer.frequencies_.counts) counted += c;
  EXPECT_EQ(counted, text_len);
  EXPECT_EQ(analyzer.frequencies_['Z'], 1u + std::count(text.begin(), text.end(), 'Z'));
}

TEST(TcmAnalyzer, SmallCases) {
  EXPECT_TRUE(Analyze({}).empty());
  std::string words;
  while (words.size() < 65) words += "plain words ";
  words.resize(65);
  Bytes w(words.begin(), words.end());
  EXPECT_EQ(Analyze(w), (std::vector<tcm::DetectedBlock>{{tcm::Profile::kText, 65}}));
  Bytes digits(200, '7');
  EXPECT_EQ(Analyze(digits), (std::vector<tcm::DetectedBlock>{{tcm::Profile::kBinary, 200}}));
  // A NUL inside ends the text; both sides of it are too short for text.
  w[30] = 0;
  EXPECT_EQ(Analyze(w), (std::vector<tcm::DetectedBlock>{{tcm::Profile::kBinary, 65}}));
  // The wave header alone at the start.
  EXPECT_EQ(Analyze(Wave(100)), (std::vector<tcm::DetectedBlock>{{tcm::Profile::kBinary, 44},
                                                                   {tcm::Profile::kWave, 400}}));
}

TEST(TcmAnalyzer, LongInputsCoverEveryByte) {
  // Longer than the look-ahead, mixed: the stretches add up to the input.
  Bytes file;
  for (int k = 0; k < 6; ++k) {
    const Bytes t = tcm_test::WrappedText(70000, 60, "\r\n", k);
    const Bytes r = tcm_test::RandomBytes(50000, k);
    file.insert(file.end(), t.begin(), t.end());
    file.insert(file.end(), r.begin(), r.end());
  }
  const auto blocks = Analyze(file);
  std::uint64_t sum = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    sum += blocks[i].length;
    if (i > 0) {
      EXPECT_NE(blocks[i].profile, blocks[i - 1].profile);
    }
  }
  EXPECT_EQ(sum, file.size());
  EXPECT_EQ(blocks.size(), 12u);
}

}  // namespace

namespace {

// The three profiles each make a solid block with its own coder (wave
// samples through the wave model, text through the dictionary and
// line-wrap filters) and all of them come back.
TEST(TcmAnalyzer, MixedFileRoundTripsThroughTheArchive) {
  namespace fs = std::filesystem;
  const vorn::ScratchDir scratch;
  const fs::path& dir = scratch.path();
  fs::create_directories(dir / "in");
  Bytes file = tcm_test::WrappedText(40000, 72, "\n", 9);
  const Bytes exe = Executable(30000);
  const Bytes wav = Wave(20000);
  Bytes coded_wave = Wave(3000, false);
  std::ofstream(dir / "in/plain.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(coded_wave.data()), static_cast<std::streamsize>(coded_wave.size()));
  file.insert(file.end(), exe.begin(), exe.end());
  file.insert(file.end(), wav.begin(), wav.end());
  std::ofstream(dir / "in/mixed.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  tcm::CompressionOptions options;
  options.level = tcm::CompLevel::kStore;
  auto store = [] { return std::unique_ptr<tcm::Compressor>(std::make_unique<tcm::Store>()); };
  const std::string archive = (dir / "x.tcm").string();
  std::string error;
  ASSERT_TRUE(tcm::RunCompress(archive, {(dir / "in").string()}, options, store, nullptr, &error)) << error;
  std::ostringstream listing;
  ASSERT_TRUE(tcm::RunList(archive, store, listing, &error)) << error;
  EXPECT_NE(listing.str().find("size 92,000 profile wav16\n"), std::string::npos) << listing.str();
  EXPECT_NE(listing.str().find("profile text\n"), std::string::npos) << listing.str();
  EXPECT_NE(listing.str().find("profile binary\n"), std::string::npos) << listing.str();
  ASSERT_TRUE(tcm::RunExtract(archive, (dir / "out").string(), store, nullptr, &error)) << error;
  std::ifstream back(dir / "out/in/mixed.bin", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(back), {}), file);
  std::ifstream back_wave(dir / "out/in/plain.wav", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(back_wave), {}), coded_wave);
}

}  // namespace
