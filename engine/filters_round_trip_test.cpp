// Whole archives of mixed content through vorn::Compress and
// vorn::Decompress with the content-aware planning on: classes, sub-kinds,
// the filters the probes pick and confirm, and their undoing on extraction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/plan/class_pass.h"
#include "engine/engine.h"
#include "engine/testing/engine_test_util.h"
#include "engine/plan/filter_confirm.h"
#include "engine/plan/tiers.h"
#include "filters/testing/jpeg_maker.h"

namespace vorn {
namespace {

using test::InputFile;
using test::MemoryReader;
using test::RandomBytes;
using test::RecordingWriter;

// A file that cannot be opened yields an empty vector. The default max leaves the bytes uncut.
std::vector<u8> ReadFile(const std::string& path, u64 max = ~u64{0}) {
  std::ifstream f(path, std::ios::binary);
  std::vector<u8> d((std::istreambuf_iterator<char>(f)), {});
  if (d.size() > max) d.resize(max);
  return d;
}

// Both writers store little-endian, the byte order the WAV and BMP headers below use.
void Put16(std::vector<u8>& d, u64 at, u16 v) {
  d[at] = u8(v);
  d[at + 1] = u8(v >> 8);
}
void Put32(std::vector<u8>& d, u64 at, u32 v) {
  for (int i = 0; i < 4; ++i) d[at + i] = u8(v >> (8 * i));
}

// 16-bit stereo PCM at 44100 Hz behind a 44-byte header, four bytes per frame. The left channel
// carries a 440 Hz tone and the right a 660 Hz tone.
std::vector<u8> Wave(u64 frames) {
  std::vector<u8> d(44 + 4 * frames, 0);
  std::memcpy(d.data(), "RIFF", 4);
  Put32(d, 4, u32(d.size() - 8));
  std::memcpy(d.data() + 8, "WAVEfmt ", 8);
  Put32(d, 16, 16);
  Put16(d, 20, 1);
  Put16(d, 22, 2);
  Put32(d, 24, 44100);
  Put16(d, 34, 16);
  std::memcpy(d.data() + 36, "data", 4);
  for (u64 k = 0; k < frames; ++k) {
    const double t = double(k) / 44100;
    Put16(d, 44 + 4 * k, u16(std::int16_t(9000 * std::sin(2 * M_PI * 440 * t))));
    Put16(d, 46 + 4 * k, u16(std::int16_t(7000 * std::sin(2 * M_PI * 660 * t))));
  }
  return d;
}

std::vector<u8> Bitmap(u32 w, u32 h) {
  // Each pixel row is padded to a multiple of 4 bytes: w = 5 gives 15 + 3 = 18, masked down to 16.
  // With w = 300 the row is exactly 900.
  const u32 row = (w * 3 + 3) & ~3u;
  std::vector<u8> d(54 + row * h, 0);
  d[0] = 'B', d[1] = 'M';
  Put32(d, 2, u32(d.size()));
  Put32(d, 10, 54);
  Put32(d, 14, 40);
  Put32(d, 18, w);
  Put32(d, 22, h);
  Put16(d, 26, 1);
  Put16(d, 28, 24);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) {
      u8* p = d.data() + 54 + y * row + 3 * x;
      p[0] = u8(x + y), p[1] = u8(2 * x), p[2] = u8(255 - y);
    }
  }
  return d;
}

// Six cells per row, A to F. Each value is r * 7 plus the column letter's character code, so A1
// holds 7 + 65 = 72.
std::vector<u8> Sheet(int rows) {
  std::string s =
      "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    s += "<row r=\"" + std::to_string(r) + "\">";
    for (char c = 'A'; c <= 'F'; ++c) {
      s += "<c r=\"" + std::string(1, c) + std::to_string(r) + "\"><v>" + std::to_string(r * 7 + c) + "</v></c>";
    }
    s += "</row>";
  }
  s += "</sheetData></worksheet>";
  return std::vector<u8>(s.begin(), s.end());
}

