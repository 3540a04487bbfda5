/*
 * Tests the reader of archives in other formats: IsForeignArchive detects them, ListForeign lists
 * their members with skip reasons and totals, ReadForeign extracts through an EntryWriter, and
 * ConvertedArchivePath derives an output name. Fixtures come from libarchive's writer
 * (MakeArchive, MakeSparseTar), from testing::MakeTar, from a hand-assembled zip (LyingZip), or
 * from sample archives in the source tree. Most tests list first and then read into the same
 * entries and report, which ReadForeign fills again, so checks made after a read see the read's
 * values. Two in-memory writers record the Open, Write, Commit and Abort calls, and DiskWriter
 * extracts into a scratch folder. Sample tests skip when the full sample set is absent, and the
 * damaged-sample run is split into 16 parameterized shards.
 */
#include "io/foreign.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <map>
#include <set>

#include "io/disk_writer.h"
#include "io/paths.h"
#include "io/testing/scratch_dir_test_util.h"
#include "tests/tar_maker.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// libarchive gives UTF-8 names only under a UTF-8 locale, as in the programs.
[[maybe_unused]] const char* const kLocale = std::setlocale(LC_CTYPE, "C.UTF-8");

// A small selection of libarchive's test archives, kept in the repository.
const std::string kSamples = VORN_SOURCE_DIR "/tests/foreign-samples/";
// All of libarchive's test archives, beside the repository when it is there.
const std::string kAllSamples = VORN_SOURCE_DIR "/../shared/foreign-samples/";

// One member of a fixture archive.
struct Member {
  // The defaults make a regular file with no data, no link target and an mtime of 1600000000 s
  // plus 0 ns, so brace lists such as {"a", "1"} in the tests name a plain file with contents.
  Member(std::string name_, std::string data_ = "", unsigned type_ = AE_IFREG,
         std::string link_ = "", i64 seconds_ = 1600000000, long nanoseconds_ = 0)
      : name(std::move(name_)), data(std::move(data_)), type(type_), link(std::move(link_)),
        seconds(seconds_), nanoseconds(nanoseconds_) {}
  std::string name;
  std::string data;
  // One of libarchive's AE_IF* file types; MakeArchive uses it to choose the permissions, the link
  // kind and the stated size.
  unsigned type;
  std::string link;  // hard-link target (AE_IFREG) or symbolic-link target
  // Together with nanoseconds this becomes the entry's mtime, which the reader reports in
  // nanoseconds: 1700000000 s and 123456789 ns give 1700000000123456789.
  i64 seconds;
  long nanoseconds;
};

// Dir, Hard and Sym spell out every field so that they do not depend on the constructor defaults.
Member Dir(const std::string& name) { return {name, "", AE_IFDIR, "", 1600000000, 0}; }
Member Hard(const std::string& name, const std::string& target) {
  return {name, "", AE_IFREG, target, 1600000000, 0};
}
Member Sym(const std::string& name, const std::string& target) {
  return {name, "", AE_IFLNK, target, 1600000000, 0};
}

// Each kind is a format and filter pair for MakeArchive. The raw kinds write one stream with no
// member header, so the reader has to derive the member's name from the archive's file name.
enum class Kind { kPaxGzip, kZip, kGnuTar, kCpio, kRawGzip, kRawXz };

// Writes an archive with libarchive's writer, names stored as given.
bool MakeArchive(const fs::path& path, Kind kind, const std::vector<Member>& members) {
  // The switch covers every Kind, so the writer always has a format set before it is opened.
  archive* a = archive_write_new();
  switch (kind) {
    case Kind::kPaxGzip:
      archive_write_set_format_pax(a);
      archive_write_add_filter_gzip(a);
      break;
    case Kind::kZip:
      archive_write_set_format_zip(a);
      break;
    case Kind::kGnuTar:
      archive_write_set_format_gnutar(a);
      break;
    case Kind::kCpio:
      archive_write_set_format_cpio_newc(a);
      break;
    case Kind::kRawGzip:
      archive_write_set_format_raw(a);
      archive_write_add_filter_gzip(a);
      break;
    case Kind::kRawXz:
      archive_write_set_format_raw(a);
      archive_write_add_filter_xz(a);
      break;
  }
  // Once ok is false the loop writes nothing more. archive_write_close still runs after the loop,
  // so the file is finished and closed on every path.
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Member& m : members) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    // Folders get 0755 and all other members get 0644. The tests compare only names and contents.
    archive_entry_set_perm(e, m.type == AE_IFDIR ? 0755 : 0644);
    archive_entry_set_mtime(e, m.seconds, m.nanoseconds);
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
    if (m.type == AE_IFREG && !m.link.empty()) archive_entry_set_hardlink(e, m.link.c_str());
    // Only a regular member without a link target states its data size. Folders, symbolic links
    // and hard links state 0 bytes, so Hard("late", "target") has a header of size 0 and no data
    // follows it.
    archive_entry_set_size(e, m.type == AE_IFREG && m.link.empty() ? m.data.size() : 0);
    ok = archive_write_header(e == nullptr ? nullptr : a, e) == ARCHIVE_OK;
    // Members with empty data skip archive_write_data, which leaves a header stating 0 bytes.
    if (ok && !m.data.empty()) {
      ok = archive_write_data(a, m.data.data(), m.data.size()) ==
           static_cast<la_ssize_t>(m.data.size());
    }
    archive_entry_free(e);
  }
  // The close is evaluated first so that it runs even after a failure, and its result is then
  // combined with earlier failures.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

// Gives the entry names in order, so one vector comparison checks both which members were taken
// and their order.
std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  return names;
}

// Keeps members in memory; fails beyond `cap` bytes in all; can set a
// cancel flag at its first write.
class MemoryWriter : public EntryWriter {
 public:
  // Filled only by Commit. A second commit of the same name overwrites the first, as a disk would.
  std::map<std::string, std::string> files;  // committed, by name
  // Names passed to Directory. The tests here read this set nowhere and check folders through the
  // report instead.
  std::set<std::string> folders;
  // Indices passed to Abort, in call order. The tests compare it with {0} to see which member was
  // abandoned.
  std::vector<u64> aborted;
  // All ones means no limit. The limit counts bytes across every member of one read, because
  // total_ is never reset.
  u64 cap = ~u64{0};
  // When set, every Write stores true into it. A cancel flag shared with the reader therefore
  // rises during the first member's data.
  std::atomic<bool>* cancel_on_write = nullptr;

  bool Directory(const Entry& entry, std::string*) override {
    folders.insert(entry.name);
    return true;
  }
  // Starts an empty buffer under the reader's index. Write and Commit find the member by that
  // index and not by its name.
  bool Open(u64 index, const Entry& entry, std::string*) override {
    open_[index] = {entry.name, ""};
    return true;
  }
  // The running total is checked before appending, so a failing write adds nothing. With cap = 16
  // MiB, a write fails as soon as the total passes 16777216 bytes and reports "too much data".
  bool Write(u64 index, const u8* source, u64 n, std::string* error) override {
    if (cancel_on_write != nullptr) cancel_on_write->store(true);
    total_ += n;
    if (total_ > cap) {
      *error = "too much data";
      return false;
    }
    open_[index].second.append(reinterpret_cast<const char*>(source), n);
    return true;
  }
  bool Close(u64, std::string*) override { return true; }
  // Copies the buffer under the member's name and drops the index, so an index can be opened again
  // later without stale data.
  bool Commit(u64 index, std::string*) override {
    files[open_[index].first] = open_[index].second;
    open_.erase(index);
    return true;
  }
  // Drops the buffer without copying it, so an aborted member never appears in files.
  void Abort(u64 index) override {
    aborted.push_back(index);
    open_.erase(index);
  }

