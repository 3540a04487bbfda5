// Writes the seed corpora of every fuzz target from the project's own
// encoders: small archives in every codec and shape, codec payloads in the
// input layout of the codec targets, and foreign archives written through
// libarchive (names that try to leave the destination included).
//
//   fuzz_seeds <folder>   makes <folder>/<target>/<n> for each target
//
// Nothing here is random: the same build writes the same seeds.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/crc32c.h"
#include "codecs/tcm/dormant/archive/archive.h"
#include "codecs/tcm/dormant/memory/static_huffman.h"
#include "codecs/tcm/dormant/rolz/cm_rolz.h"
#include "codecs/tcm/dormant/rolz/vrolz.h"
#include "codecs/qelmix/qelmix.h"
#include "engine/codec_registry.h"
#include "engine/engine.h"
#include "engine/format/format.h"
#include "engine/plan/tiers.h"
#include "filters/filter_dotnet.h"
#include "filters/filter_stream.h"
#include "filters/testing/jpeg_maker.h"
#include "fuzz/codec_families.h"
#include "fuzz/filter_driver.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<u8>;

// Copies the characters of s byte for byte with no terminator, so Text("abc") is three bytes long.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A few kinds of content: prose, repeats, a ramp, a code-like pattern.
std::vector<Bytes> Samples() {
  std::string prose;
  for (int i = 0; i < 40; ++i) {
    prose += "the quick brown fox " + std::to_string(i * 7 % 13) + " jumps over the lazy dog\n";
  }
  // Keeps only the low eight bits of i*i/8: i = 10 gives 12, and i = 100 gives 10000>>3 = 1250,
  // which is stored as 226.
  Bytes ramp(700);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<u8>(i * i >> 3);
  // Three hundred copies of one eight-byte pattern whose second and third bytes carry i, 2400
  // bytes in all.
  Bytes code;
  for (u32 i = 0; i < 300; ++i) {
    const u8 insn[] = {0xE8, static_cast<u8>(i), static_cast<u8>(i >> 8), 0, 0, 0x90, 0x48, 0x89};
    code.insert(code.end(), std::begin(insn), std::end(insn));
  }
  // The order of these samples matters. Index 1 is the prose, 2 the run of 3000 'z', 3 the ramp, 4
  // the code and 5 a single zero byte. FilterSamples, ArchiveSeeds, CodecSeeds and TcmSeeds pick
  // samples by these positions.
  return {Text("abc"), Text(prose), Bytes(3000, 'z'), ramp, code, Bytes{0}};
}

