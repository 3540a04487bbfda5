#include "codecs/tcm/dormant/archive/word_counter.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "codecs/tcm/dormant/archive/analyzer.h"

namespace {

using Counts = std::map<std::string, std::vector<tcm::u32>>;

Counts CountsOf(const tcm::WordCounter& c) {
  Counts out;
  c.ForEachWord([&](const tcm::WordRecord& r) {
    out[std::string(reinterpret_cast<const char*>(r.bytes), r.length)] = {r.counts[0], r.counts[1],
                                                                          r.counts[2]};
  });
  return out;
}

// Analyzes `text` (one text stretch, long enough for the detector) and
// returns the words counted.
const std::string kPlain =
    " This is plain text with spaces between its parts, read as a text stretch by the "
    "detector; it holds none of the names the tests look for. ";

Counts WordsOfText(const std::string& text, tcm::Analyzer* a) {
  const std::string all = kPlain + text + kPlain;
  tcm::ReadMemoryStream in(reinterpret_cast<const tcm::u8*>(all.data()),
                           reinterpret_cast<const tcm::u8*>(all.data()) + all.size());
  a->analyze(&in);
  return CountsOf(a->word_counter_);
}

TEST(TcmWordCounter, CountsEachWordInThreeCaseForms) {
  tcm::Analyzer a(1 << 16);
  const Counts c = WordsOfText(
      "Hello world, HELLO again and hello. HeLLo is mixed; ab and ox are short; "
      "caf\xC3\xA9 has a letter of 0x80 up.",
      &a);
  EXPECT_EQ(c.at("hello"), (std::vector<tcm::u32>{1, 1, 1}));
  EXPECT_EQ(c.at("world"), (std::vector<tcm::u32>{1, 0, 0}));
  EXPECT_EQ(c.at("again"), (std::vector<tcm::u32>{1, 0, 0}));
  EXPECT_EQ(c.at("and"), (std::vector<tcm::u32>{2, 0, 0}));
  EXPECT_EQ(c.at("caf\xC3\xA9"), (std::vector<tcm::u32>{1, 0, 0}));
  EXPECT_EQ(c.count("ab"), 0u);
  EXPECT_EQ(c.count("ox"), 0u);
  EXPECT_EQ(c.count("is"), 0u);
  EXPECT_EQ(c.count("x80"), 0u);  // "0x80": digits end words, "x" is one letter
}

TEST(TcmWordCounter, LongRunsCountTheirFirst32Bytes) {
  tcm::Analyzer a(1 << 16);
  const std::string run(40, 'q');
  const Counts c = WordsOfText("see " + run + " and " + run + " there", &a);
  EXPECT_EQ(c.at(std::string(32, 'q')), (std::vector<tcm::u32>{2, 0, 0}));
}

TEST(TcmWordCounter, AWordContinuesAcrossCalls) {
  // Only the end of a word clears it: a word cut at the end of one
  // analyzed file goes on in the next.
  tcm::Analyzer a(1 << 16);
  const std::string first = kPlain + "and ends inside a wo";
  const std::string second = "rd of letters, then goes on." + kPlain;
  for (const std::string& s : {first, second}) {
    tcm::ReadMemoryStream in(reinterpret_cast<const tcm::u8*>(s.data()),
                             reinterpret_cast<const tcm::u8*>(s.data()) + s.size());
    a.analyze(&in);
  }
  const Counts c = CountsOf(a.word_counter_);
  EXPECT_EQ(c.count("word"), 1u);
  EXPECT_EQ(c.count("rd"), 0u);
}

TEST(TcmWordCounter, CollectionDropsRareWordsAndKeepsOrder) {
  std::ostringstream out, err;
  {
    tcm::WordCounter c(4096, &out, &err);  // 2048 bytes of records
    const auto add = [&](const std::string& w, int n) {
      for (int i = 0; i < n; ++i) c.AddWord(reinterpret_cast<const tcm::u8*>(w.data()), w.size(), 0);
    };
    add("keep", 5);
    add("also", 2);
    // 100 different words of 24-byte records fill the area once.
    for (int i = 0; i < 100; ++i) add("w" + std::to_string(1000 + i), 1);
    EXPECT_EQ(c.gc_threshold(), 3u);
    EXPECT_NE(err.str().find("\nGC 1.98438KB -> 40 in "), std::string::npos) << err.str();
    std::vector<std::string> order;
    c.ForEachWord([&](const tcm::WordRecord& r) {
      order.emplace_back(reinterpret_cast<const char*>(r.bytes), r.length);
    });
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "keep");
    EXPECT_EQ(order[1], "also");
    // Counting goes on through the rebuilt index.
    add("keep", 1);
    EXPECT_EQ(CountsOf(c).at("keep")[0], 6u);
  }
  EXPECT_NE(out.str().find("Word counter used "), std::string::npos);
  EXPECT_NE(out.str().find(" hash size 511\n"), std::string::npos) << out.str();
}

TEST(TcmWordCounter, AStoreOfOnceSeenWordsEmptiesOnTheFirstPass) {
  std::ostringstream err;
  tcm::WordCounter c(4096, nullptr, &err);
  // Records of 20 bytes: 102 fit in the 2048 bytes.
  for (int i = 0; i < 103; ++i) {
    const std::string w = "w" + std::to_string(100 + i);
    c.AddWord(reinterpret_cast<const tcm::u8*>(w.data()), w.size(), 0);
  }
  // The 103rd record does not fit: the pass keeps nothing and it goes in.
  EXPECT_NE(err.str().find("\nGC 1.99219KB -> 0 in "), std::string::npos) << err.str();
  EXPECT_EQ(c.gc_threshold(), 3u);
  EXPECT_EQ(c.used_bytes(), 20u);
}

}  // namespace