 private:
  // Maps the reader's index to the member's name and the bytes received so far.
  std::map<u64, std::pair<std::string, std::string>> open_;
  u64 total_ = 0;
};

// The bytes depend only on n and the position, so a test can compare an extracted file with a
// fresh call or with the string it kept.
std::string Big(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 5);
  return s;
}

// Covers a pax archive under gzip with a folder, an mtime carrying nanoseconds, a multi-megabyte
// member, an empty member and a UTF-8 name. The test lists the archive first and then extracts it
// to disk.
TEST(Foreign, TarGzListsAndExtracts) {
  ScratchDir scratch;
  const fs::path archive = scratch / "photos.tar.gz";
  // 3 << 20 is 3145728 bytes.
  const std::string big = Big(3 << 20);  // several 1 MiB pieces
  ASSERT_TRUE(MakeArchive(archive, Kind::kPaxGzip,
                          {Dir("top"),
                           {"top/a.txt", "alpha", AE_IFREG, "", 1700000000, 123456789},
                           {"top/sub/big.bin", big},
                           {"top/empty", ""},
                           {"top/\xc3\xa9t\xc3\xa9.txt", "summer"}}));
  EXPECT_TRUE(IsForeignArchive(archive.string()));

  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ListForeign(archive.string(), &entries, &report, &error, nullptr)) << error;
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"top", "top/a.txt", "top/sub/big.bin",
                                                      "top/empty", "top/\xc3\xa9t\xc3\xa9.txt"}));
  EXPECT_EQ(report.format, "POSIX pax interchange format");
  EXPECT_EQ(report.filters, "gzip");
  // The four files are a.txt, big.bin, empty and the UTF-8 name, and "top" is the one folder.
  EXPECT_EQ(report.files, 4u);
  EXPECT_EQ(report.folders, 1u);
  // Sums the stated data sizes: 5 for "alpha", 3145728 for big.bin, 0 for empty and 6 for
  // "summer".
  EXPECT_EQ(report.bytes, 5u + big.size() + 6u);
  // Only the folder entry "top" has its folder flag set.
  EXPECT_EQ(entries[0].folder, 1);
  EXPECT_EQ(entries[1].mtime, 1700000000123456789LL);
  EXPECT_EQ(entries[2].size, big.size());

  const fs::path dest = scratch / "out";
  {
    // The inner block ends the writer's life before the files are read back.
    DiskWriter writer(dest.string(), false);
    ASSERT_TRUE(ReadForeign(archive.string(), writer, &entries, &report, &error, nullptr))
        << error;
    // Counts the four files only. The folder "top" is not counted as written.
    EXPECT_EQ(writer.written, 4);
  }
  EXPECT_EQ(ReadText(dest / "top/a.txt"), "alpha");
  EXPECT_EQ(FileMTime(dest / "top/a.txt"), 1700000000123456789LL);
  EXPECT_TRUE(ReadText(dest / "top/sub/big.bin") == big);
  EXPECT_EQ(ReadText(dest / "top/empty"), "");
  EXPECT_EQ(ReadText(dest / "top/\xc3\xa9t\xc3\xa9.txt"), "summer");
  // The read fills entries and report again, and the sizes and counts agree with the listing.
  EXPECT_EQ(entries[2].size, big.size());
  EXPECT_EQ(report.files, 4u);
}

TEST(Foreign, ZipHasNoFilters) {
  ScratchDir scratch;
  const fs::path archive = scratch / "data.zip";
  // Zip compresses each member itself, so libarchive reports no stream filter. rfind with position
  // 0 checks that the format name begins with "ZIP".
  ASSERT_TRUE(MakeArchive(archive, Kind::kZip, {{"a", "1"}, {"b/c", "22"}}));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  MemoryWriter writer;
  ASSERT_TRUE(ReadForeign(archive.string(), writer, &entries, &report, &error, nullptr)) << error;
  EXPECT_EQ(report.filters, "");
  EXPECT_EQ(report.format.rfind("ZIP", 0), 0u) << report.format;
  EXPECT_EQ(writer.files, (std::map<std::string, std::string>{{"a", "1"}, {"b/c", "22"}}));
}

TEST(Foreign, SingleCompressedFiles) {
  ScratchDir scratch;
  // The raw kinds write no member name, so "data" is ignored and the name comes from the archive's
  // file name.
  ASSERT_TRUE(MakeArchive(scratch / "notes.txt.gz", Kind::kRawGzip, {{"data", "some notes"}}));
  ASSERT_TRUE(MakeArchive(scratch / "data.bin", Kind::kRawXz, {{"data", "xz bytes"}}));
  ASSERT_TRUE(WriteText(scratch / "plain.txt", "not an archive at all"));
  EXPECT_TRUE(IsForeignArchive((scratch / "notes.txt.gz").string()));
  EXPECT_TRUE(IsForeignArchive((scratch / "data.bin").string()));
  EXPECT_FALSE(IsForeignArchive((scratch / "plain.txt").string()));
  // A missing path gives false rather than an error.
  EXPECT_FALSE(IsForeignArchive((scratch / "missing.zip").string()));

  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ListForeign((scratch / "notes.txt.gz").string(), &entries, &report, &error,
                          nullptr));
  EXPECT_EQ(Names(entries), std::vector<std::string>{"notes.txt"});
  // A raw gzip stream states no size, so the listing says 0. After the read the entry holds 10,
  // the length of "some notes".
  EXPECT_EQ(entries[0].size, 0u);  // no stated size
  EXPECT_EQ(report.format, "compressed file");
  EXPECT_EQ(report.filters, "gzip");

  MemoryWriter writer;
  ASSERT_TRUE(ReadForeign((scratch / "notes.txt.gz").string(), writer, &entries, &report,
                          &error, nullptr));
  EXPECT_EQ(writer.files["notes.txt"], "some notes");
  EXPECT_EQ(entries[0].size, 10u);
  ASSERT_TRUE(ReadForeign((scratch / "data.bin").string(), writer, &entries, &report, &error,
                          nullptr));
  // "data.bin" ends in no suffix that the reader strips, so the member takes the archive's name
  // with ".out" added.
  EXPECT_EQ(writer.files["data.bin.out"], "xz bytes");
  // The report comes from the second read, so the xz filter replaces gzip.
  EXPECT_EQ(report.filters, "xz");
}

// A named pipe has no writer here: opening it by name must neither wait for
// one nor be taken for an archive.
TEST(Foreign, NamedPipeIsNoArchiveAndDoesNotBlock) {
  ScratchDir scratch;
  const fs::path pipe = scratch / "pipe.zip";
  // The fifo has no writer at all, so a plain blocking open of it would wait forever.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(IsForeignArchive(pipe.string()));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ListForeign(pipe.string(), &entries, &report, &error, nullptr));
}

