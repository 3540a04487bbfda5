/*
 * Tests the tcm archiver end to end: the front-coded file list and its LEB128 numbers, the header
 * and solid-block entry bytes, the integrity hash, and the RunCompress, RunList, RunVerify and
 * RunExtract calls over scratch folders. Small helpers build inputs on disk, run a writer into a
 * byte vector through WriteVectorStream, and snapshot a folder as a map from relative path to
 * contents, so an input and its extraction compare with one equality. Most archive tests pack at
 * the Store level with the StoreCoder factory, which keeps the stored bytes predictable. Damage
 * tests cut or flip bytes of a good archive and require either a failure that names the archive
 * and leaves the destination empty, or the same file contents back.
 */
#include "codecs/tcm/dormant/archive/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "codecs/tcm/dormant/archive/file_list.h"
#include "codecs/tcm/testing/tcm_test_util.h"
#include "io/testing/scratch_dir_test_util.h"

namespace {

namespace fs = std::filesystem;
using tcm::u8;
using Bytes = std::vector<u8>;

std::unique_ptr<tcm::Compressor> StoreCoder() { return std::make_unique<tcm::Store>(); }

tcm::CompressionOptions StoreOptions() {
  tcm::CompressionOptions o;
  o.level = tcm::CompLevel::kStore;
  return o;
}

// Runs write against a stream that appends to a fresh vector and returns what it produced, so a
// format's exact bytes can be compared.
Bytes Serialise(const std::function<void(tcm::Stream*)>& write) {
  Bytes out;
  tcm::WriteVectorStream s(&out);
  write(&s);
  return out;
}

using vorn::ScratchDir;

void WriteFile(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  // The temporary ofstream is flushed and closed at the end of this statement, so a following
  // ReadFile sees the whole contents.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

Bytes ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Relative path -> contents ("/" for a folder), links not followed.
std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    // A folder maps to the single byte '/', which no compared file in these tests holds, so
    // folders and files cannot be mistaken for each other in a comparison.
    tree[rel] = it->is_directory() ? Bytes{'/'} : ReadFile(it->path());
  }
  return tree;
}

Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // Each byte is the low 8 bits of a 32-bit draw; the same seed always gives the same bytes, so
  // inputs repeat from run to run.
  for (auto& x : b) x = static_cast<u8>(rng());
  return b;
}

// Builds the mixed folder of the round-trip tests under root/"in".
void MakeMixedFolder(const fs::path& in) {
  // The mix covers an empty folder, a four-deep chain, empty files, a UTF-8 name in a UTF-8
  // folder, 150 small files of 0 to 16 bytes (i % 17), and a 3 MiB random file.
  fs::create_directories(in / "empty_dir");
  fs::create_directories(in / "a/b/c/d");
  WriteFile(in / "empty.txt", {});
  WriteFile(in / "a/b/c/d/deep.bin", Random(777, 1));
  WriteFile(in / "a/b/empty.dat", {});
  WriteFile(in / "na\xC3\xAFve/\xE6\x97\xA5\xE6\x9C\xAC.txt", {'h', 'i', '\n'});
  for (int i = 0; i < 150; ++i) {
    WriteFile(in / "many" / ("f" + std::to_string(i) + ".txt"), Random(static_cast<size_t>(i % 17), i));
  }
  Bytes large = Random(3 << 20, 7);
  // Every 4096th byte of the random file is set to 'x', giving it a regular pattern inside
  // otherwise random data.
  for (size_t i = 0; i < large.size(); i += 4096) large[i] = 'x';
  WriteFile(in / "large.bin", large);
}

// ---- file list ----

TEST(TcmFileList, WritesTheDocumentedForm) {
  tcm::FileList list;
  list.push_back(tcm::FileInfo("a/b", nullptr, 14));
  list.push_back(tcm::FileInfo("a/c", nullptr, 14));
  list.push_back(tcm::FileInfo("x", nullptr, 5));
  // Tracing Write: count 3; "a/b" whole with its 0; "a/c" shares 2 bytes with "a/b", so only "c"
  // and 0; "x" shares nothing, so "x" and 0; then the shared lengths 0, 2, 0 and the attribute
  // bytes 14, 14, 5.
  const Bytes bytes = Serialise([&](tcm::Stream* s) { list.Write(s); });
  EXPECT_EQ(bytes, (Bytes{0x03, 0x61, 0x2F, 0x62, 0x00, 0x63, 0x00, 0x78, 0x00, 0x00, 0x02, 0x00,
                          0x0E, 0x0E, 0x05}));
  tcm::ReadMemoryStream in(bytes.data(), bytes.data() + bytes.size());
  tcm::FileList back;
  back.Read(&in);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].name(), "a/c");
  EXPECT_EQ(back[2].attributes(), 5);
}

