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

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/codec.h"
#include "engine/engine.h"
#include "engine/tiers.h"
#include "fuzz/codec_families.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<u8>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A few kinds of content: prose, repeats, a ramp, a code-like pattern.
std::vector<Bytes> Samples() {
  std::string prose;
  for (int i = 0; i < 40; ++i) {
    prose += "the quick brown fox " + std::to_string(i * 7 % 13) + " jumps over the lazy dog\n";
  }
  Bytes ramp(700);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<u8>(i * i >> 3);
  Bytes code;
  for (u32 i = 0; i < 300; ++i) {
    const u8 insn[] = {0xE8, static_cast<u8>(i), static_cast<u8>(i >> 8), 0, 0, 0x90, 0x48, 0x89};
    code.insert(code.end(), std::begin(insn), std::end(insn));
  }
  return {Text("abc"), Text(prose), Bytes(3000, 'z'), ramp, code, Bytes{0}};
}

class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}
  void Add(const std::string& target, const Bytes& bytes) {
    const fs::path dir = root_ / target;
    fs::create_directories(dir);
    const int n = counts_[target]++;
    std::ofstream(dir / ("seed-" + std::to_string(n)), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path root_;
  std::map<std::string, int> counts_;
};

void Put16(Bytes& b, u32 v) {
  b.push_back(static_cast<u8>(v));
  b.push_back(static_cast<u8>(v >> 8));
}
void Put24(Bytes& b, u32 v) {
  Put16(b, v);
  b.push_back(static_cast<u8>(v >> 16));
}

// ------------------------------------------------------------ archives

struct Member {
  std::string name;
  Bytes bytes;
  bool folder = false;
};

bool MakeArchive(const std::vector<Member>& members, const Settings& settings, Bytes* out) {
  std::vector<Entry> entries;
  std::vector<Bytes> files;
  for (const Member& m : members) {
    Entry e;
    e.name = m.name;
    e.folder = m.folder;
    e.size = m.bytes.size();
    e.mtime = 1700000000000000000 + static_cast<i64>(entries.size());
    entries.push_back(e);
    files.push_back(m.bytes);
  }
  MemoryReader reader(files);
  MemoryArchive archive;
  std::string error;
  if (!Compress(entries, reader, settings, archive, nullptr, &error)) {
    std::fprintf(stderr, "fuzz_seeds: compress failed: %s\n", error.c_str());
    return false;
  }
  *out = archive.bytes();
  return true;
}

void ArchiveSeeds(SeedWriter& seeds) {
  const std::vector<Bytes> samples = Samples();
  std::vector<std::vector<Member>> shapes = {
      {},
      {{"a.txt", Text("abc")}},
      {{"d", {}, true}, {"d/a.txt", samples[1]}, {"d/empty", {}}, {"d/b.txt", samples[1]}},
      {{"x.exe", samples[4]}, {"r.bin", samples[3]}, {"z.txt", samples[2]}},
  };
  std::vector<Settings> settings;
  for (const char* family : {"store", "sorb", "tuck"}) {
    for (const std::string& name : FindFamily(family)->variants) {
      if (MakeCodec(name) == nullptr) continue;
      Settings s;
      s.codec = name;
      settings.push_back(s);
      s.block = 1000;  // several blocks per stream
      settings.push_back(s);
    }
  }
  for (const Tier& tier : Tiers()) {
    Settings s;
    s.tier = &tier;
    if (UnknownCodec(s).empty()) settings.push_back(s);
  }
  for (const Settings& s : settings) {
    for (const auto& shape : shapes) {
      Bytes archive;
      if (!MakeArchive(shape, s, &archive)) continue;
      seeds.Add("archive_list", archive);
      seeds.Add("archive_decompress", archive);
    }
  }
  // The round trip's own layout (archive_round_trip_fuzz.cpp).
  for (u8 codec = 0; codec < 8; ++codec) {
    Bytes in = {codec, static_cast<u8>(kMaxFilterId + 1), 0, 0, 0, 0, 0, 3};
    const u8 shapes_of[] = {0x00, 0x81, 0x40};
    for (int i = 0; i < 3; ++i) {
      in.push_back(shapes_of[i]);
      if (shapes_of[i] & 0x40) continue;
      const Bytes& b = samples[1 + i];
      Put16(in, static_cast<u32>(b.size()));
      in.insert(in.end(), b.begin(), b.end());
    }
    seeds.Add("archive_round_trip", in);
  }
}

// ------------------------------------------------------------ codecs

void CodecSeeds(SeedWriter& seeds) {
  const std::vector<Bytes> samples = Samples();
  for (const char* family : {"store", "sorb", "tuck"}) {
    const CodecFamily* f = FindFamily(family);
    for (size_t v = 0; v < f->variants.size(); ++v) {
      std::unique_ptr<Codec> codec = MakeCodec(f->variants[v]);
      if (codec == nullptr) continue;
      for (const Bytes& sample : samples) {
        Bytes trip = {static_cast<u8>(v), 0};
        trip.insert(trip.end(), sample.begin(), sample.end());
        seeds.Add(std::string(family) + "_round_trip", trip);
        Bytes coded;
        if (!codec->Encode(sample.data(), sample.size(), BlockHint{}, coded)) continue;
        Bytes in = {kFixSizes | kFixChecksums | kUseStream};
        Put24(in, static_cast<u32>(sample.size()));
        in.insert(in.end(), coded.begin(), coded.end());
        seeds.Add(std::string(family) + "_decode", in);
      }
    }
  }
}

// ------------------------------------------------------------ foreign

struct ForeignMember {
  std::string name;
  std::string data;
  unsigned type = AE_IFREG;
  std::string link;  // symbolic link target, or hard link target
  bool hard = false;
};

// One archive in libarchive's format `format` through filter `filter`
// (archive_write_set_format_by_name / archive_write_add_filter_by_name).
bool WriteForeign(const char* format, const char* filter,
                  const std::vector<ForeignMember>& members, Bytes* out) {
  archive* a = archive_write_new();
  bool ok = archive_write_set_format_by_name(a, format) == ARCHIVE_OK &&
            (filter == nullptr || archive_write_add_filter_by_name(a, filter) == ARCHIVE_OK);
  std::vector<u8> buffer(1 << 20);
  size_t used = 0;
  ok = ok && archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK &&
       archive_write_open_memory(a, buffer.data(), buffer.size(), &used) == ARCHIVE_OK;
  for (const ForeignMember& m : members) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_entry_set_perm(e, 0644);
    if (m.hard) {
      archive_entry_set_hardlink(e, m.link.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
    } else {
      archive_entry_set_filetype(e, m.type);
      if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
      if (m.type == AE_IFREG) archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    }
    ok = archive_write_header(a, e) == ARCHIVE_OK;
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
  const std::vector<ForeignMember> tree = {
      folder("dir/"),       file("dir/a.txt", text), file("dir/b.txt", std::string(500, 'b')),
      file("empty", ""),    hardlink("hard", "dir/a.txt"), symlink("link", "dir/a.txt"),
  };
  const std::vector<ForeignMember> hostile = {
      file("../outside.txt", text), file("/absolute.txt", text), file("a/../../up.txt", text),
      file("ok.txt", text),         file("ok.txt", "twice"),    symlink("escape", "../../etc/passwd"),
      file("via/escape/file", text),
  };
  struct Kind {
    const char* format;
    const char* filter;
  };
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
    return 2;
  }
  SeedWriter seeds(argv[1]);
  ArchiveSeeds(seeds);
  CodecSeeds(seeds);
  ForeignSeeds(seeds);
  return 0;
}