TEST(Foreign, SingleFileNamedOnlyByDots) {
  // The member name comes from the archive's own name; "..gz" would name
  // the destination's parent and "." the destination itself.
  ScratchDir scratch;
  const fs::path dest = scratch / "deep/dest";
  // Stripping ".gz" leaves "." from "..gz" and ".." from "...gz". For ".gz" nothing would remain,
  // so the whole name is kept with ".out" added.
  for (const char* name : {"..gz", "...gz", ".gz"}) {
    const fs::path archive = scratch / name;
    ASSERT_TRUE(MakeArchive(archive, Kind::kRawGzip, {{"data", "payload"}}));
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    DiskWriter writer(dest.string(), true);
    ASSERT_TRUE(ReadForeign(archive.string(), writer, &entries, &report, &error, nullptr))
        << name << ": " << error;
    if (std::string(name) == ".gz") {  // a hidden-style name keeps its dot
      EXPECT_EQ(Names(entries), std::vector<std::string>{".gz.out"});
      continue;
    }
    // For the two dotted names no entry is taken and exactly one skip reason is recorded.
    EXPECT_TRUE(entries.empty()) << name;
    ASSERT_EQ(report.skipped.size(), 1u);
    // "..gz" names its member ".", "...gz" names it "..".
    EXPECT_EQ(report.skipped[0],
              std::string(name) == "..gz"
                  ? "data: its name is empty"
                  : "data: its name has a \"..\" part, which would leave the destination folder")
        << name;
  }
  // Together with the loop below, this checks that nothing was written beside the destination, and
  // that only ".gz.out" landed inside it.
  EXPECT_FALSE(fs::exists(scratch / "deep/dest.gz"));
  EXPECT_EQ(ReadText(dest / ".gz.out"), "payload");
  for (const auto& item : fs::directory_iterator(scratch / "deep")) {
    EXPECT_EQ(item.path().filename(), "dest");
  }
}

TEST(Foreign, NamesAndSkipReasons) {
  ScratchDir scratch;
  const fs::path archive = scratch / "names.tar";
  // The member list covers ".." parts, drive-letter forms, absolute and "./" names, backslashes, a
  // duplicate name, a folder given twice, a file after a folder of the same name, a symbolic link,
  // a fifo and a control character.
  ASSERT_TRUE(MakeArchive(archive, Kind::kGnuTar,
                          {{"../evil", "x"},
                           {"a/../../evil2", "x"},
                           {"C:\\evil", "x"},
                           {"c:evil", "x"},
                           {"/etc/x", "abs"},
                           {"./dot/./y", "dot"},
                           {"win\\path.txt", "back"},
                           {"dup", "first"},
                           {"dup", "second"},
                           Dir("d"),
                           Dir("d/"),
                           {"d", "a file over a folder"},
                           Sym("link", "/etc/passwd"),
                           {"fifo", "", AE_IFIFO},
                           {"bad\x01name", "x"}}));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ListForeign(archive.string(), &entries, &report, &error, nullptr)) << error;
  // Shows how names are normalized: a leading "/" and "./" parts are dropped, and backslashes
  // become "/". "C:" and "c:" are kept as text.
  EXPECT_EQ(Names(entries),
            (std::vector<std::string>{"C:/evil", "c:evil", "etc/x", "dot/y", "win/path.txt", "dup",
                                      "d"}));
  const std::string kLeaves =
      ": its name has a \"..\" part, which would leave the destination folder";
  // Reasons appear in archive order. Dir("d/") repeats the folder "d" and is merged without a
  // reason, while the file "d" after the folder is reported.
  EXPECT_EQ(report.skipped, (std::vector<std::string>{
                                "../evil" + kLeaves,
                                "a/../../evil2" + kLeaves,
                                "d: a second entry of that name",
                                "link: a symbolic link",
                                "fifo: not a regular file",
                                "bad\x01name: its name holds a control character",
                            }));
  // The six files are C:/evil, c:evil, etc/x, dot/y, win/path.txt and dup, and "d" is the one
  // folder.
  EXPECT_EQ(report.files, 6u);
  EXPECT_EQ(report.folders, 1u);
  // The second "dup" replaced the first, as tar extracts it.
  EXPECT_EQ(report.replaced, 1u);
  // entries[5] is "dup", which states the 6 bytes of "second" and not the 5 of "first".
  EXPECT_EQ(entries[5].size, 6u);

  const fs::path dest = scratch / "out";
  {
    DiskWriter writer(dest.string(), false);
    ASSERT_TRUE(ReadForeign(archive.string(), writer, &entries, &report, &error, nullptr))
        << error;
  }
  EXPECT_EQ(ReadText(dest / "etc/x"), "abs");
  // A colon is an ordinary character of a Linux name: a Windows drive
  // letter becomes a folder inside the destination.
  EXPECT_EQ(ReadText(dest / "C:/evil"), "x");
  EXPECT_EQ(ReadText(dest / "c:evil"), "x");
  // Disk extraction agrees with the listing: the later "dup" is the one that lands.
  EXPECT_EQ(ReadText(dest / "dup"), "second");
  EXPECT_EQ(report.replaced, 1u);
  EXPECT_EQ(ReadText(dest / "win/path.txt"), "back");
  EXPECT_TRUE(fs::is_directory(dest / "d"));
  EXPECT_FALSE(fs::exists(dest / "link"));
  EXPECT_FALSE(fs::exists(dest / "fifo"));
  EXPECT_FALSE(fs::exists(scratch / "evil"));
  EXPECT_FALSE(fs::exists(scratch / "evil2"));
}

TEST(Foreign, HardLinks) {
  ScratchDir scratch;
  const fs::path good = scratch / "good.tar";
  // A hard link is taken only when it points to an entry that was taken earlier and holds data.
  // "early" comes before its target, "to-folder" points to a folder, and "unsafe" points to a name
  // that was never taken.
  ASSERT_TRUE(MakeArchive(good, Kind::kGnuTar,
                          {Hard("early", "target"),  // before its target
                           {"target", "shared bytes"},
                           Hard("late", "target"),
                           Hard("to-folder", "d"),
                           Dir("d"),
                           Hard("unsafe", "../target")}));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ListForeign(good.string(), &entries, &report, &error, nullptr)) << error;
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"target", "late", "d"}));
  // "late" inherits the 12 bytes of "shared bytes" from its target, and report.bytes counts both
  // copies, 12 + 12 = 24.
  EXPECT_EQ(entries[1].size, 12u);
  EXPECT_EQ(report.files, 2u);
  EXPECT_EQ(report.bytes, 24u);
  EXPECT_EQ(report.skipped, (std::vector<std::string>{
                                "early: a hard link to an entry not taken",
                                "to-folder: a hard link to an entry not taken",
                                "unsafe: a hard link to an entry not taken"}));

  const fs::path dest = scratch / "out";
  {
    DiskWriter writer(dest.string(), false);
    ASSERT_TRUE(ReadForeign(good.string(), writer, &entries, &report, &error, nullptr)) << error;
    // Both "target" and "late" are written as files. Skipped links are not written.
    EXPECT_EQ(writer.written, 2);
  }
  EXPECT_EQ(ReadText(dest / "target"), "shared bytes");
  EXPECT_EQ(ReadText(dest / "late"), "shared bytes");
  EXPECT_EQ(report.files, 2u);
  EXPECT_EQ(report.bytes, 24u);

  // A link to a link has no data to take.
  const fs::path chain = scratch / "chain.tar";
  // l2's target l1 is itself a link with no data of its own. The read fails at l2 after l1 has
  // already been committed.
  ASSERT_TRUE(MakeArchive(chain, Kind::kGnuTar,
                          {{"t", "bytes"}, Hard("l1", "t"), Hard("l2", "l1")}));
  MemoryWriter memory;
  EXPECT_FALSE(ReadForeign(chain.string(), memory, &entries, &report, &error, nullptr));
  EXPECT_EQ(error, "a hard link's target could not be read");
  EXPECT_EQ(memory.files["l1"], "bytes");
}