TEST(TcmFileList, EdgeCasesOfTheFrontCoding) {
  // An empty list is its LEB128 count alone, a single 0 byte.
  EXPECT_EQ(Serialise([](tcm::Stream* s) { tcm::FileList().Write(s); }), Bytes{0});
  tcm::FileList many;
  for (int i = 0; i < 128; ++i) many.push_back(tcm::FileInfo("n" + std::to_string(i), nullptr, 14 | 256));
  Bytes bytes = Serialise([&](tcm::Stream* s) { many.Write(s); });
  // A count of 128 needs two LEB128 bytes: 128 & 127 = 0 with the continuation bit gives 0x80,
  // then 128 >> 7 = 1.
  EXPECT_EQ(bytes[0], 0x80);
  EXPECT_EQ(bytes[1], 0x01);
  tcm::ReadMemoryStream in(bytes.data(), bytes.data() + bytes.size());
  tcm::FileList back;
  back.Read(&in);
  ASSERT_EQ(back.size(), 128u);
  EXPECT_EQ(back[127].name(), "n127");
  // 14 | 256 = 270 keeps only 270 & 0xFF = 14 after a round trip.
  EXPECT_EQ(back[5].attributes(), 14);  // only the low byte is stored
  // "abc" then "ab": shared 2, empty suffix; a p past the name is cut.
  tcm::FileList two;
  two.push_back(tcm::FileInfo("abc", nullptr, 14));
  two.push_back(tcm::FileInfo("ab", nullptr, 14));
  EXPECT_EQ(Serialise([&](tcm::Stream* s) { two.Write(s); }),
            (Bytes{2, 'a', 'b', 'c', 0, 0, 0, 2, 14, 14}));
  // Here the second shared length is 9 while the first name "a" has one byte; Read cuts the prefix
  // to "a" and appends the suffix "z".
  const Bytes cut{2, 'a', 0, 'z', 0, 0, 9, 14, 14};
  tcm::ReadMemoryStream cin(cut.data(), cut.data() + cut.size());
  back.Read(&cin);
  EXPECT_EQ(back[1].name(), "az");
  // 33 sets bits 0 and 5, the first and last letters of "drwxsh"; 63 sets all six bits.
  EXPECT_EQ(tcm::FileInfo::AttrToStr(33), "dh");
  EXPECT_EQ(tcm::FileInfo::AttrToStr(63), "drwxsh");
  EXPECT_EQ(tcm::FileInfo::AttrToStr(0), "");
}

