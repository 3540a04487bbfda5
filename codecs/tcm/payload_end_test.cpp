// Every tcm decoder stops where its block's coded bytes end: a real block
// whose stored symbol count was raised fails cleanly with bounded output,
// while a block that legitimately decodes to far more than it stores (long
// runs) still decodes.
#include <gtest/gtest.h>

#include "codecs/tcm/dict_filter.h"
#include "codecs/tcm/testing/cm_test_util.h"

namespace tcm {
namespace {

using tcm_test::Bytes;

struct Path {
  const char* name;
  std::vector<u8> head;  // memory level, type, lzp, filter byte, profile, wmix entries
  bool text;
};

TEST(TcmPayloadEnd, InflatedClaimFailsOnEveryModelPath) {
  const Bytes text = tcm_test::BookText(12000);
  const Bytes binary = tcm_test::OwnExecutable(12000);
  const Path kPaths[] = {
      {"3 inputs", {0, 2, 1, 0, 1, 0}, false},
      {"4 inputs, text", {0, 3, 1, 0, 0, 0}, true},
      {"6 inputs, x86 filter", {0, 4, 1, kFilterX86, 1, 0}, false},
      {"6 inputs, simple", {0, 7, 0, 0, 3, 0}, true},
      {"6 inputs, line wrap", {0, 4, 1, 0x40, 0, 0}, true},
      {"11 inputs", {0, 5, 1, 0, 0, 0}, true},
      {"13 inputs", {0, 6, 1, 0, 0, 0}, true},
      {"13 inputs, detect per block", {0, 6, 1, 0, 7, 0}, false},
      {"store", {0, 0, 0, 0, 1, 0}, false},
  };
  for (const Path& p : kPaths) {
    tcm_test::ExpectInflatedClaimFails(p.head, p.text ? text : binary, p.name);
  }
}

// A word-dictionary block: its stored count is not bounded by its size
// (the dictionary travels in the coded symbols), so only the end of its
// coded bytes stops a damaged one. No encoder writes such blocks; this one
// is the 3-input model's coding of the dictionary filter's output.
TEST(TcmPayloadEnd, InflatedClaimFailsBehindTheWordDictionary) {
  const Bytes text = tcm_test::BookText(12000);
  const std::vector<std::string> words = {"the", "and", "of", "to", "that", "was", "with", "his", "her", "had"};
  const Bytes filtered = tcm_test::Forward(
      [&](Stream* s) -> std::unique_ptr<Filter> { return DictFilter::ForEncoding(s, words, 10, 0, 0, nullptr); },
      text);
  const std::vector<u8> head = {0, 2, 1, kFilterWordDictionary, 0, 0};
  std::unique_ptr<Compressor> model = tcm_test::HeaderOf(head).CreateCompressor(ByteFrequencies{}, u64{1} << 30, 0);
  ASSERT_NE(model, nullptr);
  const Bytes coded = tcm_test::CompressWith(*model, filtered);
  Bytes block(head.begin(), head.end());
  vorn::PutLeb128(block, filtered.size());
  block.insert(block.end(), coded.begin(), coded.end());

  Bytes back(text.size());
  CallReport report;
  ASSERT_TRUE(DecodeBlock(block.data(), block.size(), back.data(), back.size(), nullptr, BlockEnvironment{},
                          &report))
      << report.error;
  EXPECT_EQ(back, text);
  tcm_test::ExpectInflatedClaimFails(block, text.size(), "word dictionary");
}

// The 14-input model with the network at level 1, at a small size.
TEST(TcmPayloadEnd, InflatedClaimFailsWithTheNetwork) {
  tcm_test::ExpectInflatedClaimFails({0, 9, 1, 0, 0, 0}, tcm_test::BookText(2500), "network");
}

// Long runs code to a few bytes for megabytes: the decoder never runs past
// its read-ahead on them.
TEST(TcmPayloadEnd, HighlyCompressibleBlocksStillDecode) {
  const Bytes zeros(8 << 20, 0);
  for (const std::vector<u8>& head : {std::vector<u8>{0, 2, 1, 0, 1, 0}, std::vector<u8>{0, 4, 1, 0, 1, 0}}) {
    Bytes block;
    ASSERT_NO_FATAL_FAILURE(tcm_test::BlockRoundTrip(head, zeros, &block));
    EXPECT_LT(block.size(), zeros.size() / 1000);
  }
}

}  // namespace
}  // namespace tcm
