// Archives made once and never made again (tests/golden/): they freeze the
// archive format and the stream of every codec and filter. Each must list
// and extract, on one thread and on several, to exactly the members that
// tests/golden/manifest.tsv names, with their sizes and CRC-32C values.
// tests/golden/make_inputs.py re-creates the folder most of them were made
// from; dotnet, xlsx and jpeg hold one file each in those filters' forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "engine/engine.h"
#include "engine/testing/engine_test_util.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(VORN_SOURCE_DIR) / "tests" / "golden";

struct Expected {
  std::set<std::string> folders;                       // without the final '/'
  std::map<std::string, std::pair<u64, u32>> files;    // size, CRC-32C
};

std::map<std::string, Expected> ReadManifest() {
  std::map<std::string, Expected> archives;
  std::ifstream in(kGolden / "manifest.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string archive, member, size, crc;
    std::getline(row, archive, '\t');
    std::getline(row, member, '\t');
    std::getline(row, size, '\t');
    std::getline(row, crc, '\t');
    Expected& e = archives[archive];
    if (!member.empty() && member.back() == '/') {
      e.folders.insert(member.substr(0, member.size() - 1));
    } else {
      e.files[member] = {std::stoull(size), static_cast<u32>(std::stoul(crc, nullptr, 16))};
    }
  }
  return archives;
}

TEST(Golden, EveryArchiveExtractsToItsManifest) {
  const std::map<std::string, Expected> archives = ReadManifest();
  ASSERT_FALSE(archives.empty());
  for (const auto& [name, expected] : archives) {
    SCOPED_TRACE(name);
    std::ifstream f(kGolden / name, std::ios::binary);
    ASSERT_TRUE(f) << "missing " << name;
    MemoryArchive archive;
    archive.bytes().assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());

    ArchiveInfo listed;
    std::string error;
    ASSERT_TRUE(List(archive, &listed, &error)) << error;
    u64 files = 0;
    for (const Entry& e : listed.entries) files += !e.folder && !e.part;
    EXPECT_EQ(files, expected.files.size());

    for (int threads : {1, 4}) {
      test::RecordingWriter writer;
      ASSERT_TRUE(Decompress(archive, threads, writer, nullptr, &error, nullptr, nullptr,
                             u64{256} << 20))
          << error;
      EXPECT_TRUE(writer.Clean()) << writer.protocol();
      std::set<std::string> folders(writer.folders.begin(), writer.folders.end());
      EXPECT_EQ(folders, expected.folders);
      ASSERT_EQ(writer.committed.size(), expected.files.size());
      for (const auto& [member, bytes] : writer.committed) {
        auto it = expected.files.find(member);
        ASSERT_NE(it, expected.files.end()) << member;
        EXPECT_EQ(bytes.size(), it->second.first) << member;
        EXPECT_EQ(Crc32c(bytes.data(), bytes.size()), it->second.second) << member;
      }
    }
  }
}

}  // namespace
}  // namespace vorn