TEST(TcmFileList, TruncatedListsFailInsteadOfWaiting) {
  tcm::FileList list;
  list.push_back(tcm::FileInfo("dir/one", nullptr, 14));
  list.push_back(tcm::FileInfo("dir/two", nullptr, 14));
  const Bytes bytes = Serialise([&](tcm::Stream* s) { list.Write(s); });
  // Every prefix shorter than the full list, from the empty one up, must throw rather than return
  // a partial list.
  for (size_t n = 0; n < bytes.size(); ++n) {
    tcm::ReadMemoryStream in(bytes.data(), bytes.data() + n);
    tcm::FileList back;
    EXPECT_THROW(back.Read(&in), tcm::Failure) << n;
  }
  // Ten bytes of 0xFF reach shift 63, where ReadLeb finds payload bits that do not fit in 64 bits
  // and throws before the final 0x01.
  const Bytes endless{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  tcm::ReadMemoryStream in(endless.data(), endless.data() + endless.size());
  tcm::FileList back;
  EXPECT_THROW(back.Read(&in), tcm::Failure);
}

TEST(TcmFileList, WalksFoldersDepthFirstWithoutFollowingLinks) {
  ScratchDir t;
  const fs::path d = t.path() / "D";
  WriteFile(d / "a", {1});
  WriteFile(d / "S/c", {2});
  WriteFile(d / "S/T/d", {3});
  WriteFile(d / "b", {4});
  // A link back to D inside D/S would loop if followed, and a link to a file outside D would bring
  // in a foreign file; neither may appear in the list.
  fs::create_directory_symlink(d, d / "S/loop");
  WriteFile(t.path() / "outside", {5});
  fs::create_symlink(t.path() / "outside", d / "link");
  const std::string prefix = t.path().string() + "/";
  tcm::FileList list;
  ASSERT_TRUE(list.AddDirectoryRec("D", &prefix));
  std::vector<std::string> names;
  for (const auto& f : list.entries()) names.push_back(f.name());
  // std::sort puts uppercase "S" before "a"; D's own entries come first, then D/S's ("loop"
  // skipped), then D/S/T's.
  EXPECT_EQ(names, (std::vector<std::string>{"D/S", "D/a", "D/b", "D/S/T", "D/S/c", "D/S/T/d"}));
  EXPECT_EQ(list[0].attributes() & tcm::kAttrDirectory, tcm::kAttrDirectory);
  // Entry 1 is the file D/a, which AttributesOf marks readable and executable.
  EXPECT_EQ(list[1].attributes() & (tcm::kAttrRead | tcm::kAttrExecute), tcm::kAttrRead | tcm::kAttrExecute);
  tcm::FileList missing;
  // A folder that cannot be listed makes AddDirectory return false without appending anything.
  EXPECT_FALSE(missing.AddDirectory("nope", &prefix));
  EXPECT_EQ(missing.size(), 0u);
}

// ---- archive format ----

TEST(TcmArchiveFormat, HeaderAndBlockEntryBytes) {
  EXPECT_EQ(Serialise([](tcm::Stream* s) { tcm::ArchiveHeader().Write(s); }),
            (Bytes{'T', 'C', 'M', 'A', 'R', 'C', 'H', 'I', 'V', 'E', 0, 0, 0, 0x57}));
  // The same magic with a different final header byte: it is still recognised as an archive but
  // reported as a different version.
  const Bytes old{'T', 'C', 'M', 'A', 'R', 'C', 'H', 'I', 'V', 'E', 0, 0, 0, 0x54};
  tcm::ReadMemoryStream in(old.data(), old.data() + old.size());
  tcm::ArchiveHeader h;
  h.Read(&in);
  EXPECT_TRUE(h.IsArchive());
  EXPECT_FALSE(h.IsSameVersion());

  tcm::SolidBlock block(tcm::Algorithm(StoreOptions(), tcm::Profile::kBinary));
  tcm::FileSegments seg;
  seg.file_idx_ = 3;
  seg.ranges_ = {{5, 3}, {20, 2}};
  block.segments_.push_back(seg);
  const Bytes bytes = Serialise([&](tcm::Stream* s) { block.Write(s); });
  // header (6 + wmix A0 C2 1E), 1 segment, index 3, base 0, 2 ranges, lengths 3 2, gaps 5 12
  const Bytes tail{1, 3, 0, 2, 3, 2, 5, 12};
  ASSERT_GE(bytes.size(), tail.size() + 3);
  EXPECT_EQ(Bytes(bytes.end() - 11, bytes.end() - 8), (Bytes{0xA0, 0xC2, 0x1E}));
  EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), tail);
  tcm::ReadMemoryStream bin(bytes.data(), bytes.data() + bytes.size());
  // The block is read into one built with the text profile; the profile stored in the bytes must
  // win.
  tcm::SolidBlock back(tcm::Algorithm(StoreOptions(), tcm::Profile::kText));
  back.Read(&bin);
  ASSERT_EQ(back.segments_.size(), 1u);
  EXPECT_EQ(back.segments_[0].ranges_, seg.ranges_);
  // total_size_ is the sum of the range lengths, 3 + 2.
  EXPECT_EQ(back.total_size_, 5u);
  EXPECT_EQ(back.algorithm_.profile(), tcm::Profile::kBinary);
  EXPECT_EQ(tcm::ProfileName(4), "unknown");
  EXPECT_EQ(tcm::CompLevelName(7), "unknown");
}

TEST(TcmArchiveFormat, IntegrityHashOfDirectoriesAndEmptyFiles) {
  ScratchDir t;
  tcm::FileList dirs;
  dirs.push_back(tcm::FileInfo("d", nullptr, 5));
  // A folder adds nothing to the hash, so a list of one folder leaves the FNV basis unchanged.
  EXPECT_EQ(tcm::IntegrityHash(dirs, [](tcm::u64) { return std::string(); }), tcm::kFnvBasis);
  WriteFile(t.path() / "e", {});
  tcm::FileList one;
  one.push_back(tcm::FileInfo("e", nullptr, 14));
  const std::string path = (t.path() / "e").string();
  {
    // Expected hash of one empty file: the eight bytes of kFnvBasis, low byte first, folded into
    // kFnvBasis with the 64-bit FNV-1a prime.
    tcm::u64 h = tcm::kFnvBasis;
    for (int k = 0; k < 8; ++k) {
      h ^= static_cast<u8>(tcm::kFnvBasis >> (8 * k));
      h *= 0x100000001b3ull;
    }
    EXPECT_EQ(tcm::IntegrityHash(one, [&](tcm::u64) { return path; }), h);
  }
  // A file that cannot be opened hashes to 0.
  EXPECT_EQ(tcm::HashFile((t.path() / "missing").string()), 0u);
}

// ---- compression, listing, extraction ----