std::vector<u8> Floats(u64 n) {
  std::vector<u8> d(4 * n);
  // The fixed seed keeps the float data identical on every run.
  std::mt19937 rng(5);
  std::normal_distribution<float> dist(0.0f, 50.0f);
  for (u64 k = 0; k < n; ++k) {
    const float v = dist(rng);
    std::memcpy(d.data() + 4 * k, &v, 4);
  }
  return d;
}

std::vector<u8> Text(u64 n) {
  std::string s;
  // Whole lines are appended until the size reaches n, so the result can run past n by up to one
  // line.
  for (int k = 0; s.size() < n; ++k) s += "Line " + std::to_string(k) + " of some ordinary notes.\n";
  return std::vector<u8>(s.begin(), s.end());
}

struct MixedSample {
  std::vector<InputFile> files;
  // Set only when the system binary gave more than 20000 bytes. Tests skip bin/env expectations
  // otherwise.
  bool have_code = false;
};

MixedSample MixedFiles() {
  MixedSample m;
  // Capped at 400000 bytes, so the sample stays small whatever the host binary's size.
  auto code = ReadFile("/usr/bin/env", 400000);
  m.have_code = code.size() > 20000;
  if (m.have_code) m.files.push_back({"bin/env", code});
  const auto assembly = ReadFile(std::string(VORN_SOURCE_DIR) + "/filters/testdata/sample_x86.exe");
  m.files.push_back({"app/sample.exe", assembly});
  m.files.push_back({"sound.wav", Wave(60000)});
  m.files.push_back({"pic.bmp", Bitmap(300, 200)});
  m.files.push_back({"xl/worksheets/sheet1.xml", Sheet(400)});
  testing::JpegSpec shape;
  shape.width = 320, shape.height = 240;
  m.files.push_back({"photo.jpg", testing::MakeJpeg(shape)});
  m.files.push_back({"notes.txt", Text(50000)});
  m.files.push_back({"noise.bin", RandomBytes(200000, 9)});
  m.files.push_back({"floats.dat", Floats(100000)});
  return m;
}

// Returns the first stream holding an entry with that name, or nullptr when none does.
const StreamReport* StreamOf(const ArchiveInfo& info, const std::string& name) {
  for (const StreamReport& s : info.streams) {
    for (u32 f : s.files) {
      if (info.entries[f].name == name) return &s;
    }
  }
  return nullptr;
}

// Decompresses, requires the writer to end clean, and checks that every input file was committed
// byte for byte, which proves each filter was undone.
void ExpectFiltersRestored(const std::vector<InputFile>& files, MemoryArchive& archive, int threads) {
  RecordingWriter writer;
  ArchiveInfo info;
  std::string error;
  ASSERT_TRUE(Decompress(archive, threads, writer, &info, &error, nullptr, nullptr, 0)) << error;
  EXPECT_TRUE(writer.Clean()) << writer.protocol();
  for (const InputFile& f : files) {
    auto it = writer.committed.find(f.name);
    ASSERT_NE(it, writer.committed.end()) << f.name;
    EXPECT_TRUE(it->second == f.bytes) << f.name;
  }
}

