// Compares the tuck codec with sorb-e2 on files: bits per byte and encode /
// decode speed (MB/s, 10^6 bytes per second) per file, each file coded as
// one block (cut into blocks when larger than a codec takes). Every block
// is decoded again and compared.
//
// Usage: tuck_bench [--codecs=tuck,sorb-e2] [--media] FILE...
//   --media  adds two generated media-like inputs (16-bit stereo audio of a
//            few tones with noise, 24-bit pixels of gradients and shapes),
//            since the shared corpora hold no audio or raw images.
// Text and source code come from the corpora (shared/corpus, unpacked).
#include <algorithm>
#include <cmath>
#include <random>
#include <chrono>
#include <cstring>
#include <memory>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codec_registry.h"

namespace {

using namespace vorn::integers;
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

// 16-bit stereo samples: four tones of slowly changing loudness, and noise.
std::vector<u8> Audio(std::size_t frames) {
  std::mt19937 rng(77);
  std::normal_distribution<double> noise(0, 300);
  std::vector<u8> out;
  double phase[4] = {};
  const double freq[4] = {261.6, 329.6, 392.0, 110.0};
  for (std::size_t i = 0; i < frames; ++i) {
    double s = 0;
    for (int k = 0; k < 4; ++k) {
      phase[k] += 2 * 3.141592653589793 * freq[k] / 44100;
      s += std::sin(phase[k]) * (0.2 + 0.1 * std::sin(i / 30000.0 + k));
    }
    for (double gain : {9000.0, 7000.0}) {
      const int v = std::clamp(static_cast<int>(s * gain + noise(rng)), -32768, 32767);
      out.push_back(static_cast<u8>(v));
      out.push_back(static_cast<u8>(v >> 8));
    }
  }
  return out;
}

// 24-bit pixels: diagonal gradients, a few discs and rectangles, noise.
std::vector<u8> Image(int width, int height) {
  std::mt19937 rng(78);
  std::vector<u8> out;
  out.reserve(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = (x * 255 / width + y * 255 / height) / 2;
      if ((x - 300) * (x - 300) + (y - 250) * (y - 250) < 120 * 120) v = 210;
      if (x > 700 && x < 900 && y > 500 && y < 650) v = 40 + (x - 700) / 4;
      const int n = static_cast<int>(rng() % 13) - 6;
      for (int c : {v, v * 3 / 4, 255 - v}) out.push_back(static_cast<u8>(std::clamp(c + n, 0, 255)));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names = {"tuck", "sorb-e2"};
  std::vector<std::string> files;
  bool media = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--media") {
      media = true;
    } else if (arg.rfind("--codecs=", 0) == 0) {
      names.clear();
      std::stringstream list(arg.substr(9));
      for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    } else {
      files.push_back(arg);
    }
  }
  if (media) {
    files.push_back(":audio");
    files.push_back(":image");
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
    std::vector<u8> data;
    if (path == ":audio") {
      data = Audio(1500000);
    } else if (path == ":image") {
      data = Image(1280, 1024);
    } else {
      std::ifstream in(path, std::ios::binary);
      data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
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
