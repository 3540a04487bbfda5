// Archives that once broke a reader (most of them found by the fuzz
// targets, turned into archives by fuzz_golden), kept so that they keep
// failing cleanly: listing ends without a crash, extraction fails with a
// message on one thread and on several, no unsafe name reaches the writer,
// and every member opened is committed or aborted.
//
// tests/golden-bad/<name>.qel; the name says what each one broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/testing/engine_test_util.h"
#include "io/paths.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> GoldenBad() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(VORN_SOURCE_DIR) / "tests" / "golden-bad")) {
    if (e.path().extension() == ".qel") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(GoldenBad, EveryArchiveFailsCleanly) {
  const std::vector<fs::path> files = GoldenBad();
  ASSERT_FALSE(files.empty());
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream f(path, std::ios::binary);
    MemoryArchive archive;
    archive.bytes().assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());

    ArchiveInfo listed;
    std::string error;
    if (List(archive, &listed, &error)) {
      for (const Entry& e : listed.entries) EXPECT_TRUE(SafeArchiveName(e.name)) << e.name;
    } else {
      EXPECT_FALSE(error.empty());
    }

    for (int threads : {1, 3}) {
      test::RecordingWriter writer;
      error.clear();
      EXPECT_FALSE(Decompress(archive, threads, writer, nullptr, &error, nullptr, nullptr,
                              u64{256} << 20));
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(writer.Clean()) << writer.protocol();
      for (const auto& [name, bytes] : writer.committed) EXPECT_TRUE(SafeArchiveName(name));
      for (const std::string& name : writer.folders) EXPECT_TRUE(SafeArchiveName(name));
    }
  }
}

}  // namespace
}  // namespace vorn
