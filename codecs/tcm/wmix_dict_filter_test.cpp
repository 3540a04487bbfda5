/*
 * Tests the filter's index-to-code mapping at each boundary, the exact bytes produced for small
 * inputs, and round trips over corpus texts, random bytes and a long capital run. They also check
 * that malformed or cut-off filtered streams throw, that missing word lists give errors naming the
 * file, and that a block using filter 4 decodes only with the right list folder. Word lists come
 * from Dictionaries, which writes them to a scratch folder.
 */
#include "codecs/tcm/wmix_dict_filter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "base/leb128.h"
#include "codecs/tcm/tcm_block.h"
#include "codecs/tcm/testing/tcm_test_util.h"
#include "codecs/tcm/testing/wmix_test_dictionaries.h"
#include "io/testing/scratch_dir_test_util.h"

namespace tcm {
namespace {

using tcm_test::Bytes;
using tcm_test::Dictionaries;
using tcm_test::Vocabulary;

// "hello" has index 0 (code 128) and "world" index 1 (code 129); the longest word sets longest_ to
// 14.
const std::vector<std::string> kSmall = {"hello", "world", "said", "quotation", "transformation"};

Bytes Coded(const Dictionaries& d, const std::string& s) {
  return tcm_test::Forward(d.Make(), tcm_test::FromString(s));
}

TEST(TcmWmixDictionary, CodesByIndex) {
  EXPECT_EQ(WmixDictionaryFilter::CodeOf(0), 128u);
  EXPECT_EQ(WmixDictionaryFilter::CodeOf(79), 207u);
  EXPECT_EQ(WmixDictionaryFilter::CodeOf(80), 208u | 128u << 8);
  // 3919 − 80 = 3839: 3839 / 80 = 47 gives 255, and 3839 % 80 = 79 gives 207.
  EXPECT_EQ(WmixDictionaryFilter::CodeOf(3919), 255u | 207u << 8);
  EXPECT_EQ(WmixDictionaryFilter::CodeOf(3920), 240u | 208u << 8 | 128u << 16);
  // 44514 − 3920 = 40594: 40594 / 2560 = 15 gives 255, 40594 / 80 = 507 gives 208 + 27, and 40594
  // % 80 = 34.
  EXPECT_EQ(WmixDictionaryFilter::CodeOf(44514), 255u | (208u + 507u % 32u) << 8 | (128u + 34u) << 16);
}

TEST(TcmWmixDictionary, ExactForms) {
  const Dictionaries d(kSmall, {"hello"});
  EXPECT_EQ(Coded(d, "hello world"), (Bytes{128, ' ', 129}));
  EXPECT_EQ(Coded(d, "Hello"), (Bytes{64, 128}));
  // The 6 appears because lower case follows the capitals directly.
  EXPECT_EQ(Coded(d, "HELLOworld"), (Bytes{7, 128, 6, 129}));
  // The space ends the capitals, so no 6 is needed.
  EXPECT_EQ(Coded(d, "HELLO world"), (Bytes{7, 128, ' ', 129}));
  // '@' is byte 64, the capital sign, so it is escaped; 'b' is too short to look up and stays a
  // literal.
  EXPECT_EQ(Coded(d, "a@b"), (Bytes{'a', 12, 64, 'b'}));
  EXPECT_EQ(Coded(d, "&quot;"), (Bytes{8}));
  EXPECT_EQ(Coded(d, "helloes"), (Bytes{128, 'e', 's'}));     // a listed leading part
  // The prefixes "rehell" and "rehel" miss, then the suffix "hello" matches.
  EXPECT_EQ(Coded(d, "rehello"), (Bytes{'r', 'e', 128}));     // a listed trailing part
  // Blanks are skipped when choosing the list, but they are still copied; "hello" is index 0 of
  // the XML list too.
  EXPECT_EQ(Coded(d, "  <x>hello"), (Bytes{14, ' ', ' ', '<', 'x', '>', 128}));  // the XML list
  for (u8 c : {u8{6}, u8{7}, u8{8}, u8{12}, u8{14}, u8{64}, u8{128}, u8{255}}) {
    EXPECT_EQ(tcm_test::Forward(d.Make(), Bytes{c}), (Bytes{12, c})) << int{c};
  }
}

TEST(TcmWmixDictionary, RoundTrips) {
  const Bytes book = tcm_test::CorpusMember("calgary.tar.gz", "book1");
  const Bytes html = tcm_test::CorpusMember("cantrbry.tar.gz", "cp.html");
  const Bytes news = tcm_test::CorpusMember("calgary.tar.gz", "news");
  if (book.empty() || html.empty() || news.empty()) GTEST_SKIP() << tcm_test::kNeedsCorpus;
  const std::vector<std::string> words = Vocabulary({book, news});
  // More than 3920 words means some words get three-byte codes.
  ASSERT_GT(words.size(), 3920u);  // three-byte codes are in use
  const Dictionaries d(words, Vocabulary({html}));
  const std::vector<Bytes> inputs = {
      {},
      tcm_test::FromString("He said &quot;yes&quot;"),
      tcm_test::FromString("HELLOworld and HeLLo, I AM; hElLo"),
      tcm_test::FromString("&quot"),
      book,
      news,
      html,
      tcm_test::RandomBytes(100000, 6),
      Bytes(40000, 'Z'),
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Bytes filtered = tcm_test::Forward(d.Make(), inputs[i]);
    EXPECT_EQ(tcm_test::Reverse(d.Make(), filtered), inputs[i]) << i;
  }
  // book1 opens with markup, so its words come from the XML list.
  const Bytes news_coded = tcm_test::Forward(d.Make(), news);
  EXPECT_LT(news_coded.size(), news.size() * 7 / 10);
  EXPECT_EQ(tcm_test::Forward(d.Make(), book)[0], 14);
}

TEST(TcmWmixDictionary, MalformedStreamsFail) {
  const Dictionaries d(kSmall, {"hello"});
  // 200 − 128 = 72, but kSmall has only five words.
  EXPECT_THROW(tcm_test::Reverse(d.Make(), Bytes{200}), Failure);          // no word 72
  EXPECT_THROW(tcm_test::Reverse(d.Make(), Bytes{'a', 12}), Failure);      // escape cut off
  // A second byte of 208 or more calls for a third byte, which is missing.
  EXPECT_THROW(tcm_test::Reverse(d.Make(), Bytes{'a', 240, 208}), Failure);  // code cut off
}

TEST(TcmWmixDictionary, MissingListsNameTheFile) {
  vorn::ScratchDir empty;
  try {
    WmixDictionaryFilter f(nullptr, empty.path());
    FAIL() << "built without word lists";
  } catch (const Failure& e) {
    // The main list is opened first, so its name is reported.
    EXPECT_EQ(std::string(e.what()), "wmix dictionary: cannot open " + (empty / kWmixWordsFile).string());
  }
  // With the main list present, the XML list is the next one to fail.
  std::ofstream(empty / kWmixWordsFile) << "word\n";
  try {
    WmixDictionaryFilter f(nullptr, empty.path());
    FAIL() << "built without the XML list";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()), "wmix dictionary: cannot open " + (empty / kWmixXmlWordsFile).string());
  }
}