// tar's rule: a later member of a name (as `tar rf` appends it) replaces
// the earlier one; a hard link stored between them keeps the earlier data.
TEST(Foreign, LaterMemberOfANameWins) {
  ScratchDir scratch;
  const fs::path archive = scratch / "appended.tar";
  // Each tuple is {name, data, tar typeflag, link target}, where '0' is a regular file and '1' a
  // hard link. MakeTar writes the members in this order.
  ASSERT_TRUE(WriteText(archive, testing::MakeTar({{"a", "old", '0', ""},
                                                   {"l", "", '1', "a"},
                                                   {"b", "keep", '0', ""},
                                                   {"a", "newer!", '0', ""}})));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ListForeign(archive.string(), &entries, &report, &error, nullptr)) << error;
  // The replaced "a" keeps its first position but takes the later size, 6. Bytes come to 13: 6 for
  // "newer!", 3 for l, which carries "old", and 4 for "keep".
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"a", "l", "b"}));
  EXPECT_EQ(entries[0].size, 6u);
  EXPECT_EQ(report.files, 3u);
  EXPECT_EQ(report.bytes, 13u);
  EXPECT_EQ(report.replaced, 1u);
  EXPECT_TRUE(report.skipped.empty());

  MemoryWriter memory;
  ASSERT_TRUE(ReadForeign(archive.string(), memory, &entries, &report, &error, nullptr)) << error;
  // l receives the data "a" had when l was met, even though "a" is replaced later.
  EXPECT_EQ(memory.files, (std::map<std::string, std::string>{
                              {"a", "newer!"}, {"l", "old"}, {"b", "keep"}}));
  // No member went through Abort on the way to this result.
  EXPECT_TRUE(memory.aborted.empty());
  EXPECT_EQ(report.replaced, 1u);
  EXPECT_EQ(report.bytes, 13u);

  const fs::path dest = scratch / "out";
  {
    DiskWriter writer(dest.string(), false);
    ASSERT_TRUE(ReadForeign(archive.string(), writer, &entries, &report, &error, nullptr))
        << error;
    EXPECT_EQ(writer.written, 3);
  }
  EXPECT_EQ(ReadText(dest / "a"), "newer!");
  EXPECT_EQ(ReadText(dest / "l"), "old");
}

// Names that cannot all exist on a disk at once are skipped before any data
// is written, so that whatever is taken also extracts.
TEST(Foreign, NamesThatCannotAllExistAreSkipped) {
  ScratchDir scratch;
  const fs::path archive = scratch / "clash.tar.gz";
  // 256 bytes is one more than the 255-byte limit on a name part, and 255 bytes fits exactly.
  const std::string long_part(256, 'n');
  const std::string longest_part(255, 'm');
  ASSERT_TRUE(MakeArchive(archive, Kind::kPaxGzip,
                          {{"d", "a file"},
                           {"d/x", "below a file"},
                           {"e/y", "deep"},
                           {"e", "a file over a folder"},
                           Dir("d"),
                           {"z/" + long_part + "/w", "too long"},
                           {"ok/" + longest_part, "fits"}}));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ListForeign(archive.string(), &entries, &report, &error, nullptr)) << error;
  // Order decides which member survives. The file "d" comes first, so "d/x" cannot have its
  // folder. "e/y" comes first, which makes "e" a folder, so the file "e" is dropped. Dir("d")
  // after the file is reported as "d/".
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"d", "e/y", "ok/" + longest_part}));
  EXPECT_EQ(report.skipped,
            (std::vector<std::string>{
                "d/x: its folder d is a file in the archive",
                "e: a file of the name of a folder that holds other members",
                "d/: a folder of the name of a file in the archive",
                "z/" + long_part + "/w: a part of its name is longer than 255 bytes, " +
                    "more than a file system takes",
            }));

  const fs::path dest = scratch / "out";
  {
    DiskWriter writer(dest.string(), false);
    ASSERT_TRUE(ReadForeign(archive.string(), writer, &entries, &report, &error, nullptr))
        << error;
  }
  EXPECT_EQ(ReadText(dest / "d"), "a file");
  EXPECT_EQ(ReadText(dest / "e/y"), "deep");
  EXPECT_EQ(ReadText(dest / "ok" / longest_part), "fits");
}

// Names that are not UTF-8 are kept under the escape rule of the header:
// distinct names stay distinct, and nothing shown carries invalid UTF-8.
TEST(ForeignNames, EscapedNamesStayDistinct) {
  ScratchDir scratch;
  const fs::path archive = scratch / "latin1.tar";
  // The expected results show the escape rule. A byte that is not valid UTF-8 becomes %XX in
  // uppercase hex, and in a name that needs escaping "%" becomes %25 and "\" becomes %5C. So
  // "50%\xe9" becomes "50%25%E9" and collides with the literal "50%25%E9" later on, which is then
  // skipped. "100%" is already valid and is kept as it is.
  ASSERT_TRUE(WriteText(archive, testing::MakeTar({{"\xe9t\xe9.txt", "latin-1", '0', ""},
                                                   {"\xc3\xa9t\xc3\xa9.txt", "utf-8", '0', ""},
                                                   {"50%\xe9", "escaped", '0', ""},
                                                   {"50%25%E9", "plain, same result", '0', ""},
                                                   {"100%", "a valid name", '0', ""},
                                                   {"dir\xff\\x", "one name", '0', ""},
                                                   {"../\xe9", "unsafe", '0', ""},
                                                   {"ln", "", '1', "\xe9t\xe9.txt"}})));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  MemoryWriter memory;
  ASSERT_TRUE(ReadForeign(archive.string(), memory, &entries, &report, &error, nullptr)) << error;
  // The hard link "ln" names its target in raw bytes. That target is resolved through the same
  // escaping, so ln receives "latin-1".
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"%E9t%E9.txt", "\xc3\xa9t\xc3\xa9.txt",
                                                      "50%25%E9", "100%", "dir%FF%5Cx", "ln"}));
  EXPECT_EQ(memory.files["%E9t%E9.txt"], "latin-1");
  EXPECT_EQ(memory.files["50%25%E9"], "escaped");
  EXPECT_EQ(memory.files["ln"], "latin-1");
  EXPECT_EQ(report.replaced, 0u);
  EXPECT_EQ(report.skipped,
            (std::vector<std::string>{
                "50%25%E9: its name, made valid UTF-8, is the name of another member",
                "../%E9: its name has a \"..\" part, which would leave the destination folder"}));
  // Every skip reason, including those that quote escaped names, has to be valid UTF-8.
  for (const std::string& line : report.skipped) EXPECT_TRUE(ValidUtf8(line)) << line;
}

