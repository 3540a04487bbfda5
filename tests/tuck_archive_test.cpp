// Whole archives made with -codec=tuck, in memory: every block that tuck
// codes comes back through the shared decoder of codec id 2, block sizes
// cut by the engine included.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/engine.h"
#include "engine/testing/engine_test_util.h"

namespace vorn {
namespace {

std::vector<u8> Words(std::size_t n, u32 seed) {
  static const char* kWords[] = {"stream ", "block ", "archive ", "codec ", "the ", "of ", "\n"};
  std::mt19937 rng(seed);
  std::vector<u8> out;
  while (out.size() < n) {
    const char* w = kWords[rng() % 7];
    while (*w && out.size() < n) out.push_back(static_cast<u8>(*w++));
  }
  return out;
}

TEST(TuckArchive, CompressAndExtract) {
  const std::vector<test::InputFile> files = {
      {"text.txt", Words(300000, 1)},
      {"runs.bin", test::RunBytes(200000, 2)},
      {"noise.bin", test::RandomBytes(50000, 3)},  // stored: tuck declines it
      {"tiny.txt", {'h', 'i'}},
  };
  for (u64 block : {u64{0}, u64{65536}}) {
    std::vector<Entry> entries = test::EntriesOf(files);
    test::MemoryReader reader(files);
    Settings settings;
    settings.codec = "tuck";
    settings.block = block;
    MemoryArchive archive;
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(Compress(entries, reader, settings, archive, &info, &error)) << error;
    int tuck_blocks = 0;
    for (const BlockReport& b : info.blocks) tuck_blocks += b.codec == "tuck";
    EXPECT_GT(tuck_blocks, 0);

    test::RecordingWriter writer;
    ArchiveInfo back;
    ASSERT_TRUE(Decompress(archive, 2, writer, &back, &error, nullptr, nullptr, 0)) << error;
    for (const auto& f : files) EXPECT_TRUE(writer.committed[f.name] == f.bytes) << f.name;
  }
}

}  // namespace
}  // namespace vorn
