// Whole archives through vorn::Compress, vorn::List and vorn::Decompress,
// in memory: what goes in comes back, with every route of the pipelines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/engine.h"
#include "engine/testing/engine_test_util.h"
#include "engine/format/format.h"

namespace vorn {
namespace {

using test::InputFile;
using test::MemoryReader;
using test::RandomBytes;
using test::RecordingWriter;
using test::RunBytes;

using test::kMiB;

// Everything one Compress run leaves behind: the success flag and error, the in-memory archive,
// the report, and the entries, which the tests read for file_class and duplicate_of once Compress
// has filled them in.
struct Packed {
  bool ok = false;
  std::string error;
  MemoryArchive archive;
  ArchiveInfo info;
  std::vector<Entry> entries;
};

// Settings that name a single codec and no tier. The tests then expect info.tier to be "explicit
// codec", and with block 0 a store stream comes out as one block.
Settings Explicit(const std::string& codec, int threads = 1, u64 block = 0) {
  Settings s;
  s.codec = codec;
  s.threads = threads;
  s.block = block;
  return s;
}

// The reader exists only for the Compress call, and the entries are built from the same file list,
// so entry i is files[i].
std::unique_ptr<Packed> Pack(const std::vector<InputFile>& files, const Settings& settings) {
  auto p = std::make_unique<Packed>();
  p->entries = test::EntriesOf(files);
  MemoryReader reader(files);
  p->ok = Compress(test::FakeCodecs(), p->entries, reader, settings, p->archive, &p->info,
                   &p->error);
  return p;
}

struct Unpacked {
  bool ok = false;
  std::string error;
  RecordingWriter writer;
  ArchiveInfo info;
};

// Decodes with the same fake codec set that Pack encoded with. memory is the extraction budget
// that BudgetSmallerThanAnyBlock varies, and progress and cancel are passed straight through.
std::unique_ptr<Unpacked> Unpack(MemoryArchive& archive, int threads, u64 memory = 0,
                                 std::atomic<u64>* progress = nullptr,
                                 const std::atomic<bool>* cancel = nullptr) {
  auto u = std::make_unique<Unpacked>();
  u->ok = Decompress(test::FakeCodecs(), archive, threads, u->writer, &u->info, &u->error,
                     progress, cancel, memory);
  return u;
}

// Every file and folder came back exactly, and nothing was left open.
void ExpectRestored(const std::vector<InputFile>& files, const Unpacked& u) {
  ASSERT_TRUE(u.ok) << u.error;
  EXPECT_TRUE(u.writer.Clean()) << u.writer.protocol();
  EXPECT_TRUE(u.writer.aborted.empty());
  // Folders are only counted, since they have no bytes to compare; every other file must be
  // committed under its own name with identical bytes.
  size_t folders = 0;
  size_t members = 0;
  for (const InputFile& f : files) {
    if (f.folder) {
      ++folders;
      continue;
    }
    ++members;
    auto it = u.writer.committed.find(f.name);
    ASSERT_NE(it, u.writer.committed.end()) << f.name;
    EXPECT_TRUE(it->second == f.bytes) << f.name;
  }
  // The two counts also catch extra folders or files written beyond those listed; a duplicate is
  // still committed under its own name.
  EXPECT_EQ(u.writer.folders.size(), folders);
  EXPECT_EQ(u.writer.committed.size(), members);
}

// Among the listed files, folder "z" comes after its member, one file is empty, c.txt repeats
// a.txt, and the 70000 random bytes of b.bin are there to cover a block that run-length coding
// cannot shrink.
std::vector<InputFile> SmallMix() {
  return {
      {"docs", {}, true},
      {"docs/a.txt", RunBytes(5000, 1)},
      {"docs/b.bin", RandomBytes(70000, 2)},
      {"empty.dat", {}},
      {"docs/c.txt", RunBytes(5000, 1)},  // duplicate of a.txt
      {"z/one", {'x'}},
      {"z", {}, true},
  };
}

// i % 4 picks the content: 0, 1 and 2 are random bytes of 30000 + content bytes seeded by content,
// and 3 is empty. File 9 therefore gets 30001 bytes equal to file 1's, and only files 0 to 2 carry
// new data.
std::vector<InputFile> ManyDuplicates() {
  std::vector<InputFile> files;
  for (int i = 0; i < 60; ++i) {
    const u32 content = static_cast<u32>(i % 4);
    std::vector<u8> bytes = content == 3 ? std::vector<u8>() : RandomBytes(30000 + content, content);
    files.push_back({"d/" + std::to_string(i) + ".dup", std::move(bytes)});
  }
  return files;
}

// More than 32 MiB of files below 4 MiB: at least two small-file streams.
std::vector<InputFile> SmallFilesOver32MiB() {
  // Twelve files under 4 MiB whose sizes differ by 17 bytes, so none is a duplicate of another.
  std::vector<InputFile> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back({"s/" + std::to_string(i), RunBytes(3 * kMiB + 17 * i, 100 + i)});
  }
  return files;
}

struct Case {
  const char* name;
  // Cases() runs once at instantiation and again in every test, so the large inputs are built only
  // by the test that uses them.
  std::function<std::vector<InputFile>()> files;  // made only when run
  Settings settings;
};

std::vector<InputFile> Big(std::vector<u8> (*make)(u64, u32), u32 seed) {
  // The 33 MiB + 5 byte file comes first and is followed by a 10-byte tail.
  return {{"big", make(33 * kMiB + 5, seed)}, {"tail", RunBytes(10, 1)}};
}

std::vector<Case> Cases() {
  using Files = std::vector<InputFile>;
  return {
      {"no entries", [] { return Files{}; }, Explicit("store")},
      {"folders only", [] { return Files{{"a", {}, true}, {"a/b", {}, true}, {"c", {}, true}}; },
       Explicit("store")},
      {"empty files", [] { return Files{{"e1", {}}, {"f", {}, true}, {"f/e2", {}}}; },
       Explicit("store")},
      {"small mix, store", SmallMix, Explicit("store")},
      {"small mix, rle, small blocks", SmallMix, Explicit("test-rle", 3, 1000)},
      {"small mix, failing codec", SmallMix, Explicit("test-fail", 2, 4096)},
      {"small mix, a real codec", SmallMix, Explicit("tuck", 2, 30000)},
      {"many duplicates", ManyDuplicates, Explicit("test-rle", 4)},
      {"small files over 32 MiB", SmallFilesOver32MiB, Explicit("test-rle", 4, 4 * kMiB)},
      {"large stored file, direct", [] { return Big(RandomBytes, 7); }, Explicit("store")},
      {"large file, streamed codec, one thread", [] { return Big(RunBytes, 8); },
       Explicit("test-rle-stream", 1)},
      {"large file, streamed codec, buffered", [] { return Big(RunBytes, 8); },
       Explicit("test-rle-stream", 3)},
      {"large random file, streamed codec falls back to store",
       [] { return Big(RandomBytes, 9); }, Explicit("test-rle-stream", 1)},
  };
}

class RoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(RoundTrip, ComesBackExactly) {
  // The parameter is an index into a fresh Cases(); only this case's files are then made.
  const Case c = Cases()[GetParam()];
  SCOPED_TRACE(c.name);
  const std::vector<InputFile> files = c.files();
  std::unique_ptr<Packed> p = Pack(files, c.settings);
  ASSERT_TRUE(p->ok) << p->error;
  EXPECT_EQ(p->entries.size(), files.size());
  // The end byte, then the header checksum trailer.
  const std::vector<u8>& bytes = p->archive.bytes();
  // Strictly greater keeps the end-byte index below at zero or above.
  ASSERT_GT(bytes.size(), kTrailerBytes);
  EXPECT_EQ(bytes[bytes.size() - kTrailerBytes - 1], kEndByte);
  EXPECT_TRUE(std::equal(kTrailerTag, kTrailerTag + sizeof kTrailerTag,
                         bytes.end() - kTrailerBytes));