// Samples from other systems whose names are in a legacy code page that the
// archive does not declare; lha's cp932 is declared and converted.
TEST(ForeignNames, LegacyCodePagesAreListedAndExtracted) {
  struct Case {
    const char* file;
    std::vector<std::string> names;
  };
  // The escaped forms expected for the two names shared by each code page's samples.
  const std::string cp866[] = {"%8F%90%88%82%85%92", "%AF%E0%A8%A2%A5%E2"};
  const std::string koi8r[] = {"%F0%F2%E9%F7%E5%F4", "%D0%D2%C9%D7%C5%D4"};
  const Case cases[] = {
      {"test_read_format_zip_filename_cp866.zip", {cp866[0], cp866[1]}},
      {"test_read_format_gtar_filename_cp866.tar.Z", {cp866[0], cp866[1]}},
      {"test_read_format_cpio_filename_koi8r.cpio", {koi8r[0], koi8r[1]}},
      // The zip's UTF-8 member is taken as UTF-8, the other one escaped.
      {"test_read_format_zip_filename_utf8_ru2.zip",
       {koi8r[0], "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"}},
      // cp932's 0x5C is the second byte of 0x95 0x5C, not a separator.
      {"test_read_format_zip_filename_cp932.zip",
       {"%95%5C%82%BE%82%E6/%88%EA%97%97%95%5C.txt", "%95%5C%82%BE%82%E6/%8A%BF%8E%9A.txt"}},
      {"test_read_format_cab_filename_cp932.cab",
       {"%95%5C%82%BE%82%E6%5C%8A%BF%8E%9A.txt", "%95%5C%82%BE%82%E6%5C%88%EA%97%97%95%5C.txt"}},
      // euc-jp's 0xC9 0xBD happens to be valid UTF-8 and stays as it is.
      {"test_read_format_ustar_filename_eucjp.tar.Z", {"%B4%C1%BB%FA.txt", "\xc9\xbd.txt"}},
      {"test_read_format_lha_filename_cp932.lzh",
       {"\xe6\xbc\xa2\xe5\xad\x97.txt", "\xe8\xa1\xa8.txt"}},
  };
  // Each sample is listed and then extracted to disk. The names have to match the listing, and
  // each file's size on disk has to equal its entry's size.
  for (const Case& c : cases) {
    const std::string path = kSamples + c.file;
    std::vector<Entry> listed;
    ForeignReport report;
    std::string error;
    ASSERT_TRUE(ListForeign(path, &listed, &report, &error, nullptr)) << c.file << ": " << error;
    EXPECT_EQ(Names(listed), c.names) << c.file;
    EXPECT_TRUE(report.skipped.empty()) << c.file << ": " << report.skipped[0];
    EXPECT_FALSE(report.format.empty()) << c.file;

    ScratchDir scratch;
    std::vector<Entry> read;
    {
      DiskWriter writer((scratch / "out").string(), false);
      ASSERT_TRUE(ReadForeign(path, writer, &read, &report, &error, nullptr))
          << c.file << ": " << error;
    }
    EXPECT_EQ(Names(read), c.names) << c.file;
    for (const Entry& entry : read) {
      // Every name taken has to pass SafeArchiveName, escaped or not.
      EXPECT_TRUE(SafeArchiveName(entry.name)) << entry.name;
      EXPECT_EQ(ReadText(scratch / "out" / entry.name).size(), entry.size)
          << c.file << " " << entry.name;
    }
  }
}

// A zip whose one member states `stated` bytes but inflates to `actual`.
std::string LyingZip(const std::string& name, u32 stated, const std::string& actual) {
  // compressBound covers the worst case of zlib output, and 64 more bytes give slack for the raw
  // stream. windowBits -15 makes raw deflate with no zlib header, which is the form zip stores.
  std::string packed(compressBound(actual.size()) + 64, '\0');
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(actual.data()));
  z.avail_in = static_cast<uInt>(actual.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  // Trims the buffer to the bytes deflate actually produced.
  packed.resize(z.total_out);
  deflateEnd(&z);
  // The CRC is that of the real data, so the stated size is the only thing that disagrees with the
  // contents.
  const u32 crc = static_cast<u32>(
      crc32(0, reinterpret_cast<const Bytef*>(actual.data()), static_cast<uInt>(actual.size())));
  std::string out;
  // Zip fields are little-endian: put16 writes the low byte first, and put32 writes the low 16
  // bits first.
  auto put16 = [&](u32 v) { out += char(v & 255), out += char(v >> 8 & 255); };
  auto put32 = [&](u32 v) { put16(v & 0xFFFF), put16(v >> 16); };
  // The local and central headers share this run of fields. packed.size() goes into the
  // compressed-size slot and `stated` into the uncompressed-size slot.
  auto fields = [&] {  // method, time, date, crc, sizes, name length
    put16(8), put16(0), put16(0x21), put32(crc);
    put32(static_cast<u32>(packed.size())), put32(stated), put16(u32(name.size()));
  };
  // Local header: signature, version needed 20, flags 0, the shared fields and an extra-field
  // length of 0. The name and the deflated data follow it.
  put32(0x04034b50), put16(20), put16(0), fields(), put16(0);
  out += name + packed;
  // The central directory starts right after the data, and its offset is recorded for the end
  // record.
  const u32 directory = static_cast<u32>(out.size());
  // Central header: signature, version made by and version needed, flags, and then the shared
  // fields.
  put32(0x02014b50), put16(20), put16(20), put16(0), fields();
  // Extra, comment, disk number and internal attributes are all 0, followed by external attributes
  // of 0 and a local header offset of 0.
  put16(0), put16(0), put16(0), put16(0), put32(0), put32(0);
  out += name;
  const u32 directory_size = static_cast<u32>(out.size()) - directory;
  // End record: this disk and the directory's disk are both 0, with 1 entry on this disk and 1 in
  // total, then the directory's size and offset and a comment length of 0.
  put32(0x06054b50), put16(0), put16(0), put16(1), put16(1);
  put32(directory_size), put32(directory), put16(0);
  return out;
}

TEST(Foreign, NeverMoreThanTheStatedSize) {
  // A decompression bomb: 1000 bytes stated, 16 MiB inside. Extraction
  // stops at the stated size instead of filling the disk.
  ScratchDir scratch;
  const fs::path archive = scratch / "bomb.zip";
  // 16 << 20 is 16777216 bytes of 'z', stated as 1000.
  ASSERT_TRUE(WriteText(archive, LyingZip("big", 1000, std::string(16 << 20, 'z'))));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ListForeign(archive.string(), &entries, &report, &error, nullptr)) << error;
  ASSERT_EQ(entries.size(), 1u);
  // The listing reports the stated size, since it reads no data.
  EXPECT_EQ(entries[0].size, 1000u);
  MemoryWriter writer;
  EXPECT_FALSE(ReadForeign(archive.string(), writer, &entries, &report, &error, nullptr));
  EXPECT_EQ(error, "big: larger than its stated size");
  // The only member, index 0, is aborted and nothing is committed.
  EXPECT_EQ(writer.aborted, std::vector<u64>{0});
  EXPECT_TRUE(writer.files.empty());

  // The same archive telling the truth extracts.
  ASSERT_TRUE(WriteText(archive, LyingZip("big", 16 << 20, std::string(16 << 20, 'z'))));
  MemoryWriter honest;
  ASSERT_TRUE(ReadForeign(archive.string(), honest, &entries, &report, &error, nullptr)) << error;
  EXPECT_EQ(honest.files["big"].size(), u64{16} << 20);
}

