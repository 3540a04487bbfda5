// Compares the tuck codec with sorb-e2 on files: bits per byte and encode /
// decode speed (MB/s, 10^6 bytes per second) per file, each file coded as
// one block (cut into blocks when larger than a codec takes).
//
// Usage: tuck_bench [--codecs=tuck,sorb-e2] FILE...
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codec.h"

namespace {

using vorn::u8;
using vorn::u64;
using Clock = std::chrono::steady_clock;

struct Result {
  u64 coded = 0;
  double encode_s = 0, decode_s = 0;
  bool ok = true;
};

Result Measure(const vorn::Codec& codec, const std::vector<u8>& data) {
  Result r;
  const u64 block = std::min<u64>(codec.MaxBlock(), data.size());
  std::vector<u8> coded, back;
  for (u64 at = 0; at < data.size(); at += block) {
    const u64 n = std::min<u64>(block, data.size() - at);
    coded.clear();
    auto t0 = Clock::now();
    const bool packed = codec.Encode(data.data() + at, n, vorn::BlockHint{}, coded);
    auto t1 = Clock::now();
    r.encode_s += std::chrono::duration<double>(t1 - t0).count();
    if (!packed) {  // the engine would store the block
      r.coded += n;
      continue;
    }
    r.coded += coded.size();
    back.assign(n, 0);
    t0 = Clock::now();
    const bool unpacked = codec.Decode(coded.data(), coded.size(), back.data(), n, nullptr);
    t1 = Clock::now();
    r.decode_s += std::chrono::duration<double>(t1 - t0).count();
    if (!unpacked || std::memcmp(back.data(), data.data() + at, n) != 0) r.ok = false;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names = {"tuck", "sorb-e2"};
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--codecs=", 0) == 0) {
      names.clear();
      std::stringstream list(arg.substr(9));
      for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: tuck_bench [--codecs=a,b] FILE...\n");
    return 2;
  }
  std::vector<std::unique_ptr<vorn::Codec>> codecs;
  std::printf("%-16s %10s", "file", "bytes");
  for (const auto& name : names) {
    codecs.push_back(vorn::MakeCodec(name));
    std::printf(" | %-8s %6s %7s %7s", name.c_str(), "bpb", "enc", "dec");
  }
  std::printf("\n");
  std::vector<u64> total_coded(names.size());
  std::vector<double> total_enc(names.size()), total_dec(names.size());
  u64 total = 0;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) continue;
    total += data.size();
    std::string base = path.substr(path.find_last_of('/') + 1);
    std::printf("%-16s %10zu", base.c_str(), data.size());
    for (std::size_t c = 0; c < codecs.size(); ++c) {
      if (!codecs[c]) {
        std::printf(" | %-8s %6s %7s %7s", "", "n/a", "", "");
        continue;
      }
      const Result r = Measure(*codecs[c], data);
      total_coded[c] += r.coded;
      total_enc[c] += r.encode_s;
      total_dec[c] += r.decode_s;
      std::printf(" | %-8s %6.3f %7.2f %7.2f%s", "", 8.0 * r.coded / data.size(),
                  data.size() / 1e6 / r.encode_s, r.decode_s > 0 ? data.size() / 1e6 / r.decode_s : 0.0,
                  r.ok ? "" : " MISMATCH");
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("%-16s %10llu", "total", static_cast<unsigned long long>(total));
  for (std::size_t c = 0; c < codecs.size(); ++c) {
    if (!codecs[c]) continue;
    std::printf(" | %-8s %6.3f %7.2f %7.2f", "", 8.0 * total_coded[c] / total,
                total / 1e6 / total_enc[c], total_dec[c] > 0 ? total / 1e6 / total_dec[c] : 0.0);
  }
  std::printf("\n");
  return 0;
}