// Writes each seed to <root>/<target>/seed-<n>. Each target is numbered from 0 in the order of the
// Add calls, so the same sequence of calls always gives the same file names.
class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}
  void Add(const std::string& target, const Bytes& bytes) {
    const fs::path dir = root_ / target;
    // create_directories does nothing when the folder already exists, so it can run on every call.
    fs::create_directories(dir);
    // Post-increment: a target's first seed is seed-0 and its counter then becomes 1.
    const int n = counts_[target]++;
    std::ofstream(dir / ("seed-" + std::to_string(n)), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path root_;
  // The number of seeds written so far for each target.
  std::map<std::string, int> counts_;
};

// The three-byte length of the stream inputs of the fuzz targets.
void AppendLe24(Bytes& b, u32 v) {
  // Writes the low 16 bits first, then bits 16 to 23, so 70000 (0x011170) becomes 70 11 01. Any
  // bits above 24 are dropped.
  AppendLe16(b, static_cast<u16>(v));
  b.push_back(static_cast<u8>(v >> 16));
}

// ------------------------------------------------------------ filters

Bytes ReadFile(const fs::path& path) {
  // A path that cannot be opened yields no characters, so the result is an empty vector.
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses stop this from being parsed as a function declaration.
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Content each filter acts on.
std::vector<Bytes> FilterSamples(u8 id, const std::vector<Bytes>& exes) {
  std::vector<Bytes> out;
  Bytes words;  // instruction words with branches of every family
  // Six hundred little-endian words that cycle through the eight kinds, 75 of each, 2400 bytes.
  // Filters without their own case below get these words.
  for (u32 i = 0; i < 600; ++i) {
    const u32 kinds[] = {0x94000000 | (i * 37),         // arm64 BL
                         0x90000000 | (i << 5) | 3,      // arm64 ADRP
                         0xEB000000 | (i * 11),          // arm BL, always
                         0xF800F000 | ((i & 0x7FF) << 0),  // thumb BL pair
                         0x000000EF | (i << 12),         // riscv JAL x1
                         0x00000097 | (i << 12),         // riscv AUIPC x1
                         0xE8000000u >> (8 * (i % 4)),   // x86 call
                         0x0005058B};                    // x64 RIP-relative
    AppendLe32(words, kinds[i % std::size(kinds)]);
  }
  switch (static_cast<FilterId>(id)) {
    case FilterId::kX86:
    case FilterId::kX64:
      // The x86 and x64 filters get both assemblies plus the code sample.
      out = exes;
      out.push_back(Samples()[4]);
      break;
    case FilterId::kWav:
    case FilterId::kFloat: {
      Bytes pcm;
      // 3000 four-byte values, 12000 bytes. For the float filter they are the bit patterns of
      // floats from -12 to 12 in steps of 0.25. Otherwise they are two 16-bit halves: i = 1 gives
      // low 37 and high 29, 0x001D0025.
      for (int i = 0; i < 3000; ++i) {
        const float v = static_cast<float>(i % 97) * 0.25f - 12.0f;
        u32 bits;
        std::memcpy(&bits, &v, 4);
        if (id == static_cast<u8>(FilterId::kFloat)) AppendLe32(pcm, bits);
        else AppendLe32(pcm, static_cast<u32>((i * 37) % 4000) | static_cast<u32>((i * 29) % 3000) << 16);
      }
      out.push_back(pcm);
      break;
    }
    case FilterId::kBmp: {
      // A 24-bit and a 32-bit image of 20 by 12 pixels, with 720 or 960 pixel bytes after a
      // 54-byte header. At 24 bits a row is 60 bytes, a multiple of four, so rows need no padding.
      for (u16 bits : {24, 32}) {
        Bytes bmp = {'B', 'M'};
        const u32 w = 20, h = 12, bpp = bits / 8u;
        // The file size field: 54 + 720 = 774 for the 24-bit image. It is followed by the reserved
        // word, the pixel offset 54 and the info header size 40.
        AppendLe32(bmp, 54 + w * h * bpp);
        AppendLe32(bmp, 0);
        AppendLe32(bmp, 54);
        AppendLe32(bmp, 40);
        AppendLe32(bmp, w);
        AppendLe32(bmp, h);
        AppendLe16(bmp, 1);
        AppendLe16(bmp, bits);
        while (bmp.size() < 54) bmp.push_back(0);
        // p/60 steps once every 60 bytes, so in the 24-bit image the pattern shifts with each row.
        for (u32 p = 0; p < w * h * bpp; ++p) bmp.push_back(static_cast<u8>(p * 7 + p / 60));
        out.push_back(bmp);
      }
      break;
    }
    case FilterId::kUtf16: {
      Bytes text;
      // The line is 40 characters, so each pass adds 80 bytes; the loop stops at exactly 875
      // lines, 70000 bytes.
      const std::string line = "a line of text, in two bytes per letter\n";
      while (text.size() < 70000) {
        for (char c : line) {
          text.push_back(static_cast<u8>(c));
          text.push_back(0);
        }
      }
      out.push_back(text);
      // 3001 bytes is odd, so this copy ends in the middle of a two-byte unit.
      out.push_back(Bytes(text.begin(), text.begin() + 3001));
      break;
    }
    case FilterId::kDotNet:
      // The .NET filter gets only the assemblies.
      out = exes;
      break;
    case FilterId::kXlsx: {
      std::string sheet =
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
          "<sheetData>";
      // Thirty rows, each with a shared-string cell (index r%4), a number cell and a formula cell.
      // std::to_string writes r*2.5 with six decimals, so row 1 holds 2.500000.
      for (int r = 1; r <= 30; ++r) {
        sheet += "<row r=\"" + std::to_string(r) + "\" spans=\"1:3\">";
        sheet += "<c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(r % 4) + "</v></c>";
        sheet += "<c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r * 2.5) + "</v></c>";
        sheet += "<c r=\"C" + std::to_string(r) + "\" s=\"1\"><f>B" + std::to_string(r) + "*2</f></c>";
        sheet += "</row>";
      }
      sheet += "</sheetData></worksheet>";
      out.push_back(Text(sheet));
      break;
    }
    case FilterId::kJpeg: {
      testing::JpegSpec shape;
      shape.width = 96;  // small JPEGs do not shrink, and stay mode 0
      shape.height = 64;
      out.push_back(testing::MakeJpeg(shape));
      // The spec's fields carry over between calls. The second JPEG is progressive and
      // single-component; the third undoes both and adds a restart every row and optimized tables.
      shape.progressive = true;
      shape.components = 1;
      out.push_back(testing::MakeJpeg(shape));
      shape.progressive = false;
      shape.components = 3;
      shape.restart_rows = 1;
      shape.optimize = true;
      out.push_back(testing::MakeJpeg(shape));
      break;
    }
    default:
      out.push_back(words);
      break;
  }
  return out;
}

// The .NET assemblies the filter tests use.
std::vector<Bytes> Assemblies() {
  // VORN_SOURCE_DIR is a build-time macro, so these files are read from the source tree.
  const fs::path testdata = fs::path(VORN_SOURCE_DIR) / "filters" / "testdata";
  return {ReadFile(testdata / "sample_x86.exe"), ReadFile(testdata / "sample_x64.exe")};
}

void FilterSeeds(SeedWriter& seeds) {
  const std::vector<Bytes> exes = Assemblies();
  for (u8 id = 1; id <= kMaxFilterId; ++id) {
    std::string name = FilterName(id);
    // The .NET filter's name is replaced, which gives its targets the names filter_dotnet_decode
    // and filter_dotnet_round_trip.
    if (name == ".NET") name = "dotnet";
    const std::string decode = "filter_" + name + "_decode";
    const std::string trip = "filter_" + name + "_round_trip";
    // Starts at 1 for each filter and grows by one per sample, so each sample's seeds begin with
    // different bytes.
    u32 seed = 1;
    for (const Bytes& sample : FilterSamples(id, exes)) {
      Bytes in;
      switch (ShapeOf(id)) {
        case FilterShape::kRunning: {
          // For running filters, both targets begin with the seed as two little-endian bytes. The
          // round trip input also gets seed*3 and a zero byte before the sample, so with seed 2 it
          // starts 02 00 06 00.
          AppendLe16(in, static_cast<u16>(seed));
          in.insert(in.end(), sample.begin(), sample.end());
          Bytes trip_in = in;
          trip_in.insert(trip_in.begin() + 2, {static_cast<u8>(seed * 3), 0});
          seeds.Add(trip, trip_in);
          Bytes encoded = RunWhole(id, true, sample);
          // Keeps only the two seed bytes, then appends the encoded sample for the decode target.
          in.resize(2);
          in.insert(in.end(), encoded.begin(), encoded.end());
          seeds.Add(decode, in);
          break;
        }
        case FilterShape::kDotnet: {
          seeds.Add(trip, sample);
          Bytes encoded = sample;
          // Encodes the copy in place; the round trip target has already been given the raw
          // assembly.
          DotnetEncodeChecked(encoded.data(), encoded.size());
          seeds.Add(decode, encoded);
          break;
        }
        case FilterShape::kWholeFile: {
          seeds.Add(trip, sample);
          Bytes form;
          FilterWholeFile(id, sample.data(), sample.size(), &form);
          // The decode input carries the original size in three bytes ahead of the whole-file
          // form.
          AppendLe24(in, static_cast<u32>(sample.size()));
          in.insert(in.end(), form.begin(), form.end());
          seeds.Add(decode, in);
          break;
        }
      }
      ++seed;
    }
  }
}

// ------------------------------------------------------------ archives

struct Member {
  std::string name;
  Bytes bytes;
  bool folder = false;
};

// Builds one archive in memory through the normal Compress path. When compression fails it prints
// the error, leaves out untouched and returns false.
bool MakeArchive(const std::vector<Member>& members, const Settings& settings, Bytes* out) {
  std::vector<Entry> entries;
  std::vector<Bytes> files;
  for (const Member& m : members) {
    Entry e;
    e.name = m.name;
    e.folder = m.folder;
    e.size = m.bytes.size();
    // A fixed base plus the entry's index gives every entry a distinct time that is the same on
    // every run.
    e.mtime = 1700000000000000000 + static_cast<i64>(entries.size());
    entries.push_back(e);
    // files runs parallel to entries: the reader serves the i-th file's bytes for the i-th entry.
    files.push_back(m.bytes);
  }
  MemoryReader reader(&files);
  MemoryArchive archive;
  std::string error;
  if (!Compress(entries, reader, settings, archive, nullptr, &error)) {
    std::fprintf(stderr, "fuzz_seeds: compress failed: %s\n", error.c_str());
    return false;
  }
  *out = archive.bytes();
  return true;
}

// Archives put together from the format's own writer rather than by
// Compress, which would need large or particular inputs to choose them: a
// rebuilt file re-made from a zlib stream, and one stored stream under
// every filter id. They lead the fuzzer into the rebuild writer and
// the stream writer's filter paths.
std::vector<Bytes> CraftedArchives() {
  std::vector<Bytes> out;
  // Writes a header, then one block that holds the whole payload with the payload's CRC-32C, and
  // ends the archive with kEndByte.
  auto finish = [&](const std::vector<Entry>& entries, const std::vector<Recipe>& recipes,
                    const std::vector<StreamReport>& streams, const Bytes& payload) {
    Bytes a = BuildHeader(kExplicitCodecTier, entries, recipes, streams);
    PutBlockHead(a, 0, 0, payload.size(), payload.size(), false,
                 Crc32c(payload.data(), payload.size()));
    a.insert(a.end(), payload.begin(), payload.end());
    a.push_back(kEndByte);
    out.push_back(std::move(a));
  };

  // r.bin = 10 literal bytes, a zlib stream of `inner`, 5 literal bytes.
  Bytes inner;
  // 30 copies of a 15-character phrase, 450 bytes.
  for (int i = 0; i < 30; ++i) {
    for (char c : std::string("inflated words ")) inner.push_back(static_cast<u8>(c));
  }
  // compressBound is large enough for a single Z_FINISH call to finish the stream; the buffer is
  // then cut to total_out.
  Bytes deflated(compressBound(inner.size()));
  z_stream z{};
  // Window 15 gives a zlib header and trailer. Level 6, memory level 8 and window 15 reappear in
  // the recipe's DeflateParams, so the re-made stream must match these bytes.
  deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = inner.data();
  z.avail_in = static_cast<uInt>(inner.size());
  z.next_out = deflated.data();
  z.avail_out = static_cast<uInt>(deflated.size());
  deflate(&z, Z_FINISH);
  deflated.resize(z.total_out);
  deflateEnd(&z);
  // rebuilt is 10 bytes + the deflated stream + 5 bytes. glue holds the two literal pieces back to
  // back, 15 bytes.
  const Bytes head = Text("HEAD-BYTES"), tail = Text("-TAIL");
  Bytes rebuilt = head;
  rebuilt.insert(rebuilt.end(), deflated.begin(), deflated.end());
  rebuilt.insert(rebuilt.end(), tail.begin(), tail.end());
  Bytes glue = head;
  glue.insert(glue.end(), tail.begin(), tail.end());

  std::vector<Entry> entries(3);
  entries[0].name = "r.bin";
  entries[0].size = rebuilt.size();
  // Entry 0 is the file to re-make; entries 1 and 2 are marked as parts.
  entries[0].rebuilt = 1;
  entries[1].name = "r.bin.glue";
  entries[1].size = glue.size();
  entries[1].part = 1;
  entries[2].name = "r.bin.0";
  entries[2].size = inner.size();
  entries[2].part = 1;
  Recipe recipe;
  // The recipe re-makes entry 0 with entry 1 as its glue; its checksum covers the full rebuilt
  // bytes.
  recipe.entry = 0;
  recipe.glue = 1;
  recipe.checksum = Crc32c(rebuilt.data(), rebuilt.size());
  RecipeSegment literal;
  // The segment lengths add up to rebuilt.size(): 10 literal bytes, then the deflated length taken
  // from part entry 2, then 5 literal bytes.
  literal.length = head.size();
  RecipeSegment zlib;
  zlib.deflate = 1;
  zlib.part = 2;
  zlib.params = DeflateParams{6, 8, 15, true};
  zlib.length = deflated.size();
  RecipeSegment last;
  last.length = tail.size();
  recipe.segments = {literal, zlib, last};
  StreamReport parts;
  // One stream stores files 1 and 2 back to back, 15 + 450 = 465 bytes, so the payload below must
  // hold the glue first and inner second.
  parts.files = {1, 2};
  parts.total = glue.size() + inner.size();
  Bytes payload = glue;
  payload.insert(payload.end(), inner.begin(), inner.end());
  finish(entries, {recipe}, {parts}, payload);

  // One file under each filter, stored as the filter leaves it: the
  // filtered stream, the .NET-encoded assembly, the whole-file form.
  const std::vector<Bytes> exes = Assemblies();
  for (u8 filter = 1; filter <= kMaxFilterId; ++filter) {
    // Only the first sample of each filter is used.
    const Bytes body = FilterSamples(filter, exes)[0];
    std::vector<Entry> one(1);
    one[0].name = "f.bin";
    one[0].size = body.size();
    StreamReport stream;
    FilterFromByte(filter, &stream.filter);
    stream.files = {0};
    Bytes data = body;
    switch (ShapeOf(filter)) {
      case FilterShape::kRunning:
        data = RunWhole(filter, true, body);
        break;
      case FilterShape::kDotnet:
        DotnetEncodeChecked(data.data(), data.size());
        break;
      case FilterShape::kWholeFile:
        FilterWholeFile(filter, body.data(), body.size(), &data);
        // Only the whole-file shape records a filtered size.
        stream.filtered_sizes = {data.size()};
        break;
    }
    // total is the size after filtering, which equals the payload length that finish writes.
    stream.total = data.size();
    finish(one, {}, {stream}, data);
  }
  return out;
}

void ArchiveSeeds(SeedWriter& seeds) {
  const std::vector<Bytes> samples = Samples();
  // Four shapes: empty, one small file, a folder with two identical texts and an empty file, and
  // three files of different kinds.
  std::vector<std::vector<Member>> shapes = {
      {},
      {{"a.txt", Text("abc")}},
      {{"d", {}, true}, {"d/a.txt", samples[1]}, {"d/empty", {}}, {"d/b.txt", samples[1]}},
      {{"x.exe", samples[4]}, {"r.bin", samples[3]}, {"z.txt", samples[2]}},
  };
  std::vector<Settings> settings;
  for (const CodecFamily& family : Families()) {
    for (const std::string& name : family.variants) {
      Settings s;
      s.codec = name;
      settings.push_back(s);
      // A second copy of the same settings with block 1000, so each stream splits into several
      // blocks.
      s.block = 1000;  // several blocks per stream
      settings.push_back(s);
    }
  }
  for (const Tier& tier : Tiers()) {
    Settings s;
    s.tier = &tier;
    settings.push_back(s);
  }
  for (const Settings& s : settings) {
    for (const auto& shape : shapes) {
      Bytes archive;
      // A setting that fails to compress leaves no seed, and the loop goes on with the rest.
      if (!MakeArchive(shape, s, &archive)) continue;
      // Each archive becomes a seed for both reading targets.
      seeds.Add("archive_list", archive);
      seeds.Add("archive_decompress", archive);
    }
  }
  for (const Bytes& archive : CraftedArchives()) {
    seeds.Add("archive_list", archive);
    seeds.Add("archive_decompress", archive);
  }
  // The round trip's own layout (archive_round_trip_fuzz.cpp): quick
  // coders, then (from 0xE0, with 0xF0 as the block size pick) three of the
  // costly ones, whose seeds alone take a good part of a short run.
  for (u8 codec : {0, 1, 2, 3, 4, 5, 6, 7, 0xE0, 0xE3, 0xE6}) {
    // Only the costly coders get 0xF0 in the third byte.
    const u8 block = codec >= 0xE0 ? 0xF0 : 0;
    // After these header bytes come three shape bytes. Each is followed by a two-byte length and a
    // sample, unless it has bit 0x40 set. Here the prose and the 3000 'z' get data and the third
    // gets none.
    Bytes in = {codec, static_cast<u8>(kMaxFilterId + 1), block, 0, 0, 0, 0, 3};
    const u8 shapes_of[] = {0x00, 0x81, 0x40};
    for (int i = 0; i < 3; ++i) {
      in.push_back(shapes_of[i]);
      if (shapes_of[i] & 0x40) continue;
      const Bytes& b = samples[1 + i];
      AppendLe16(in, static_cast<u16>(b.size()));
      in.insert(in.end(), b.begin(), b.end());
    }
    seeds.Add("archive_round_trip", in);
  }
}

// ------------------------------------------------------------ codecs

void CodecSeeds(SeedWriter& seeds) {
  const std::vector<Bytes> samples = Samples();
  for (const CodecFamily& f : Families()) {
    const std::string family = f.family;
    for (size_t v = 0; v < f.variants.size(); ++v) {
      // Variants that MakeCodec cannot make are skipped.
      std::unique_ptr<Codec> codec = MakeCodec(f.variants[v]);
      if (codec == nullptr) continue;
      for (size_t s = 0; s < samples.size(); ++s) {
        const Bytes& sample = samples[s];
        // The round trip input is the variant index, a zero byte, then the sample.
        Bytes trip = {static_cast<u8>(v), 0};
        trip.insert(trip.end(), sample.begin(), sample.end());
        seeds.Add(family + "_round_trip", trip);
        // The variant itself (codec_families.h), on one sample each (the
        // prose or the code, in turn): each such seed takes about a second.
        if (f.small_encode != nullptr && s == (v % 2 == 0 ? 1u : 4u)) {
          trip[0] = static_cast<u8>(kVariantPick | v);
          seeds.Add(family + "_round_trip", trip);
        }
        Bytes coded;
        // A failed encode skips only the decode seed; the round trip seeds are already written.
        if (!codec->Encode(sample.data(), sample.size(), BlockHint{}, coded)) continue;
        // The decode input is one flag byte, the decoded size in three bytes, then the coded form.
        Bytes in = {kFixSizes | kFixChecksums | kUseStream};
        AppendLe24(in, static_cast<u32>(sample.size()));
        in.insert(in.end(), coded.begin(), coded.end());
        seeds.Add(family + "_decode", in);
      }
    }
  }
  // The adapter writes four or six views; streams of every other count
  // come from explicit view lists, so that each instance's decoder is fed.
  const char* kViewLists[] = {"O1,O2", "O3", "O3,S2", "H2,O4,A4", "O3,O4,O6,W0", "O3,O4,S2,S23,A4",
                              "H2,O3,O4,S2,S23,A4", "O3,O3,O4,H1,S2,S24,SB", "O3,O4,O5,W0,W1,BR,SB,A4"};
  for (const char* views : kViewLists) {
    for (int streams : {1, 2}) {
      // With one stream the ramp is coded; with two, the prose.
      const Bytes& sample = samples[streams == 1 ? 3 : 1];
      qelmix::Options o;
      o.views = views;
      o.streams = streams;
      o.bits = 12;
      o.lzp = 8;
      const Bytes coded = qelmix::Compress(sample.data(), sample.size(), o, nullptr);
      Bytes in = {kFixSizes | kFixChecksums | kUseStream};
      AppendLe24(in, static_cast<u32>(sample.size()));
      in.insert(in.end(), coded.begin(), coded.end());
      seeds.Add("qelmix_decode", in);
    }
  }
}

// ------------------------------------------------------------ tcm

// The stand-alone tcm archive as its target reads it (stored blocks, the
// copy coder for the metadata), and the dormant coders' coded forms
// behind their decoded sizes, with the raw samples for the round trips.
void TcmSeeds(SeedWriter& seeds) {
  const std::vector<Bytes> samples = Samples();
  // The process id keeps runs that happen at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("vorn_tcm_seeds_" + std::to_string(::getpid()));
  fs::create_directories(dir / "in/empty_folder");
  for (size_t i = 0; i < samples.size(); ++i) {
    std::ofstream(dir / "in" / ("s" + std::to_string(i)), std::ios::binary)
        .write(reinterpret_cast<const char*>(samples[i].data()), static_cast<std::streamsize>(samples[i].size()));
  }
  // Opening and closing the stream creates an empty file.
  std::ofstream(dir / "in/empty", std::ios::binary);
  tcm::CompressionOptions options;
  options.level = tcm::CompLevel::kStore;
  // The store level and a factory of Store compressors.
  const auto store = [] { return std::unique_ptr<tcm::Compressor>(new tcm::Store()); };
  std::string error;
  const std::string archive = (dir / "x.tcm").string();
  if (tcm::RunCompress(archive, {(dir / "in").string()}, options, store, nullptr, &error)) {
    seeds.Add("tcm_archive_list", ReadFile(archive));
  } else {
    std::fprintf(stderr, "fuzz_seeds: tcm archive: %s\n", error.c_str());
  }
  // remove_all with an error_code reports a failure there instead of throwing.
  std::error_code ec;
  fs::remove_all(dir, ec);

  tcm::CMRolz rolz;
  tcm::MemCopyCompressor copy;
  tcm::BitStreamCompressor bits;
  tcm::HuffmanStatic huffman;
  const std::pair<const char*, tcm::Compressor*> coders[] = {
      {"cm_rolz", &rolz}, {"memcopy", &copy}, {"bitstream", &bits}, {"huffman", &huffman}};
  tcm::VRolz vrolz;
  for (const Bytes& sample : samples) {
    for (const auto& [name, coder] : coders) {
      tcm::ReadMemoryStream source(sample.data(), sample.data() + sample.size());
      Bytes in;
      // Each decode seed starts with the sample size in three bytes; sink then appends the coder's
      // output after it.
      AppendLe24(in, static_cast<u32>(sample.size()));
      tcm::WriteVectorStream sink(&in);
      coder->compress(&source, &sink, sample.size());
      seeds.Add(std::string("tcm_") + name + "_decode", in);
      seeds.Add(std::string("tcm_") + name + "_round_trip", sample);
    }
    Bytes in;
    AppendLe24(in, static_cast<u32>(sample.size()));
    // The buffer is sized by GetMaxExpansion. When CompressBytes returns no value, the decode seed
    // keeps only the size bytes.
    Bytes coded(tcm::VRolz::GetMaxExpansion(sample.size()));
    const std::optional<u64> n = vrolz.CompressBytes(sample.data(), sample.size(), coded.data(), coded.size());
    if (n) in.insert(in.end(), coded.begin(), coded.begin() + static_cast<long>(*n));
    seeds.Add("tcm_vrolz_decode", in);
    seeds.Add("tcm_vrolz_round_trip", sample);
  }
}

// ------------------------------------------------------------ foreign

struct ForeignMember {
  std::string name;
  std::string data;
  // Defaults to a regular file; the factory lambdas in ForeignSeeds set type, link and hard
  // explicitly.
  unsigned type = AE_IFREG;
  std::string link;  // symbolic link target, or hard link target
  bool hard = false;
};

// One archive in libarchive's format `format` through filter `filter`
// (archive_write_set_format_by_name / archive_write_add_filter_by_name).
bool WriteForeign(const char* format, const char* filter,
                  const std::vector<ForeignMember>& members, Bytes* out) {
  // Each step runs only while ok holds, so the first failure skips the rest. out is filled only on
  // success, and archive_write_free always runs.
  archive* a = archive_write_new();
  bool ok = archive_write_set_format_by_name(a, format) == ARCHIVE_OK &&
            (filter == nullptr || archive_write_add_filter_by_name(a, filter) == ARCHIVE_OK);
  // The whole archive must fit in this 1 MiB buffer; used receives the number of bytes written.
  std::vector<u8> buffer(1 << 20);
  size_t used = 0;
  // One byte per last block means libarchive does not pad the final block, so the seed ends where
  // the data ends.
  ok = ok && archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK &&
       archive_write_open_memory(a, buffer.data(), buffer.size(), &used) == ARCHIVE_OK;
  for (const ForeignMember& m : members) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    // A fixed time and permission keep the seeds identical from run to run.
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_entry_set_perm(e, 0644);
    // A hard link is written as a regular entry that names its target, with no size and no data.
    if (m.hard) {
      archive_entry_set_hardlink(e, m.link.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
    } else {
      archive_entry_set_filetype(e, m.type);
      if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
      if (m.type == AE_IFREG) archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    }
    ok = archive_write_header(a, e) == ARCHIVE_OK;
    // Data is written only for non-empty regular files that are not hard links.
    if (ok && m.type == AE_IFREG && !m.hard && !m.data.empty()) {
      ok = archive_write_data(a, m.data.data(), m.data.size()) ==
           static_cast<la_ssize_t>(m.data.size());
    }
    archive_entry_free(e);
  }
  ok = ok && archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  if (ok) out->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
  return ok;
}

void ForeignSeeds(SeedWriter& seeds) {
  const std::string text = "hello from a foreign archive\nhello again\n";
  auto file = [](std::string name, std::string data) {
    return ForeignMember{std::move(name), std::move(data), AE_IFREG, "", false};
  };
  auto folder = [](std::string name) { return ForeignMember{std::move(name), "", AE_IFDIR, "", false}; };
  auto symlink = [](std::string name, std::string target) {
    return ForeignMember{std::move(name), "", AE_IFLNK, std::move(target), false};
  };
  auto hardlink = [](std::string name, std::string target) {
    return ForeignMember{std::move(name), "", AE_IFREG, std::move(target), true};
  };
  // A folder, files, an empty file, and a hard link and a symbolic link to the same file.
  const std::vector<ForeignMember> tree = {
      folder("dir/"),       file("dir/a.txt", text), file("dir/b.txt", std::string(500, 'b')),
      file("empty", ""),    hardlink("hard", "dir/a.txt"), symlink("link", "dir/a.txt"),
  };
  // Names that climb out of the destination or are absolute, a name given twice with different
  // contents, and a symbolic link that points out of the tree.
  const std::vector<ForeignMember> hostile = {
      file("../outside.txt", text), file("/absolute.txt", text), file("a/../../up.txt", text),
      file("ok.txt", text),         file("ok.txt", "twice"),    symlink("escape", "../../etc/passwd"),
      file("via/escape/file", text),
  };
  struct Kind {
    const char* format;
    const char* filter;
  };
  // Format and filter pairs by libarchive name. Any pair this libarchive cannot write makes
  // WriteForeign return false, and no seed is added.
  const Kind kinds[] = {
      {"pax", nullptr}, {"ustar", "gzip"}, {"gnutar", "bzip2"}, {"pax", "xz"},
      {"cpio", nullptr}, {"zip", nullptr}, {"7zip", nullptr}, {"ar", nullptr},
      {"ustar", "zstd"}, {"ustar", "lzip"}, {"ustar", "lzma"},
      {"ustar", "compress"},
  };
  for (const Kind& k : kinds) {
    for (const auto* members : {&tree, &hostile}) {
      Bytes out;
      if (WriteForeign(k.format, k.filter, *members, &out)) seeds.Add("foreign_read", out);
    }
  }
  // Single compressed files.
  for (const char* filter : {"gzip", "bzip2", "xz", "lzma", "zstd", "lzip", "compress"}) {
    Bytes out;
    if (WriteForeign("raw", filter, {file("data", text)}, &out)) seeds.Add("foreign_read", out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 when the folder argument is missing or there are extra arguments.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
    return 2;
  }
  SeedWriter seeds(argv[1]);
  // Seed numbers depend on call order only within a target. ArchiveSeeds writes its crafted
  // archives after the Compress ones, so archive_list numbers follow that order.
  ArchiveSeeds(seeds);
  CodecSeeds(seeds);
  FilterSeeds(seeds);
  ForeignSeeds(seeds);
  TcmSeeds(seeds);
  return 0;
}
