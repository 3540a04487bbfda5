// Stream forming: name order, the 32 MiB cut of small files, and the
// grouping of large files that share content.
#include "engine/plan/grouping.h"

#include <gtest/gtest.h>

#include "engine/testing/engine_test_util.h"

namespace vorn {
namespace {

using test::InputFile;
using test::MemoryReader;
using test::RandomBytes;

using test::kMiB;

// Extension looks only at the last path component, with '/' or '\\' as the separator, and
// lowercases it. A trailing dot gives an empty extension, but a leading dot still counts, as
// .profile shows.
TEST(OrderTest, ExtensionAndBaseName) {
  EXPECT_EQ(Extension("a/b.TXT"), "txt");
  EXPECT_EQ(Extension(".profile"), "profile");
  EXPECT_EQ(Extension("dir.d/file"), "");
  EXPECT_EQ(Extension("noext"), "");
  EXPECT_EQ(Extension("trailing."), "");
  EXPECT_EQ(Extension("x\\y.Z"), "z");
  EXPECT_EQ(BaseName("a/b/c.d"), "c.d");
  EXPECT_EQ(BaseName("c.d"), "c.d");

  // The expected order groups by lowercased extension (empty, then md, then txt) and then by name.
  // a.TXT falls into the txt group, and a.md comes before z/a.md, which has the same base name.
  std::vector<std::string> names = {"b.txt", "a.TXT", "a.md", "z/a.md", "\xC3\xA9.md", "b"};
  std::stable_sort(names.begin(), names.end(), FileOrderLess);
  // No extension first; bytes compare unsigned, so é sorts after ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a.md", "z/a.md", "\xC3\xA9.md", "a.TXT",
                                             "b.txt"}));
}

// Every entry gets the same forced class, so each grouping test picks the class and the bytes do
// not.
std::vector<Entry> EntriesWithClass(const std::vector<InputFile>& files, FileClass c) {
  std::vector<Entry> entries = test::EntriesOf(files);
  for (Entry& e : entries) e.file_class = c;
  return entries;
}

TEST(StreamsTest, SmallFilesCutAt32MiB) {
  // Nine text files of 4 MiB - 1: eight fill 32 MiB - 8, the ninth opens a
  // new stream.
  std::vector<Entry> entries;
  for (int i = 0; i < 9; ++i) {
    Entry e;
    e.name = "t" + std::to_string(i) + ".txt";
    // kLargeFile - 1 is the largest size still counted as small.
    e.size = kLargeFile - 1;
    e.file_class = FileClass::kText;
    entries.push_back(e);
  }
  Entry big;
  big.name = "exactly4MiB";
  // A file of exactly kLargeFile counts as large: it gets a stream of its own even though the
  // second stream holds only one small file.
  big.size = kLargeFile;
  big.file_class = FileClass::kText;
  entries.push_back(big);
  // Default sub-kinds are all equal, and a leader of kNotDuplicate everywhere means no file is
  // grouped with another.
  const std::vector<SubKind> sub_kind(entries.size());
  const std::vector<u32> leader(entries.size(), kNotDuplicate);
  const std::vector<StreamReport> streams = FormStreams(entries, sub_kind, leader);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].files.size(), 8u);
  EXPECT_EQ(streams[1].files, (std::vector<u32>{8}));
  EXPECT_EQ(streams[2].files, (std::vector<u32>{9}));  // large: its own stream
  // The total is 8 * (4 MiB - 1) = 33554424 bytes, 8 under 32 MiB. A ninth file of 4194303 bytes
  // would pass the cut, so it starts stream 1.
  EXPECT_EQ(streams[0].total, 8 * (kLargeFile - 1));
}

TEST(StreamsTest, ClassesSubKindsAndSkippedEntries) {
  std::vector<Entry> entries(7);
  const char* names[] = {"b.txt", "a.TXT", "a.md", "x.exe", "dup.txt", "empty", "folder"};
  for (int i = 0; i < 7; ++i) {
    entries[i].name = names[i];
    entries[i].size = 10;
  }
  entries[0].file_class = entries[1].file_class = entries[2].file_class = FileClass::kText;
  entries[3].file_class = FileClass::kExecutable;
  // dup.txt, marked as a copy of entry 0, and the zero-size empty file and folder join no stream.
  // That leaves two streams.
  entries[4].duplicate_of = 0;
  entries[5].size = 0;
  entries[6].folder = 1;
  entries[6].size = 0;
  std::vector<SubKind> sub_kind(entries.size());
  // The stream takes its kind from sub_kind; here it is set only for x.exe.
  sub_kind[3] = SubKind::Code(CodeKind::kX64);
  const std::vector<StreamReport> streams =
      FormStreams(entries, sub_kind, std::vector<u32>(entries.size(), kNotDuplicate));
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].files, (std::vector<u32>{2, 1, 0}));  // a.md, a.TXT, b.txt
  EXPECT_EQ(streams[0].file_class, FileClass::kText);
  EXPECT_EQ(streams[1].files, (std::vector<u32>{3}));
  EXPECT_EQ(streams[1].kind, SubKind::Code(CodeKind::kX64));
  EXPECT_EQ(streams[1].file_class, FileClass::kExecutable);
}