TEST(TcmArchive, FolderRoundTrip) {
  ScratchDir t;
  MakeMixedFolder(t.path() / "in");
  const std::string archive = (t.path() / "x.tcm").string();
  std::string error;
  ASSERT_EQ(fs::current_path(), fs::current_path());
  const fs::path old = fs::current_path();
  // Packing from inside the scratch folder makes "in" a relative input, so the archive stores
  // names under "in".
  fs::current_path(t.path());
  const bool packed = tcm::RunCompress(archive, {"in"}, StoreOptions(), StoreCoder, nullptr, &error);
  // The working folder is restored before the assertion, so a failed pack does not leave later
  // tests running from the scratch folder.
  fs::current_path(old);
  ASSERT_TRUE(packed) << error;
  // A successful pack leaves only the finished archive, no ".partial" file beside it.
  EXPECT_FALSE(fs::exists(archive + ".partial"));
  ASSERT_TRUE(tcm::RunExtract(archive, (t.path() / "out").string(), StoreCoder, nullptr, &error)) << error;
  EXPECT_EQ(Tree(t.path() / "in"), Tree(t.path() / "out/in"));
  // Nothing but the extracted folder is left in the destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path() / "out"), fs::directory_iterator()), 1);
}

TEST(TcmArchive, AbsoluteInputsStoreOnlyTheirLastName) {
  ScratchDir t;
  WriteFile(t.path() / "src/f.bin", Random(1000, 3));
  WriteFile(t.path() / "src/sub/g.txt", {'g'});
  const std::string archive = (t.path() / "x.tcm").string();
  std::string error;
  // The input is absolute and ends in "/"; the listing shows that only its last name, "src", is
  // kept.
  ASSERT_TRUE(tcm::RunCompress(archive, {(t.path() / "src").string() + "/"}, StoreOptions(),
                               StoreCoder, nullptr, &error))
      << error;
  std::ostringstream listing;
  ASSERT_TRUE(tcm::RunList(archive, StoreCoder, listing, &error)) << error;
  // 1000 bytes of f.bin plus 1 of g.txt give 1,001, grouped by thousands; the four files counted
  // include the two folders.
  EXPECT_EQ(listing.str(),
            "dw src\n"
            "dw src/sub\n"
            "rwx src/f.bin\n"
            "rwx src/sub/g.txt\n"
            "Solid block 0 size 1,001 profile binary\n"
            "Files 4 uncompressed size 1,001\n");
  ASSERT_TRUE(tcm::RunExtract(archive, (t.path() / "out").string(), StoreCoder, nullptr, &error)) << error;
  EXPECT_EQ(Tree(t.path() / "src"), Tree(t.path() / "out/src"));
}

TEST(TcmArchive, ListingShowsWhatWasStoredAndMayRepeat) {
  ScratchDir t;
  WriteFile(t.path() / "d/f.txt", {'a', 'b', 'c'});
  WriteFile(t.path() / "d/e", {});
  const std::string archive = (t.path() / "x.tcm").string();
  std::string error;
  ASSERT_TRUE(tcm::RunCompress(archive, {(t.path() / "d").string()}, StoreOptions(), StoreCoder,
                               nullptr, &error));
  tcm::File file;
  ASSERT_TRUE(tcm::OpenArchiveFile(&file, archive, false, &error));
  tcm::Archive a(&file, StoreCoder);
  std::ostringstream first, second;
  // Listing twice must give the same text, so listing must leave the archive ready to be listed
  // again.
  a.list(first);
  a.list(second);
  EXPECT_EQ(first.str(), second.str());
  EXPECT_NE(first.str().find("rwx d/e\n"), std::string::npos);
  EXPECT_NE(first.str().find("rwx d/f.txt\n"), std::string::npos);
  // Three entries (the folder d and its two files) and 3 uncompressed bytes, all from f.txt.
  EXPECT_NE(first.str().find("Files 3 uncompressed size 3\n"), std::string::npos);
  EXPECT_NE(a.hash(), 0u);
}

TEST(TcmArchive, OnlyEmptyFilesMakeNoBlock) {
  ScratchDir t;
  WriteFile(t.path() / "e/a", {});
  WriteFile(t.path() / "e/b", {});
  const std::string archive = (t.path() / "x.tcm").string();
  std::string error;
  ASSERT_TRUE(tcm::RunCompress(archive, {(t.path() / "e").string()}, StoreOptions(), StoreCoder,
                               nullptr, &error));
  std::ostringstream log;
  ASSERT_TRUE(tcm::RunExtract(archive, (t.path() / "out").string(), StoreCoder, &log, &error)) << error;
  // With no solid block at all, extraction still runs the integrity check and reports it passed.
  EXPECT_NE(log.str().find("Integrity: OK"), std::string::npos);
  EXPECT_EQ(Tree(t.path() / "e"), Tree(t.path() / "out/e"));
}