TEST(FilteredArchives, FastTierPicksFiltersAndRoundTrips) {
  const MixedSample m = MixedFiles();
  // The same archive is built with 1 and 4 threads, so filter choice must not depend on thread
  // count.
  for (int threads : {1, 4}) {
    std::vector<Entry> entries = test::EntriesOf(m.files);
    MemoryReader reader(m.files);
    Settings settings;
    settings.tier = FindTier("fast");
    settings.threads = threads;
    MemoryArchive archive;
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(Compress(entries, reader, settings, archive, &info, &error)) << error;

    struct Expect {
      const char* name;
      FileClass c;
      FilterId filter;
    } expects[] = {
        {"app/sample.exe", FileClass::kExecutable, FilterId::kDotNet},
        {"sound.wav", FileClass::kMedia, FilterId::kWav},
        {"pic.bmp", FileClass::kMedia, FilterId::kBmp},
        {"xl/worksheets/sheet1.xml", FileClass::kText, FilterId::kXlsx},
        {"photo.jpg", FileClass::kCompressed, FilterId::kJpeg},
        {"notes.txt", FileClass::kText, FilterId::kNone},
        {"floats.dat", FileClass::kBinary, FilterId::kFloat},
        {"bin/env", FileClass::kExecutable, FilterId::kX64},
    };
    for (const Expect& e : expects) {
      // Skipped when bin/env could not be added to the sample.
      if (!m.have_code && std::string(e.name) == "bin/env") continue;
      const StreamReport* s = StreamOf(info, e.name);
      ASSERT_NE(s, nullptr) << e.name;
      EXPECT_EQ(s->file_class, e.c) << e.name;
      EXPECT_EQ(s->filter, e.filter) << e.name;
    }
    const StreamReport* jpeg = StreamOf(info, "photo.jpg");
    // The JPEG stream is stored without a codec, and its one filtered record must be smaller than
    // the source file.
    EXPECT_EQ(jpeg->codec, "store");
    ASSERT_EQ(jpeg->filtered_sizes.size(), 1u);
    EXPECT_LT(jpeg->filtered_sizes[0], m.files[5].bytes.size());

    // Listing reads the filters back from the archive.
    ArchiveInfo listed;
    ASSERT_TRUE(List(archive, &listed, &error)) << error;
    EXPECT_EQ(StreamOf(listed, "photo.jpg")->filter, FilterId::kJpeg);
    EXPECT_EQ(StreamOf(listed, "xl/worksheets/sheet1.xml")->filter, FilterId::kXlsx);

    ExpectFiltersRestored(m.files, archive, threads);
  }
}

// Random bytes end in a stored stream, while ordinary text gets a real codec.
TEST(FilteredArchives, IncompressibleStreamsAreStored) {
  std::vector<InputFile> files = {{"noise.bin", RandomBytes(300000, 9)}, {"a.txt", Text(100000)}};
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  Settings settings;
  settings.tier = FindTier("fast");
  MemoryArchive archive;
  ArchiveInfo info;
  std::string error;
  ASSERT_TRUE(Compress(entries, reader, settings, archive, &info, &error)) << error;
  EXPECT_EQ(StreamOf(info, "noise.bin")->codec, "store");
  EXPECT_EQ(StreamOf(info, "a.txt")->codec, "sorb-e2");
  ExpectFiltersRestored(files, archive, 1);
}

TEST(FilteredArchives, EveryForcedFilterRoundTrips) {
  const MixedSample m = MixedFiles();
  // Forces each filter id from 0 to 13 on every file. Archives are written with 3 threads and read
  // with 2, so a thread-count mismatch is covered too.
  for (int filter = 0; filter <= 13; ++filter) {
    std::vector<Entry> entries = test::EntriesOf(m.files);
    MemoryReader reader(m.files);
    Settings settings;
    // Only filter 1 is paired with sorb-e2, and every other id is tested over store.
    settings.codec = filter == 1 ? "sorb-e2" : "store";
    settings.filter = filter;
    settings.threads = 3;
    MemoryArchive archive;
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(Compress(entries, reader, settings, archive, &info, &error)) << filter << ": " << error;
    ExpectFiltersRestored(m.files, archive, 2);
  }
}

