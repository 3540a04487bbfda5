// qelbin codec ratio and speed on executables (MB/s = 10^6 bytes per second).
//
//   qelbin_bench [--modes=qelbin-b,...] [--ref] [--repeat=N] FILE...
//     per file and mode: ratio (coded / input), bits per byte, encode and
//     decode speed of the codec as the engine runs it (its own block
//     threads), and of one block on one thread; the code kind from the
//     file's headers chooses the branch filter and steers the context
//     model as it does in an archive. Each is also given in CPU seconds
//     (all the process's threads for the engine's run), which a machine
//     busy with other work inflates less than wall time.
//     --ref adds the size of xz -9e with its x86 filter (liblzma).
//     --repeat=N codes each block N times and keeps the fastest of each.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "codecs/qelbin/qelbinary.h"
#include "engine/codec_registry.h"
#include "filters/detect.h"
#include "filters/qelbin_filters.h"

namespace {

using namespace vorn::bench;

// Wall and CPU seconds of one call of fn, the fastest of `repeat` calls.
struct Timing {
  double wall = 1e300, cpu = 1e300;
};
template <typename Fn>
Timing Time(int repeat, clockid_t clock, Fn&& fn) {
  Timing best;
  for (int r = 0; r < repeat; ++r) {
    const double c0 = CpuSeconds(clock);
    const auto t0 = Clock::now();
    fn();
    const auto t1 = Clock::now();
    best.cpu = std::min(best.cpu, CpuSeconds(clock) - c0);
    best.wall = std::min(best.wall, Seconds(t0, t1));
  }
  return best;
}

size_t XzX86Size(const Bytes& data) {
  lzma_options_lzma lzma;
  if (lzma_lzma_preset(&lzma, 9 | LZMA_PRESET_EXTREME)) return 0;
  lzma_filter filters[3] = {
      {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(lzma_stream_buffer_bound(data.size()));
  size_t pos = 0;
  if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(),
                                out.data(), &pos, out.size()) != LZMA_OK) {
    return 0;
  }
  return pos;
}

struct Measure {
  size_t coded = 0;
  double enc = 0, dec = 0, enc1 = 0, dec1 = 0;
  double enc_cpu = 0, dec_cpu = 0, enc1_cpu = 0, dec1_cpu = 0;
  bool ok = true;

