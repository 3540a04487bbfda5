// The deflate phase through whole archives: container files are cut into
// parts and come back bit for bit, files whose streams zlib does not make
// again stay whole, and the archive shrinks.
#include "engine/plan/deflate_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "deflate/deflate_test_util.h"
#include "deflate/inflex.h"
#include "engine/codec_registry.h"
#include "engine/engine.h"
#include "engine/testing/engine_test_util.h"
#include "engine/plan/tiers.h"

namespace vorn {
namespace {

using test::Bytes;
using test::InputFile;
using test::MemoryReader;
using test::RecordingWriter;
using test::Sample;
using test::Words;
using test::Zip;
using test::Zlib;

struct Result {
  bool ok = false;
  std::string error;
  MemoryArchive archive;
  ArchiveInfo info;
};

// Copies its input like the store codec without being it: the deflate phase
// runs for every codec but store, and these tests want it without the time
// and memory of a real coder.
class CopyCodec : public Codec {
 public:
  static constexpr u8 kId = 203;
  u8 Id() const override { return kId; }
  const std::string& Name() const override { return name_; }
  bool Encode(const u8* src, u64 n, const BlockHint&, std::vector<u8>& out) const override {
    out.insert(out.end(), src, src + n);
    return true;
  }
  bool Decode(const u8* src, u64 n, u8* dst, u64 raw, Progress*) const override {
    if (n != raw) return false;
    std::copy(src, src + n, dst);
    return true;
  }
  u64 EncodeMemory(u64) const override { return 0; }
  double Speed(bool) const override { return 1000.0; }

 private:
  const std::string name_ = "test-copy";
};

const CodecRow kCopyRows[] = {
    {.id = static_cast<CodecId>(CopyCodec::kId),
     .id_name = "test-copy",
     .rule = CodecNameRule::kExact,
     .name = "test-copy",
     .make = [](const std::string&) -> std::unique_ptr<Codec> {
       return std::make_unique<CopyCodec>();
     },
     .make_decoder = []() -> std::unique_ptr<Codec> { return std::make_unique<CopyCodec>(); }},
};

const CodecTable& Codecs() {
  static const CodecTable table(kCopyRows, &BuiltInCodecs());
  return table;
}

Result PackParts(const std::vector<InputFile>& files, const Settings& settings,
                 std::atomic<bool>* cancel_on_read = nullptr) {
  Result r;
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  if (cancel_on_read != nullptr) reader.CancelOnPlanningRead(cancel_on_read);
  r.ok = Compress(Codecs(), entries, reader, settings, r.archive, &r.info, &r.error);
  if (r.ok) {
    EXPECT_EQ(entries.size(), files.size()) << "part entries left in the caller's list";
  }
  return r;
}

void ExpectRestored(const std::vector<InputFile>& files, MemoryArchive& archive, int threads) {
  RecordingWriter writer;
  std::string error;
  ArchiveInfo info;
  ASSERT_TRUE(Decompress(Codecs(), archive, threads, writer, &info, &error, nullptr, nullptr, 0))
      << error;
  EXPECT_TRUE(writer.Clean()) << writer.protocol();
  EXPECT_EQ(writer.committed.size(), files.size());
  for (const InputFile& f : files) {
    auto it = writer.committed.find(f.name);
    ASSERT_NE(it, writer.committed.end()) << f.name;
    EXPECT_TRUE(it->second == f.bytes) << f.name;
  }
}

Settings Copying(int threads) {
  Settings s;
  s.codec = "test-copy";
  s.threads = threads;
  return s;
}

std::vector<std::string> Rebuilt(const ArchiveInfo& info) {
  std::vector<std::string> names;
  for (const Entry& e : info.entries) {
    if (e.rebuilt) names.push_back(e.name);
  }
  return names;
}

std::vector<InputFile> Mixed() {
  const Bytes text = Words(30000, 1);
  return {
      {"lib/app.jar", Sample("python-level6.zip")},
      {"lib/fast.JAR", Sample("python-level1.zip")},
      {"doc/report.pdf", Sample("document.pdf")},
      {"img/picture.png", Sample("image.png")},
      {"objects/pack/pack-1.pack", Sample("repository.pack")},
      // Streams no zlib setting makes: re-made from reconstruction data.
      {"other/literal.zip", Zip({{"a.txt", text, 8, test::LiteralsOnly(text)},
                                 {"b.txt", text, 8, test::LiteralsOnly(text)}})},
      // Not a candidate by its name, however much it looks like one.
      {"misc/archive.bin", Sample("python-level9.zip")},
      {"copy/app.jar", Sample("python-level6.zip")},
      {"plain.txt", text},
  };
}

u32 ReconstructedSegments(const ArchiveInfo& info) {
  u32 n = 0;
  for (const Recipe& r : info.recipes) {
    for (const RecipeSegment& s : r.segments) n += s.inflex;
  }
  return n;
}

TEST(DeflateParts, ContainersComeBackBitForBit) {
  const std::vector<InputFile> files = Mixed();
  const std::vector<std::string> zlib_made = {"lib/app.jar", "lib/fast.JAR", "doc/report.pdf",
                                              "img/picture.png", "objects/pack/pack-1.pack"};
  std::vector<std::string> all = zlib_made;
  all.push_back("other/literal.zip");
  for (bool inflex : {true, false}) {
    if (!inflex) setenv("VORN_NO_INFLEX", "1", 1);
    for (int threads : {1, 4}) {
      Result r = PackParts(files, Copying(threads));
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(Rebuilt(r.info), inflex ? all : zlib_made);
      // The two literal-only members need reconstruction data.
      EXPECT_EQ(ReconstructedSegments(r.info), inflex ? 2u : 0u);
      // The copy of app.jar is a duplicate and receives the re-made bytes.
      EXPECT_EQ(r.info.entries[7].duplicate_of, 0u);
      ExpectRestored(files, r.archive, threads);
    }
    unsetenv("VORN_NO_INFLEX");
  }
}

// The store codec keeps every file as it is: deflate streams inflated only
// to be stored raw would make the archive several times its input.
TEST(DeflateParts, TheStoreCodecLeavesContainersWhole) {
  const std::vector<InputFile> files = Mixed();
  u64 input_bytes = 0;
  for (const InputFile& f : files) input_bytes += f.bytes.size();
  Settings store;
  store.codec = "store";
  store.threads = 2;
  Result stored = PackParts(files, store);
  ASSERT_TRUE(stored.ok) << stored.error;
  EXPECT_TRUE(stored.info.recipes.empty());
  EXPECT_TRUE(Rebuilt(stored.info).empty());
  for (const Entry& e : stored.info.entries) EXPECT_FALSE(e.part) << e.name;
  // The input's bytes (less the duplicate jar) and the tables.
  const u64 stored_bytes = stored.archive.bytes().size();
  EXPECT_LE(stored_bytes, input_bytes + 4096);
  ExpectRestored(files, stored.archive, 2);

  // Any other codec still searches: the same copying, with the streams
  // inflated, is larger.
  Result searched = PackParts(files, Copying(2));
  ASSERT_TRUE(searched.ok) << searched.error;
  EXPECT_EQ(Rebuilt(searched.info).size(), 6u);
  EXPECT_GT(searched.archive.bytes().size(), stored_bytes + stored_bytes / 4)
      << searched.archive.bytes().size() << " vs " << stored_bytes;
}

TEST(DeflateParts, PartsAreNamedAfterTheirStreams) {
  Result r = PackParts({{"a.docx", Zip({{"word/../doc:1.xml", Words(4000, 2)},
                                        {"", Words(5000, 3)}})}},
                       Copying(1));
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> parts;
  for (const Entry& e : r.info.entries) {
    if (e.part) parts.push_back(e.name);
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"a.docx", "word/doc_1.xml", "object"}));

