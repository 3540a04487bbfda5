// A compression whose -M is also each block's limit (Settings::memory_limit):
// a level or codec whose blocks need more is refused before any input is
// read, planned blocks that outgrow the input are refused before anything
// is written, and the -M a refusal names lets the compression through and
// the extraction at that -M too. Nothing here allocates what a refused
// block would need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deflate/deflate_test_util.h"
#include "engine/codec_registry.h"
#include "engine/engine.h"
#include "engine/plan/tiers.h"
#include "engine/testing/engine_test_util.h"

namespace vorn {
namespace {

using test::InputFile;
using test::MemoryReader;
using test::RecordingWriter;

constexpr u64 kMebibyte = u64{1} << 20;

struct LimitRun {
  bool ok = false;
  std::string error;
  MemoryArchive archive;
  u64 reads = 0;  // of the input, by any phase
};

LimitRun CompressWithLimit(const std::vector<InputFile>& files, Settings settings, u64 memory) {
  settings.memory = memory;
  settings.memory_limit = true;
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  LimitRun run;
  run.ok = Compress(test::FakeCodecs(), entries, reader, settings, run.archive, nullptr,
                    &run.error);
  run.reads = reader.read_calls() + reader.planning_bytes() + reader.pipeline_bytes();
  return run;
}

// The -M a refusal asks for, in bytes; 0 when the message names none.
u64 AskedFor(const std::string& error) {
  const std::string key = "; allow it with -M";
  const size_t at = error.find(key);
  if (at == std::string::npos) return 0;
  return std::stoull(error.substr(at + key.size())) * kMebibyte;
}

Settings OfTier(const char* name) {
  Settings s;
  s.tier = FindTier(name);
  s.threads = 2;
  return s;
}

Settings OfCodec(const char* name) {
  Settings s;
  s.codec = name;
  s.threads = 2;
  return s;
}

TEST(MemoryLimitTest, ALevelThatNeedsMoreIsRefusedBeforeAnyInputIsRead) {
  const std::vector<InputFile> files = {{"notes.txt", test::Words(200000, 3)},
                                        {"data.bin", test::RandomBytes(50000, 4)}};
  struct Case {
    Settings settings;
    u64 memory;
    std::string starts;  // the message up to its sizes
    std::string work;    // what needs the most; empty: either
  };
  const Case cases[] = {
      {OfTier("supermax"), 1000 * kMebibyte, "a block of tcm-supermax needs ", "encode"},
      {OfCodec("tcm-supermax"), 7000 * kMebibyte, "a block of tcm-supermax needs ", "encode"},
      // tcm-x6 reads a larger model than it writes with: decoding decides.
      {OfTier("max"), 250 * kMebibyte, "a block of tcm-x6 needs ", "decode"},
      {OfCodec("tcm-x6"), 250 * kMebibyte, "a block of tcm-x6 needs ", "decode"},
      {OfTier("balanced"), 100 * kMebibyte, "a block of ", ""},
      {OfCodec("test-rle"), 10 * kMebibyte, "a block of test-rle needs ", "encode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starts + std::to_string(c.memory));
    const LimitRun run = CompressWithLimit(files, c.settings, c.memory);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error.rfind(c.starts, 0), 0u) << run.error;
    EXPECT_NE(run.error.find(" to " + c.work), std::string::npos) << run.error;
    EXPECT_EQ(run.reads, 0u);
    EXPECT_TRUE(run.archive.bytes().empty());
    EXPECT_GT(AskedFor(run.error), c.memory) << run.error;
  }
}

TEST(MemoryLimitTest, TheLimitARefusalNamesLetsBothWaysThrough) {
  // One retry with the -M of the message compresses, and the archive
  // extracts at that -M. A small input needs little even of the balanced
  // tier, whose blocks are cut by the codecs' own limits only.
  std::vector<InputFile> files = {{"a/notes.txt", test::Words(300000, 5)},
                                  {"a/runs", std::vector<u8>(3000000, 'x')}};
  for (const Settings& settings : {OfCodec("test-rle"), OfTier("balanced")}) {
    SCOPED_TRACE(settings.codec);
    const LimitRun refused = CompressWithLimit(files, settings, kMebibyte);
    ASSERT_FALSE(refused.ok);
    const u64 asked = AskedFor(refused.error);
    ASSERT_NE(asked, 0u) << refused.error;
    LimitRun run = CompressWithLimit(files, settings, asked);
    ASSERT_TRUE(run.ok) << run.error;
    for (const int threads : {1, 4}) {
      RecordingWriter writer;
      std::string error;
      EXPECT_TRUE(Decompress(test::FakeCodecs(), run.archive, threads, writer, nullptr, &error,
                             nullptr, nullptr, asked))
          << error;
      EXPECT_EQ(writer.committed["a/runs"], files[1].bytes);
    }
  }
}

TEST(MemoryLimitTest, PlannedBlocksThatOutgrowTheInputAreRefusedBeforeWriting) {
  // A small zip whose member inflates to 2 MiB: the check before reading
  // sees only the zip's bytes, the blocks of the inflated part need more.
  const std::vector<InputFile> files = {
      {"big.zip", test::Zip({{"words.txt", test::Words(2 << 20, 9)}})}};
  ASSERT_LT(files[0].bytes.size(), u64{1} << 20);
  const Settings settings = OfCodec("test-rle");
  const std::unique_ptr<Codec> rle = test::FakeCodecs().Make("test-rle");
  const u64 small = files[0].bytes.size();
  // Room for a block of the zip's size, not for one of 2 MiB.
  const u64 memory = rle->EncodeMemory(small) + 2 * small + 2 * kMebibyte;
  const LimitRun run = CompressWithLimit(files, settings, memory);
  ASSERT_FALSE(run.ok);
  EXPECT_EQ(run.error.rfind("block ", 0), 0u) << run.error;
  EXPECT_NE(run.error.find(" (test-rle) needs "), std::string::npos) << run.error;
  EXPECT_TRUE(run.archive.bytes().empty());
  const u64 asked = AskedFor(run.error);
  ASSERT_GT(asked, memory);
  LimitRun retried = CompressWithLimit(files, settings, asked);
  ASSERT_TRUE(retried.ok) << retried.error;
  RecordingWriter writer;
  std::string error;
  EXPECT_TRUE(Decompress(test::FakeCodecs(), retried.archive, 2, writer, nullptr, &error, nullptr,
                         nullptr, asked))
      << error;
  EXPECT_EQ(writer.committed["big.zip"], files[0].bytes);
}

TEST(MemoryLimitTest, WithoutTheLimitTheMemoryIsOnlyABudget) {
  // As before: a budget below every block's need still compresses.
  const std::vector<InputFile> files = {{"notes.txt", test::Words(100000, 6)}};
  Settings settings = OfCodec("test-rle");
  settings.memory = 1;
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  MemoryArchive archive;
  std::string error;
  EXPECT_TRUE(Compress(test::FakeCodecs(), entries, reader, settings, archive, nullptr, &error))
      << error;
}

}  // namespace
}  // namespace vorn