  void Add(const Measure& m) {
    coded += m.coded;
    enc += m.enc, dec += m.dec, enc1 += m.enc1, dec1 += m.dec1;
    enc_cpu += m.enc_cpu, dec_cpu += m.dec_cpu, enc1_cpu += m.enc1_cpu, dec1_cpu += m.dec1_cpu;
    ok &= m.ok;
  }
};

Measure Run(const vorn::Codec& codec, const Bytes& input, vorn::u8 kind, int level, int repeat) {
  Measure m;
  const size_t block = codec.MaxBlock();
  vorn::BlockHint hint;
  hint.kind = vorn::SubKind::Code(static_cast<vorn::CodeKind>(kind));
  // The engine's branch filter, as an archive stream of this kind gets it.
  const vorn::u8 filter = kind == 1 ? 1 : kind == 2 ? 2 : kind == 4 ? 4 : 0;
  hint.filter = static_cast<vorn::FilterId>(filter);
  Bytes data = input;
  qelbin::filter_x86_encode(filter, data.data(), data.size());
  std::vector<vorn::u8> coded;
  Bytes back;
  for (size_t at = 0; at < data.size(); at += block) {
    const size_t n = std::min(block, data.size() - at);
    bool enc = true;
    const Timing te = Time(repeat, CLOCK_PROCESS_CPUTIME_ID, [&] {
      coded.clear();
      enc = codec.Encode(data.data() + at, n, hint, coded);
    });
    m.enc += te.wall, m.enc_cpu += te.cpu;
    if (!enc) {
      m.ok = false;
      continue;
    }
    m.coded += coded.size();
    back.assign(n, 0);
    bool dec = true;
    const Timing td = Time(repeat, CLOCK_PROCESS_CPUTIME_ID, [&] {
      dec = codec.Decode(coded.data(), coded.size(), back.data(), n, nullptr);
    });
    m.dec += td.wall, m.dec_cpu += td.cpu;
    if (!dec || std::memcmp(back.data(), data.data() + at, n) != 0) m.ok = false;

    // The same block as one CM block on one thread: the per-thread speed.
    qelbin::QelBinConfig config;
    config.blocks = 1;
    config.threads = 1;
    config.level = level;
    config.ctx = kind == 1 || kind == 2 ? 1 : kind >= 3 && kind <= 8 ? 2 : 0;
    if (kind == 3) config.filter = 3;
    config.x86mode = kind == 1 ? 1 : kind == 2 ? 2 : 0;
    qelbin::QelBinMetrics metrics;
    Bytes one;
    const Timing te1 = Time(repeat, CLOCK_THREAD_CPUTIME_ID, [&] {
      one = qelbin::Compress(data.data() + at, n, metrics, config);
    });
    m.enc1 += te1.wall, m.enc1_cpu += te1.cpu;
    const Timing td1 = Time(repeat, CLOCK_THREAD_CPUTIME_ID, [&] {
      qelbin::DecompressInto(one.data(), one.size(), back.data(), n, nullptr, nullptr, 1,
                                     nullptr);
    });
    m.dec1 += td1.wall, m.dec1_cpu += td1.cpu;
    if (std::memcmp(back.data(), data.data() + at, n) != 0) m.ok = false;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> modes = {"qelbin-b"};
  std::vector<std::string> files;
  bool ref = false;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--modes=", 0) == 0) {
      modes.clear();
      std::string list = a.substr(8);
      for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) modes.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else if (a == "--ref") {
      ref = true;
    } else if (a.rfind("--repeat=", 0) == 0) {
      repeat = std::clamp(std::atoi(a.c_str() + 9), 1, 100);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: qelbin_bench [--modes=qelbin-b,...] [--ref] [--repeat=N] FILE...\n");
    return 2;
  }
  std::printf("%-16s %10s %-9s %-6s %7s %7s %8s %8s %9s %9s %7s %7s %7s %7s\n", "file", "bytes",
              "mode", "kind", "ratio", "bpb", "enc MB/s", "dec MB/s", "enc 1thr", "dec 1thr",
              "enc cpu", "dec cpu", "enc1 s", "dec1 s");
  std::vector<Measure> totals(modes.size());
  size_t total_in = 0, total_xz = 0;
  for (const std::string& path : files) {
    const Bytes data = ReadFile(path);
    if (data.empty()) continue;
    total_in += data.size();
    const vorn::u8 kind = vorn::DetectCode(data.data(), std::min<size_t>(data.size(), 4096),
                                           [&data](vorn::u64 off, vorn::u8* out, vorn::u64 len) {
                                             if (off > data.size() || data.size() - off < len)
                                               return false;
                                             std::memcpy(out, data.data() + off, len);
                                             return true;
                                           });
    for (size_t i = 0; i < modes.size(); ++i) {
      auto codec = vorn::MakeCodec(modes[i]);
      if (!codec) {
        std::fprintf(stderr, "unknown codec %s\n", modes[i].c_str());
        return 2;
      }
      const int level = modes[i].back() == 'f' ? 0 : modes[i].back() == 'm' ? 2 : 1;
      const Measure m = Run(*codec, data, kind, level, repeat);
      totals[i].Add(m);
      const double n = static_cast<double>(data.size());
      std::printf("%-16s %10zu %-9s %-6s %7.4f %7.4f %8.2f %8.2f %9.2f %9.2f %7.2f %7.2f %7.2f %7.2f%s\n",
                  Base(path).c_str(), data.size(), modes[i].c_str(), vorn::CodeKindName(kind),
                  m.coded / n, 8.0 * m.coded / n, n / m.enc / 1e6, n / m.dec / 1e6,
                  n / m.enc1 / 1e6, n / m.dec1 / 1e6, m.enc_cpu, m.dec_cpu, m.enc1_cpu,
                  m.dec1_cpu, m.ok ? "" : "  FAILED");
    }
    if (ref) {
      const size_t xz = XzX86Size(data);
      total_xz += xz;
      std::printf("%-16s %10zu %-9s %-6s %7.4f %7.4f\n", Base(path).c_str(), data.size(),
                  "xz-9e-x86", "", xz / static_cast<double>(data.size()), 8.0 * xz / data.size());
    }
  }
  const double in = static_cast<double>(total_in);
  std::printf("\n%-16s %10zu\n", "total", total_in);
  for (size_t i = 0; i < modes.size(); ++i) {
    const Measure& t = totals[i];
    std::printf(
        "  %-9s %12zu bytes ratio %.4f  %.2f / %.2f MB/s enc/dec, %.2f / %.2f per thread;"
        " CPU s %.2f / %.2f, per thread %.2f / %.2f%s\n",
        modes[i].c_str(), t.coded, t.coded / in, in / t.enc / 1e6, in / t.dec / 1e6,
        in / t.enc1 / 1e6, in / t.dec1 / 1e6, t.enc_cpu, t.dec_cpu, t.enc1_cpu, t.dec1_cpu,
        t.ok ? "" : "  FAILED");
  }
  if (ref) std::printf("  %-9s %12zu bytes ratio %.4f\n", "xz-9e-x86", total_xz, total_xz / in);
  return 0;
}
