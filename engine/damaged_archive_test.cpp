// Damaged archives: a real -fast archive of a small mixed folder, cut short
// at every length of its tables and at a sample of lengths in its blocks,
// and with single bits flipped at every byte of its tables and at a sample
// of its blocks. Whatever the damage, List and Decompress either fail, or
// give back exactly the original members (names, kinds, sizes, times and
// bytes). The header checksum trailer is what makes a changed name or time
// fail; the block CRCs do it for payloads.
//
// VORN_DAMAGE_FULL=1 (fuzz/damage_full.sh) cuts at every length and flips
// every bit of the whole archive instead of a sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/testing/engine_test_util.h"
#include "engine/format/format.h"
#include "engine/plan/tiers.h"

namespace vorn {
namespace {

using test::InputFile;

// What a reader gave back, by member name.
struct Member {
  bool folder = false;
  i64 mtime = 0;
  u64 size = 0;
  std::vector<u8> bytes;
  bool operator==(const Member&) const = default;
};
using Tree = std::map<std::string, Member>;

// Keeps every committed member; a name given twice is recorded as a
// difference (it would overwrite the first on disk).
class TreeWriter : public EntryWriter {
 public:
  bool Directory(const Entry& entry, std::string*) override {
    Add(entry.name, Member{true, entry.mtime, 0, {}});
    return true;
  }
  bool Open(u64 index, const Entry& entry, std::string*) override {
    open_[index] = {entry.name, Member{false, entry.mtime, entry.size, {}}};
    return true;
  }
  bool Write(u64 index, const u8* source, u64 n, std::string* error) override {
    auto it = open_.find(index);
    if (it == open_.end()) {
      *error = "write to a member not open";
      return false;
    }
    it->second.second.bytes.insert(it->second.second.bytes.end(), source, source + n);
    return true;
  }
  bool Close(u64, std::string*) override { return true; }
  bool Commit(u64 index, std::string* error) override {
    auto it = open_.find(index);
    if (it == open_.end()) {
      *error = "commit of a member not open";
      return false;
    }
    Add(it->second.first, std::move(it->second.second));
    open_.erase(it);
    return true;
  }
  void Abort(u64 index) override { open_.erase(index); }

  Tree tree;
  bool twice = false;