  ArchiveInfo listed;
  std::string error;
  // List reads the archive without decoding; its sizes must agree with what Compress reported,
  // block by block.
  ASSERT_TRUE(List(p->archive, &listed, &error)) << error;
  EXPECT_EQ(listed.tier, "explicit codec");
  EXPECT_EQ(listed.total, p->info.total);
  EXPECT_EQ(listed.entries.size(), p->info.entries.size());
  EXPECT_EQ(listed.streams.size(), p->info.streams.size());
  ASSERT_EQ(listed.blocks.size(), p->info.blocks.size());
  for (size_t i = 0; i < listed.blocks.size(); ++i) {
    EXPECT_EQ(listed.blocks[i].raw, p->info.blocks[i].raw);
    EXPECT_EQ(listed.blocks[i].packed, p->info.blocks[i].packed);
  }

  // Each extraction, with one thread and with four, must restore everything, and its progress must
  // end at the total raw size.
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<u64> progress{0};
    std::unique_ptr<Unpacked> u = Unpack(p->archive, threads, 0, &progress);
    ExpectRestored(files, *u);
    EXPECT_EQ(progress.load(), p->info.total);
    EXPECT_EQ(u->info.total, p->info.total);
    EXPECT_EQ(u->info.blocks.size(), p->info.blocks.size());
  }
}

