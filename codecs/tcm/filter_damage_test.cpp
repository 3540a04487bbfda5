// Damaged filtered streams: every reverse transform either restores some
// bytes or ends with a Failure; none reads or writes out of bounds (run
// these under the sanitizers) and none loops.
#include <gtest/gtest.h>

#include <fstream>

#include "codecs/tcm/dict_filter.h"
#include "codecs/tcm/line_wrap_filter.h"
#include "codecs/tcm/testing/tcm_test_util.h"
#include "codecs/tcm/wmix_dict_filter.h"
#include "codecs/tcm/x86_filter.h"
#include "io/testing/scratch_dir_test_util.h"

namespace tcm {
namespace {

using tcm_test::Bytes;

// Flips, cuts and garbles a valid filtered stream many ways.
void Damage(const tcm_test::MakeFilter& forward, const tcm_test::MakeFilter& reverse, const Bytes& input) {
  // The undamaged stream must round-trip first, or the damaged runs would prove nothing; seed 3
  // makes every run's damage repeatable.
  const Bytes good = tcm_test::Forward(forward, input);
  ASSERT_EQ(tcm_test::Reverse(reverse, good), input);
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    Bytes bad = good;
    // Rounds cycle three kinds of damage. Flips change 1 to 4 bytes with a non-zero XOR. Cuts keep
    // any length from 0 to the whole. Inserts add 1 to 40 random bytes anywhere, including the
    // end.
    const int kind = round % 3;
    if (kind == 0 && !bad.empty()) {
      for (int k = 0; k < 1 + round % 4; ++k) bad[rng() % bad.size()] ^= static_cast<u8>(1 + rng() % 255);
    } else if (kind == 1) {
      bad.resize(rng() % (bad.size() + 1));
    } else {
      const size_t at = rng() % (bad.size() + 1);
      const Bytes noise = tcm_test::RandomBytes(1 + rng() % 40, static_cast<u32>(round));
      bad.insert(bad.begin() + static_cast<long>(at), noise.begin(), noise.end());
    }
    // The result is ignored. Only a Failure is an accepted way to refuse; any other exception
    // fails the test.
    try {
      tcm_test::Reverse(reverse, bad);
    } catch (const Failure&) {
    }
  }
}

TEST(TcmFilterDamage, LineWrap) {
  // 33554432 is the same segment limit createFilter uses when line wrap is not unlimited.
  const tcm_test::MakeFilter make = [](Stream* s) { return std::make_unique<LineWrapFilter>(s, 33554432, nullptr); };
  Damage(make, make, tcm_test::WrappedText(20000, 50, "\r\n", 2));
}

TEST(TcmFilterDamage, X86) {
  const tcm_test::MakeFilter make = [](Stream* s) { return std::make_unique<X86AdvancedFilter>(s); };
  Damage(make, make, tcm_test::OwnExecutable(40000));
}

TEST(TcmFilterDamage, WordDictionary) {
  const std::vector<std::string> words = {"alice", "rabbit", "queen", "said", "little", "there", "would"};
  const tcm_test::MakeFilter forward = [&](Stream* s) -> std::unique_ptr<Filter> {
    return DictFilter::ForEncoding(s, words, 2, 1, 1, nullptr);
  };
  // The reverse filter is built without the word list, so it can decode only from what the forward
  // filter put in the stream.
  const tcm_test::MakeFilter reverse = [](Stream* s) { return std::make_unique<DictFilter>(s, nullptr); };
  Bytes text = tcm_test::CorpusMember("cantrbry.tar.gz", "alice29.txt");
  // The text is capped at 30000 bytes; min keeps a shorter member whole.
  text.resize(std::min<size_t>(text.size(), 30000));
  Damage(forward, reverse, text);
}

TEST(TcmFilterDamage, WmixDictionary) {
  vorn::ScratchDir dir;
  // Both wmix word files go into the scratch directory the filter is given, so it can load its
  // dictionary.
  std::ofstream(dir / kWmixWordsFile) << "alice\nrabbit\nqueen\nsaid\nlittle\nthere\nwould\n";
  std::ofstream(dir / kWmixXmlWordsFile) << "html\n";
  const tcm_test::MakeFilter make = [&](Stream* s) {
    return std::make_unique<WmixDictionaryFilter>(s, dir.path());
  };
  Bytes text = tcm_test::CorpusMember("cantrbry.tar.gz", "alice29.txt");
  text.resize(std::min<size_t>(text.size(), 30000));
  Damage(make, make, text);
}

}  // namespace
}  // namespace tcm
