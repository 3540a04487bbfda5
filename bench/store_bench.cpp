// Store speed of the engine's main road, in memory: vorn::Compress and
// vorn::Decompress with the store codec over many small files and over one
// large file, in MB/s (10^6 bytes per second) of input, with the peak
// resident memory of each run.
//
//   store_bench [--small-files N] [--small-bytes B] [--large-mib M] [--threads T]
//
// Members are made on the fly from a random pool (so the input costs no
// memory of its own); the archive is held in a MemoryArchive, and extraction
// checks every member's CRC-32C without keeping it. The large file is stored
// once as a single block and once cut into 64 MiB blocks, which must cost
// the same: cutting a stored stream never reads it again from its start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "engine/engine.h"
#include "io/system.h"

namespace {

using namespace vorn::integers;

constexpr u64 kPool = 1 << 24;  // 16 MiB of random bytes to slice members from

const std::vector<u8>& Pool() {
  static const std::vector<u8> pool = [] {
    std::vector<u8> p(kPool + 8);
    std::mt19937_64 rng(1);
    for (u64 i = 0; i + 8 <= p.size(); i += 8) {
      const u64 v = rng();
      std::memcpy(p.data() + i, &v, 8);
    }
    return p;
  }();
  return pool;
}

// Member bytes: a window of the pool that starts at a place of its own.
u64 Start(u64 index) { return (index * 0x9E3779B97F4A7C15ull) % kPool; }

void Fill(u64 index, u64 offset, u8* out, u64 n) {
  const std::vector<u8>& pool = Pool();
  u64 at = (Start(index) + offset) % kPool;
  while (n != 0) {
    const u64 c = std::min(n, kPool - at);
    std::memcpy(out, pool.data() + at, c);
    out += c;
    n -= c;
    at = 0;
  }
}

class PoolReader : public vorn::EntryReader {
 public:
  explicit PoolReader(const std::vector<vorn::Entry>& entries) : entries_(entries) {}
  bool Read(u64 index, u64 offset, u8* out, u64 n) override {
    if (offset > entries_[index].size || n > entries_[index].size - offset) return false;
    Fill(index, offset, out, n);
    return true;
  }
  bool ReadAt(u64 index, u64 offset, u8* out, u64 n) override {
    return Read(index, offset, out, n);
  }

 private:
  const std::vector<vorn::Entry>& entries_;
};

// Checks every member against its expected CRC-32C; keeps nothing.
class CheckingWriter : public vorn::EntryWriter {
 public:
  explicit CheckingWriter(const std::vector<u32>& expected) : expected_(expected) {}
  bool Directory(const vorn::Entry&, std::string*) override { return true; }
  bool Open(u64 index, const vorn::Entry&, std::string*) override {
    crc_[index] = 0;
    return true;
  }
  bool Write(u64 index, const u8* data, u64 n, std::string*) override {
    crc_[index] = vorn::Crc32cExtend(crc_[index], data, n);
    return true;
  }
  bool Close(u64, std::string*) override { return true; }
  bool Commit(u64 index, std::string* error) override {
    if (crc_[index] != expected_[index]) {
      *error = "member " + std::to_string(index) + " differs";
      return false;
    }
    crc_.erase(index);
    ++committed;
    return true;
  }
  void Abort(u64 index) override { crc_.erase(index); }
  u64 committed = 0;

 private:
  const std::vector<u32>& expected_;
  std::map<u64, u32> crc_;
};

// Peak resident memory since the last reset, in MiB (0 when unreadable).
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool RunCase(const char* name, std::vector<vorn::Entry> entries, int threads, u64 block) {
  u64 total = 0;
  std::vector<u32> expected(entries.size());
  std::vector<u8> buffer;
  for (u64 i = 0; i < entries.size(); ++i) {
    total += entries[i].size;
    buffer.resize(entries[i].size);
    Fill(i, 0, buffer.data(), buffer.size());
    expected[i] = vorn::Crc32c(buffer.data(), buffer.size());
  }
  buffer = std::vector<u8>();

  vorn::Settings settings;
  settings.codec = "store";
  settings.threads = threads;
  settings.block = block;
  PoolReader reader(entries);
  vorn::MemoryArchive archive;
  // The archive stands in for the disk: its pages are touched before the
  // clock starts, so that the run measures the engine and not the kernel.
  archive.bytes().resize(total + total / 16 + (1 << 20));
  archive.bytes().clear();
  vorn::ArchiveInfo info;
  std::string error;

  ResetPeak();
  auto start = std::chrono::steady_clock::now();
  if (!vorn::Compress(entries, reader, settings, archive, &info, &error)) {
    std::fprintf(stderr, "%s: compress failed: %s\n", name, error.c_str());
    return false;
  }
  const double compress_seconds = Seconds(start);
  const double compress_peak = PeakMiB();

  CheckingWriter writer(expected);
  ResetPeak();
  start = std::chrono::steady_clock::now();
  if (!vorn::Decompress(archive, threads, writer, nullptr, &error, nullptr, nullptr, 0)) {
    std::fprintf(stderr, "%s: extract failed: %s\n", name, error.c_str());
    return false;
  }
  const double extract_seconds = Seconds(start);
  const double extract_peak = PeakMiB();

  const double mb = static_cast<double>(total) / 1e6;
  std::printf("%-28s T=%d  planning %.3f s (duplicates %.3f s), reading %.3f s, compress %.3f s,"
              " extract %.3f s\n",
              name, threads, info.planning_seconds, info.duplicates_seconds,
              info.reading_seconds, compress_seconds, extract_seconds);
  std::printf("%-28s T=%d  %8.1f MB in %6zu files, %4zu blocks | compress %8.1f MB/s, peak %7.1f"
              " MiB | extract %8.1f MB/s, peak %7.1f MiB | archive %.1f MiB\n",
              name, threads, mb, entries.size(), info.blocks.size(), mb / compress_seconds,
              compress_peak, mb / extract_seconds, extract_peak,
              static_cast<double>(archive.Size()) / 1048576.0);
  return writer.committed == entries.size();
}

}  // namespace

int main(int argc, char** argv) {
  u64 small_files = 50000;
  u64 small_bytes = 4096;  // mean size; sizes spread from 1 to twice this
  u64 large_mib = 1024;
  int threads = vorn::UsableCores();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const u64 value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--small-files") small_files = value;
    else if (flag == "--small-bytes") small_bytes = value;
    else if (flag == "--large-mib") large_mib = value;
    else if (flag == "--threads") threads = static_cast<int>(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  Pool();

  std::vector<vorn::Entry> small(small_files);
  std::mt19937_64 rng(2);
  for (u64 i = 0; i < small_files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "d%llu/f%llu.bin", static_cast<unsigned long long>(i % 100),
                  static_cast<unsigned long long>(i));
    small[i].name = name;
    small[i].size = 1 + rng() % (2 * small_bytes);
  }
  std::vector<vorn::Entry> large(1);
  large[0].name = "large.bin";
  large[0].size = large_mib << 20;

  bool ok = true;
  for (int t : {1, threads}) {
    ok &= RunCase("small files", small, t, 0);
    ok &= RunCase("large file, one block", large, t, 0);
    ok &= RunCase("large file, 64 MiB blocks", large, t, u64{64} << 20);
    if (threads == 1) break;
  }
  return ok ? 0 : 1;
}