// Cases() is called here only for its count.
INSTANTIATE_TEST_SUITE_P(Engine, RoundTrip, testing::Range<size_t>(0, Cases().size()));

TEST(CompressTest, ReportAndStreams) {
  const std::vector<InputFile> files = SmallFilesOver32MiB();
  std::atomic<u64> progress{0};
  // Two threads with store; progress is expected to end at the sum of the raw file sizes.
  Settings settings = Explicit("store", 2);
  settings.progress = &progress;
  std::unique_ptr<Packed> p = Pack(files, settings);
  ASSERT_TRUE(p->ok) << p->error;
  const ArchiveInfo& info = p->info;
  EXPECT_EQ(info.tier, "explicit codec");
  u64 total = 0;
  for (const InputFile& f : files) total += f.bytes.size();
  EXPECT_EQ(info.total, total);
  EXPECT_EQ(progress.load(), total);
  // Eleven files fit under 32 MiB; the rest opens a second stream.
  ASSERT_EQ(info.streams.size(), 2u);
  EXPECT_EQ(info.streams[0].files.size() + info.streams[1].files.size(), files.size());
  EXPECT_LE(info.streams[0].total, 32 * kMiB);
  for (const StreamReport& s : info.streams) {
    EXPECT_EQ(s.file_class, FileClass::kBinary);
    EXPECT_EQ(s.filter, FilterId::kNone);
    EXPECT_EQ(s.codec, "store");
  }
  // One store block per stream (no block limit with an explicit codec).
  ASSERT_EQ(info.blocks.size(), 2u);
  EXPECT_EQ(info.blocks[0].raw, info.streams[0].total);
  // Each size differs, so no entry can be a duplicate.
  for (const Entry& e : p->entries) {
    EXPECT_EQ(e.file_class, FileClass::kBinary);
    EXPECT_EQ(e.duplicate_of, kNotDuplicate);
  }
}

TEST(CompressTest, DuplicatesAreStoredOnce) {
  std::vector<InputFile> files = ManyDuplicates();
  std::unique_ptr<Packed> p = Pack(files, Explicit("store"));
  ASSERT_TRUE(p->ok) << p->error;
  u64 stored = 0;
  for (const StreamReport& s : p->info.streams) stored += s.total;
  // Each of the three non-empty contents is stored once; the empty content adds nothing.
  EXPECT_EQ(stored, 30000u + 30001u + 30002u);
  for (size_t i = 0; i < files.size(); ++i) {
    const Entry& e = p->entries[i];
    // The first four entries are the originals, and the empty ones are never marked. For example,
    // entry 10 (10 % 4 = 2) points at entry 2.
    if (i < 4 || e.size == 0) {
      EXPECT_EQ(e.duplicate_of, kNotDuplicate) << i;
    } else {
      EXPECT_EQ(e.duplicate_of, i % 4) << i;
    }
  }
}

TEST(CompressTest, ThreadCountsGiveIdenticalArchives) {
  const std::vector<InputFile> mixed = SmallMix();
  const std::vector<InputFile> big = {{"big", RunBytes(33 * kMiB + 5, 8)},
                                      {"noise", RandomBytes(200000, 3)}};
  struct Run {
    const std::vector<InputFile>* files;
    std::string codec;
    u64 block;
  };
  // The runs cover small blocks, unbounded store, a streamed codec and large blocks. With 1 and 5
  // threads each must give byte-identical archives.
  for (const Run& run : {Run{&mixed, "test-rle", 777}, Run{&mixed, "store", 0},
                         Run{&big, "test-rle-stream", 0}, Run{&big, "test-rle", 5 * kMiB}}) {
    SCOPED_TRACE(run.codec);
    std::unique_ptr<Packed> one = Pack(*run.files, Explicit(run.codec, 1, run.block));
    std::unique_ptr<Packed> many = Pack(*run.files, Explicit(run.codec, 5, run.block));
    ASSERT_TRUE(one->ok && many->ok) << one->error << many->error;
    EXPECT_TRUE(one->archive.bytes() == many->archive.bytes());
  }
}

