// qelmix ratio and speed per file against the project's other coders and
// xz, one thread each (MB/s = 10^6 bytes per second).
//
//   qelmix_bench [--binary] [--block=MiB] [--codecs=qelmix,tuck,sorb-e2] [--zpaq] FILE...
//     per file and codec: coded bytes, bits per byte, encode and decode
//     speed, each file cut into blocks of --block MiB (default 128,
//     qelmix's largest); the blocks are hinted as text (the code and text
//     classes) unless --binary. xz -9e is added as a reference, and with
//     --zpaq also `zpaq -m4 -t1` (the zpaq program on PATH, run on a copy
//     in a scratch folder; its times include starting the program and
//     its sizes the archive's own headers). With --filter=auto the
//     project's codecs get each file through the branch filter the engine
//     would run before them for the code it detects (x86 and the like; the
//     references keep their own handling).
//
// The large-binary route of "balanced": --binary --codecs=qelmix-p.
#include <lzma.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/codec_registry.h"
#include "filters/detect.h"
#include "filters/filter_stream.h"

namespace {

using namespace vorn::bench;

struct Measure {
  size_t coded = 0;
  double enc = 0, dec = 0;
  bool ok = true;
};

Measure Run(const vorn::Codec& codec, const Bytes& data, size_t block, bool text) {
  Measure m;
  std::vector<vorn::u8> coded;
  Bytes back;
  vorn::BlockHint hint;
  hint.text = text ? 1 : 0;
  for (size_t at = 0; at < data.size(); at += block) {
    const size_t n = std::min(block, data.size() - at);
    coded.clear();
    auto t0 = Clock::now();
    const bool enc = codec.Encode(data.data() + at, n, hint, coded);
    auto t1 = Clock::now();
    m.enc += Seconds(t0, t1);
    if (!enc) {  // the engine would store the block
      m.coded += n;
      continue;
    }
    m.coded += coded.size();
    back.assign(n, 0);
    t0 = Clock::now();
    const bool dec = codec.Decode(coded.data(), coded.size(), back.data(), n, nullptr);
    t1 = Clock::now();
    m.dec += Seconds(t0, t1);
    if (!dec || std::memcmp(back.data(), data.data() + at, n) != 0) m.ok = false;
  }
  return m;
}

Measure Xz(const Bytes& data) {
  Measure m;
  Bytes out(lzma_stream_buffer_bound(data.size()));
  size_t pos = 0;
  auto t0 = Clock::now();
  if (lzma_easy_buffer_encode(9 | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC64, nullptr, data.data(),
                              data.size(), out.data(), &pos, out.size()) != LZMA_OK) {
    m.ok = false;
  }
  m.enc = Seconds(t0, Clock::now());
  m.coded = pos;
  Bytes back(data.size());
  uint64_t limit = UINT64_MAX;
  size_t in_pos = 0, out_pos = 0;
  t0 = Clock::now();
  if (lzma_stream_buffer_decode(&limit, 0, nullptr, out.data(), &in_pos, pos, back.data(), &out_pos,
                                back.size()) != LZMA_OK ||
      back != data) {
    m.ok = false;
  }
  m.dec = Seconds(t0, Clock::now());
  return m;
}

// The branch filter of the code a file holds: the engine's choice for an
// executable or raw x86 code, else none.
vorn::u8 CodeFilterOf(const Bytes& data) {
  const vorn::u8 kind = vorn::DetectCode(data.data(), data.size(), {});
  switch (static_cast<vorn::CodeKind>(kind)) {
    case vorn::CodeKind::kX86: return static_cast<vorn::u8>(vorn::FilterId::kX86);
    case vorn::CodeKind::kX64: return static_cast<vorn::u8>(vorn::FilterId::kX64);
    case vorn::CodeKind::kArm64: return static_cast<vorn::u8>(vorn::FilterId::kArm64);
    case vorn::CodeKind::kArmThumb: return static_cast<vorn::u8>(vorn::FilterId::kArmThumb);
    case vorn::CodeKind::kArm: return static_cast<vorn::u8>(vorn::FilterId::kArm);
    case vorn::CodeKind::kRiscV: return static_cast<vorn::u8>(vorn::FilterId::kRiscV);
    default: break;
  }
  return vorn::LooksLikeX86Code(data.data(), data.size()) ? static_cast<vorn::u8>(vorn::FilterId::kX86)
                                                          : 0;
}

// Runs a program with its arguments (no shell) in folder `dir`; true when
// it exits with status 0.
bool RunProgram(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// zpaq -m4 on one thread: the data as file "in" of a fresh archive, then
// extracted into "out" and compared.
Measure Zpaq(const Bytes& data, const std::string& scratch) {
  namespace fs = std::filesystem;
  Measure m;
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  {
    std::ofstream f(scratch + "/in", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  auto t0 = Clock::now();
  m.ok = RunProgram({"zpaq", "a", "a.zpaq", "in", "-m4", "-t1"}, scratch);
  m.enc = Seconds(t0, Clock::now());
  std::error_code ec;
  m.coded = static_cast<size_t>(fs::file_size(scratch + "/a.zpaq", ec));
  if (ec) m.ok = false;
  t0 = Clock::now();
  m.ok &= RunProgram({"zpaq", "x", "a.zpaq", "in", "-to", "out", "-t1"}, scratch);
  m.dec = Seconds(t0, Clock::now());
  m.ok &= ReadFile(scratch + "/out") == data;
  fs::remove_all(scratch);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> codecs = {"qelmix", "tuck", "sorb-e2"};
  std::vector<std::string> files;
  size_t block = size_t{128} << 20;
  bool text = true;
  bool zpaq = false;
  bool filter = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--binary") {
      text = false;
    } else if (a == "--zpaq") {
      zpaq = true;
    } else if (a == "--filter=auto") {
      filter = true;
    } else if (a.rfind("--block=", 0) == 0) {
      block = static_cast<size_t>(std::stoul(a.substr(8))) << 20;
    } else if (a.rfind("--codecs=", 0) == 0) {
      codecs.clear();
      std::string list = a.substr(9);
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        codecs.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else {
      files.push_back(a);
    }
  }
  if (files.empty() || block == 0) {
    std::fprintf(stderr, "usage: qelmix_bench [--binary] [--block=MiB] [--codecs=a,b] [--zpaq] [--filter=auto] FILE...\n");
    return 2;
  }
  std::vector<std::unique_ptr<vorn::Codec>> made;
  for (const std::string& name : codecs) {
    made.push_back(vorn::MakeCodec(name));
    if (!made.back()) {
      std::fprintf(stderr, "unknown codec %s\n", name.c_str());
      return 2;
    }
  }
  std::vector<std::string> rows = codecs;
  rows.push_back("xz -9e");
  if (zpaq) rows.push_back("zpaq -m4");
  const std::string scratch =
      (std::filesystem::temp_directory_path() / ("qelmix_bench." + std::to_string(getpid()))).string();
  std::printf("%-16s %10s %-9s %10s %8s %9s %9s\n", "file", "bytes", "codec", "coded", "bpb",
              "enc MB/s", "dec MB/s");
  std::vector<Measure> totals(rows.size());
  size_t total_in = 0;
  for (const std::string& path : files) {
    const Bytes data = ReadFile(path);
    if (data.empty()) continue;
    total_in += data.size();
    Bytes filtered = data;
    const vorn::u8 id = filter ? CodeFilterOf(data) : 0;
    if (id != 0) {
      vorn::FilterEncode(id, filtered.data(), filtered.size());
      std::printf("%-16s filter %s for the project's codecs\n", Base(path).c_str(), vorn::FilterName(id));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      const Measure m = i < codecs.size()  ? Run(*made[i], filtered, block, text)
                        : i == codecs.size() ? Xz(data)
                                             : Zpaq(data, scratch);
      totals[i].coded += m.coded;
      totals[i].enc += m.enc;
      totals[i].dec += m.dec;
      totals[i].ok &= m.ok;
      std::printf("%-16s %10zu %-9s %10zu %8.4f %9.2f %9.2f%s\n", Base(path).c_str(), data.size(),
                  rows[i].c_str(), m.coded, 8.0 * m.coded / data.size(), data.size() / m.enc / 1e6,
                  m.dec > 0 ? data.size() / m.dec / 1e6 : 0.0, m.ok ? "" : "  FAILED");
    }
    std::fflush(stdout);
  }
  std::printf("\n%-16s %10zu\n", "total", total_in);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Measure& t = totals[i];
    std::printf("  %-9s %12zu bytes %8.4f bpb ratio %6.3f %8.2f MB/s enc %8.2f MB/s dec%s\n",
                rows[i].c_str(), t.coded, 8.0 * t.coded / total_in,
                static_cast<double>(total_in) / t.coded, total_in / t.enc / 1e6,
                t.dec > 0 ? total_in / t.dec / 1e6 : 0.0, t.ok ? "" : "  FAILED");
  }
  return 0;
}