TEST(FilteredArchives, WholeFileStreamsMixRawAndTransformedRecords) {
  // A JPEG stream where one file is no valid JPEG, and an xlsx stream with
  // a sheet the filter refuses: raw records beside transformed ones.
  testing::JpegSpec shape;
  shape.width = 200, shape.height = 150;
  auto good = testing::MakeJpeg(shape);
  auto broken = good;
  // Cut to half its length, so it is no longer a valid JPEG.
  broken.resize(broken.size() / 2);
  std::string refused = "<worksheet spreadsheetml><row r=\"1\"><c r=\"AB\"/></row></worksheet>";
  std::vector<InputFile> files = {
      {"a.jpg", good},
      {"b.jpg", broken},
      {"c.jpg", testing::MakeJpeg({})},
      {"xl/worksheets/sheet1.xml", Sheet(100)},
      {"xl/worksheets/sheet2.xml", std::vector<u8>(refused.begin(), refused.end())},
  };
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  Settings settings;
  settings.tier = FindTier("fast");
  MemoryArchive archive;
  ArchiveInfo info;
  std::string error;
  ASSERT_TRUE(Compress(entries, reader, settings, archive, &info, &error)) << error;
  const StreamReport* jpeg = StreamOf(info, "a.jpg");
  ASSERT_EQ(jpeg->filter, FilterId::kJpeg);
  // All three .jpg files share one stream.
  ASSERT_EQ(jpeg->filtered_sizes.size(), 3u);
  u64 total = 0;
  for (u64 k = 0; k < 3; ++k) {
    total += jpeg->filtered_sizes[k];
    if (info.entries[jpeg->files[k]].name == "b.jpg") {
      // The refused file's size is n + 1, the same size ConfirmFilters presets before filtering.
      EXPECT_EQ(jpeg->filtered_sizes[k], broken.size() + 1);
    }
  }
  // The stream total must equal the sum of per-file record sizes, raw and transformed together.
  EXPECT_EQ(jpeg->total, total);
  ExpectFiltersRestored(files, archive, 3);
}

