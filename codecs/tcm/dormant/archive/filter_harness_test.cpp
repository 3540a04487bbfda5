#include "codecs/tcm/dormant/archive/filter_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "codecs/tcm/dormant/archive/file_streams.h"
#include "codecs/tcm/testing/tcm_test_util.h"
#include "io/testing/scratch_dir_test_util.h"

namespace {

namespace fs = std::filesystem;

// n candidates with distinct words and falling counts (the first most
// frequent), each written in lower case only.
std::vector<tcm::WordCount> Candidates(size_t n) {
  std::vector<tcm::WordCount> c(n);
  for (size_t i = 0; i < n; ++i) {
    c[i].word = "w" + std::to_string(100000 + i);
    c[i].counts[0] = static_cast<tcm::u32>(100000 + n - i);
  }
  return c;
}

TEST(TcmFilterHarness, CodeTiersFollowTheCandidateCount) {
  struct Case {
    size_t n;
    tcm::u32 ones, twos, threes;
    tcm::u64 tier1, tier2, tier3;
  } const cases[] = {
      {0, 0, 128, 0, 0, 0, 0},
      {20, 20, 108, 0, 20, 0, 0},
      {33, 32, 96, 0, 32, 1, 0},
      {100, 99, 29, 0, 99, 1, 0},
      {10000, 32, 96, 0, 32, 9968, 0},
      // One more candidate than one- and two-byte codes can take turns a
      // first byte over to three-byte codes.
      {32 + 96 * 128 + 1, 32, 95, 1, 32, 95 * 128, 129},
  };
  for (const Case& c : cases) {
    const tcm::WordDictionary d = tcm::BuildWordDictionary(Candidates(c.n));
    EXPECT_EQ(d.ones, c.ones) << c.n;
    EXPECT_EQ(d.twos, c.twos) << c.n;
    EXPECT_EQ(d.threes, c.threes) << c.n;
    EXPECT_EQ(d.ones + d.twos + d.threes, 128u) << c.n;
    EXPECT_EQ(d.tier_words[0], c.tier1) << c.n;
    EXPECT_EQ(d.tier_words[1], c.tier2) << c.n;
    EXPECT_EQ(d.tier_words[2], c.tier3) << c.n;
    EXPECT_EQ(d.words.size(), c.tier1 + c.tier2 + c.tier3) << c.n;
  }
  EXPECT_EQ(tcm::BuildWordDictionary({}).BufferBytes(), 11u);
  // 100 candidates: the least frequent is the one two-byte word.
  const tcm::WordDictionary d = tcm::BuildWordDictionary(Candidates(100));
  EXPECT_EQ(d.words.back(), "w100099");
}

TEST(TcmFilterHarness, SavingsDecideTheThreeByteTier) {
  tcm::WordCount w;
  w.word = "example";  // L = 7
  w.counts[0] = 6;
  w.counts[1] = 2;
  w.counts[2] = 2;  // N = 10, C = 4
  EXPECT_EQ(w.Saving(1), 70 - (10 + 4 + 7 + 1));
  EXPECT_EQ(w.Saving(3), 70 - (30 + 4 + 7 + 1));
  // Of the candidates left after the two-byte tier, those that save
  // nothing with three-byte codes get none and count nowhere.
  std::vector<tcm::WordCount> c = Candidates(32 + 96 * 128 + 3);
  c[c.size() - 3].counts[0] = 8;  // 8 * 7 - (24 + 7 + 1) = 24
  c[c.size() - 2].word = "abc";
  c[c.size() - 2].counts[0] = 8;  // 8 * 3 - (24 + 3 + 1) < 0
  c[c.size() - 1].word = "abd";
  c[c.size() - 1].counts[0] = 8;
  const tcm::WordDictionary d = tcm::BuildWordDictionary(c);
  EXPECT_EQ(d.threes, 1u);
  EXPECT_EQ(d.tier_words[2], 129u);
  EXPECT_EQ(d.extra, 0);
  const auto has = [&](const std::string& w) {
    return std::find(d.words.begin(), d.words.end(), w) != d.words.end();
  };
  EXPECT_TRUE(has(c[c.size() - 3].word));
  EXPECT_FALSE(has("abc"));
  EXPECT_FALSE(has("abd"));
}


// The bench over a file: returns its result and report.
bool RunBench(const tcm_test::Bytes& input, std::string* out_text, std::string* err_text) {
  vorn::ScratchDir dir;
  const std::string path = (dir.path() / "input").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), input.size());
  tcm::File stream;
  EXPECT_EQ(stream.open(path, tcm::File::kRead), 0);
  tcm::Analyzer analyzer(1 << 20);
  analyzer.analyze(&stream);
  std::ostringstream out, err;
  const bool ok = tcm::TestFilter(&stream, &analyzer, out, err);
  *out_text = out.str();
  *err_text = err.str();
  return ok;
}

TEST(TcmFilterHarness, TextRoundTripsThroughTheDictionary) {
  std::string out, err;
  const tcm_test::Bytes text = tcm_test::WrappedText(60000, 72, "\n", 9);
  EXPECT_TRUE(RunBench(text, &out, &err)) << out << err;
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("No differences found!\n"), std::string::npos) << out;
  const std::string in_count = std::to_string(text.size());
  EXPECT_NE(out.find("Filter comp " + in_count + " -> "), std::string::npos) << out;
  EXPECT_NE(out.find("Verify decomp " + in_count + " <- "), std::string::npos) << out;
  EXPECT_EQ(out.find("Constructed dict words=0+"), std::string::npos) << out;
}

TEST(TcmFilterHarness, InputsWithoutFrequentWords) {
  // No word is counted 8 times: an empty dictionary of 11 bytes, and the
  // filtered stream, longer than its input, still decodes whole.
  const std::vector<tcm_test::Bytes> inputs = {
      {}, tcm_test::FromString("just a few words, none repeated eight times"),
      tcm_test::RandomBytes(5000, 3)};
  for (const tcm_test::Bytes& input : inputs) {
    std::string out, err;
    EXPECT_TRUE(RunBench(input, &out, &err)) << out << err;
    EXPECT_EQ(out.rfind("Constructed dict words=0+0+0=0 save=0+0+0=0 extra=0 time=", 0), 0u) << out;
    EXPECT_NE(out.find("\nDictionary words=0 size=11B\n"), std::string::npos) << out;
    EXPECT_NE(out.find("No differences found!\n"), std::string::npos) << out;
  }
}

}  // namespace