 private:
  void Add(const std::string& name, Member member) {
    twice = twice || tree.count(name) != 0;
    tree[name] = std::move(member);
  }
  std::map<u64, std::pair<std::string, Member>> open_;
};

Tree TreeOfEntries(const std::vector<Entry>& entries) {
  Tree tree;
  for (const Entry& e : entries) {
    if (e.part) continue;
    tree[e.name] = Member{e.folder != 0, e.mtime, e.folder ? 0 : e.size, {}};
  }
  return tree;
}

// A small folder of several kinds: text, code, random bytes, a run-heavy
// file, a duplicate, an empty file and nested folders.
std::vector<InputFile> MixedFolder() {
  std::vector<InputFile> files;
  auto text = [](int lines, int seed) {
    std::string s;
    std::mt19937 rng(seed);
    const char* words[] = {"archive", "block", "stream", "table", "entry", "name", "the", "of"};
    for (int i = 0; i < lines; ++i) {
      for (int w = 0; w < 9; ++w) s += std::string(words[rng() % 8]) + (w == 8 ? "\n" : " ");
    }
    return std::vector<u8>(s.begin(), s.end());
  };
  files.push_back({"docs", {}, true});
  files.push_back({"docs/readme.txt", text(120, 1), false});
  files.push_back({"docs/notes.md", text(40, 2), false});
  files.push_back({"src", {}, true});
  files.push_back({"src/main.cpp", text(60, 3), false});
  files.push_back({"src/deep", {}, true});
  files.push_back({"src/deep/data.bin", test::RandomBytes(3000, 4), false});
  files.push_back({"src/deep/runs.dat", test::RunBytes(5000, 5), false});
  files.push_back({"copy.txt", text(120, 1), false});  // a duplicate of readme
  files.push_back({"empty", {}, false});
  return files;
}

struct Original {
  std::vector<InputFile> files;
  std::vector<Entry> entries;
  std::vector<u8> archive;
  u64 header_end = 0;  // where the block records start
  Tree tree;           // with bytes
  Tree listed;         // without bytes
};

const Original& TheOriginal() {
  static const Original original = [] {
    Original o;
    o.files = MixedFolder();
    o.entries = test::EntriesOf(o.files);
    test::MemoryReader reader(o.files);
    Settings settings;
    settings.tier = FindTier("fast");
    settings.threads = 2;
    MemoryArchive archive;
    std::string error;
    std::vector<Entry> entries = o.entries;
    EXPECT_TRUE(Compress(entries, reader, settings, archive, nullptr, &error)) << error;
    o.archive = archive.bytes();
    Parsed parsed;
    MemoryArchive copy;
    copy.bytes() = o.archive;
    EXPECT_TRUE(Parse(copy, &parsed, &error)) << error;
    o.header_end = parsed.blocks.empty() ? o.archive.size() : parsed.blocks[0].position;
    for (const ParsedBlock& b : parsed.blocks) o.header_end = std::min(o.header_end, b.position);
    o.listed = TreeOfEntries(o.entries);
    o.tree = o.listed;
    for (size_t i = 0; i < o.files.size(); ++i) {
      if (!o.files[i].folder) o.tree[o.files[i].name].bytes = o.files[i].bytes;
    }
    return o;
  }();
  return original;
}

// Reads `bytes` both ways; a success must give back the original.
void Check(const std::vector<u8>& bytes, const std::string& what) {
  const Original& o = TheOriginal();
  {
    MemoryArchive archive;
    archive.bytes() = bytes;
    ArchiveInfo info;
    std::string error;
    if (List(archive, &info, &error)) {
      Tree listed = TreeOfEntries(info.entries);
      EXPECT_EQ(listed.size(), o.listed.size()) << what << ": list";
      EXPECT_TRUE(listed == o.listed) << what << ": list differs";
    } else {
      EXPECT_FALSE(error.empty()) << what;
    }
  }
  MemoryArchive archive;
  archive.bytes() = bytes;
  TreeWriter writer;
  std::string error;
  if (Decompress(archive, 1, writer, nullptr, &error, nullptr, nullptr, 0)) {
    EXPECT_FALSE(writer.twice) << what << ": a name given twice";
    EXPECT_TRUE(writer.tree == o.tree) << what << ": extraction differs";
  } else {
    EXPECT_FALSE(error.empty()) << what;
  }
}

bool Full() {
  const char* full = std::getenv("VORN_DAMAGE_FULL");
  return full != nullptr && std::string(full) == "1";
}

TEST(DamagedArchive, TheOriginalReadsBack) {
  const Original& o = TheOriginal();
  ASSERT_GT(o.header_end, 100u);
  ASSERT_LT(o.header_end, o.archive.size());
  Check(o.archive, "undamaged");
  MemoryArchive archive;
  archive.bytes() = o.archive;
  TreeWriter writer;
  std::string error;
  ASSERT_TRUE(Decompress(archive, 2, writer, nullptr, &error, nullptr, nullptr, 0)) << error;
  EXPECT_TRUE(writer.tree == o.tree);
}

TEST(DamagedArchive, CutShort) {
  const Original& o = TheOriginal();
  std::vector<u64> lengths;
  for (u64 n = 0; n <= o.header_end; ++n) lengths.push_back(n);
  const u64 size = o.archive.size();
  if (Full()) {
    for (u64 n = o.header_end + 1; n < size; ++n) lengths.push_back(n);
  } else {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200; ++i) lengths.push_back(o.header_end + rng() % (size - o.header_end));
    for (u64 n = size > 16 ? size - 16 : 0; n < size; ++n) lengths.push_back(n);  // the end
  }
  for (u64 n : lengths) {
    Check(std::vector<u8>(o.archive.begin(), o.archive.begin() + n), "cut at " + std::to_string(n));
  }
}

TEST(DamagedArchive, OneBitFlipped) {
  const Original& o = TheOriginal();
  const u64 size = o.archive.size();
  std::vector<std::pair<u64, int>> flips;
  for (u64 at = 0; at < o.header_end; ++at) {
    for (int bit = 0; bit < 8; ++bit) flips.push_back({at, bit});
  }
  if (Full()) {
    for (u64 at = o.header_end; at < size; ++at) {
      for (int bit = 0; bit < 8; ++bit) flips.push_back({at, bit});
    }
  } else {
    std::mt19937_64 rng(12);
    for (int i = 0; i < 400; ++i) {
      flips.push_back({o.header_end + rng() % (size - o.header_end), static_cast<int>(rng() % 8)});
    }
    for (u64 at = size > 16 ? size - 16 : 0; at < size; ++at) {  // the end byte and trailer
      for (int bit = 0; bit < 8; ++bit) flips.push_back({at, bit});
    }
  }
  for (auto [at, bit] : flips) {
    std::vector<u8> bytes = o.archive;
    bytes[at] ^= static_cast<u8>(1u << bit);
    Check(bytes, "bit " + std::to_string(bit) + " at " + std::to_string(at));
  }
}

}  // namespace
}  // namespace vorn
