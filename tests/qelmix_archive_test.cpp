// Whole archives with qelmix blocks, in memory: the balanced tier codes the
// code class with qelmix, an explicit codec writes the same archive at any
// thread count, and every block comes back through the shared decoder of
// codec id 6.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/engine.h"
#include "engine/testing/engine_test_util.h"
#include "engine/plan/tiers.h"

namespace vorn {
namespace {

// Reads a file under VORN_SOURCE_DIR by its relative path; a missing file gives an empty vector,
// not a failure, so callers check the size themselves.
std::vector<u8> SourceFile(const std::string& path) {
  const std::filesystem::path full = std::filesystem::path(VORN_SOURCE_DIR) / path;
  std::ifstream f(full, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct MadeArchive {
  std::vector<u8> archive;
  ArchiveInfo info;
};

// Uses EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros only work in functions
// returning void. The bytes are copied out of the local MemoryArchive, so the result outlives it.
MadeArchive Make(const std::vector<test::InputFile>& files, const Settings& settings) {
  std::vector<Entry> entries = test::EntriesOf(files);
  test::MemoryReader reader(files);
  MemoryArchive archive;
  MadeArchive made;
  std::string error;
  EXPECT_TRUE(Compress(entries, reader, settings, archive, &made.info, &error)) << error;
  made.archive = archive.bytes();
  return made;
}

// Extracts on two threads with a memory bound of 0, the default, and compares each committed
// member with its input by name.
void ExpectExtracts(const std::vector<u8>& bytes, const std::vector<test::InputFile>& files) {
  MemoryArchive archive;
  archive.bytes() = bytes;
  test::RecordingWriter writer;
  ArchiveInfo back;
  std::string error;
  ASSERT_TRUE(Decompress(archive, 2, writer, &back, &error, nullptr, nullptr, 0)) << error;
  for (const auto& f : files) EXPECT_TRUE(writer.committed[f.name] == f.bytes) << f.name;
}

TEST(QelmixArchive, BalancedCodesSourcesWithQelmix) {
  const std::vector<test::InputFile> files = {
      {"src/predictor.h", SourceFile("codecs/qelmix/predictor.h")},
      {"src/parts.cpp", SourceFile("codecs/qelmix/parts.cpp")},
      {"src/empty.cpp", {}},
  };
  // Guards against SourceFile having found nothing, which would leave the test without real source
  // text.
  ASSERT_GT(files[0].bytes.size(), 1000u);
  Settings settings;
  settings.tier = FindTier("balanced");
  ASSERT_NE(settings.tier, nullptr);
  // A tier's codec lists are indexed by FileClass; the code class must name only qelmix, or the
  // block count below would not test qelmix at all.
  const auto& code = settings.tier->codecs[static_cast<size_t>(FileClass::kCode)];
  ASSERT_EQ(code, std::vector<std::string>{"qelmix"});
  const MadeArchive made = Make(files, settings);
  int qelmix_blocks = 0;
  for (const BlockReport& b : made.info.blocks) qelmix_blocks += b.codec == "qelmix";
  EXPECT_GT(qelmix_blocks, 0);
  ExpectExtracts(made.archive, files);
}

TEST(QelmixArchive, SameArchiveAtAnyThreadCount) {
  const std::vector<test::InputFile> files = {
      {"a.c", SourceFile("codecs/qelmix/text_fold.cpp")},
      {"runs.bin", test::RunBytes(100000, 2)},
      {"noise.bin", test::RandomBytes(30000, 3)},
      {"tiny.txt", {'h', 'i'}},
  };
  std::vector<u8> first;
  for (int threads : {1, 4}) {
    Settings settings;
    settings.codec = "qelmix";
    settings.threads = threads;
    // 65536 is below the 100000-byte runs file.
    settings.block = 65536;
    const MadeArchive made = Make(files, settings);
    // The first pass, on one thread, keeps its bytes; the four-thread pass must match them
    // exactly.
    if (first.empty()) first = made.archive;
    else EXPECT_TRUE(made.archive == first) << "threads " << threads;
    ExpectExtracts(made.archive, files);
  }
}

// The parallel form that balanced gives large binary blocks, named
// explicitly: binary blocks take the six-view model and come back.
TEST(QelmixArchive, ParallelCodecOnBinaryBlocks) {
  // Six-byte records: the four low-to-high bytes of i*40, then i%13, then the low byte of
  // (i*7)>>4; for i=1 that is 40,0,0,0,1,0. It stops at 33334 records, 200004 bytes, the first
  // count at or above 200000.
  std::vector<u8> table;
  for (u32 i = 0; table.size() < 200000; ++i) {
    for (int k = 0; k < 4; ++k) table.push_back(static_cast<u8>((i * 40) >> (8 * k)));
    table.push_back(static_cast<u8>(i % 13));
    table.push_back(static_cast<u8>(i * 7 >> 4));
  }
  const std::vector<test::InputFile> files = {
      {"table.db", table},
      {"noise.bin", test::RandomBytes(50000, 4)},
      {"tiny.bin", {0, 1}},
  };
  Settings settings;
  settings.codec = "qelmix-p";
  settings.block = 131072;
  const MadeArchive made = Make(files, settings);
  int qelmix_blocks = 0;
  // A prefix test, so blocks named qelmix-p or plain qelmix both count.
  for (const BlockReport& b : made.info.blocks) qelmix_blocks += b.codec.rfind("qelmix", 0) == 0;
  EXPECT_GT(qelmix_blocks, 0);
  ExpectExtracts(made.archive, files);
}

}  // namespace
}  // namespace vorn
