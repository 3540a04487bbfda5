// A whole archive's round trip: files made from the input are compressed
// with settings taken from its first bytes, listed, and extracted again,
// and must come back byte for byte. The same archive, with one byte changed
// where the input says, must then extract cleanly or fail cleanly, on the
// same number of threads.
//
// Input: codec pick, filter pick, block size pick (its low three bits), threads
// and budget pick, damage position (u16) and value, file count; then per file a shape
// byte (bits 0-3 the extension, bit 4 a folder, bit 5 empty, bit 6 a copy
// of the previous file, bit 7 inside folder d/) and, for a file with bytes
// of its own, a u16 length followed by its bytes. With a small block size
// the files together hold at most kMaxBlocks blocks' worth of bytes (the
// rest is cut off), since every block costs its coder's set-up.
//
// A context-mixing codec, or a tier that uses one, is chosen only when the
// top three bits of the codec pick and the top four of the block size pick
// are all set (one input in 128): such an archive takes a second or more
// (hundreds of MiB of model tables per block), the others some
// milliseconds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/codec_registry.h"
#include "engine/engine.h"
#include "engine/plan/tiers.h"
#include "fuzz/codec_families.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

// Extensions that steer classification, grouping and deflate planning.
const char* const kExtensions[] = {".txt", ".exe", ".bin", ".wav", ".bmp", ".jpg",
                                   ".xlsx", ".zip", ".c",  ".pdf", ".png", ".dll",
                                   ".json", ".gz",  ".so", ""};
constexpr u64 kBlockSizes[] = {0, 1, 7, 64, 1000, 4096, 65536, 1 << 20};
// The BWT coders set up models of megabytes per block: thousands of blocks
// of one byte would make one input take seconds.
constexpr u64 kMaxBlocks = 4;
constexpr u64 kSmallBudgetBytes = 1 << 20;
constexpr u64 kBudgetBytes = 256 << 20;

// Every way of choosing codecs: explicit codec names, then the tiers.
struct Choice {
  std::string codec;
  const Tier* tier = nullptr;
};
std::vector<Choice> g_choices;  // codecs and tiers of quick coders
std::vector<Choice> g_costly;   // those that build large models (CostlyCodec)

// True when the choice's codec, or any codec of its tier, is one `named`
// picks out.
bool AnyCodec(const Choice& c, bool (*named)(const std::string&)) {
  if (c.tier == nullptr) return named(c.codec);
  for (const std::vector<std::string>& names : c.tier->codecs) {
    for (const std::string& name : names) {
      if (named(name)) return true;
    }
  }
  return false;
}

void Add(const Choice& c) {
  if (AnyCodec(c, HugeCodec)) return;
  (AnyCodec(c, CostlyCodec) ? g_costly : g_choices).push_back(c);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const CodecFamily& family : Families()) {
    for (const std::string& name : family.variants) Add({name, nullptr});
  }
  for (const Tier& tier : Tiers()) Add({"", &tier});
  if (g_costly.empty()) g_costly = g_choices;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  Settings settings;
  const u8 pick = in.U8();
  const u8 filter = in.U8() % (kMaxFilterId + 2);
  const u8 block_pick = in.U8();
  const bool costly = (pick & 0xE0) == 0xE0 && (block_pick & 0xF0) == 0xF0;
  const std::vector<Choice>& pool = costly ? g_costly : g_choices;
  const Choice& choice = pool[pick % pool.size()];
  settings.codec = choice.codec;
  settings.tier = choice.tier;
  settings.filter = filter == kMaxFilterId + 1 ? -1 : filter;
  settings.block = kBlockSizes[block_pick % std::size(kBlockSizes)];
  const u8 run = in.U8();
  settings.threads = 1 + run % 3;
  settings.memory = (run & 0x80) ? kSmallBudgetBytes : kBudgetBytes;
  const u32 damage_at = in.U16();
  const u8 damage = in.U8();
  const int count = 1 + in.U8() % 8;
  u64 room = settings.block == 0 ? ~u64{0} : settings.block * kMaxBlocks;

  std::vector<Entry> entries;
  std::vector<std::vector<u8>> files;
  for (int i = 0; i < count; ++i) {
    const u8 shape = in.U8();
    Entry e;
    e.name = std::string((shape & 0x80) ? "d/" : "") + "f" + std::to_string(i) +
             kExtensions[shape & 15];
    e.mtime = 1700000000000000000 + i;
    std::vector<u8> bytes;
    if (shape & 0x10) {
      e.folder = 1;
      e.name = "d" + std::to_string(i);
    } else if (shape & 0x40) {
      if (!files.empty()) bytes = files.back();
      if (bytes.size() > room) bytes.resize(room);
    } else if (!(shape & 0x20)) {
      bytes = in.Take(std::min<u64>(in.U16(), room));
    }
    room -= bytes.size();
    e.size = bytes.size();
    entries.push_back(e);
    files.push_back(std::move(bytes));
  }

  std::vector<Entry> compressed = entries;
  MemoryReader reader(&files);
  MemoryArchive archive;
  ArchiveInfo info;
  std::string error;
  if (!Compress(compressed, reader, settings, archive, &info, &error)) {
    // Only a filter that the settings force may be out of reach.
    Check(settings.filter > 0 && error.find("is not available") != std::string::npos,
          "Compress failed: " + error);
    return 0;
  }
  Check(compressed.size() == entries.size(), "Compress left part entries behind");

  ArchiveInfo listed;
  Check(List(archive, &listed, &error), "List failed on a fresh archive: " + error);
  Check(listed.entries.size() >= entries.size(), "List lost entries");

  // The same -M as compression; a block whose own need is above it is
  // refused before anything is written (compression lets the next block
  // run whatever it needs), and then extraction under the default bound
  // must succeed.
  u64 memory = settings.memory;
  auto writer = std::make_unique<CheckingWriter>(/*keep=*/true);
  if (!Decompress(archive, settings.threads, *writer, nullptr, &error, nullptr, nullptr, memory)) {
    Check(error.find("to decode; allow it with -M") != std::string::npos,
          "Decompress failed on a fresh archive: " + error);
    Check(writer->committed.empty(), "a refused archive committed a member");
    memory = 0;
    error.clear();
    writer = std::make_unique<CheckingWriter>(/*keep=*/true);
    Check(Decompress(archive, settings.threads, *writer, nullptr, &error, nullptr, nullptr, memory),
          "Decompress failed on a fresh archive: " + error);
  }
  Check(writer->Settled(), "a member was left open");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].folder) continue;
    auto it = writer->committed.find(i);
    Check(it != writer->committed.end(), "member " + entries[i].name + " is missing");
    Check(it->second == files[i], "member " + entries[i].name + " comes back different");
  }

  if (damage != 0 && !archive.bytes().empty()) {
    archive.bytes()[damage_at % archive.bytes().size()] ^= damage;
    CheckingWriter damaged(/*keep=*/false);
    error.clear();
    if (!Decompress(archive, settings.threads, damaged, nullptr, &error, nullptr, nullptr,
                    memory)) {
      Check(!error.empty(), "Decompress failed without a message");
    }
    Check(damaged.Settled(), "a member of a damaged archive was left open");
  }
  return 0;
}