TEST(Foreign, EncryptedMembersAreListedNotExtracted) {
  const std::string sample = kSamples + "test_read_format_zip_encryption_data.zip";
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ListForeign(sample, &entries, &report, &error, nullptr)) << error;
  // Both members are listed even though they cannot be extracted.
  EXPECT_EQ(entries.size(), 2u);
  MemoryWriter writer;
  EXPECT_FALSE(ReadForeign(sample, writer, &entries, &report, &error, nullptr));
  EXPECT_EQ(error, "bar.txt is encrypted (not supported yet)");
}

// A pax archive with one sparse member of `size` bytes whose data are the
// given (offset, bytes) ranges, zeros elsewhere; returns those contents.
std::string MakeSparseTar(const fs::path& path, const std::string& name, u64 size,
                          const std::vector<std::pair<u64, std::string>>& ranges) {
  // contents starts as all zeros, and each range is copied in at its offset while the entry
  // records it as a sparse range.
  std::string contents(size, '\0');
  archive* a = archive_write_new();
  archive_write_set_format_pax(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(size));
  for (const auto& [offset, bytes] : ranges) {
    archive_entry_sparse_add_entry(e, static_cast<la_int64_t>(offset),
                                   static_cast<la_int64_t>(bytes.size()));
    contents.replace(offset, bytes.size(), bytes);
  }
  // The writer takes the whole contents and leaves out the holes.
  ok = ok && archive_write_header(a, e) == ARCHIVE_OK &&
       archive_write_data(a, contents.data(), contents.size()) ==
           static_cast<la_ssize_t>(contents.size());
  archive_entry_free(e);
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  // An empty result on failure makes the caller's size assertion fail.
  return ok ? contents : "";
}

// Bytes the file system holds for `path` (st_blocks), or -1.
i64 AllocatedBytes(const fs::path& path) {
  struct stat status;
  // POSIX counts st_blocks in 512-byte units, whatever the file system's block size.
  return ::stat(path.c_str(), &status) == 0 ? i64{status.st_blocks} * 512 : -1;
}

TEST(Foreign, HolesStayHolesOnDisk) {
  ScratchDir scratch;
  const fs::path archive = scratch / "sparse.tar";
  // A hole between two data ranges and one after them, to the stated end.
  constexpr u64 kSize = 32 << 20;
  const std::string contents = MakeSparseTar(
      archive, "disk.img", kSize, {{0, std::string(4096, 'a')}, {16 << 20, "middle"}});
  ASSERT_EQ(contents.size(), kSize);
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  const fs::path dest = scratch / "out";
  {
    DiskWriter writer(dest.string(), false);
    ASSERT_TRUE(ReadForeign(archive.string(), writer, &entries, &report, &error, nullptr))
        << error;
  }
  EXPECT_EQ(entries.at(0).size, kSize);
  // report.bytes counts the holes, so it equals the stated size and not the 4102 bytes of data.
  EXPECT_EQ(report.bytes, kSize);
  EXPECT_EQ(fs::file_size(dest / "disk.img"), kSize);
  EXPECT_TRUE(ReadText(dest / "disk.img") == contents);
  // Writers that keep no disk get the holes as zeros.
  MemoryWriter memory;
  ASSERT_TRUE(ReadForeign(archive.string(), memory, &entries, &report, &error, nullptr)) << error;
  // MemoryWriter has no WriteZeros of its own, yet its copy equals the zero-filled contents.
  EXPECT_TRUE(memory.files["disk.img"] == contents);

  // A file extended without writing shows whether this file system keeps
  // holes at all.
  const fs::path probe = scratch / "probe";
  // The probe holds 1 byte and is then grown to 32 MiB without writing. If it takes 1 MiB or more
  // on disk, the file system fills holes and the check below means nothing.
  ASSERT_TRUE(WriteText(probe, "x"));
  fs::resize_file(probe, kSize);
  if (AllocatedBytes(probe) >= i64{1} << 20) {
    GTEST_SKIP() << "the temporary folder's file system writes holes out";
  }
  // The extracted image may use less than 1 MiB of its 32 MiB.
  EXPECT_LT(AllocatedBytes(dest / "disk.img"), i64{1} << 20);
}

TEST(Foreign, MemberWithoutANameIsSkipped) {
  ScratchDir scratch;
  const fs::path archive = scratch / "unnamed.tar";
  // A tar member with an empty name comes before a normal one.
  ASSERT_TRUE(WriteText(archive, testing::MakeTar({{"", "no name", '0', ""},
                                                   {"named", "named", '0', ""}})));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  const fs::path dest = scratch / "out";
  {
    DiskWriter writer(dest.string(), false);
    ASSERT_TRUE(ReadForeign(archive.string(), writer, &entries, &report, &error, nullptr))
        << error;
  }
  EXPECT_EQ(Names(entries), std::vector<std::string>{"named"});
  // "(no name)" stands in for the empty name in the skip line.
  EXPECT_EQ(report.skipped, std::vector<std::string>{"(no name): its name is empty"});
  std::vector<std::string> written;
  // Only "named" may exist on disk, so the unnamed member wrote nothing under any name.
  for (const auto& item : fs::directory_iterator(dest)) {
    written.push_back(item.path().filename().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{"named"});
}

TEST(Foreign, Cancel) {
  ScratchDir scratch;
  const fs::path archive = scratch / "c.tar";
  ASSERT_TRUE(MakeArchive(archive, Kind::kGnuTar, {{"small", "s"}, {"large", Big(5 << 20)}}));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  // The flag is already set, so the read stops before it commits any member.
  std::atomic<bool> cancel{true};
  MemoryWriter before;
  EXPECT_FALSE(ReadForeign(archive.string(), before, &entries, &report, &error, &cancel));
  EXPECT_EQ(error, "cancelled");
  EXPECT_TRUE(before.files.empty());
  // Listing checks the same flag.
  EXPECT_FALSE(ListForeign(archive.string(), &entries, &report, &error, &cancel));
  EXPECT_EQ(error, "cancelled");

  // Set during a member's data: that member is aborted.
  cancel = false;
  MemoryWriter during;
  // The flag rises at the first Write, which carries the single byte of "small" at index 0.
  during.cancel_on_write = &cancel;
  EXPECT_FALSE(ReadForeign(archive.string(), during, &entries, &report, &error, &cancel));
  EXPECT_EQ(error, "cancelled");
  // The member being written when the flag rose is aborted, not committed.
  EXPECT_EQ(during.aborted, std::vector<u64>{0});
  EXPECT_TRUE(during.files.empty());
}

TEST(Foreign, FoldersOnlyStillNameTheFormat) {
  ScratchDir scratch;
  const fs::path archive = scratch / "dirs.cpio";
  // A cpio archive holding only folders.
  ASSERT_TRUE(MakeArchive(archive, Kind::kCpio, {Dir("a"), Dir("a/b")}));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ListForeign(archive.string(), &entries, &report, &error, nullptr)) << error;
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"a", "a/b"}));
  EXPECT_NE(report.format.find("cpio"), std::string::npos) << report.format;
  // Both folders are counted and the format is still named.
  EXPECT_EQ(report.folders, 2u);
}

