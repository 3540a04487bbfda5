// Whole archives made with -codec=qelbin-b, in memory: executables go
// through the engine's branch filter and the qelbin codec, every block
// comes back through the shared decoder of codec id 5, and the archive's
// bytes do not depend on the thread count or the memory budget.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/engine.h"
#include "engine/testing/engine_test_util.h"

namespace vorn {
namespace {

std::vector<u8> Head(const char* path, std::size_t limit) {
  std::ifstream f(path, std::ios::binary);
  std::vector<u8> v(std::istreambuf_iterator<char>(f), {});
  if (v.size() > limit) v.resize(limit);
  return v;
}

struct Made {
  MemoryArchive archive;
  ArchiveInfo info;
};

void Make(const std::vector<test::InputFile>& files, int threads, u64 memory, u64 block,
          Made& made) {
  std::vector<Entry> entries = test::EntriesOf(files);
  test::MemoryReader reader(files);
  Settings settings;
  settings.codec = "qelbin-b";
  settings.threads = threads;
  settings.memory = memory;
  settings.block = block;
  std::string error;
  ASSERT_TRUE(Compress(entries, reader, settings, made.archive, &made.info, &error)) << error;
}

TEST(QelbinArchive, ExecutablesRoundTripAtAnyThreadCount) {
  const std::vector<u8> ls = Head("/usr/bin/ls", 200000);
  ASSERT_GT(ls.size(), 1000u);
  std::vector<u8> text;
  for (int i = 0; text.size() < 100000; ++i) {
    const std::string line = "line " + std::to_string(i % 977) + " of the text\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  const std::vector<test::InputFile> files = {
      {"bin/ls", ls},
      {"notes.txt", text},
      {"noise.bin", test::RandomBytes(30000, 3)},  // stored: no gain
      {"tiny", {'x'}},
  };
  for (u64 block : {u64{0}, u64{70000}}) {
    Made one, four;
    Make(files, 1, 0, block, one);
    Make(files, 4, u64{300} << 20, block, four);
    EXPECT_EQ(one.archive.bytes(), four.archive.bytes()) << block;
    int qelbin_blocks = 0;
    for (const BlockReport& b : one.info.blocks) qelbin_blocks += b.codec == "qelbin-b";
    EXPECT_GT(qelbin_blocks, 0);
    bool x64 = false;
    for (const StreamReport& s : one.info.streams)
      x64 |= s.file_class == FileClass::kExecutable && s.filter == FilterId::kX64;
    EXPECT_TRUE(x64);
    for (int threads : {1, 3}) {
      test::RecordingWriter writer;
      ArchiveInfo back;
      std::string error;
      ASSERT_TRUE(Decompress(one.archive, threads, writer, &back, &error, nullptr, nullptr, 0))
          << error;
      for (const auto& f : files) EXPECT_TRUE(writer.committed[f.name] == f.bytes) << f.name;
    }
  }
}

}  // namespace
}  // namespace vorn
