/*
 * Checks the dictionary filter through the Forward and Reverse test helpers. It covers exact coded
 * bytes for small dictionaries built with Block, round trips over corpus texts with a dictionary
 * from TopWords, and the notes written on decoding. It also covers the failures of malformed
 * streams and a hand-made block decoded through DecodeBlock.
 */
#include "codecs/tcm/dict_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/leb128.h"
#include "codecs/tcm/testing/tcm_test_util.h"
#include "codecs/tcm/tcm_block.h"

namespace tcm {
namespace {

using tcm_test::Bytes;

// The most frequent lower-case words of a text, most frequent first.
std::vector<std::string> TopWords(const Bytes& text, size_t count) {
  // Only runs of a to z of three letters or more count. A run is counted only when a non-letter
  // ends it, so a word at the very end of the text is not counted.
  std::map<std::string, size_t> freq;
  std::string w;
  for (u8 c : text) {
    if (c >= 'a' && c <= 'z') {
      w.push_back(static_cast<char>(c));
    } else {
      if (w.size() >= 3) ++freq[w];
      w.clear();
    }
  }
  std::vector<std::pair<size_t, std::string>> order;
  for (const auto& [word, n] : freq) order.emplace_back(n, word);
  // Sorting the (count, word) pairs through reverse iterators gives descending order; among equal
  // counts the later word comes first.
  std::sort(order.rbegin(), order.rend());
  std::vector<std::string> words;
  for (size_t i = 0; i < order.size() && i < count; ++i) words.push_back(order[i].second);
  return words;
}

tcm_test::MakeFilter Encoder(const std::vector<std::string>& words, u32 ones = 40, u32 twos = 60,
                             u32 threes = 28) {
  // Captures the word list by value, so the filter can be made after the caller's vector is gone.
  return [=](Stream* s) -> std::unique_ptr<Filter> { return DictFilter::ForEncoding(s, words, ones, twos, threes, nullptr); };
}
const tcm_test::MakeFilter kDecoder = [](Stream* s) { return std::make_unique<DictFilter>(s, nullptr); };

// The dictionary block of `words` with the standard signs and `ones` one-byte codes.
Bytes Block(const std::vector<std::string>& words, u8 ones, u8 twos, u8 threes, u8 span = 128) {
  // 3, 4 and 6 are the escape and sign values the filter starts with, so these blocks match what
  // ForEncoding writes.
  Bytes b = {0, 0, 0, 0, 3, 4, 6, ones, twos, threes, span};
  for (const std::string& w : words) {
    b.insert(b.end(), w.begin(), w.end());
    b.push_back(0);
  }
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(b.size() >> (24 - 8 * i));
  return b;
}

TEST(TcmDictFilter, CodesWordsAndCapitals) {
  const std::vector<std::string> words = {"hello", "world"};
  const Bytes block = Block(words, 2, 0, 0);
  Bytes expected = block;
  // 4 is the capital-first sign; with two one-byte codes, hello is 128 and world is 129.
  expected.insert(expected.end(), {4, 128, ' ', 129});
  const Bytes text = tcm_test::FromString("Hello world");
  EXPECT_EQ(tcm_test::Forward(Encoder(words, 2, 0, 0), text), expected);
  EXPECT_EQ(tcm_test::Reverse(kDecoder, expected), text);
}

TEST(TcmDictFilter, WordsOutsideTheDictionary) {
  const std::vector<std::string> words = {"hello", "transform"};
  const Bytes block = Block(words, 2, 0, 0);
  auto coded = [&](const std::string& s) {
    const Bytes f = tcm_test::Forward(Encoder(words, 2, 0, 0), tcm_test::FromString(s));
    return Bytes(f.begin() + static_cast<long>(block.size()), f.end());
  };
  EXPECT_EQ(coded("ABC"), (Bytes{6, 'a', 'b', 'c'}));
  // A one-letter capital counts as all-capital.
  EXPECT_EQ(coded("I"), (Bytes{6, 'i'}));
  // Control bytes equal to the escape or a sign get the escape 3 in front.
  EXPECT_EQ(coded("\x03 \x04"), (Bytes{3, 3, ' ', 3, 4}));
  EXPECT_EQ(coded("a\x03"), (Bytes{'a', 3}));  // after a word byte: itself
  // 0xC3 starts a word but is 128 or more, so it is escaped; the rest of the word follows as is.
  EXPECT_EQ(coded("\xC3\xA9t\xC3\xA9"), (Bytes{3, 0xC3, 0xA9, 't', 0xC3, 0xA9}));
  // A leading part of six letters or more; shorter ones are not looked for.
  EXPECT_EQ(coded("transformer"), (Bytes{129, 'e', 'r'}));
  // hello is only five letters, under the six-letter floor for leading parts, so nothing is coded.
  EXPECT_EQ(coded("helloworld"), tcm_test::FromString("helloworld"));
  for (const char* s : {"ABC def", "I am", "\x03 \x04 \x06", "x\x06", "HELLO Hello hello!", "hElLo"}) {
    const Bytes text = tcm_test::FromString(s);
    EXPECT_EQ(tcm_test::Reverse(kDecoder, tcm_test::Forward(Encoder(words, 2, 0, 0), text)), text) << s;
  }
}

TEST(TcmDictFilter, RoundTripsTexts) {
  const Bytes book = tcm_test::CorpusMember("calgary.tar.gz", "book1");
  const Bytes alice = tcm_test::CorpusMember("cantrbry.tar.gz", "alice29.txt");
  if (book.empty() || alice.empty()) GTEST_SKIP() << tcm_test::kNeedsCorpus;
  const std::vector<std::string> words = TopWords(book, 4000);
  // Beside the texts: empty input, one byte, random data, and single-letter runs longer than the
  // 256-byte word limit.
  const std::vector<Bytes> inputs = {{},
                                     tcm_test::FromString("x"),
                                     book,
                                     alice,
                                     tcm_test::CorpusMember("cantrbry.tar.gz", "cp.html"),
                                     tcm_test::RandomBytes(100000, 3),
                                     Bytes(70000, 'Q'),
                                     Bytes(300, 'q')};
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The default counts 40, 60 and 28 give 40 one-byte codes and room for 7680 two-byte ones, so
    // all 4000 words get a code.
    const Bytes filtered = tcm_test::Forward(Encoder(words), inputs[i]);
    EXPECT_EQ(tcm_test::Reverse(kDecoder, filtered), inputs[i]) << i;
    if (i == 2) {
      // The dictionary built from book1 must shrink it below 70 percent, block included.
      EXPECT_LT(filtered.size(), book.size() * 7 / 10);
    }
  }
}

TEST(TcmDictFilter, DictionaryLineOnDecoding) {
  Notes notes;
  const Bytes block = Block({"alpha", "beta"}, 2, 0, 0);
  tcm_test::Reverse([&](Stream* s) { return std::make_unique<DictFilter>(s, &notes); }, block);
  // Decoding only the block writes two notes: the dictionary line when the block is complete, then
  // the statistics line from the destructor, whose counts only encoding raises.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "Dictionary words=2 size=" + std::to_string(block.size()) + "B");
  EXPECT_EQ(notes[1], "Escape 0 word 0 first 0");
}

TEST(TcmDictFilter, MalformedStreamsFail) {
  // Length field 9, below the 11-byte header.
  Bytes short_block = {0, 0, 0, 9, 3, 4, 6, 1, 0, 0, 128};
  EXPECT_THROW(tcm_test::Reverse(kDecoder, short_block), Failure);
  // A span of 64 instead of 128.
  EXPECT_THROW(tcm_test::Reverse(kDecoder, Block({"abc"}, 1, 0, 0, 64)), Failure);
  Bytes unknown_code = Block({"abc"}, 1, 0, 0);
  // With one one-byte code, 129 has no word.
  unknown_code.push_back(129);
  EXPECT_THROW(tcm_test::Reverse(kDecoder, unknown_code), Failure);
  // ones 0 and twos 1 make 128 the first byte of a two-byte code.
  Bytes cut_code = Block({"abc", "def"}, 0, 1, 0);
  cut_code.push_back(128);  // a two-byte code without its second byte
  EXPECT_THROW(tcm_test::Reverse(kDecoder, cut_code), Failure);
  Bytes bad_second = Block({"abc"}, 0, 1, 0);
  // The second byte 5 is under 128, so no word is looked up.
  bad_second.insert(bad_second.end(), {128, 5});
  EXPECT_THROW(tcm_test::Reverse(kDecoder, bad_second), Failure);
  EXPECT_THROW(tcm_test::Reverse(kDecoder, Block({std::string(257, 'a')}, 1, 0, 0)), Failure);
  // A truncated dictionary block gives nothing, which the codec's length check refuses.
  const Bytes block = Block({"abc", "def"}, 2, 0, 0);
  EXPECT_TRUE(tcm_test::Reverse(kDecoder, Bytes(block.begin(), block.end() - 3)).empty());
}

TEST(TcmDictFilter, BlocksNamingTheFilterDecode) {
  // A block the codec never writes: store model, filter 1, made by hand.
  const Bytes text = tcm_test::CorpusMember("cantrbry.tar.gz", "asyoulik.txt");
  const Bytes filtered = tcm_test::Forward(Encoder(TopWords(text, 5000)), text);
  Bytes block = {6, 0, 0, 1, 0, 0};
  vorn::PutLeb128(block, filtered.size());
  block.insert(block.end(), filtered.begin(), filtered.end());
  // The output buffer is sized to the original text.
  Bytes back(text.size());
  CallReport report;
  EXPECT_TRUE(DecodeBlock(block.data(), block.size(), back.data(), back.size(), nullptr, {}, &report))
      << report.error;
  EXPECT_EQ(back, text);
  // Encoding through a filter without a dictionary is refused, not run.
  Bytes out;
  // The Algorithm is read from a stream over only the block's first six bytes.
  ReadMemoryStream in(block.data(), block.data() + 6);
  EXPECT_FALSE(EncodeWithHeader(Algorithm(&in), text.data(), text.size(), nullptr, out, &report));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tcm