TEST(TcmWmixDictionary, BlocksNamingTheFilterDecodeWithTheirLists) {
  const Bytes text = tcm_test::CorpusMember("cantrbry.tar.gz", "alice29.txt");
  const Dictionaries d(Vocabulary({text}), {"xml"});
  const Bytes filtered = tcm_test::Forward(d.Make(), text);
  Bytes block = {6, 0, 1, 4, 0, 0};  // store model, LZP on (the filter turns it off), filter 4
  vorn::PutLeb128(block, filtered.size());
  block.insert(block.end(), filtered.begin(), filtered.end());
  Bytes back(text.size());
  CallReport report;
  EXPECT_TRUE(DecodeBlock(block.data(), block.size(), back.data(), back.size(), nullptr,
                          BlockEnvironment{d.dir()}, &report))
      << report.error;
  EXPECT_EQ(back, text);
  vorn::ScratchDir elsewhere;
  EXPECT_FALSE(DecodeBlock(block.data(), block.size(), back.data(), back.size(), nullptr,
                           BlockEnvironment{elsewhere.path()}, &report));
  // The block decoder puts "tcm: " in front of the filter's own message.
  EXPECT_EQ(report.error,
            "tcm: wmix dictionary: cannot open " + (elsewhere / kWmixWordsFile).string());
}

}  // namespace
}  // namespace tcm
