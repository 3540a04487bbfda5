// The tcm context-mixing models alone, one block per file, one thread:
// coded size and encode/decode speed, by wall clock and by the thread's own
// processor time (steadier on a shared machine). MB/s = 10^6 bytes per
// second.
//
//   tcm_bench [--inputs=3,4,6] [--mem=6] [--text] [--repeat=N] FILE...
//     --text codes under the text profile (default binary); --repeat runs
//     each measure N times and keeps the fastest.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/stream.h"

namespace {

using namespace vorn::bench;

// Holds the wall-clock and thread processor seconds of one timed run. Measure keeps the smallest
// of each across repeats, and main sums those per input count.
struct Time {
  double wall = 0, cpu = 0;
};

// Reads both clocks around one call of work. CLOCK_THREAD_CPUTIME_ID counts only the calling
// thread, so processor time spent on any other thread would not show in cpu.
template <class Work>
Time Timed(Work work) {
  const auto w0 = Clock::now();
  const double c0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  work();
  return {std::chrono::duration<double>(Clock::now() - w0).count(), CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c0};
}

struct Result {
  size_t coded = 0;
  Time enc, dec;
  bool ok = true;
};

// Each repeat builds a fresh model for encoding and another for decoding, so nothing learned in
// one run carries into the next. The coded size kept is the one from the last repeat.
Result Measure(tcm::CmSettings s, const Bytes& data, int repeat) {
  // Settings are taken by value, so this per-file symbol count never leaks into the caller's
  // settings, which are shared by every file.
  s.expected_symbols = data.size();  // as the codec tells its models
  Result r;
  // These start huge so the first repeat's times always win the minimum. main clamps repeat to at
  // least 1, so they are always replaced.
  r.enc.wall = r.enc.cpu = r.dec.wall = r.dec.cpu = 1e30;
  for (int i = 0; i < repeat; ++i) {
    Bytes coded, back;
    const Time e = Timed([&] {
      // Model construction falls inside the timed region, so its cost lowers the reported speed.
      auto model = tcm::MakeCmModel(s);
      tcm::ReadMemoryStream in(data.data(), data.data() + data.size());
      tcm::WriteVectorStream out(&coded);
      model->compress(&in, &out, ~tcm::u64{0});
    });
    const Time d = Timed([&] {
      auto model = tcm::MakeCmModel(s);
      tcm::ReadMemoryStream in(coded.data(), coded.data() + coded.size());
      tcm::WriteVectorStream out(&back);
      // The decoder is given the original length, data.size(), rather than learning it from the
      // coded bytes.
      model->decompress(&in, &out, data.size());
    });
    r.coded = coded.size();
    // Once any repeat decodes bytes that differ from the input, ok stays false.
    r.ok = r.ok && back == data;
    // Wall and cpu minima are taken separately, so they may come from different repeats.
    r.enc = {std::min(r.enc.wall, e.wall), std::min(r.enc.cpu, e.cpu)};
    r.dec = {std::min(r.dec.wall, d.wall), std::min(r.dec.cpu, d.cpu)};
  }
  return r;
}

// Converts a byte count and seconds to MB/s as bytes / seconds / 10^6. For example, 5,000,000
// bytes in 0.5 s gives 10.0. A time of zero yields 0 instead of infinity.
double Rate(size_t n, double seconds) { return seconds > 0 ? static_cast<double>(n) / seconds / 1e6 : 0; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> inputs = {3, 4, 6};
  std::vector<std::string> files;
  unsigned mem = 6;
  int repeat = 1;
  bool text = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--text") {
      text = true;
    } else if (a.rfind("--mem=", 0) == 0) {
      mem = static_cast<unsigned>(std::stoul(a.substr(6)));
    } else if (a.rfind("--repeat=", 0) == 0) {
      // A repeat below 1 becomes 1, so Measure always runs at least once.
      repeat = std::max(1, std::stoi(a.substr(9)));
    } else if (a.rfind("--inputs=", 0) == 0) {
      inputs.clear();
      const std::string list = a.substr(9);
      // Splits the list on commas. The loop runs while at <= size so the piece after the last
      // comma is read. Trace "3,4": comma at 1 reads "3", then at=2; find gives npos, clamped to
      // 3, reads "4", then at=4 ends the loop.
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        inputs.push_back(std::stoi(list.substr(at, comma - at)));
        at = comma + 1;
      }
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: tcm_bench [--inputs=3,4,6] [--mem=6] [--text] [--repeat=N] FILE...\n");
    return 2;
  }
  std::printf("%-16s %10s %6s %8s %9s %9s %9s %9s\n", "file", "bytes", "inputs", "bpb", "enc MB/s",
              "(cpu)", "dec MB/s", "(cpu)");
  bool all_ok = true;
  for (const int n : inputs) {
    tcm::CmSettings s;
    s.inputs = n;
    s.mem_level = mem;
    s.lzp = true;
    s.profile = text ? tcm::Profile::kText : tcm::Profile::kBinary;
    s.memory_limit = ~tcm::u64{0};
    // Only n is checked here. An input count missing from the build prints one line and skips
    // every file.
    if (!tcm::CmModelBuilt(n)) {
      std::printf("%d inputs: not in this build\n", n);
      continue;
    }
    // These totals start over for each input count.
    size_t total = 0, coded = 0;
    Time enc, dec;
    for (const std::string& path : files) {
      const Bytes data = ReadFile(path);
      const Result r = Measure(s, data, repeat);
      all_ok = all_ok && r.ok;
      total += data.size();
      coded += r.coded;
      // Totals add up each file's fastest times, so the total rate is total bytes over summed
      // minima.
      enc.wall += r.enc.wall, enc.cpu += r.enc.cpu, dec.wall += r.dec.wall, dec.cpu += r.dec.cpu;
      // bpb is 8 * coded / bytes. For example, 1000 bytes coded to 250 prints 2.0000. An empty
      // file prints 0 rather than dividing by zero.
      std::printf("%-16s %10zu %6d %8.4f %9.2f %9.2f %9.2f %9.2f%s\n", Base(path).c_str(), data.size(), n,
                  data.empty() ? 0.0 : 8.0 * static_cast<double>(r.coded) / static_cast<double>(data.size()),
                  Rate(data.size(), r.enc.wall), Rate(data.size(), r.enc.cpu), Rate(data.size(), r.dec.wall),
                  Rate(data.size(), r.dec.cpu), r.ok ? "" : "  ROUND TRIP FAILED");
    }
    std::printf("%-16s %10zu %6d %8.4f %9.2f %9.2f %9.2f %9.2f\n\n", "total", total, n,
                total == 0 ? 0.0 : 8.0 * static_cast<double>(coded) / static_cast<double>(total),
                Rate(total, enc.wall), Rate(total, enc.cpu), Rate(total, dec.wall), Rate(total, dec.cpu));
  }
  // Exits 1 if any file failed its round trip under any input count.
  return all_ok ? 0 : 1;
}
