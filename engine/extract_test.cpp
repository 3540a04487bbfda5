// vorn::Decompress on damaged, cancelled and hand-made archives: every
// failure names its cause and leaves no member open or half committed.
#include <gtest/gtest.h>

#include <functional>

#include "base/crc32c.h"
#include "deflate/deflate_rebuild.h"
#include "engine/pipeline/block_decode.h"
#include "engine/codec_registry.h"
#include "engine/engine.h"
#include "engine/format/format.h"
#include "engine/pipeline/rebuild_writer.h"
#include "engine/testing/engine_test_util.h"
#include "io/system.h"

namespace vorn {
namespace {

using test::InputFile;
using test::MemoryReader;
using test::RandomBytes;
using test::RecordingWriter;
using test::RunBytes;

using test::kMiB;

MemoryArchive PackOrDie(const std::vector<InputFile>& files, const std::string& codec,
                        u64 block = 0) {
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  Settings settings;
  settings.codec = codec;
  settings.block = block;
  MemoryArchive archive;
  std::string error;
  EXPECT_TRUE(Compress(test::FakeCodecs(), entries, reader, settings, archive, nullptr, &error))
      << error;
  return archive;
}

Parsed ParseOrDie(MemoryArchive& archive) {
  Parsed parsed;
  std::string error;
  EXPECT_TRUE(Parse(archive, &parsed, &error)) << error;
  return parsed;
}

std::string Extract(MemoryArchive& archive, int threads, RecordingWriter& writer,
                    const std::atomic<bool>* cancel = nullptr) {
  std::string error;
  if (Decompress(test::FakeCodecs(), archive, threads, writer, nullptr, &error, nullptr, cancel,
                 0)) {
    return "";
  }
  EXPECT_FALSE(error.empty());
  return error;
}

TEST(ExtractTest, FlippedPayloadByteFailsTheChecksum) {
  struct Case {
    const char* name;
    std::vector<InputFile> files;
  };
  const std::vector<Case> cases = {
      {"one block", {{"a", RandomBytes(1000, 1)}, {"b", RandomBytes(2000, 2)}}},
      {"streamed block", {{"big", RandomBytes(33 * kMiB + 1, 3)}}},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      MemoryArchive archive = PackOrDie(c.files, "store");
      const Parsed parsed = ParseOrDie(archive);
      archive.bytes()[parsed.blocks[0].position + parsed.blocks[0].raw / 2] ^= 0x20;
      RecordingWriter writer;
      EXPECT_EQ(Extract(archive, threads, writer), "block 0 (store) checksum mismatch");
      EXPECT_TRUE(writer.committed.empty());
      EXPECT_TRUE(writer.Clean()) << writer.protocol();
    }
  }
}

TEST(ExtractTest, DamageInALaterBlockKeepsEarlierFiles) {
  // Four blocks of 1000 bytes over files of 1500, 1500 and 1000 bytes.
  const std::vector<InputFile> files = {{"a", RandomBytes(1500, 1)},
                                        {"b", RandomBytes(1500, 2)},
                                        {"c", RandomBytes(1000, 3)}};
  for (int threads : {1, 4}) {
    MemoryArchive archive = PackOrDie(files, "store", 1000);
    const Parsed parsed = ParseOrDie(archive);
    ASSERT_EQ(parsed.blocks.size(), 4u);
    archive.bytes()[parsed.blocks[2].position] ^= 1;
    RecordingWriter writer;
    EXPECT_EQ(Extract(archive, threads, writer), "block 2 (store) checksum mismatch");
    // a ends in block 1; b ends in the damaged block 2 and is dropped.
    EXPECT_EQ(writer.committed.size(), 1u);
    EXPECT_EQ(writer.committed.count("a"), 1u);
    EXPECT_EQ(writer.aborted.count("b"), 1u);
    EXPECT_TRUE(writer.Clean()) << writer.protocol();
  }
}

TEST(ExtractTest, UndecodablePayload) {
  const std::vector<InputFile> files = {{"a", RunBytes(5000, 1)}};
  MemoryArchive archive = PackOrDie(files, "test-rle");
  const Parsed parsed = ParseOrDie(archive);
  ASSERT_EQ(parsed.blocks[0].codec_id, test::kRleId);
  archive.bytes()[parsed.blocks[0].position] = 0;  // a run of length 0
  RecordingWriter writer;
  // The block codec gives no reason: the message is the block's alone.
  EXPECT_EQ(Extract(archive, 1, writer), "block 0 (unknown) failed to decode");
  EXPECT_TRUE(writer.committed.empty());
}

TEST(ExtractTest, CodecWithoutDecoderIsRefusedBeforeAnythingIsWritten) {
  MemoryArchive archive = PackOrDie({{"f", {}, true}, {"a", RandomBytes(10, 1)}}, "store");
  const Parsed parsed = ParseOrDie(archive);
  // The codec id byte opens the record: crc 4, packed 1, raw 1, stream 1.
  archive.bytes()[parsed.blocks[0].position - 8] = 4;
  RecordingWriter writer;
  EXPECT_EQ(Extract(archive, 1, writer), "unsupported codec id 4");
  EXPECT_TRUE(writer.folders.empty());
  EXPECT_EQ(writer.opens, 0u);
}

TEST(ExtractTest, Cancellation) {
  const std::vector<InputFile> files = {{"f", {}, true}, {"e", {}}, {"a", RandomBytes(3000, 1)},
                                        {"b", RandomBytes(3000, 2)}};
  for (int threads : {1, 3}) {
    MemoryArchive archive = PackOrDie(files, "store", 1000);
    {
      std::atomic<bool> cancel{true};
      RecordingWriter writer;
      EXPECT_EQ(Extract(archive, threads, writer, &cancel), kCancelledError);
      EXPECT_EQ(writer.folders.size(), 1u);  // folders and empty files come first
      EXPECT_EQ(writer.committed.size(), 1u);
      EXPECT_TRUE(writer.Clean());
    }
    {
      std::atomic<bool> cancel{false};
      RecordingWriter writer;
      writer.CancelOnWrite(&cancel);
      EXPECT_EQ(Extract(archive, threads, writer, &cancel), kCancelledError);
      EXPECT_EQ(writer.committed.count("b"), 0u);
      EXPECT_TRUE(writer.Clean()) << writer.protocol();
    }
  }
}

TEST(ExtractTest, WriterRefusals) {
  MemoryArchive archive = PackOrDie({{"f", {}, true}, {"a", RandomBytes(300, 1)}}, "store");
  {
    RecordingWriter writer;
    writer.FailDirectories();
    EXPECT_EQ(Extract(archive, 1, writer), "refused by the test writer");
  }
  for (int threads : {1, 2}) {
    RecordingWriter writer;
    writer.FailWrites();
    EXPECT_EQ(Extract(archive, threads, writer), "refused by the test writer");
    EXPECT_TRUE(writer.Clean());
  }
}

TEST(ExtractTest, TruncatedAndForeignArchives) {
  MemoryArchive archive = PackOrDie({{"a", RandomBytes(300, 1)}}, "store");
  // Cut before the end byte (the header checksum trailer follows it).
  archive.bytes().resize(archive.bytes().size() - kTrailerBytes - 1);
  RecordingWriter writer;
  EXPECT_EQ(Extract(archive, 1, writer), "truncated archive");
  MemoryArchive other;
  const u8 junk[] = {'N', 'O', 'P', 'E', 7};
  other.Write(junk, sizeof junk);
  EXPECT_EQ(Extract(other, 1, writer), "not an Ondrel archive");
  EXPECT_EQ(writer.opens, 0u);
}

// An archive of a folder and one file in it of `raw` bytes per payload, cut
// into one block per payload of one stream of codec `codec_id` (their CRCs
// are not checked here).
MemoryArchive Blocks(u8 codec_id, u64 raw, const std::vector<std::vector<u8>>& payloads) {
  std::vector<Entry> entries(2);
  entries[0].name = "dir";
  entries[0].folder = 1;
  entries[1].name = "dir/big";
  entries[1].size = raw * payloads.size();
  StreamReport stream;
  stream.files = {1};
  std::vector<u8> bytes = BuildHeader(kExplicitCodecTier, entries, {}, {stream});
  for (const std::vector<u8>& payload : payloads) {
    PutBlockHead(bytes, codec_id, 0, raw, payload.size(), false, 0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  }
  bytes.push_back(kEndByte);
  MemoryArchive archive;
  archive.Write(bytes.data(), bytes.size());
  return archive;
}

MemoryArchive OneBlock(u8 codec_id, u64 raw, const std::vector<u8>& payload) {
  return Blocks(codec_id, raw, {payload});
}

// A block whose header asks for more memory than the -M or the machine
// allows is refused before anything is written or allocated; the message
// names the block, what it needs and how to allow it.
TEST(ExtractTest, BlockNeedingTooMuchMemoryIsRefusedFirst) {
  const Codec* tcm = DecoderFor(3);
  ASSERT_NE(tcm, nullptr);
  const u64 raw = 1000;
  const u64 mib = u64{1} << 20;
  struct Case {
    u8 level;     // the model's memory level, the first header byte
    u64 memory;   // -M, in bytes; 0 none
  };
  // Algorithm type 5, a context-mixing model: its tables follow the level
  // (a stored block would need none).
  for (const Case c : {Case{11, 500 * mib}, Case{2, 40 * mib}, Case{14, 0}}) {
    std::vector<u8> payload(64, 0);
    payload[0] = c.level;
    payload[1] = 5;
    MemoryArchive archive = OneBlock(3, raw, payload);
    const u64 head = std::min<u64>(payload.size(), tcm->Traits().decode_memory_head);
    const u64 need = tcm->DecodeMemory(payload.data(), head, raw) + raw + payload.size();
    std::string want = "block 0 (tcm) needs " + MemoryText(need) + " to decode";
    if (c.memory != 0) {
      want += "; allow it with -M" + std::to_string((need + mib - 1) / mib);
    } else {
      const u64 machine = PhysicalMemory();
      if (machine == 0 || machine >= need) continue;  // this machine could take it
      want += ", more than this machine's " + MemoryText(machine);
    }
    for (int threads : {1, 3}) {
      RecordingWriter writer;
      std::string error;
      EXPECT_FALSE(Decompress(archive, threads, writer, nullptr, &error, nullptr, nullptr, c.memory));
      EXPECT_EQ(error, want) << int(c.level);
      EXPECT_EQ(writer.opens, 0u);
      EXPECT_TRUE(writer.folders.empty());
    }
  }
}

// Of several blocks that need more than the -M or the machine allows, the
// refusal names the one that needs the most (the first of equals), so that
// one retry with the -M it asks for lets the whole archive through. Only
// the plan is made: nothing here allocates what the blocks would need.
TEST(ExtractTest, MemoryRefusalNamesTheLargestNeed) {
  const Codec* tcm = DecoderFor(3);
  ASSERT_NE(tcm, nullptr);
  const u64 raw = 1000;
  const u64 mib = u64{1} << 20;
  // Memory levels of a context-mixing model (algorithm type 5), block by
  // block: block 1 needs the most, block 3 as much.
  std::vector<std::vector<u8>> payloads;
  u64 largest = 0;
  for (const u8 level : {2, 11, 9, 11}) {
    std::vector<u8> payload(64, 0);
    payload[0] = level;
    payload[1] = 5;
    const u64 head = std::min<u64>(payload.size(), tcm->Traits().decode_memory_head);
    largest = std::max(largest, tcm->DecodeMemory(payload.data(), head, raw) + raw + payload.size());
    payloads.push_back(payload);
  }
  MemoryArchive archive = Blocks(3, raw, payloads);
  Parsed parsed;
  std::string error;
  ASSERT_TRUE(Parse(archive, &parsed, &error)) << error;
  ASSERT_EQ(parsed.blocks.size(), 4u);
  const u64 allow = (largest + mib - 1) / mib;
  const std::string needs = "block 1 (tcm) needs " + MemoryText(largest) + " to decode";
  struct Case {
    DecodeLimit limit;
    std::string want;  // empty: the plan is made
  };
  const Case cases[] = {
      {{40 * mib, 0}, needs + "; allow it with -M" + std::to_string(allow)},
      {{(allow - 1) * mib, 0}, needs + "; allow it with -M" + std::to_string(allow)},
      {{allow * mib, 0}, ""},
      {{0, 100 * mib}, needs + ", more than this machine's 100 MiB"},
      {{0, allow * mib}, ""},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      DecodePlan plan;
      error.clear();
      const bool made = PlanDecode(BuiltInCodecs(), archive, parsed, threads,
                                   MemoryBudget(c.limit.requested), c.limit, &plan, &error);
      EXPECT_EQ(made, c.want.empty()) << c.limit.requested << " " << c.limit.machine;
      EXPECT_EQ(error, c.want);
    }
  }
  // Through Decompress, as `vorn t -M40` would see it: refused before
  // anything is written.
  RecordingWriter writer;
  error.clear();
  EXPECT_FALSE(Decompress(archive, 2, writer, nullptr, &error, nullptr, nullptr, 40 * mib));
  EXPECT_EQ(error, cases[0].want);
  EXPECT_EQ(writer.opens, 0u);
}

// A block that does not decode names the codec's reason after the block
// message; an undamaged one of the same codec still extracts. The cases are
// damage whose reason does not depend on the coded bits: a payload cut
// short, or a block record claiming one byte more than was coded.
TEST(ExtractTest, FailedDecodeSaysWhy) {
  std::vector<u8> text;
  for (int i = 0; text.size() < 30000; ++i) {
    const std::string line = "entry " + std::to_string(i * 7919 % 1009) + " holds a value\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  struct Case {
    const char* codec;
    const char* id_name;
    bool cut;            // payload cut to half; else raw claims one byte more
    const char* reason;  // after "failed to decode: "
  };
  const Case cases[] = {
      {"tcm-t1", "tcm", true, "tcm: coded data ends early"},
      {"tcm-t1", "tcm", false, "tcm: block decodes to another size"},
      {"qelmix", "qelmix", true, "qelmix: payload ends early"},
      {"qelmix", "qelmix", false, "qelmix: size mismatch"},
      {"qelbin-f", "qelbin", false, "qelbin: decoded size mismatch"},
      {"sorb-e2", "sorb", false, "sorb: header sizes do not match the block"},
      {"tuck", "tuck", false, "tuck: not a valid block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + (c.cut ? " cut" : " longer"));
    const std::unique_ptr<Codec> codec = MakeCodec(c.codec);
    ASSERT_NE(codec, nullptr);
    std::vector<u8> payload;
    ASSERT_TRUE(codec->Encode(text.data(), text.size(), BlockHint{}, payload));

    MemoryArchive good = PackOrDie({{"a.txt", text}}, c.codec);
    RecordingWriter good_writer;
    EXPECT_EQ(Extract(good, 2, good_writer), "");
    EXPECT_EQ(good_writer.committed["a.txt"], text);

    u64 raw = text.size();
    if (c.cut) {
      payload.resize(payload.size() / 2);
    } else {
      ++raw;
    }
    MemoryArchive archive = OneBlock(codec->Id(), raw, payload);
    const std::string want =
        std::string("block 0 (") + c.id_name + ") failed to decode: " + c.reason;
    for (int threads : {1, 3}) {
      RecordingWriter writer;
      EXPECT_EQ(Extract(archive, threads, writer), want);
      EXPECT_TRUE(writer.committed.empty());
      EXPECT_TRUE(writer.Clean()) << writer.protocol();
    }
  }
}

// A block decoded straight from the archive to the writer gives its reason
// too, and only the first line of it.
TEST(ExtractTest, StreamedDecodeSaysWhyInOneLine) {
  const std::vector<InputFile> files = {{"a", RunBytes(kStreamedBlock + 5000, 1)}};
  MemoryArchive archive = PackOrDie(files, "test-rle-stream");
  const Parsed parsed = ParseOrDie(archive);
  ASSERT_EQ(parsed.blocks.size(), 1u);
  archive.bytes()[parsed.blocks[0].position + 2] = 0;  // the second run, of length 0
  RecordingWriter writer;
  EXPECT_EQ(Extract(archive, 1, writer), "block 0 (unknown) failed to decode: test-rle: empty run");
  EXPECT_TRUE(writer.committed.empty());
  EXPECT_TRUE(writer.Clean()) << writer.protocol();
}

TEST(ExtractTest, MemoryText) {
  const u64 mib = u64{1} << 20;
  EXPECT_EQ(MemoryText(1), "1 MiB");
  EXPECT_EQ(MemoryText(700 * mib), "700 MiB");
  EXPECT_EQ(MemoryText(700 * mib + 1), "701 MiB");
  EXPECT_EQ(MemoryText(1024 * mib), "1.0 GiB");
  EXPECT_EQ(MemoryText(u64{6871947674}), "6.4 GiB");
}

// The report of an extraction names each stream's codec as a listing does.
TEST(ExtractTest, ReportNamesEachStreamsCodec) {
  // The text codes, the random bytes fall back to the store codec: two
  // streams of different codecs.
  std::vector<u8> text;
  for (int i = 0; text.size() < 20000; ++i) {
    const std::string line = "line " + std::to_string(i % 97) + " of some text\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  MemoryArchive archive = PackOrDie({{"a.txt", text}, {"b", RandomBytes(3000, 2)}}, "sorb-e2");
  ArchiveInfo listed;
  std::string error;
  ASSERT_TRUE(List(archive, &listed, &error)) << error;
  ASSERT_EQ(listed.streams.size(), 2u);
  EXPECT_NE(listed.streams[0].codec, listed.streams[1].codec);
  RecordingWriter writer;
  ArchiveInfo extracted;
  ASSERT_TRUE(Decompress(archive, 2, writer, &extracted, &error, nullptr, nullptr, 0)) << error;
  ASSERT_EQ(extracted.streams.size(), listed.streams.size());
  for (size_t s = 0; s < listed.streams.size(); ++s) {
    EXPECT_FALSE(extracted.streams[s].codec.empty()) << s;
    EXPECT_EQ(extracted.streams[s].codec, listed.streams[s].codec) << s;
  }
}

// Every archive this build writes is marked as carrying the header checksum,
// so a changed table cannot pass by losing the trailer as well.
TEST(ExtractTest, MarkedArchiveWithoutItsTrailerIsRefused) {
  MemoryArchive archive = PackOrDie({{"a", RandomBytes(300, 1)}}, "store");
  const std::vector<u8> whole = archive.bytes();
  EXPECT_TRUE(ParseOrDie(archive).header_checked);
  struct Case {
    const char* what;
    std::function<void(std::vector<u8>&)> spoil;
    const char* message;
  };
  const size_t tag_at = whole.size() - kTrailerBytes;
  const Case cases[] = {
      {"trailer cut", [](std::vector<u8>& b) { b.resize(b.size() - kTrailerBytes); },
       "header checksum missing"},
      {"tag flipped", [&](std::vector<u8>& b) { b[tag_at] ^= 0x01; }, "header checksum missing"},
      {"name changed and trailer cut",
       [](std::vector<u8>& b) {
         b[9] ^= 0x02;  // the first entry's name, a, becomes c
         b.resize(b.size() - kTrailerBytes);
       },
       "header checksum missing"},
      {"name changed", [](std::vector<u8>& b) { b[9] ^= 0x02; }, "header checksum mismatch"},
  };
  for (const Case& c : cases) {
    archive.bytes() = whole;
    c.spoil(archive.bytes());
    for (int threads : {1, 2}) {
      RecordingWriter writer;
      EXPECT_EQ(Extract(archive, threads, writer), c.message) << c.what;
      EXPECT_EQ(writer.opens, 0u) << c.what;
    }
  }
}

// ------------------------------------------------------- hand-made archives

struct Block {
  u64 stream;
  std::vector<u8> raw;
};

MemoryArchive Craft(const std::vector<Entry>& entries, const std::vector<Recipe>& recipes,
                    const std::vector<StreamReport>& streams, const std::vector<Block>& blocks) {
  MemoryArchive archive;
  std::vector<u8> bytes = BuildHeader(kExplicitCodecTier, entries, recipes, streams);
  for (const Block& b : blocks) {
    PutBlockHead(bytes, 0, b.stream, b.raw.size(), b.raw.size(), false,
                 Crc32c(b.raw.data(), b.raw.size()));
    bytes.insert(bytes.end(), b.raw.begin(), b.raw.end());
  }
  bytes.push_back(kEndByte);
  archive.Write(bytes.data(), bytes.size());
  return archive;
}

Entry MakeEntry(const std::string& name, u64 size, u8 part = 0, u8 rebuilt = 0,
                u32 duplicate_of = kNotDuplicate) {
  Entry e;
  e.name = name;
  e.size = size;
  e.part = part;
  e.rebuilt = rebuilt;
  e.duplicate_of = duplicate_of;
  return e;
}

StreamReport StreamOf(std::vector<u32> files, FilterId filter = FilterId::kNone) {
  StreamReport s;
  s.files = std::move(files);
  s.filter = filter;
  return s;
}

RecipeSegment Literal(u64 length) {
  RecipeSegment s;
  s.length = length;
  return s;
}

TEST(ExtractTest, RebuiltFileFromLiteralGlue) {
  const std::vector<u8> content = RandomBytes(5000, 4);
  // 0 the rebuilt file, 1 a copy of it, 2 an ordinary file, 3 its glue part.
  const std::vector<Entry> entries = {MakeEntry("doc.zip", 5000, 0, 1),
                                      MakeEntry("copy.zip", 5000, 0, 0, 0),
                                      MakeEntry("plain", 3), MakeEntry("doc.zip", 5000, 1)};
  Recipe recipe;
  recipe.entry = 0;
  recipe.glue = 3;
  recipe.checksum = Crc32c(content.data(), content.size());
  recipe.segments = {Literal(1000), Literal(4000)};
  std::vector<u8> joined = {'x', 'y', 'z'};
  joined.insert(joined.end(), content.begin(), content.end());
  for (int threads : {1, 3}) {
    MemoryArchive archive = Craft(entries, {recipe}, {StreamOf({2, 3})}, {{0, joined}});
    RecordingWriter writer;
    std::atomic<u64> progress{0};
    std::string error;
    ArchiveInfo info;
    ASSERT_TRUE(Decompress(archive, threads, writer, &info, &error, &progress, nullptr, 0))
        << error;
    ASSERT_EQ(writer.committed.size(), 3u);
    EXPECT_TRUE(writer.committed["doc.zip"] == content);
    EXPECT_TRUE(writer.committed["copy.zip"] == content);
    EXPECT_EQ(writer.committed["plain"], (std::vector<u8>{'x', 'y', 'z'}));
    EXPECT_TRUE(writer.Clean());
    // The stream's bytes, then the copy of the rebuilt file.
    EXPECT_EQ(progress.load(), joined.size() + 5000);
    EXPECT_EQ(info.recipes.size(), 1u);
    EXPECT_EQ(info.total, 10003u);
  }

  // A wrong checksum drops the file and its copy.
  recipe.checksum ^= 1;
  MemoryArchive archive = Craft(entries, {recipe}, {StreamOf({2, 3})}, {{0, joined}});
  RecordingWriter writer;
  EXPECT_EQ(Extract(archive, 1, writer),
            "doc.zip made again from its parts does not match its checksum");
  EXPECT_EQ(writer.committed.count("doc.zip"), 0u);
  EXPECT_EQ(writer.committed.count("copy.zip"), 0u);
  EXPECT_TRUE(writer.Clean());
}

TEST(ExtractTest, StreamSegmentThatCannotBeMadeAgain) {
  // Deflating five bytes never gives a thousand, whatever the settings.
  const std::vector<Entry> entries = {MakeEntry("a.zip", 1004, 0, 1), MakeEntry("a.zip", 4, 1),
                                      MakeEntry("inner", 5, 1)};
  RecipeSegment stream;
  stream.deflate = 1;
  stream.part = 2;
  stream.length = 1000;
  Recipe recipe;
  recipe.entry = 0;
  recipe.glue = 1;
  recipe.segments = {Literal(4), stream};
  for (int threads : {1, 2}) {
    MemoryArchive archive = Craft(entries, {recipe}, {StreamOf({1, 2})},
                                  {{0, {'P', 'K', 3, 4, 'h', 'e', 'l', 'l', 'o'}}});
    RecordingWriter writer;
    EXPECT_EQ(Extract(archive, threads, writer), "cannot make a.zip again from its parts");
    EXPECT_TRUE(writer.committed.empty());
    EXPECT_TRUE(writer.Clean());
  }
}

TEST(ExtractTest, ZlibSegmentsWithContinuations) {
  // A PNG-like file: header, the first piece of a re-deflated stream, chunk
  // bytes, the rest of the stream, a tail.
  std::vector<u8> inner(20000);
  for (size_t i = 0; i < inner.size(); ++i) inner[i] = static_cast<u8>("abcabd"[i % 6] + i / 997);
  std::vector<u8> deflated;
  DeflateParams params{9, 8, 12, false};
  ASSERT_TRUE(Redeflate(inner.data(), inner.size(), params, [&](const u8* b, u64 n) {
    deflated.insert(deflated.end(), b, b + n);
    return true;
  }));
  ASSERT_GT(deflated.size(), 40u);
  const u64 first = deflated.size() / 3;
  const std::vector<u8> head = {'h', 'e', 'a', 'd'}, mid = {'m', 'i', 'd'}, tail = {'t'};
  std::vector<u8> file = head;
  file.insert(file.end(), deflated.begin(), deflated.begin() + first);
  file.insert(file.end(), mid.begin(), mid.end());
  file.insert(file.end(), deflated.begin() + first, deflated.end());
  file.insert(file.end(), tail.begin(), tail.end());
  std::vector<u8> glue = head;
  glue.insert(glue.end(), mid.begin(), mid.end());
  glue.insert(glue.end(), tail.begin(), tail.end());

  const std::vector<Entry> entries = {MakeEntry("p.png", file.size(), 0, 1),
                                      MakeEntry("p.png", glue.size(), 1),
                                      MakeEntry("png image data", inner.size(), 1)};
  RecipeSegment stream;
  stream.deflate = 1;
  stream.part = 2;
  stream.params = params;
  stream.length = first;
  RecipeSegment rest;
  rest.continuation = 1;
  rest.length = deflated.size() - first;
  Recipe recipe;
  recipe.entry = 0;
  recipe.glue = 1;
  recipe.checksum = Crc32c(file.data(), file.size());
  recipe.segments = {Literal(4), stream, Literal(3), rest, Literal(1)};
  std::vector<u8> joined = glue;
  joined.insert(joined.end(), inner.begin(), inner.end());
  for (int threads : {1, 2}) {
    MemoryArchive archive = Craft(entries, {recipe}, {StreamOf({1, 2})}, {{0, joined}});
    RecordingWriter writer;
    EXPECT_EQ(Extract(archive, threads, writer), "");
    EXPECT_TRUE(writer.committed["p.png"] == file);
  }

  // Other settings make other bytes: caught by the file's checksum.
  recipe.segments[1].params.level = 1;
  MemoryArchive wrong = Craft(entries, {recipe}, {StreamOf({1, 2})}, {{0, joined}});
  RecordingWriter writer;
  const std::string error = Extract(wrong, 1, writer);
  EXPECT_TRUE(error == "p.png made again from its parts does not match its checksum" ||
              error == "cannot make p.png again from its parts")
      << error;
  EXPECT_TRUE(writer.committed.empty());
  EXPECT_TRUE(writer.Clean());
}

TEST(ExtractTest, DamagedReconstructionDataIsRefusedByName) {
  const std::vector<Entry> entries = {MakeEntry("a.zip", 1004, 0, 1), MakeEntry("a.zip", 6, 1),
                                      MakeEntry("inner", 5, 1)};
  RecipeSegment stream;
  stream.deflate = 1;
  stream.inflex = 1;
  stream.part = 2;
  stream.diff_size = 2;
  stream.length = 1000;
  Recipe recipe;
  recipe.entry = 0;
  recipe.glue = 1;
  recipe.segments = {Literal(4), stream};
  MemoryArchive archive = Craft(entries, {recipe}, {StreamOf({1, 2})},
                                {{0, {'P', 'K', 3, 4, 9, 9, 'h', 'e', 'l', 'l', 'o'}}});
  RecordingWriter writer;
  EXPECT_EQ(Extract(archive, 1, writer), "cannot make a.zip again from its parts");
  EXPECT_TRUE(writer.committed.empty());
}

// The rebuild writer keeps every part of a rebuilt file until all have
// come, and refuses parts that come twice, end early or run long: the
// rebuilt file is then never opened in the caller's writer. A parsed
// archive cannot bring such parts (see the crafted archives below), so the
// writer is driven here as the stream writer drives it.
TEST(RebuildWriterTest, RefusesBadPartsAndWritesNothing) {
  std::vector<u8> inner(3000);
  for (size_t i = 0; i < inner.size(); ++i) inner[i] = static_cast<u8>("abcab"[i % 5] + i / 500);
  DeflateParams params{6, 8, 15, false};
  std::vector<u8> deflated;
  ASSERT_TRUE(Redeflate(inner.data(), inner.size(), params, [&](const u8* b, u64 n) {
    deflated.insert(deflated.end(), b, b + n);
    return true;
  }));
  const std::vector<u8> glue = {'P', 'K', 3, 4};
  std::vector<u8> file = glue;
  file.insert(file.end(), deflated.begin(), deflated.end());
  const std::vector<Entry> entries = {MakeEntry("a.zip", file.size(), 0, 1),
                                      MakeEntry("a.zip", glue.size(), 1),
                                      MakeEntry("inner", inner.size(), 1)};
  RecipeSegment stream;
  stream.deflate = 1;
  stream.part = 2;
  stream.params = params;
  stream.length = deflated.size();
  Recipe recipe;
  recipe.entry = 0;
  recipe.glue = 1;
  recipe.checksum = Crc32c(file.data(), file.size());
  recipe.segments = {Literal(glue.size()), stream};
  const std::vector<Recipe> recipes = {recipe};
  const std::vector<std::vector<u32>> copies(entries.size());

  // Hands one part over as the stream writer does; false with the first
  // refusal's message.
  using Feed = std::function<bool(RebuildWriter&, u64, const std::vector<u8>&, std::string*)>;
  const Feed whole = [](RebuildWriter& w, u64 i, const std::vector<u8>& b, std::string* err) {
    return w.Open(i, Entry{}, err) && w.Write(i, b.data(), b.size(), err) && w.Close(i, err) &&
           w.Commit(i, err);
  };
  struct Case {
    const char* name;
    std::function<bool(RebuildWriter&, std::string*)> feed;
    const char* error;  // "" when every call succeeds
  };
  const std::vector<Case> cases = {
      {"sound parts",
       [&](RebuildWriter& w, std::string* err) {
         return whole(w, 1, glue, err) && whole(w, 2, inner, err);
       },
       ""},
      {"a part twice",
       [&](RebuildWriter& w, std::string* err) {
         return whole(w, 1, glue, err) && whole(w, 1, glue, err) && whole(w, 2, inner, err);
       },
       "a part twice"},
      {"a part that ends early",
       [&](RebuildWriter& w, std::string* err) {
         const std::vector<u8> cut(inner.begin(), inner.end() - 1);
         return whole(w, 1, glue, err) && whole(w, 2, cut, err);
       },
       "a part ends early"},
      {"a part longer than it should be",
       [&](RebuildWriter& w, std::string* err) {
         std::vector<u8> longer = inner;
         longer.push_back('!');
         return whole(w, 1, glue, err) && whole(w, 2, longer, err);
       },
       "a part holds more bytes than it should"},
      {"a missing part",
       [&](RebuildWriter& w, std::string* err) { return whole(w, 1, glue, err); }, ""},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      RecordingWriter out;
      bool ok = false;
      std::string error;
      bool missing = false;
      {
        RebuildWriter writer(out, entries, recipes, copies, threads, nullptr);
        ok = c.feed(writer, &error) && writer.Poll(&error, 0);
        missing = writer.Missing();
      }
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(ok, std::string(c.error).empty());
      if (std::string(c.name) == "sound parts") {
        EXPECT_FALSE(missing);
        ASSERT_EQ(out.committed.count("a.zip"), 1u);
        EXPECT_TRUE(out.committed["a.zip"] == file);
      } else {
        EXPECT_TRUE(missing || !ok);
        EXPECT_EQ(out.opens, 0u) << "the rebuilt file was opened";
      }
      EXPECT_TRUE(out.Clean()) << out.protocol();
    }
  }
}

// Archives that try to bring the same faults: a part named twice or
// stored twice, a part whose bytes end before its size or run past it,
// and a rebuilt file whose part is stored nowhere. Each is refused by name
// before any member is written.
TEST(ExtractTest, CraftedArchivesWithBadPartsAreRefused) {
  const std::vector<u8> content = RandomBytes(50, 9);
  const std::vector<u8> joined = content;  // the glue part: all literal
  auto entries = [&](u64 glue_size) {
    return std::vector<Entry>{MakeEntry("doc.zip", 50, 0, 1), MakeEntry("doc.zip", glue_size, 1)};
  };
  Recipe recipe;
  recipe.entry = 0;
  recipe.glue = 1;
  recipe.checksum = Crc32c(content.data(), content.size());
  recipe.segments = {Literal(50)};
  Recipe twice = recipe;  // the glue part named again by a second segment
  RecipeSegment again;
  again.deflate = 1;
  again.part = 1;
  again.params = DeflateParams{6, 8, 15, false};
  again.length = 10;
  twice.segments = {Literal(40), again};
  const std::vector<u8> short_bytes(joined.begin(), joined.end() - 1);
  std::vector<u8> long_bytes = joined;
  long_bytes.push_back(0);
  struct Case {
    const char* name;
    MemoryArchive archive;
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back({"sound", Craft(entries(50), {recipe}, {StreamOf({1})}, {{0, joined}}), ""});
  cases.push_back({"a part named twice",
                   Craft(entries(50), {twice}, {StreamOf({1})}, {{0, joined}}), "bad recipe"});
  cases.push_back({"a part stored twice",
                   Craft(entries(50), {recipe}, {StreamOf({1}), StreamOf({1})},
                         {{0, joined}, {1, joined}}),
                   "bad stream table"});
  cases.push_back({"a part that ends early",
                   Craft(entries(50), {recipe}, {StreamOf({1})}, {{0, short_bytes}}),
                   "blocks do not add up to their stream"});
  cases.push_back({"a part longer than it should be",
                   Craft(entries(50), {recipe}, {StreamOf({1})}, {{0, long_bytes}}),
                   "bad block table"});
  cases.push_back({"a rebuilt file whose part is stored nowhere",
                   Craft(entries(50), {recipe}, {}, {}), "a file is in no stream"});
  for (Case& c : cases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      RecordingWriter writer;
      EXPECT_EQ(Extract(c.archive, threads, writer), c.error);
      if (std::string(c.error).empty()) {
        EXPECT_TRUE(writer.committed["doc.zip"] == content);
      } else {
        EXPECT_EQ(writer.opens, 0u);
        EXPECT_TRUE(writer.committed.empty());
      }
      EXPECT_TRUE(writer.Clean()) << writer.protocol();
    }
  }
}

TEST(ExtractTest, FilteredStreamIsUnfiltered) {
  // An x86 stream: the call's absolute target 5 goes back to displacement 0.
  const std::vector<Entry> entries = {MakeEntry("x.exe", 6)};
  MemoryArchive archive =
      Craft(entries, {}, {StreamOf({0}, FilterId::kX86)}, {{0, {0xE8, 5, 0, 0, 0, 0x90}}});
  RecordingWriter writer;
  EXPECT_EQ(Extract(archive, 1, writer), "");
  ASSERT_EQ(writer.committed.count("x.exe"), 1u);
  EXPECT_EQ(writer.committed["x.exe"], (std::vector<u8>{0xE8, 0, 0, 0, 0, 0x90}));
}

TEST(ExtractTest, StreamsWithoutBlocksArePassedOver) {
  const std::vector<Entry> entries = {MakeEntry("a", 2), MakeEntry("b", 3)};
  MemoryArchive archive =
      Craft(entries, {}, {StreamOf({}), StreamOf({0}), StreamOf({}), StreamOf({1}), StreamOf({})},
            {{1, {1, 2}}, {3, {3, 4, 5}}});
  RecordingWriter writer;
  EXPECT_EQ(Extract(archive, 2, writer), "");
  EXPECT_EQ(writer.committed.size(), 2u);
}

}  // namespace
}  // namespace vorn