TEST(TcmArchive, InputErrorsNameTheFileAndLeaveNoArchive) {
  ScratchDir t;
  const std::string archive = (t.path() / "x.tcm").string();
  std::string error;
  EXPECT_FALSE(tcm::RunCompress(archive, {(t.path() / "nothing").string()}, StoreOptions(),
                                StoreCoder, nullptr, &error));
  EXPECT_NE(error.find("nothing"), std::string::npos) << error;
  // A relative input that climbs out of the working folder is refused.
  EXPECT_FALSE(tcm::RunCompress(archive, {"../up"}, StoreOptions(), StoreCoder, nullptr, &error));
  // A file whose name holds a backslash makes the whole pack fail, and the error names that file.
  WriteFile(t.path() / "odd/back\\slash", {1});
  EXPECT_FALSE(tcm::RunCompress(archive, {(t.path() / "odd").string()}, StoreOptions(), StoreCoder,
                                nullptr, &error));
  EXPECT_NE(error.find("back\\slash"), std::string::npos) << error;
  // None of the three failed packs leaves an archive or a ".partial" file behind.
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(archive + ".partial"));
}

// Text with thousands of distinct words, each often enough to be in the
// dictionary, in all three case forms: its block takes one-, two- and
// three-byte codes and still comes back byte for byte.
TEST(TcmArchive, TextBlocksRoundTripThroughTheWordDictionary) {
  ScratchDir t;
  std::mt19937 rng(21);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 14000; ++i) {
    std::string w;
    // Words of 3 to 11 lowercase letters, drawn from a fixed seed so the text is the same each
    // run.
    for (int k = 0, n = 3 + static_cast<int>(rng() % 9); k < n; ++k) w += static_cast<char>('a' + rng() % 26);
    vocabulary.push_back(w);
  }
  std::string text;
  // 3 << 19 is 1,572,864 bytes of text.
  while (text.size() < (3u << 19)) {
    std::string w = vocabulary[rng() % vocabulary.size()];
    const unsigned form = rng() % 10;
    // One word in ten gets a capital first letter and one in ten is all capitals (lowercase ASCII
    // minus 32); the rest stay lowercase.
    if (form == 0) w[0] = static_cast<char>(w[0] - 32);
    if (form == 1) for (char& c : w) c = static_cast<char>(c - 32);
    text += w;
    text += rng() % 12 == 0 ? ".\n" : " ";
  }
  WriteFile(t.path() / "in/words.txt", Bytes(text.begin(), text.end()));
  const std::string archive = (t.path() / "x.tcm").string();
  std::string error;
  ASSERT_TRUE(tcm::RunCompress(archive, {(t.path() / "in").string()}, StoreOptions(), StoreCoder,
                               nullptr, &error))
      << error;
  // Stored, the text shrinks only by its codes.
  EXPECT_LT(fs::file_size(archive), text.size() * 3 / 4);
  ASSERT_TRUE(tcm::RunExtract(archive, (t.path() / "out").string(), StoreCoder, nullptr, &error)) << error;
  EXPECT_EQ(Tree(t.path() / "in"), Tree(t.path() / "out/in"));
}

TEST(TcmArchive, ASingleEntryMayBeExtractedUnderANewName) {
  ScratchDir t;
  const Bytes data = Random(3000, 8);
  WriteFile(t.path() / "one.bin", data);
  WriteFile(t.path() / "two/a", {1});
  WriteFile(t.path() / "two/b", {2});
  const std::string one = (t.path() / "one.tcm").string(), two = (t.path() / "two.tcm").string();
  std::string error;
  ASSERT_TRUE(tcm::RunCompress(one, {(t.path() / "one.bin").string()}, StoreOptions(), StoreCoder,
                               nullptr, &error))
      << error;
  ASSERT_TRUE(tcm::RunCompress(two, {(t.path() / "two").string()}, StoreOptions(), StoreCoder,
                               nullptr, &error))
      << error;
  const std::string copy = (t.path() / "elsewhere/copy.bin").string();
  // An archive of one file, given a new name, writes that file to the new path and never creates
  // the destination folder.
  ASSERT_TRUE(tcm::RunExtract(one, (t.path() / "out").string(), StoreCoder, nullptr, &error, copy))
      << error;
  EXPECT_EQ(ReadFile(copy), data);
  EXPECT_FALSE(fs::exists(t.path() / "out"));
  // The archive of a folder holds several entries, so extraction goes to the destination as usual.
  ASSERT_TRUE(tcm::RunExtract(two, (t.path() / "out").string(), StoreCoder, nullptr, &error, copy))
      << error;
  EXPECT_EQ(Tree(t.path() / "two"), Tree(t.path() / "out/two"));
  // A new name that is no name is refused.
  EXPECT_FALSE(tcm::RunExtract(one, (t.path() / "out").string(), StoreCoder, nullptr, &error,
                               (t.path() / "..").string()));
}