TEST(CompressTest, BudgetSmallerThanAnyBlock) {
  const std::vector<InputFile> files = SmallMix();
  Settings settings = Explicit("test-rle", 4, 512);
  // A budget of 1 is below any block's need, yet compression must still succeed. SmallMix has
  // 75001 distinct bytes, so 512-byte blocks number well over 100.
  settings.memory = 1;
  std::unique_ptr<Packed> p = Pack(files, settings);
  ASSERT_TRUE(p->ok) << p->error;
  EXPECT_GT(p->info.blocks.size(), 100u);
  // Extraction shares its budget the same way: one block's need fits it,
  // two do not, and the next block still always runs.
  const test::RleCodec rle("test-rle", test::kRleId, test::RleCodec::kBlock);
  // One block's need is the codec's own decode memory for a 512-byte block plus room for its raw
  // and packed bytes.
  const u64 one_block = rle.DecodeMemory(nullptr, 0, 512) + 2 * 512;
  ExpectRestored(files, *Unpack(p->archive, 4, one_block + 512));
  // A budget below what one block needs is a bound it cannot pass; the
  // refusal names the block that needs the most (the first of equals).
  std::unique_ptr<Unpacked> refused = Unpack(p->archive, 4, 1);
  EXPECT_FALSE(refused->ok);
  // Mirrors how a block's need is counted: the codec's memory (none for store), plus raw, plus
  // packed. The strict > keeps the first of equal needs.
  u64 largest = 0, largest_need = 0;
  for (u64 i = 0; i < p->info.blocks.size(); ++i) {
    const BlockReport& b = p->info.blocks[i];
    const u64 own = b.codec == "store" ? 0 : rle.DecodeMemory(nullptr, 0, b.raw);
    const u64 need = own + b.raw + b.packed;
    if (need > largest_need) largest = i, largest_need = need;
  }
  // rfind with position 0 is a prefix test on the message.
  EXPECT_EQ(refused->error.rfind("block " + std::to_string(largest) + " (unknown) needs ", 0), 0u)
      << refused->error;
  EXPECT_NE(refused->error.find(" to decode; allow it with -M"), std::string::npos)
      << refused->error;
}

TEST(CompressTest, StreamedBlocksAreReadOnce) {
  // Two consecutive streamed blocks and a last one in memory: the members
  // are read from start to end exactly once.
  const std::vector<InputFile> files = {{"big", RandomBytes(67 * kMiB, 11)}};
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  MemoryArchive archive;
  ArchiveInfo info;
  std::string error;
  // This Compress overload takes no codec set.
  ASSERT_TRUE(Compress(entries, reader, Explicit("store", 2, 32 * kMiB + 1), archive, &info,
                       &error))
      << error;
  ASSERT_EQ(info.blocks.size(), 3u);
  EXPECT_EQ(reader.pipeline_bytes(), files[0].bytes.size());
  ExpectRestored(files, *Unpack(archive, 2));
}

TEST(CompressTest, StreamedBlockOfARunningFilterStream) {
  // The running filter hands its window out in pieces; the store codec's
  // copy of a streamed block still gets every byte it asks for.
  std::vector<u8> code = RandomBytes(33 * kMiB + 5, 12);
  for (u64 at = 0; at + 5 < code.size(); at += 37) code[at] = 0xE8;
  const std::vector<InputFile> files = {{"big", code}};
  Settings settings = Explicit("store", 1);
  // Filter 1 must come back as FilterId::kX86 in the stream report.
  settings.filter = 1;
  std::unique_ptr<Packed> p = Pack(files, settings);
  ASSERT_TRUE(p->ok) << p->error;
  ASSERT_EQ(p->info.streams.size(), 1u);
  EXPECT_EQ(p->info.streams[0].filter, FilterId::kX86);
  ASSERT_EQ(p->info.blocks.size(), 1u);
  ExpectRestored(files, *Unpack(p->archive, 1));
}

TEST(CompressTest, PaddedLengthOnlyForStreamedCodedBlocks) {
  const std::vector<InputFile> files = {{"big", RunBytes(33 * kMiB + 5, 8)}};
  for (int threads : {1, 3}) {
    // One thread and three must both write the padded form.
    std::unique_ptr<Packed> p = Pack(files, Explicit("test-rle-stream", threads));
    ASSERT_TRUE(p->ok) << p->error;
    Parsed parsed;
    std::string error;
    ASSERT_TRUE(Parse(p->archive, &parsed, &error)) << error;
    ASSERT_EQ(parsed.blocks.size(), 1u);
    const ParsedBlock& b = parsed.blocks[0];
    EXPECT_EQ(b.codec_id, test::kRleStreamId);
    EXPECT_LT(b.packed, b.raw);
    // The crc (4 bytes) follows a nine-byte packed length.
    const u8* head = p->archive.bytes().data() + b.position - 4 - 9;
    for (int i = 0; i < 8; ++i) EXPECT_GE(head[i], 0x80) << i;
    EXPECT_LT(head[8], 0x80);
  }
  // A streamed block that falls back to store has the shortest form, and
  // what the codec reported before it gave up is taken back.
  std::atomic<u64> progress{0};
  Settings settings = Explicit("test-rle-stream", 1);
  settings.progress = &progress;
  std::unique_ptr<Packed> p = Pack({{"big", RandomBytes(33 * kMiB + 5, 9)}}, settings);
  ASSERT_TRUE(p->ok) << p->error;
  ASSERT_EQ(p->info.blocks.size(), 1u);
  EXPECT_EQ(p->info.blocks[0].codec, "store");
  EXPECT_EQ(p->info.blocks[0].packed, 33 * kMiB + 5);
  EXPECT_EQ(p->info.streams[0].codec, "store");
  EXPECT_EQ(progress.load(), 33 * kMiB + 5);
}