TEST(Foreign, LinkBelowTheDestinationReceivesNothing) {
  ScratchDir scratch;
  const fs::path archive = scratch / "t.tar";
  ASSERT_TRUE(MakeArchive(archive, Kind::kGnuTar, {{"ok", "fine"}, {"link/x", "escape"}}));
  fs::create_directories(scratch / "dest");
  fs::create_directories(scratch / "outside");
  // dest/link already exists before extraction and points outside the destination. The member
  // "link/x" would pass through it.
  fs::create_directory_symlink(scratch / "outside", scratch / "dest/link");
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  {
    DiskWriter writer((scratch / "dest").string(), false);
    EXPECT_FALSE(ReadForeign(archive.string(), writer, &entries, &report, &error, nullptr));
    // The read stops at "link/x", and the message names both the member and the symbolic-link
    // part.
    EXPECT_EQ(error, "cannot write link/x: link is a symbolic link");
  }
  // Nothing reached the folder behind the link, and "ok", which comes earlier in the archive, was
  // still written.
  EXPECT_TRUE(fs::is_empty(scratch / "outside"));
  EXPECT_EQ(ReadText(scratch / "dest/ok"), "fine");
  for (const auto& item : fs::directory_iterator(scratch / "dest")) {
    EXPECT_TRUE(item.path().filename() == "ok" || item.path().filename() == "link");
  }
}

TEST(ConvertedArchivePath, Table) {
  // Tracing the cases: compression and archive suffixes are replaced by ".qel" ("x.tar.zst" and
  // "x.tgz" become "x.qel"), while "notes.txt.gz" drops only ".gz". A name that is only a suffix
  // keeps it, so ".zip" becomes ".zip.qel". A name with no suffix gains one, so "plain" becomes
  // "plain.qel".
  const std::pair<const char*, const char*> cases[] = {
      {"photos.tar.gz", "photos.qel"},   {"dir/data.ZIP", "dir/data.qel"},
      {"notes.txt.gz", "notes.txt.qel"}, {"x.tgz", "x.qel"},
      {".zip", ".zip.qel"},              {"a\\b\\c.7z", "a\\b\\c.qel"},
      {"lib.a", "lib.qel"},              {"x.tar.zst", "x.qel"},
      {"plain", "plain.qel"},            {"y.tar.Z", "y.qel"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ConvertedArchivePath(in), out) << in;
}

// Real archives made by other programs.
TEST(ForeignSamples, GoodArchivesOfEachFormat) {
  struct Case {
    const char* file;
    size_t entries;
  };
  const Case cases[] = {
      {"test_read_format_zip_7075_utf8_paths.zip", 4},
      {"test_read_format_7zip_copy_2.7z", 5},
      {"test_read_format_7zip_lzma1_lzma2.7z", 9},
      {"test_read_format_rar_compress_normal.rar", 5},
      {"test_read_format_rar5_multiple_files.rar", 4},
      {"test_read_format_rar5_hardlink.rar", 2},
      {"test_read_format_gtar_sparse_1_17_posix10.tar", 3},
      {"test_read_format_cab_2.cab", 4},
      {"test_read_format_iso_xorriso.iso.Z", 8},
      {"test_read_format_lha_lh7.lzh", 4},
      {"test_read_format_ar.ar", 3},
      {"test_read_format_cpio_filename_utf8_ru.cpio", 2},
      {"test_read_format_raw.data.gz", 1},
  };
  for (const Case& c : cases) {
    const std::string path = kSamples + c.file;
    EXPECT_TRUE(IsForeignArchive(path)) << c.file;
    std::vector<Entry> listed;
    ForeignReport report;
    std::string error;
    ASSERT_TRUE(ListForeign(path, &listed, &report, &error, nullptr)) << c.file << ": " << error;
    // The expected number of entries the reader takes from each sample.
    EXPECT_EQ(listed.size(), c.entries) << c.file;
    EXPECT_FALSE(report.format.empty()) << c.file;
    std::vector<Entry> read;
    MemoryWriter writer;
    ASSERT_TRUE(ReadForeign(path, writer, &read, &report, &error, nullptr))
        << c.file << ": " << error;
    // Extraction takes the same members as the listing, in the same order.
    EXPECT_EQ(Names(read), Names(listed)) << c.file;
    for (const Entry& entry : read) {
      // Folders carry no data, so only files are compared by size.
      if (entry.folder) continue;
      EXPECT_EQ(writer.files[entry.name].size(), entry.size) << c.file << " " << entry.name;
    }
  }
}

// The CRC-32 of n zero bytes, by doubling, so that a 10 GiB hole costs
// no time.
uLong ZerosCrc(u64 n) {
  // Binary doubling: piece is the CRC of piece_bytes zeros. For n = 5 (binary 101), the first step
  // folds in 1 zero, the pieces grow to 2 and then 4 zeros, and the last step folds in 4 zeros,
  // giving the CRC of 5 zeros in three steps.
  static constexpr Bytef kZero = 0;
  uLong piece = crc32(0, &kZero, 1);  // of piece_bytes zeros
  u64 piece_bytes = 1;
  uLong crc = 0;
  for (; n != 0; n >>= 1) {
    // Appends the current piece's zeros after those already folded into crc. Lower bits come
    // first, but all the pieces are zeros, so the order does not change the result.
    if (n & 1) crc = crc32_combine64(crc, piece, static_cast<z_off64_t>(piece_bytes));
    piece = crc32_combine64(piece, piece, static_cast<z_off64_t>(piece_bytes));
    piece_bytes *= 2;
  }
  return crc;
}

// Keeps each committed member's size and CRC-32, holes included, without
// keeping its bytes.
class DigestWriter : public EntryWriter {
 public:
  // A committed member's byte count and its CRC-32 over data and holes.
  struct Digest {
    u64 size = 0;
    uLong crc = 0;
  };
  std::map<std::string, Digest> files;

  bool Directory(const Entry&, std::string*) override { return true; }
  bool Open(u64 index, const Entry& entry, std::string*) override {
    open_[index] = {entry.name, {}};
    return true;
  }
  bool Write(u64 index, const u8* source, u64 n, std::string*) override {
    Digest& digest = open_[index].second;
    // crc32_z takes a size_t length, so a chunk of any size is folded in with one call.
    digest.crc = crc32_z(digest.crc, source, n);
    digest.size += n;
    return true;
  }
  // Holes are folded in as a CRC of zeros without allocating them, so a sparse member of about 10
  // GiB costs no memory or time.
  bool WriteZeros(u64 index, u64 n, std::string*) override {
    Digest& digest = open_[index].second;
    digest.crc = crc32_combine64(digest.crc, ZerosCrc(n), static_cast<z_off64_t>(n));
    digest.size += n;
    return true;
  }
  bool Close(u64, std::string*) override { return true; }
  // Copies the digest under the member's name, and a later commit of the same name overwrites it.
  bool Commit(u64 index, std::string*) override {
    files[open_[index].first] = open_[index].second;
    return true;
  }
  // Aborted members never reach files, so nothing is needed here.
  void Abort(u64) override {}

 private:
  std::map<u64, std::pair<std::string, Digest>> open_;
};

TEST(ForeignSamples, MembersComeOutWholeOrTheReadFailsNamingOne) {
  if (!fs::is_directory(kAllSamples)) {
    GTEST_SKIP() << "needs the whole sample set in " << kAllSamples << ", which is not there";
  }
  struct File {
    std::string name;
    u64 size;
    uLong crc;
  };
  struct Case {
    const char* sample;
    std::vector<File> files;  // as `bsdtar -xf` writes them
    std::string error;        // "" when the archive reads
  };
  // Sparse tar members: holes between and after their data ranges.
  const std::vector<File> kGnuSparse = {{"non-sparse", 0, 0},
                                        {"sparse", 3145728, 0x0f443b49},
                                        {"sparse2", 99000001, 0x4dd9ae72}};
  // Each case holds either the expected committed files or the exact error message for a read that
  // has to fail.
  const Case cases[] = {
      // zisofs: blocks past the first are zero blocks, which take no room.
      {"test_read_format_iso_zisofs.iso.Z",
       {{"file", 12345684, 0x66da91a1}, {"hardlink", 12345684, 0x66da91a1}},
       ""},
      // A sparse member with no data at all.
      {"test_read_format_gtar_sparse_length.tar.Z",
       {{"dir/GNUSparseFile.0/file1", 1279, 0x757f697d}},
       ""},
      {"test_read_format_gtar_sparse_skip_entry.tar.Z", {{"a", 10737418244, 0x8771bd6f}}, ""},
      {"test_read_format_gtar_sparse_1_13.tar", kGnuSparse, ""},
      {"test_read_format_gtar_sparse_1_17.tar", kGnuSparse, ""},
      {"test_read_format_gtar_sparse_1_17_posix00.tar", kGnuSparse, ""},
      {"test_read_format_gtar_sparse_1_17_posix01.tar", kGnuSparse, ""},
      {"test_read_format_gtar_sparse_1_17_posix10.tar", kGnuSparse, ""},
      {"test_read_format_gtar_sparse_1_17_posix10_modified.tar", kGnuSparse, ""},
      {"test_read_format_tar_pax_sun_holesdata.tar", {{"hole", 1536, 0x35a7fac2}}, ""},
      // First volumes of multi-volume rar archives: the data is in the next.
      {"test_read_format_rar5_multiarchive.part01.rar",
       {},
       "home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test: data ends after 0 of 144608 "
       "bytes"},
      {"test_read_format_rar5_multiarchive_solid.part01.rar",
       {},
       "elf-Linux-ARMv7-ls: data ends after 0 of 90808 bytes"},
  };
  for (const Case& c : cases) {
    const std::string path = kAllSamples + c.sample;
    std::vector<Entry> listed;
    ForeignReport report;
    std::string error;
    ASSERT_TRUE(ListForeign(path, &listed, &report, &error, nullptr)) << c.sample << ": " << error;
    std::vector<Entry> entries;
    DigestWriter writer;
    // The listing has to succeed even for samples whose read fails.
    const bool read = ReadForeign(path, writer, &entries, &report, &error, nullptr);
    if (!c.error.empty()) {
      EXPECT_FALSE(read) << c.sample;
      EXPECT_EQ(error, c.error) << c.sample;
      continue;
    }
    ASSERT_TRUE(read) << c.sample << ": " << error;
    std::map<std::string, DigestWriter::Digest> expected;
    for (const File& file : c.files) expected[file.name] = {file.size, file.crc};
    // The number of committed names has to equal the number of expected files, so an extra or
    // missing member fails here.
    ASSERT_EQ(writer.files.size(), expected.size()) << c.sample;
    for (const auto& [name, digest] : expected) {
      EXPECT_EQ(writer.files[name].size, digest.size) << c.sample << " " << name;
      EXPECT_EQ(writer.files[name].crc, digest.crc) << c.sample << " " << name;
    }
    // The listing states the sizes that extraction gives.
    ASSERT_EQ(Names(listed), Names(entries)) << c.sample;
    // For each member, the size stated in the listing equals the size extraction gives.
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].size, entries[i].size) << c.sample << " " << listed[i].name;
    }
  }
}

