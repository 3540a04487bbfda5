// The filtered paths of the stream input and the stream writer: records of
// whole-file filters, .NET members, and the running filter's batches.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/testing/engine_test_util.h"
#include "engine/pipeline/stream_input.h"
#include "engine/pipeline/stream_writer.h"
#include "filters/filter_dotnet.h"
#include "filters/filter_stream.h"
#include "filters/filter_xlsx.h"

namespace vorn {
namespace {

using test::InputFile;
using test::MemoryReader;
using test::RecordingWriter;

std::vector<u8> BytesOf(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// Reads 777 bytes at a time until Read returns 0, and returns everything read.
std::vector<u8> ReadAll(StreamInput& input) {
  std::vector<u8> out;
  u8 buffer[777];
  while (u64 got = input.Read(buffer, sizeof buffer)) out.insert(out.end(), buffer, buffer + got);
  return out;
}

const std::string kSheet =
    "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>3</v></c></row></sheetData></worksheet>";

// Two sheet files, each turned into a record by XlsxFilterFile. The test asserts that record1
// starts with 1 and record2 with 0. plan.filter_files takes the first byte of each record, and
// `joined` is the stream the input should produce.
struct Sheets {
  std::vector<InputFile> files = {{"s1.xml", BytesOf(kSheet)},
                                  {"s2.xml", BytesOf("refused \x01 by the encoder")}};
  std::vector<Entry> entries = test::EntriesOf(files);
  StreamReport stream;
  StreamPlan plan;
  std::vector<u8> record1, record2, joined;
  Sheets() {
    XlsxFilterFile(files[0].bytes.data(), files[0].bytes.size(), &record1);
    XlsxFilterFile(files[1].bytes.data(), files[1].bytes.size(), &record2);
    stream.filter = FilterId::kXlsx;
    stream.files = {0, 1};
    stream.filtered_sizes = {record1.size(), record2.size()};
    plan.filter_files = {record1[0], record2[0]};
    joined = record1;
    joined.insert(joined.end(), record2.begin(), record2.end());
  }
};

TEST(SheetsInput, RecordsWithAndWithoutCache) {
  Sheets s;
  ASSERT_EQ(s.record1[0], 1);
  ASSERT_EQ(s.record2[0], 0);
  MemoryReader reader(s.files);
  {
    StreamInput input(reader, s.entries, s.stream, s.plan);
    EXPECT_EQ(ReadAll(input), s.joined);
    EXPECT_FALSE(input.Failed());
  }
  // Only file 0 gets a cached record. After the input has used it, the cache slot is empty.
  s.plan.filtered_cache = {std::make_shared<const std::vector<u8>>(s.record1), nullptr};
  {
    StreamInput input(reader, s.entries, s.stream, s.plan);
    EXPECT_EQ(ReadAll(input), s.joined);
  }
  EXPECT_EQ(s.plan.filtered_cache[0], nullptr);  // handed over once
  StreamInput skipping(reader, s.entries, s.stream, s.plan);
  // Skipping past the first record and one byte of the second leaves record2.size() - 1 bytes to
  // read. At the end, a further Skip fails.
  EXPECT_TRUE(skipping.Skip(s.record1.size() + 1));
  u8 rest[64];
  EXPECT_EQ(skipping.Read(rest, 64), s.record2.size() - 1);
  EXPECT_FALSE(skipping.Skip(1));
}

TEST(SheetsInput, RecordOfAnotherLengthFails) {
  Sheets s;
  MemoryReader reader(s.files);
  // With file 1's filtered size one too large, reading stops after the first record and the input
  // reports s2.xml.
  s.stream.filtered_sizes[1] += 1;  // the raw record is one byte shorter
  StreamInput input(reader, s.entries, s.stream, s.plan);
  EXPECT_EQ(ReadAll(input).size(), s.record1.size());
  EXPECT_TRUE(input.Failed());
  EXPECT_EQ(input.Failure(), "cannot read s2.xml");
}

TEST(RunningFilterInput, X86StreamOverSeveralMembers) {
  std::vector<u8> big(3 * (1 << 20) + 11, 0x90);
  // Puts an 0xE8 byte every 4099 positions over the 3 MiB body. Member b is a single 0xE8 whose
  // next bytes lie in member c. The expected stream is encoded as one joined buffer, so the filter
  // has to run across member boundaries.
  for (u64 at = 100; at + 5 < big.size(); at += 4099) big[at] = 0xE8;
  std::vector<InputFile> files = {{"a", big}, {"b", {0xE8}}, {"c", {1, 0, 0, 0, 0x90}}};
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  StreamReport stream;
  stream.filter = FilterId::kX86;
  stream.files = {0, 1, 2};
  StreamPlan plan;
  StreamInput input(reader, entries, stream, plan);
  std::vector<u8> joined = big;
  joined.push_back(0xE8);
  joined.insert(joined.end(), {1, 0, 0, 0, 0x90});
  std::vector<u8> expected = joined;
  FilterEncode(1, expected.data(), expected.size());
  EXPECT_EQ(ReadAll(input), expected);
}

struct WriterFixture {
  std::vector<Entry> entries;
  StreamReport stream;
  std::vector<std::vector<u32>> copies;
  RecordingWriter writer;
};

TEST(FilteredStreamWriter, WholeFileRecordsInFileOrder) {
  Sheets s;
  WriterFixture f{s.entries, s.stream, std::vector<std::vector<u32>>(2), {}};
  {
    StreamWriter w(f.writer, f.entries, f.stream, f.copies, nullptr, 4);
    // Splitting the write after 10 bytes makes the writer assemble the first record from two
    // calls.
    ASSERT_TRUE(w.Write(s.joined.data(), 10));
    ASSERT_TRUE(w.Write(s.joined.data() + 10, s.joined.size() - 10));
    ASSERT_TRUE(w.Verified());
    ASSERT_TRUE(w.Finish()) << w.message();
  }
  EXPECT_EQ(f.writer.committed["s1.xml"], s.files[0].bytes);
  EXPECT_EQ(f.writer.committed["s2.xml"], s.files[1].bytes);
  EXPECT_TRUE(f.writer.Clean()) << f.writer.protocol();
}

TEST(FilteredStreamWriter, BadRecords) {
  {
    Sheets s;
    s.stream.filtered_sizes[1] += 1;
    WriterFixture f{s.entries, s.stream, std::vector<std::vector<u32>>(2), {}};
    StreamWriter w(f.writer, f.entries, f.stream, f.copies, nullptr, 2);
    EXPECT_FALSE(w.Write(s.joined.data(), s.joined.size()));
    EXPECT_EQ(w.message(), "bad filtered length");
  }
  {
    Sheets s;
    // Flipping one bit inside the first record keeps its length right. Finish then fails on the
    // round trip, and no file is committed.
    s.joined[s.record1.size() / 2] ^= 0x40;  // damage inside the transformed sheet
    WriterFixture f{s.entries, s.stream, std::vector<std::vector<u32>>(2), {}};
    StreamWriter w(f.writer, f.entries, f.stream, f.copies, nullptr, 2);
    const bool written = w.Write(s.joined.data(), s.joined.size()) && w.Finish();
    EXPECT_FALSE(written);
    EXPECT_EQ(w.message(), "s1.xml does not come back from its filter");
    EXPECT_TRUE(f.writer.committed.empty());
  }
}

TEST(FilteredStreamWriter, RunningFilterWritesOnVerifyAndFinish) {
  std::vector<u8> data(100 * 1024, 0x90);
  data[10] = 0xE8;
  std::vector<u8> encoded = data;
  FilterEncode(2, encoded.data(), encoded.size());
  std::vector<InputFile> files = {{"x", data}};
  WriterFixture f{test::EntriesOf(files), {}, std::vector<std::vector<u32>>(1), {}};
  f.stream.filter = FilterId::kX64;
  f.stream.files = {0};
  StreamWriter w(f.writer, f.entries, f.stream, f.copies, nullptr, 1);
  // After Write alone nothing has been opened on the inner writer. The file arrives only after
  // Verified and Finish, and Finish must succeed.
  ASSERT_TRUE(w.Write(encoded.data(), encoded.size()));
  EXPECT_EQ(f.writer.opens, 0);
  ASSERT_TRUE(w.Verified());
  ASSERT_TRUE(w.Finish()) << w.message();
  EXPECT_EQ(f.writer.committed["x"], data);
}

TEST(FilteredStreamWriter, DotnetMembers) {
  // Both members are the same sample assembly. The filtered stream keeps each member's size, and
  // the first member's bytes change.
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/filters/testdata/sample_x86.exe", std::ios::binary);
  std::vector<u8> assembly((std::istreambuf_iterator<char>(in)), {});
  std::vector<InputFile> files = {{"a.exe", assembly}, {"b.dll", assembly}};
  WriterFixture f{test::EntriesOf(files), {}, std::vector<std::vector<u32>>(2), {}};
  f.stream.filter = FilterId::kDotNet;
  f.stream.files = {0, 1};
  MemoryReader reader(files);
  StreamPlan plan;
  StreamInput input(reader, f.entries, f.stream, plan);
  const std::vector<u8> filtered = ReadAll(input);
  ASSERT_EQ(filtered.size(), 2 * assembly.size());
  EXPECT_NE(std::vector<u8>(filtered.begin(), filtered.begin() + assembly.size()), assembly);
  StreamWriter w(f.writer, f.entries, f.stream, f.copies, nullptr, 1);
  // Feeding the writer in 1000-byte pieces, whose boundaries fall inside the members, must still
  // give back both assemblies unchanged.
  for (u64 at = 0; at < filtered.size(); at += 1000) {
    ASSERT_TRUE(w.Write(filtered.data() + at, std::min<u64>(1000, filtered.size() - at)));
  }
  ASSERT_TRUE(w.Finish()) << w.message();
  EXPECT_EQ(f.writer.committed["a.exe"], assembly);
  EXPECT_EQ(f.writer.committed["b.dll"], assembly);
}

}  // namespace
}  // namespace vorn
