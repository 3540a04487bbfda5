// Every tcm decoder stops where its block's coded bytes end: a real block
// whose stored symbol count was raised fails cleanly with bounded output,
// while a block that legitimately decodes to far more than it stores (long
// runs) still decodes.
#include <gtest/gtest.h>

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
    if (p.head[1] >= 2 && !CmModelBuilt(Algorithm::CmInputs(p.head[1], p.head[3]))) continue;
    tcm_test::ExpectInflatedClaimFails(p.head, p.text ? text : binary, p.name);
  }
}

// The 14-input model with the network at level 1, at a small size.
TEST(TcmPayloadEnd, InflatedClaimFailsWithTheNetwork) {
  if (!CmModelBuilt(14)) GTEST_SKIP() << "the 14-input model is not in this build";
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