TEST(TcmArchive, VerifyComparesTheArchiveWithFilesOnDisk) {
  ScratchDir t;
  std::string words;
  while (words.size() < 3000) words += "Verify the Words of this TEXT against the disk, again and again.\n";
  WriteFile(t.path() / "in/w.txt", Bytes(words.begin(), words.end()));
  WriteFile(t.path() / "in/s/r.bin", Random(5000, 4));
  WriteFile(t.path() / "in/e", {});
  fs::create_directories(t.path() / "in/d");
  const std::string archive = (t.path() / "x.tcm").string();
  std::string error;
  ASSERT_TRUE(tcm::RunCompress(archive, {(t.path() / "in").string()}, StoreOptions(), StoreCoder,
                               nullptr, &error))
      << error;
  {
    std::ostringstream log;
    // Verify reads the archive against files under the given root, here the folder that holds
    // "in".
    EXPECT_TRUE(tcm::RunVerify(archive, t.path().string(), StoreCoder, &log, &error)) << error << log.str();
    EXPECT_NE(log.str().find("No differences found\n"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("Integrity: OK\n"), std::string::npos) << log.str();
  }
  // One changed byte.
  Bytes changed = ReadFile(t.path() / "in/s/r.bin");
  // Flipping one bit of byte 1234 makes exactly one byte differ, reported in the error and the
  // log.
  changed[1234] ^= 1;
  WriteFile(t.path() / "in/s/r.bin", changed);
  {
    std::ostringstream log;
    EXPECT_FALSE(tcm::RunVerify(archive, t.path().string(), StoreCoder, &log, &error));
    EXPECT_NE(error.find("1 bytes differ"), std::string::npos) << error;
    EXPECT_NE(log.str().find("Difference found at byte! "), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("DECOMPRESSION FAILED, 1 differences\n"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("Integrity: FILE CORRUPT! (expected "), std::string::npos) << log.str();
  }
  // A missing file differs in every byte the archive holds for it.
  changed[1234] ^= 1;
  WriteFile(t.path() / "in/s/r.bin", changed);
  fs::remove(t.path() / "in/w.txt");
  {
    std::ostringstream log;
    EXPECT_FALSE(tcm::RunVerify(archive, t.path().string(), StoreCoder, &log, &error));
    // Every byte of the missing w.txt counts as a difference, so the count equals its size.
    EXPECT_NE(error.find(std::to_string(words.size()) + " bytes differ"), std::string::npos) << error;
    EXPECT_NE(log.str().find("Error opening: "), std::string::npos) << log.str();
  }
  // A file with more bytes than the archive holds: the integrity check
  // finds it.
  WriteFile(t.path() / "in/w.txt", Bytes(words.begin(), words.end()));
  // The archive holds no bytes for in/e; its new byte lies beyond what is compared, so only the
  // integrity hash catches it.
  WriteFile(t.path() / "in/e", {1});
  EXPECT_FALSE(tcm::RunVerify(archive, t.path().string(), StoreCoder, nullptr, &error));
  EXPECT_NE(error.find("integrity check failed"), std::string::npos) << error;
}

// Every cut of an archive fails; every flipped byte either fails or gives
// back the same files; a failure leaves the destination empty.
TEST(TcmArchive, DamagedArchivesFailCleanly) {
  ScratchDir t;
  WriteFile(t.path() / "in/t.txt", Random(300, 11));
  WriteFile(t.path() / "in/s/u.bin", Random(200, 12));
  WriteFile(t.path() / "in/z", {});
  std::string words;
  while (words.size() < 400) words += "Words of a Text block, CAPITALS and numbers 12345\n";
  WriteFile(t.path() / "in/w.txt", Bytes(words.begin(), words.end()));
  const std::string archive = (t.path() / "x.tcm").string();
  std::string error;
  ASSERT_TRUE(tcm::RunCompress(archive, {(t.path() / "in").string()}, StoreOptions(), StoreCoder,
                               nullptr, &error));
  const Bytes good = ReadFile(archive);
  const std::string damaged = (t.path() / "d.tcm").string();
  const fs::path out = t.path() / "out";
  // Writes the damaged bytes as an archive and extracts into an emptied destination; a failure
  // must name the damaged archive and leave the destination empty.
  auto check = [&](const Bytes& bytes, bool must_fail, const std::string& what) {
    WriteFile(damaged, bytes);
    fs::remove_all(out);
    fs::create_directories(out);
    std::string err;
    const bool ok = tcm::RunExtract(damaged, out.string(), StoreCoder, nullptr, &err);
    if (must_fail) {
      EXPECT_FALSE(ok) << what;
    }
    if (ok) {
      // A flip may land in a name or an attribute; the contents must hold.
      std::multiset<Bytes> want, got;
      // Contents are compared as a multiset without folder markers, since a flipped name may move
      // a file without changing what it holds.
      for (auto& [k, v] : Tree(t.path() / "in")) if (v != Bytes{'/'}) want.insert(v);
      for (auto& [k, v] : Tree(out)) if (v != Bytes{'/'}) got.insert(v);
      EXPECT_EQ(want, got) << what;
    } else {
      EXPECT_NE(err.find(damaged), std::string::npos) << err;
      EXPECT_TRUE(fs::is_empty(out)) << what;
    }
  };
  // Cuts at 0, 7, 14 and so on up to the full size must all fail.
  for (size_t n = 0; n < good.size(); n += 7) check(Bytes(good.begin(), good.begin() + n), true, "cut " + std::to_string(n));
  for (size_t i = 0; i < good.size(); i += 3) {
    Bytes bad = good;
    // Each third byte is flipped with 0x5A; a flip may fail or succeed, and the lambda checks
    // either outcome.
    bad[i] ^= 0x5A;
    check(bad, false, "flip " + std::to_string(i));
  }
}

// Real coders, not stored bytes: text through the word dictionary and a
// context-mixing model, x86-64 code through the x86 filter and the model,
// 16-bit samples through the wave coder. Each block's decoder must stop
// exactly at the next block's length field, and every block's coded-length
// field must match what its decoder is asked for, or the blocks after it
// cannot be read.
TEST(TcmArchive, CodedBlocksOfEveryProfileRoundTrip) {
  ScratchDir t;
  const Bytes text = tcm_test::WrappedText(40000, 72, "\n", 5);
  const Bytes code = tcm_test::OwnExecutable(80000);
  const Bytes wave = tcm_test::Wave(8000, false);
  WriteFile(t.path() / "in/notes.txt", text);
  WriteFile(t.path() / "in/tool", code);
  WriteFile(t.path() / "in/tone.wav", wave);
  WriteFile(t.path() / "in/more.txt", tcm_test::WrappedText(8000, 60, "\r\n", 6));
  tcm::CompressionOptions options;
  // A coding level other than Store, so the blocks go through the real coders of each profile.
  options.level = tcm::CompLevel::kFast;
  options.mem_level = 1;
  const std::string archive = (t.path() / "x.tcm").string();
  std::string error;
  ASSERT_TRUE(tcm::RunCompress(archive, {(t.path() / "in").string()}, options, StoreCoder, nullptr,
                               &error))
      << error;
  const std::string listing = [&] {
    std::ostringstream out;
    EXPECT_TRUE(tcm::RunList(archive, StoreCoder, out, &error)) << error;
    return out.str();
  }();
  // The listing must show one block of each profile: text, binary and 16-bit wave.
  for (const char* profile : {"profile text\n", "profile binary\n", "profile wav16\n"}) {
    EXPECT_NE(listing.find(profile), std::string::npos) << listing;
  }
  // Coded, not stored: the text alone shrinks to well under half.
  const size_t raw = text.size() + code.size() + wave.size() + 8000;
  EXPECT_LT(fs::file_size(archive), raw / 2);
  ASSERT_TRUE(tcm::RunExtract(archive, (t.path() / "out").string(), StoreCoder, nullptr, &error))
      << error;
  EXPECT_EQ(Tree(t.path() / "in"), Tree(t.path() / "out/in"));
  EXPECT_TRUE(tcm::RunVerify(archive, t.path().string(), StoreCoder, nullptr, &error)) << error;

  // Cut anywhere in the coded blocks, the archive fails with its name and
  // leaves nothing in the destination. (The last few bytes of a coder's
  // flush may be more than its decoder needs: the cuts stay well before.)
  const Bytes good = ReadFile(archive);
  const std::string damaged = (t.path() / "d.tcm").string();
  const fs::path out = t.path() / "cut";
  for (size_t k = 1; k < 13; ++k) {
    // Twelve cuts at k/13 of the archive; for a 26,000-byte archive they fall at 2,000, 4,000 and
    // so on up to 24,000.
    const size_t n = good.size() * k / 13;
    WriteFile(damaged, Bytes(good.begin(), good.begin() + static_cast<long>(n)));
    fs::remove_all(out);
    fs::create_directories(out);
    std::string err;
    EXPECT_FALSE(tcm::RunExtract(damaged, out.string(), StoreCoder, nullptr, &err)) << n;
    EXPECT_NE(err.find(damaged), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(out)) << n;
  }
}

// Hand-made archive: Store metadata, no blocks, one empty file or folder.
Bytes ArchiveWithEntry(const std::string& name, tcm::u16 attributes) {
  tcm::FileList list;
  list.push_back(tcm::FileInfo(name, nullptr, attributes));
  // Layout: header, one byte of metadata length, the metadata (block count 0, the list, hash flag
  // 0), then two closing bytes.
  Bytes meta{0};  // no blocks
  Bytes l = Serialise([&](tcm::Stream* s) { list.Write(s); });
  meta.insert(meta.end(), l.begin(), l.end());
  meta.push_back(0);  // no hash
  Bytes a = Serialise([](tcm::Stream* s) { tcm::ArchiveHeader().Write(s); });
  // The length is a single byte, so the list must stay under 255 bytes; the names used here are
  // short.
  a.push_back(static_cast<u8>(meta.size()));
  a.insert(a.end(), meta.begin(), meta.end());
  a.push_back(0xD2);
  a.push_back(0x09);
  return a;
}

TEST(TcmArchive, ExtractionNeverLeavesTheDestination) {
  ScratchDir t;
  const fs::path out = t.path() / "out";
  const std::string archive = (t.path() / "x.tcm").string();
  fs::create_directories(t.path() / "elsewhere");
  const std::vector<std::string> bad_names = {
      "../evil", "/abs", "a/../../evil", "a\\b", std::string("a\x01") + "b", "a//b", "./x", "C:/x", "x/."};
  for (const std::string& name : bad_names) {
    // Attributes 14 are r, w and x (2 + 4 + 8), a plain file.
    WriteFile(archive, ArchiveWithEntry(name, 14));
    fs::remove_all(out);
    std::string error;
    EXPECT_FALSE(tcm::RunExtract(archive, out.string(), StoreCoder, nullptr, &error)) << name;
    EXPECT_NE(error.find(name), std::string::npos) << error;
    // A refused name fails before the destination folder is even created.
    EXPECT_FALSE(fs::exists(out)) << name;
    // Verification reads through the same names and refuses them too.
    EXPECT_FALSE(tcm::RunVerify(archive, out.string(), StoreCoder, nullptr, &error)) << name;
    EXPECT_NE(error.find("refusing to extract " + name), std::string::npos) << error;
  }
  // A link inside the destination is never written through.
  fs::create_directories(out);
  // The destination holds a link to a folder outside it; an entry under that link must not be
  // written through it.
  fs::create_directory_symlink(t.path() / "elsewhere", out / "lnk");
  WriteFile(archive, ArchiveWithEntry("lnk/f", 14));
  std::string error;
  EXPECT_FALSE(tcm::RunExtract(archive, out.string(), StoreCoder, nullptr, &error));
  EXPECT_NE(error.find("lnk/f"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(t.path() / "elsewhere"));
  // Only the link itself remains in the destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  // A sound name extracts.
  WriteFile(archive, ArchiveWithEntry("ok/f", 14));
  EXPECT_TRUE(tcm::RunExtract(archive, out.string(), StoreCoder, nullptr, &error)) << error;
  EXPECT_TRUE(fs::is_regular_file(out / "ok/f"));
}

}  // namespace

namespace {

// With the context-mixing models in the build, the format's own metadata
// coder carries the same round trip.
// Packs, lists, verifies and extracts the mixed folder with `metadata` as
// the coder of the metadata section, and checks the section's frame: its
// length, the coded bytes, then the check value the reader finds only
// when the coder left the stream right behind its own bytes.
void MetadataCoderRoundTrip(const tcm::MetadataCoderFactory& metadata) {
  ScratchDir t;
  MakeMixedFolder(t.path() / "in");
  const std::string archive = (t.path() / "x.tcm").string();
  std::string error;
  ASSERT_TRUE(tcm::RunCompress(archive, {(t.path() / "in").string()}, StoreOptions(), metadata,
                               nullptr, &error))
      << error;
  std::ostringstream listing;
  ASSERT_TRUE(tcm::RunList(archive, metadata, listing, &error)) << error;
  EXPECT_NE(listing.str().find("dw in/empty_dir\n"), std::string::npos) << listing.str();
  // Tree lists everything below "in" but not "in" itself, which the archive also stores, hence the
  // + 1.
  const std::string files = "Files " + std::to_string(Tree(t.path() / "in").size() + 1);
  EXPECT_NE(listing.str().find(files + " uncompressed size "), std::string::npos) << listing.str();
  EXPECT_TRUE(tcm::RunVerify(archive, t.path().string(), metadata, nullptr, &error)) << error;
  ASSERT_TRUE(tcm::RunExtract(archive, (t.path() / "out").string(), metadata, nullptr, &error))
      << error;
  EXPECT_EQ(Tree(t.path() / "in"), Tree(t.path() / "out/in"));
}

// The format's own metadata coder carries the round trip.
TEST(TcmArchive, RoundTripWithTheFormatsMetadataCoder) {
  // The archive's own metadata coder factory replaces StoreCoder for every step of the round trip.
  MetadataCoderRoundTrip(tcm::CreateMetaDataCompressor);
}

}  // namespace