TEST(ClassPass, ContentDecidesWhatNamesDoNot) {
  auto elf = ReadFile("/usr/bin/env", 8192);
  std::vector<u8> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  // Differs from the JPEG sample only in its first byte.
  std::vector<u8> not_jpeg = {0x00, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  std::string sheet = "<worksheet xmlns=\"spreadsheetml\">";
  std::vector<InputFile> files = {
      {"photo.jpg", jpeg},
      {"fake.jpg", not_jpeg},
      {"report.txt", Text(100)},
      {"xl/worksheets/sheet1.xml", std::vector<u8>(sheet.begin(), sheet.end())},
      {"README", Text(300)},
      {"tool", elf},
      {"sound.wav", {1, 2, 3}},
  };
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  Settings settings;
  std::vector<SubKind> sub_kind;
  std::string error;
  ASSERT_EQ(ClassifyEntries(entries, reader, settings, 2, &sub_kind, &error), Status::kOk) << error;
  EXPECT_EQ(sub_kind[0], SubKind::Worksheet());
  EXPECT_EQ(sub_kind[1], SubKind());
  EXPECT_EQ(entries[2].file_class, FileClass::kText);
  EXPECT_EQ(entries[2].class_source, ClassSource::kExtension);
  EXPECT_EQ(sub_kind[3], SubKind::Jpeg());
  EXPECT_EQ(entries[4].class_source, ClassSource::kScan);
  EXPECT_EQ(entries[4].file_class, FileClass::kText);
  // The ELF expectations run only when the system binary was readable beyond its header.
  if (elf.size() > 64) {
    EXPECT_EQ(entries[5].file_class, FileClass::kExecutable);
    EXPECT_EQ(entries[5].class_source, ClassSource::kMagic);
    EXPECT_EQ(sub_kind[5], SubKind::Code(CodeKind::kX64));
  }
  EXPECT_EQ(sub_kind[6], SubKind::Media(MediaKind::kWav));  // by its extension, never read

  // After a read failure on README, classification fails and the error names that entry.
  reader.FailEntry(4);
  std::vector<Entry> again = test::EntriesOf(files);
  EXPECT_EQ(ClassifyEntries(again, reader, settings, 2, &sub_kind, &error), Status::kFailed);
  EXPECT_EQ(error, "cannot read README");
}

TEST(ClassPass, TarArchivesByTheirMembers) {
  // Builds a ustar header with the name at 0, an 11-digit octal size at 124, type '0' at 156 and
  // the magic at 257. The checksum field is filled with spaces before summing, as tar requires,
  // and then rewritten in octal.
  auto header = [](const std::string& name, u64 size) {
    std::vector<u8> h(512, 0);
    std::memcpy(h.data(), name.data(), name.size());
    std::snprintf(reinterpret_cast<char*>(h.data() + 124), 12, "%011llo",
                  static_cast<unsigned long long>(size));
    h[156] = '0';
    std::memcpy(h.data() + 257, "ustar", 5);
    std::memset(h.data() + 148, ' ', 8);
    u64 sum = 0;
    for (u8 b : h) sum += b;
    std::snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06llo", static_cast<unsigned long long>(sum));
    return h;
  };
  auto tar = [&](const std::vector<std::pair<std::string, std::vector<u8>>>& members) {
    std::vector<u8> t;
    for (const auto& [name, data] : members) {
      auto h = header(name, data.size());
      t.insert(t.end(), h.begin(), h.end());
      t.insert(t.end(), data.begin(), data.end());
      // Pads member data to the next 512-byte block: a 512-byte header plus 5000 bytes gives 5512,
      // rounded up to 5632.
      t.resize((t.size() + 511) / 512 * 512, 0);
    }
    // Two zero blocks close the archive.
    t.resize(t.size() + 1024, 0);
    return t;
  };
  std::vector<InputFile> files = {
      {"tools.tar", tar({{"a.exe", RandomBytes(5000, 1)}, {"b.txt", Text(500)}})},
      {"src.tar", tar({{"main.c", Text(3000)}, {"README", Text(2000)}})},
  };
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  Settings settings;
  std::vector<SubKind> sub_kind;
  std::string error;
  ASSERT_EQ(ClassifyEntries(entries, reader, settings, 1, &sub_kind, &error), Status::kOk) << error;
  // Each tar is classed by the members it holds, not by its own name.
  EXPECT_EQ(entries[0].file_class, FileClass::kExecutable);
  EXPECT_EQ(entries[0].class_source, ClassSource::kMembers);
  EXPECT_EQ(entries[1].file_class, FileClass::kCode);
  EXPECT_EQ(entries[1].class_source, ClassSource::kMembers);
}

TEST(FilterConfirm, DotnetStreamsNeedEveryFileToRoundTrip) {
  const auto assembly = ReadFile(std::string(VORN_SOURCE_DIR) + "/filters/testdata/sample_x64.exe");
  auto flagged = assembly;
  // Mark the CLR header's flags as already encoded: the filter refuses it.
  std::vector<InputFile> files = {{"a.exe", assembly}, {"b.exe", flagged}, {"c.exe", assembly}};
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  u32 bad = 0;
  // Leaves out b.exe, which is still an unmodified copy, so every listed file round-trips.
  EXPECT_EQ(AssembliesRoundTrip(reader, entries, {0, 2}, &bad, 2), 1);
  // Find the CLR flags of the copy by the IL-only flag bit next to them.
  bool marked = false;
  for (u64 at = 0x200; at + 20 < flagged.size() && !marked; ++at) {
    if (flagged[at] == 0x48 && flagged[at + 1] == 0 && flagged[at + 2] == 0 && flagged[at + 3] == 0 &&
        flagged[at + 4] == 2 && flagged[at + 5] == 0 && (flagged[at + 16] & 1)) {
      flagged[at + 19] |= 0x80;
      marked = true;
    }
  }
  ASSERT_TRUE(marked);
  files[1].bytes = flagged;
  MemoryReader reader2(files);
  // One refusing file among three is enough to return 0.
  EXPECT_EQ(AssembliesRoundTrip(reader2, entries, {0, 1, 2}, &bad, 2), 0);
  reader2.FailEntry(0);
  // Entry 0 fails to read. Its status is scanned first, so the result is -1 with bad = 0, even
  // though b.exe also refuses.
  EXPECT_EQ(AssembliesRoundTrip(reader2, entries, {0, 1, 2}, &bad, 2), -1);
  EXPECT_EQ(bad, 0u);
}

}  // namespace
}  // namespace vorn