  const std::pair<const char*, const char*> names[] = {
      {"a/b", "a/b"}, {"\\x\\\\y\\", "x/y"}, {"./c:d/../e", "c_d/e"}, {"..", ""}, {"", ""}};
  for (const auto& [in, out] : names) EXPECT_EQ(PartName(in), out) << in;
}

TEST(DeflateParts, PngOnlyWhereTheTierAsksForIt) {
  const std::vector<InputFile> files = {{"p.png", Sample("image.png")}};
  for (const char* tier : {"fast", "max"}) {
    Settings s;
    s.tier = FindTier(tier);
    ASSERT_NE(s.tier, nullptr);
    // Only planning matters here; the tier's codecs may not all exist yet.
    s.codec = "";
    std::vector<Entry> entries = test::EntriesOf(files);
    MemoryReader reader(files);
    PartsReader parts(reader);
    std::vector<Recipe> recipes;
    std::string error;
    ASSERT_EQ(PlanDeflateParts(entries, parts, s, 1, true, &recipes, &error), Status::kOk);
    EXPECT_EQ(recipes.size(), std::string(tier) == "max" ? 1u : 0u) << tier;
  }
}

TEST(DeflateParts, ZipLikeFilesShrink) {
  // A jar of text: stored inflated, the codec sees the text itself.
  std::vector<test::ZipMember> members;
  for (u32 i = 0; i < 12; ++i) members.push_back({"src/f" + std::to_string(i) + ".txt", Words(60000, 10 + i)});
  const std::vector<InputFile> files = {{"big.jar", Zip(members)}};
  Settings s;
  s.tier = FindTier("fast");
  s.threads = 2;
  Result with = PackParts(files, s);
  ASSERT_TRUE(with.ok) << with.error;
  setenv("VORN_NO_DEFLATE", "1", 1);
  Result without = PackParts(files, s);
  unsetenv("VORN_NO_DEFLATE");
  ASSERT_TRUE(without.ok) << without.error;
  EXPECT_EQ(Rebuilt(with.info).size(), 1u);
  EXPECT_TRUE(Rebuilt(without.info).empty());
  const u64 a = with.archive.bytes().size(), b = without.archive.bytes().size();
  EXPECT_LT(a * 10, b * 8) << a << " vs " << b;  // at least 20 % smaller
  ExpectRestored(files, with.archive, 2);
}