TEST(CompressTest, Refusals) {
  std::vector<InputFile> files = {{"a", {1}}, {"../up", {2}}, {"/abs", {3}}};
  Settings none;
  // The order of refusals matters: a missing tier or codec comes first, then the codec name,
  // matched case by case, then the member names, of which "../up" is reported and "/abs" is never
  // reached.
  EXPECT_EQ(Pack(files, none)->error, "no tier or codec given");
  EXPECT_EQ(Pack(files, Explicit("nope"))->error, "unknown codec nope");
  EXPECT_EQ(Pack(files, Explicit("Store"))->error, "unknown codec Store");
  EXPECT_EQ(Pack(files, Explicit("store"))->error, "cannot store the name ../up");
  // Filters below zero or above the known range are refused before anything is read.
  for (int filter : {-2, 14, 255}) {
    Settings odd = Explicit("store");
    odd.filter = filter;
    EXPECT_EQ(Pack({{"a", {1}}}, odd)->error, "unknown filter") << filter;
  }
}

TEST(CompressTest, UnreadableMember) {
  const std::vector<InputFile> files = {{"a", RandomBytes(100, 1)}, {"b", RandomBytes(100, 2)},
                                        {"c", RandomBytes(50, 3)}};
  for (u64 failing : {1, 2}) {
    // b is read by the duplicates phase (same size as a), c only when stored.
    for (const std::string reason : {"", "Permission denied"}) {
      std::vector<Entry> entries = test::EntriesOf(files);
      MemoryReader reader(files);
      // Failing entry 1 or 2 with an empty reason gives a message with no ": " part; the report
      // pointer may be null.
      reader.FailEntry(failing, reason);
      MemoryArchive archive;
      std::string error;
      EXPECT_FALSE(Compress(entries, reader, Explicit("store"), archive, nullptr, &error));
      // The reader's own message, with its reason when it has one.
      EXPECT_EQ(error, "cannot read " + files[failing].name + (reason.empty() ? "" : ": " + reason));
    }
  }
}

TEST(CompressTest, Cancellation) {
  const std::vector<InputFile> files = {{"a", RandomBytes(3 * kMiB, 1)},
                                        {"b", RandomBytes(3 * kMiB, 2)},
                                        {"big", RandomBytes(40 * kMiB, 3)}};
  struct When {
    const char* name;
    int threads;
    u64 block;
  };
  // Cancels at four moments: before starting, during a planning read, after the first block byte
  // with 1 MiB blocks, and 7 MiB in, inside "big".
  for (const When& when : {When{"before", 1, 0}, When{"planning", 1, 0}, When{"blocks", 3, kMiB},
                           When{"streamed block", 1, 0}}) {
    SCOPED_TRACE(when.name);
    std::atomic<bool> cancel{false};
    std::vector<Entry> entries = test::EntriesOf(files);
    MemoryReader reader(files);
    const std::string name = when.name;
    if (name == "before") cancel = true;
    if (name == "planning") reader.CancelOnPlanningRead(&cancel);
    if (name == "blocks") reader.CancelAfter(&cancel, 1);
    if (name == "streamed block") reader.CancelAfter(&cancel, 7 * kMiB);
    Settings settings = Explicit("store", when.threads, when.block);
    settings.cancel = &cancel;
    MemoryArchive archive;
    ArchiveInfo info;
    std::string error;
    EXPECT_FALSE(Compress(entries, reader, settings, archive, &info, &error));
    // Every route must end with kCancelledError, no entries reported, and fewer than the 46 MiB of
    // input read, which shows the work stopped early.
    EXPECT_EQ(error, kCancelledError);
    EXPECT_TRUE(info.entries.empty());
    EXPECT_LT(reader.pipeline_bytes(), 46 * kMiB);
  }
}

}  // namespace
}  // namespace vorn
