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
#include "engine/plan/tiers.h"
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

    // The default memory bound: the tcm blocks of the strong settings
    // reserve more table memory than a small -M would allow.
    for (int threads : {1, 4}) {
      test::RecordingWriter writer;
      ASSERT_TRUE(Decompress(archive, threads, writer, nullptr, &error, nullptr, nullptr, 0))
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


// The encoders whose output no frozen hash pins: compressing what a golden
// archive holds again, with the settings it was made with, must give the
// same bytes. A change that alters what these codecs or tiers write shows up
// here first; if it is meant, it needs new golden archives beside the old
// ones (the old ones must still extract).
struct GoldenRecipe {
  const char* archive;
  const char* tier;   // or nullptr
  const char* codec;  // or nullptr
};

constexpr GoldenRecipe kGoldenRecipes[] = {
    {"qelbin-b.qel", nullptr, "qelbin-b"},  {"qelmix.qel", nullptr, "qelmix"},
    {"qelmix-p.qel", nullptr, "qelmix-p"},  {"balanced.qel", "balanced", nullptr},
    {"max.qel", "max", nullptr},            {"deflated.qel", "max", nullptr},
};

std::vector<u8> ReadGolden(const std::string& name) {
  std::ifstream f(kGolden / name, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(Golden, CompressingTheContentsAgainGivesTheSameArchive) {
  for (const GoldenRecipe& made : kGoldenRecipes) {
    SCOPED_TRACE(made.archive);
    MemoryArchive archive;
    archive.bytes() = ReadGolden(made.archive);
    ASSERT_FALSE(archive.bytes().empty()) << "missing " << made.archive;

    ArchiveInfo listed;
    std::string error;
    ASSERT_TRUE(List(archive, &listed, &error)) << error;
    test::RecordingWriter writer;
    ASSERT_TRUE(Decompress(archive, 1, writer, nullptr, &error, nullptr, nullptr, 0)) << error;

    // The entries as the archive lists them, parts and duplicates left to
    // the engine to find again.
    std::vector<test::InputFile> files;
    std::vector<Entry> entries;
    for (const Entry& e : listed.entries) {
      if (e.part) continue;
      test::InputFile f;
      f.name = e.name;
      f.folder = e.folder != 0;
      if (!f.folder) f.bytes = writer.committed.at(e.name);
      files.push_back(std::move(f));
      Entry fresh;
      fresh.name = e.name;
      fresh.folder = e.folder;
      fresh.size = e.folder ? 0 : e.size;
      fresh.mtime = e.mtime;
      entries.push_back(fresh);
    }
    test::MemoryReader reader(files);
    Settings settings;
    if (made.tier != nullptr) settings.tier = FindTier(made.tier);
    if (made.codec != nullptr) settings.codec = made.codec;
    MemoryArchive again;
    ASSERT_TRUE(Compress(entries, reader, settings, again, nullptr, &error)) << error;
    EXPECT_TRUE(again.bytes() == archive.bytes())
        << "re-made " << again.bytes().size() << " bytes, golden " << archive.bytes().size();
  }
}

}  // namespace
}  // namespace vorn