TEST(DeflateParts, IdenticalDocumentsInDifferentZipsAreStoredOnce) {
  const Bytes doc = Words(50000, 20);
  const std::vector<InputFile> files = {
      {"one.zip", Zip({{"a.txt", Words(3000, 21)}, {"doc.xml", doc}})},
      {"two.zip", Zip({{"doc.xml", doc}, {"b.txt", Words(4000, 22)}})}};
  Result r = PackParts(files, Copying(2));
  ASSERT_TRUE(r.ok) << r.error;
  u32 first = kNotDuplicate, copies = 0;
  for (u32 i = 0; i < r.info.entries.size(); ++i) {
    const Entry& e = r.info.entries[i];
    if (!e.part || e.name != "doc.xml") continue;
    if (first == kNotDuplicate) {
      first = i;
    } else {
      EXPECT_EQ(e.duplicate_of, first);
      ++copies;
    }
  }
  EXPECT_EQ(copies, 1u);
  ExpectRestored(files, r.archive, 1);
}

TEST(DeflateParts, TheMemoryBudgetBoundsWhatIsKept) {
  // Half of a 1 MiB budget cannot hold this zip with its inflated members:
  // it stays whole, and comes back all the same.
  std::vector<test::ZipMember> members;
  for (u32 i = 0; i < 8; ++i) members.push_back({"m" + std::to_string(i), Words(100000, 30 + i)});
  const std::vector<InputFile> files = {{"big.zip", Zip(members)},
                                        {"small.zip", Zip({{"s", Words(5000, 40)}})}};
  Settings s = Copying(1);
  s.memory = 1 << 20;
  Result r = PackParts(files, s);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Rebuilt(r.info), (std::vector<std::string>{"small.zip"}));
  ExpectRestored(files, r.archive, 1);
}

TEST(DeflateParts, SplittingCountsAgainstTheMemoryBudget) {
  // Streams no zlib setting makes are split only when the memory splitting
  // holds fits in the budget beside the kept files; otherwise they stay
  // whole inside their file (which is still rebuilt when zlib makes its
  // other streams), and every file comes back all the same.
  const Bytes text = Words(30000, 7);
  const Bytes other = Words(20000, 8);
  const std::vector<InputFile> files = {
      {"raw.zip", Zip({{"a", text, 8, test::LiteralsOnly(text)},
                       {"b", other, 8, test::LiteralsOnly(other)},
                       {"c", text, 8, test::LiteralsOnly(text)}})},
      {"mixed.zip", Zip({{"z", other}, {"r", text, 8, test::LiteralsOnly(text)}})},
  };
  struct Case {
    u64 memory;
    u32 reconstructed;
    std::vector<std::string> rebuilt;
  };
  const Case cases[] = {
      {u64{1} << 20, 0, {"mixed.zip"}},
      {u64{256} << 20, 4, {"raw.zip", "mixed.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memory);
    ASSERT_LT(InflexSplitMemory(text.size()), u64{256} << 20);
    ASSERT_GT(InflexSplitMemory(text.size()), u64{1} << 20);
    Settings s = Copying(1);
    s.memory = c.memory;
    Result r = PackParts(files, s);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReconstructedSegments(r.info), c.reconstructed);
    EXPECT_EQ(Rebuilt(r.info), c.rebuilt);
    ExpectRestored(files, r.archive, 1);
  }
}

TEST(DeflateParts, SwitchesAndCancellation) {
  const std::vector<InputFile> files = {{"a.zip", Sample("python-level9.zip")}};
  setenv("VORN_NO_DEFLATE", "", 1);
  Result off = PackParts(files, Copying(1));
  unsetenv("VORN_NO_DEFLATE");
  ASSERT_TRUE(off.ok) << off.error;
  EXPECT_TRUE(off.info.recipes.empty());

  std::atomic<bool> cancel{false};
  Settings s = Copying(1);
  s.cancel = &cancel;
  Result cancelled = PackParts(files, s, &cancel);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.error, kCancelledError);
}

}  // namespace
}  // namespace vorn