// Two 10 MiB files sharing `shared` bytes at their start.
std::vector<InputFile> Pair(u64 shared) {
  // The shared head uses seed 1 and the tails use seeds 2 and 3, so the files match only in their
  // first `shared` bytes.
  const std::vector<u8> common = RandomBytes(shared, 1);
  std::vector<u8> a = common;
  std::vector<u8> b = common;
  const std::vector<u8> ta = RandomBytes(10 * kMiB - shared, 2);
  const std::vector<u8> tb = RandomBytes(10 * kMiB - shared, 3);
  a.insert(a.end(), ta.begin(), ta.end());
  b.insert(b.end(), tb.begin(), tb.end());
  // The names are the reverse of index order, so a group shows the name sort by putting index 1
  // first.
  return {{"b.bin", a}, {"a.bin", b}};
}

std::vector<StreamReport> Group(const std::vector<InputFile>& files, FileClass c, u64 limit,
                                bool enabled = true) {
  const std::vector<Entry> entries = EntriesWithClass(files, c);
  MemoryReader reader(files);
  const std::vector<SubKind> sub_kind(entries.size());
  std::vector<u32> leader;
  GroupOptions options;
  options.enabled = enabled;
  std::string error;
  // Two worker threads. A failing status prints the error text; streams are then formed from the
  // leaders that grouping set.
  EXPECT_EQ(FormGroups(entries, reader, sub_kind, limit, Settings{}, 2, options, &leader,
                       &error),
            Status::kOk)
      << error;
  return FormStreams(entries, sub_kind, leader);
}

TEST(GroupsTest, SharedContentJoinsLargeFiles) {
  const std::vector<InputFile> six = Pair(6 * kMiB);
  std::vector<StreamReport> streams = Group(six, FileClass::kBinary, kUnboundedBlock);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].grouped, 1);
  EXPECT_EQ(streams[0].files, (std::vector<u32>{1, 0}));  // a.bin before b.bin
  // The group's total is the two 10 MiB files together.
  EXPECT_EQ(streams[0].total, 20 * kMiB);

  // Grouping off, or a block limit below the pair: apart.
  EXPECT_EQ(Group(six, FileClass::kBinary, kUnboundedBlock, false).size(), 2u);
  // The pair joins only when its 20 MiB total fits in the block limit: one byte under keeps the
  // files apart, and exactly 20 MiB joins them.
  EXPECT_EQ(Group(six, FileClass::kBinary, 20 * kMiB - 1).size(), 2u);
  EXPECT_EQ(Group(six, FileClass::kBinary, 20 * kMiB).size(), 1u);

  // Sharing 4 MiB of 10 is too little, except for compressed files.
  const std::vector<InputFile> four = Pair(4 * kMiB);
  streams = Group(four, FileClass::kBinary, kUnboundedBlock);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].grouped, 0);
  EXPECT_EQ(Group(four, FileClass::kCompressed, kUnboundedBlock).size(), 1u);
}

TEST(GroupsTest, UnreadableOrCancelled) {
  const std::vector<InputFile> files = Pair(5 * kMiB);
  const std::vector<Entry> entries = EntriesWithClass(files, FileClass::kBinary);
  const std::vector<SubKind> sub_kind(2);
  std::vector<u32> leader;
  std::string error;
  {
    MemoryReader reader(files);
    // Reading index 1 fails, so the error names a.bin, the second file of the pair.
    reader.FailEntry(1);
    EXPECT_EQ(FormGroups(entries, reader, sub_kind, kUnboundedBlock, Settings{}, 1,
                         GroupOptions{}, &leader, &error),
              Status::kFailed);
    EXPECT_EQ(error, "cannot read a.bin");
  }
  {
    MemoryReader reader(files);
    // The flag is set before the call, so grouping stops at once and reports cancellation rather
    // than an error.
    std::atomic<bool> cancel{true};
    Settings settings;
    settings.cancel = &cancel;
    EXPECT_EQ(FormGroups(entries, reader, sub_kind, kUnboundedBlock, settings, 1,
                         GroupOptions{}, &leader, &error),
              Status::kCancelled);
  }
}

}  // namespace
}  // namespace vorn
