// Deflate re-compression speed and reach, per thread: for every file given
// (folders are walked), the deflate streams are found and inflated, matched
// to zlib's settings the way planning does (the file's last match tried
// first), the raw streams zlib does not make are split into reconstruction
// data, and then every kept stream is re-made and compared with the
// original bytes.
//
//   deflate_bench [--no-png] [--streams] PATH...
//
// --streams prints the time of each split.
//
// Prints MB/s (10^6 bytes per second) of inflated data for each phase and
// for planning (find + match + split) and re-making (zlib + reconstruction)
// as wholes, in CPU seconds of one thread (the reconstruction pool is
// bounded to the calling thread), and the share of streams matched by zlib, re-made by
// reconstruction and left whole. Exits 1 when a kept stream does not come
// back bit for bit.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <ctime>
#include <vector>

#include "deflate/deflate_rebuild.h"
#include "deflate/inflex.h"

namespace {

using namespace vorn::integers;
// CPU seconds of the calling thread: the machine may be shared, and the
// work runs on this thread alone, so its CPU time is the per-thread cost.
struct Clock {
  using time_point = double;
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
  }
};

double Seconds(double since) { return Clock::now() - since; }

struct Totals {
  u64 files = 0, streams = 0, zlib_streams = 0, inflex_streams = 0, whole_streams = 0;
  u64 inflated = 0, zlib_inflated = 0, inflex_inflated = 0, whole_inflated = 0;
  u64 compressed = 0, diff_bytes = 0;
  double find_s = 0, match_s = 0, split_s = 0, redeflate_s = 0, make_s = 0;
  u64 failures = 0;
  bool verbose = false;
};

void BenchFile(const std::filesystem::path& path, bool png, Totals& t) {
  std::ifstream in(path, std::ios::binary);
  std::vector<u8> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto start = Clock::now();
  std::vector<vorn::DeflateStream> streams;
  vorn::FindDeflateStreams(data.data(), data.size(), 1024, &streams, png);
  t.find_s += Seconds(start);
  if (streams.empty()) return;
  ++t.files;
  vorn::DeflateParams hint;
  for (const vorn::DeflateStream& s : streams) {
    const u8* comp = s.joined.empty() ? data.data() + s.offset : s.joined.data();
    ++t.streams;
    t.inflated += s.inflated.size();
    t.compressed += s.length;
    vorn::DeflateParams params;
    start = Clock::now();
    const bool matched = vorn::MatchParams(s.inflated.data(), s.inflated.size(), comp, s.length,
                                           s.zlib, hint, &params, s.windowBits);
    t.match_s += Seconds(start);
    if (matched) {
      hint = params;
      ++t.zlib_streams;
      t.zlib_inflated += s.inflated.size();
      start = Clock::now();
      u64 at = 0;
      const bool same = vorn::Redeflate(s.inflated.data(), s.inflated.size(), params,
                                        [&](const u8* bytes, u64 n) {
                                          if (n > s.length - at ||
                                              std::memcmp(bytes, comp + at, n) != 0) {
                                            return false;
                                          }
                                          at += n;
                                          return true;
                                        });
      t.redeflate_s += Seconds(start);
      if (!same || at != s.length) {
        ++t.failures;
        std::printf("MISMATCH (zlib) in %s at %llu\n", path.c_str(),
                    static_cast<unsigned long long>(s.offset));
      }
      continue;
    }
    std::vector<u8> diff;
    bool split = false;
    if (!s.zlib) {
      start = Clock::now();
      split = vorn::InflexSplit(comp, s.length, s.inflated, &diff);
      const double took = Seconds(start);
      t.split_s += took;
      if (t.verbose) {
        std::printf("split %s at %llu: %llu bytes inflated, %.1f ms%s\n", path.c_str(),
                    static_cast<unsigned long long>(s.offset),
                    static_cast<unsigned long long>(s.inflated.size()), took * 1e3,
                    split ? "" : " (left whole)");
      }
    }
    if (!split) {
      ++t.whole_streams;
      t.whole_inflated += s.inflated.size();
      continue;
    }
    ++t.inflex_streams;
    t.inflex_inflated += s.inflated.size();
    t.diff_bytes += diff.size();
    std::vector<u8> again;
    start = Clock::now();
    const bool made = vorn::InflexMake(s.inflated, diff.data(), diff.size(), &again);
    t.make_s += Seconds(start);
    if (!made || again.size() != s.length || std::memcmp(again.data(), comp, s.length) != 0) {
      ++t.failures;
      std::printf("MISMATCH (reconstruction) in %s at %llu\n", path.c_str(),
                  static_cast<unsigned long long>(s.offset));
    }
  }
}

double Mbps(u64 bytes, double s) { return s > 0 ? bytes / s / 1e6 : 0; }
double Share(u64 part, u64 whole) { return whole ? 100.0 * part / whole : 0; }

}  // namespace

int main(int argc, char** argv) {
  bool png = true;
  bool verbose = false;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-png") {
      png = false;
    } else if (arg == "--streams") {
      verbose = true;
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(arg)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: deflate_bench [--no-png] [--streams] PATH...\n");
    return 2;
  }
  std::sort(files.begin(), files.end());
  vorn::BoundInflexPool(1);
  Totals t;
  t.verbose = verbose;
  for (const auto& f : files) BenchFile(f, png, t);
  const double plan_s = t.find_s + t.match_s + t.split_s;
  const double make_s = t.redeflate_s + t.make_s;
  std::printf("files with streams %llu, streams %llu, inflated %.2f MB, compressed %.2f MB\n",
              static_cast<unsigned long long>(t.files),
              static_cast<unsigned long long>(t.streams), t.inflated / 1e6, t.compressed / 1e6);
  std::printf("streams: zlib %.1f%% (%.1f%% of bytes), reconstruction %.1f%% (%.1f%%), "
              "whole %.1f%% (%.1f%%); reconstruction data %.3f MB\n",
              Share(t.zlib_streams, t.streams), Share(t.zlib_inflated, t.inflated),
              Share(t.inflex_streams, t.streams), Share(t.inflex_inflated, t.inflated),
              Share(t.whole_streams, t.streams), Share(t.whole_inflated, t.inflated),
              t.diff_bytes / 1e6);
  std::printf("find+inflate %.1f MB/s (%.2f s), match %.1f MB/s (%.2f s), split %.1f MB/s of "
              "its streams (%.2f s)\n",
              Mbps(t.inflated, t.find_s), t.find_s, Mbps(t.inflated, t.match_s), t.match_s,
              Mbps(t.inflex_inflated + t.whole_inflated, t.split_s), t.split_s);
  std::printf("redeflate %.1f MB/s (%.2f s), reconstruct %.1f MB/s (%.2f s)\n",
              Mbps(t.zlib_inflated, t.redeflate_s), t.redeflate_s,
              Mbps(t.inflex_inflated, t.make_s), t.make_s);
  std::printf("planning %.1f MB/s, re-making %.1f MB/s of inflated data per thread\n",
              Mbps(t.inflated, plan_s), Mbps(t.zlib_inflated + t.inflex_inflated, make_s));
  if (t.failures) std::printf("%llu streams did not come back\n",
                              static_cast<unsigned long long>(t.failures));
  return t.failures ? 1 : 0;
}