// Every sample must list and extract, or fail with a message, without
// crashing or running away. Two samples are left out: with Debian 12's
// libarchive (3.6.2) a gzip quine and a Rock Ridge continuation loop make
// the library itself consume memory without bound. The samples are split
// into shards so that ctest runs them side by side.
constexpr int kShards = 16;

// The parameter is a shard index from 0 to 15.
class DamagedSamples : public ::testing::TestWithParam<int> {};

// One sample lists and extracts, or fails with a one-line message; names
// taken are safe and nothing reported carries invalid UTF-8.
void ExpectHandledCleanly(const fs::path& sample) {
  // The listing and the read may fail, but only with a message. The read's message has to be one
  // line of valid UTF-8.
  const std::string name = sample.filename().string();
  const std::string path = sample.string();
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  if (!ListForeign(path, &entries, &report, &error, nullptr)) {
    EXPECT_FALSE(error.empty()) << name;
  }
  MemoryWriter writer;
  // 16 << 20 is 16777216 bytes, counted across all members of the sample, after which Write fails
  // with "too much data".
  writer.cap = 16 << 20;  // a sparse 10 GiB member stops here
  error.clear();
  if (!ReadForeign(path, writer, &entries, &report, &error, nullptr)) {
    EXPECT_FALSE(error.empty()) << name;
    EXPECT_EQ(error.find('\n'), std::string::npos) << name;
    EXPECT_TRUE(ValidUtf8(error)) << name;
  }
  // The entries here come from the read, or from the listing if the read failed early.
  for (const Entry& entry : entries) EXPECT_TRUE(SafeArchiveName(entry.name)) << name;
  for (const std::string& line : report.skipped) EXPECT_TRUE(ValidUtf8(line)) << name;
}

// Runs every file in the repository sample folder except ".md" files, and the count check catches
// a folder that is empty or missing.
TEST(ForeignSamples, RepositorySamplesAreHandledCleanly) {
  size_t count = 0;
  for (const auto& item : fs::directory_iterator(kSamples)) {
    if (item.path().extension() == ".md") continue;
    ExpectHandledCleanly(item.path());
    ++count;
  }
  EXPECT_GT(count, 0u);
}

TEST_P(DamagedSamples, FailCleanly) {
  // Samples on which libarchive itself runs for minutes (or, for the 7z
  // one, reads its first header for half a minute in 2.7 GB) before it
  // fails: they test the library, not the reader, and would take most of
  // the sanitizer run.
  const std::set<std::string> runaway = {"test_read_filter_gzip_recursive.gz",
                                         "test_read_format_iso_rockridge_ce_loop.iso.Z",
                                         "test_read_format_7zip_folders_oom.7z"};
  // This test needs the full sample set beside the repository and skips without it.
  if (!fs::is_directory(kAllSamples)) {
    GTEST_SKIP() << "needs the whole sample set in " << kAllSamples << ", which is not there";
  }
  std::vector<fs::path> samples;
  for (const auto& item : fs::directory_iterator(kAllSamples)) samples.push_back(item.path());
  // directory_iterator gives no set order, so sorting makes each shard pick the same samples on
  // every run.
  std::sort(samples.begin(), samples.end());
  // Fewer than 300 files means the sample set is incomplete.
  ASSERT_GT(samples.size(), 300u);
  // Shard k runs samples k, k + 16, k + 32 and so on, so the 16 shards cover every sample exactly
  // once.
  for (size_t i = GetParam(); i < samples.size(); i += kShards) {
    // The samples named in runaway are left out of every shard.
    if (runaway.count(samples[i].filename().string())) continue;
    ExpectHandledCleanly(samples[i]);
  }
}

// Creates one test per shard index from 0 up to kShards - 1, so ctest can run the shards side by
// side.
INSTANTIATE_TEST_SUITE_P(Shards, DamagedSamples, ::testing::Range(0, kShards));

}  // namespace
}  // namespace vorn
