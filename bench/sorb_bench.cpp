// sorb codec and BWT layer speeds (MB/s = 10^6 bytes per second).
//
//   sorb_bench [--block=MiB] [--modes=sorb-e0,sorb-e1,sorb-e2] [--ref] FILE...
//     per file and mode: bits per byte, encode and decode speed, each file
//     cut into blocks of --block MiB (default 64, the fast tier's cap);
//     --ref adds xz -9 and bzip2 -9 sizes of the same files.
//   sorb_bench --stages FILE...
//     per file: time of the LZP, BWT and QLFC stages of one sorb-e2 block.
//   sorb_bench --bwt [--size=MiB] FILE...
//     a block of --size MiB (default 64) made of the files: forward BWT,
//     the chained inverse, and libdivsufsort's own inverse.
#include <bzlib.h>
#include <divsufsort.h>
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "codecs/bwt/bwt/bwt.h"
#include "codecs/bwt/sorb/coder.h"
#include "codecs/bwt/sorb/lzp.h"
#include "codecs/bwt/sorb/sorb.h"
#include "codecs/bwt/sorb/sorb_bwt.h"
#include "engine/codec_registry.h"

namespace {

using namespace vorn::bench;

// Sizes and times are summed over all blocks of one file; ok stays true only if every block
// encodes, decodes and compares equal.
struct Measure {
  size_t coded = 0;
  double enc = 0, dec = 0;
  bool ok = true;
};

// Cuts the data into blocks of `block` bytes with a shorter last one (150 MiB in 64 MiB blocks
// gives 64, 64 and 22 MiB), each coded with a default hint. Only the Encode and Decode calls are
// timed, not the buffer resets or the memcmp.
Measure Run(const vorn::Codec& codec, const Bytes& data, size_t block) {
  Measure m;
  std::vector<vorn::u8> coded;
  Bytes back;
  for (size_t at = 0; at < data.size(); at += block) {
    const size_t n = std::min(block, data.size() - at);
    coded.clear();
    auto t0 = Clock::now();
    const bool enc = codec.Encode(data.data() + at, n, vorn::BlockHint{}, coded);
    auto t1 = Clock::now();
    m.enc += Seconds(t0, t1);
    // A failed encode marks the whole run failed, adds nothing to the coded size and skips that
    // block's decode.
    if (!enc) {
      m.ok = false;
      continue;
    }
    m.coded += coded.size();
    // The output is resized to exactly this block's length and zeroed before each decode, so a
    // decoder that writes too little still shows up in the compare.
    back.assign(n, 0);
    t0 = Clock::now();
    const bool dec = codec.Decode(coded.data(), coded.size(), back.data(), n, nullptr);
    t1 = Clock::now();
    m.dec += Seconds(t0, t1);
    if (!dec || std::memcmp(back.data(), data.data() + at, n) != 0) m.ok = false;
  }
  return m;
}

// xz preset 9 without the extreme flag, written into liblzma's worst-case bound so the output
// cannot run short; 0 on failure, which then adds nothing to the totals.
size_t XzSize(const Bytes& data) {
  Bytes out(lzma_stream_buffer_bound(data.size()));
  size_t pos = 0;
  if (lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(),
                              &pos, out.size()) != LZMA_OK) {
    return 0;
  }
  return pos;
}

size_t Bzip2Size(const Bytes& data) {
  // Input plus 1% plus 600 bytes is the output room bzip2 asks for; len goes in as that room and
  // comes back as the compressed length. The arguments 9, 0, 0 are the 900k block size, no
  // verbosity and the default work factor.
  unsigned int len = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  Bytes out(len);
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                               const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                               static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK) {
    return 0;
  }
  return len;
}

// Each mode is made afresh for every file and measured by Run; an unknown mode ends the run with 2
// after the rows already printed.
int Codecs(const std::vector<std::string>& files, const std::vector<std::string>& modes,
           size_t block, bool ref) {
  std::printf("%-14s %10s %-8s %8s %8s %8s\n", "file", "bytes", "mode", "bpb", "enc MB/s",
              "dec MB/s");
  std::vector<Measure> totals(modes.size());
  size_t total_in = 0, total_xz = 0, total_bz = 0;
  for (const std::string& path : files) {
    const Bytes data = ReadFile(path);
    if (data.empty()) continue;
    total_in += data.size();
    for (size_t i = 0; i < modes.size(); ++i) {
      auto codec = vorn::MakeCodec(modes[i]);
      if (!codec) return 2;
      const Measure m = Run(*codec, data, block);
      totals[i].coded += m.coded;
      totals[i].enc += m.enc;
      totals[i].dec += m.dec;
      totals[i].ok &= m.ok;
      // bpb is 8 times coded over input bytes, so 1,000,000 bytes coded to 250,000 prints 2.0000;
      // both speeds divide the input size by the summed time.
      std::printf("%-14s %10zu %-8s %8.4f %8.2f %8.2f%s\n", Base(path).c_str(), data.size(),
                  modes[i].c_str(), 8.0 * m.coded / data.size(), data.size() / m.enc / 1e6,
                  data.size() / m.dec / 1e6, m.ok ? "" : "  FAILED");
    }
    // The reference sizes are not timed.
    if (ref) {
      const size_t xz = XzSize(data), bz = Bzip2Size(data);
      total_xz += xz;
      total_bz += bz;
      std::printf("%-14s %10zu %-8s %8.4f\n%-14s %10zu %-8s %8.4f\n", Base(path).c_str(),
                  data.size(), "xz -9", 8.0 * xz / data.size(), Base(path).c_str(), data.size(),
                  "bzip2 -9", 8.0 * bz / data.size());
    }
  }
  std::printf("\n%-14s %10zu\n", "total", total_in);
  for (size_t i = 0; i < modes.size(); ++i) {
    std::printf("  %-8s %12zu bytes %8.4f bpb %8.2f MB/s enc %8.2f MB/s dec%s\n",
                modes[i].c_str(), totals[i].coded, 8.0 * totals[i].coded / total_in,
                total_in / totals[i].enc / 1e6, total_in / totals[i].dec / 1e6,
                totals[i].ok ? "" : "  FAILED");
  }
  if (ref) {
    std::printf("  %-8s %12zu bytes %8.4f bpb\n  %-8s %12zu bytes %8.4f bpb\n", "xz -9", total_xz,
                8.0 * total_xz / total_in, "bzip2 -9", total_bz, 8.0 * total_bz / total_in);
  }
  return 0;
}

// Times one block of up to 64 MiB per file through LZP, BWT and the coder, then back in reverse
// order, using consecutive clock marks; files under 1024 bytes are skipped. Every rate divides the
// original n, though the stages after LZP only see m bytes.
int Stages(const std::vector<std::string>& files) {
  std::printf("%-14s %10s %9s %9s %9s %9s %9s %9s (MB/s of the block)\n", "file", "bytes",
              "lzp", "bwt", "qlfc", "unqlfc", "unbwt", "unlzp");
  for (const std::string& path : files) {
    Bytes data = ReadFile(path);
    if (data.size() > (size_t{64} << 20)) data.resize(size_t{64} << 20);
    if (data.size() < 1024) continue;
    const int n = static_cast<int>(data.size());
    Bytes lzp(data.size());
    auto t0 = Clock::now();
    // A negative result means LZP gave no output, so the block goes on unchanged with m = n. The
    // parameters 15, 72, 0 must match those passed to sorb_lzp_decompress.
    int m = sorb::sorb_lzp_compress(data.data(), lzp.data(), n, 15, 72, 0);
    auto t1 = Clock::now();
    if (m < 0) {
      lzp = data;
      m = n;
    }
    lzp.resize(static_cast<size_t>(m));
    // The BWT runs in place on a copy; k and the 256 indexes it fills are needed again by
    // sorb_bwt_decode.
    Bytes sorted = lzp;
    sorb::u8 k;
    int indexes[256];
    const auto t2 = Clock::now();
    const int primary = sorb::sorb_bwt_encode(sorted.data(), m, &k, indexes, 0);
    const auto t3 = Clock::now();
    // 4096 bytes of headroom over the input for the coder's output.
    Bytes coded(sorted.size() + 4096);
    // Mode 2 here must match the mode given to sorb_coder_decompress.
    const int c = sorb::sorb_coder_compress(sorted.data(), coded.data(), m, 2, 0);
    const auto t4 = Clock::now();
    Bytes back(sorted.size());
    const int d = sorb::sorb_coder_decompress(coded.data(), c, back.data(), m, 2, 0);
    const auto t5 = Clock::now();
    sorb::sorb_bwt_decode(back.data(), m, primary, k, indexes, 0);
    const auto t6 = Clock::now();
    Bytes out(data.size());
    sorb::sorb_lzp_decompress(back.data(), out.data(), m, n, 15, 72, 0);
    const auto t7 = Clock::now();
    // The BWT has no check of its own; it is covered by the whole round trip matching the input.
    const bool ok = c > 0 && d == m && out == data;
    auto rate = [&](double s) { return n / s / 1e6; };
    std::printf("%-14s %10d %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f%s\n", Base(path).c_str(), n,
                rate(Seconds(t0, t1)), rate(Seconds(t2, t3)), rate(Seconds(t3, t4)),
                rate(Seconds(t4, t5)), rate(Seconds(t5, t6)), rate(Seconds(t6, t7)),
                ok ? "" : "  FAILED");
  }
  return 0;
}

// Repeats the files in order until the block is full, then cuts it to size: a 10 MiB file with
// --size=64 goes in 7 times and is cut to 64 MiB. A pass that adds nothing (all files empty)
// returns 2.
int Bwt(const std::vector<std::string>& files, size_t size) {
  Bytes block;
  while (block.size() < size) {
    size_t before = block.size();
    for (const std::string& path : files) {
      const Bytes d = ReadFile(path);
      block.insert(block.end(), d.begin(), d.end());
      if (block.size() >= size) break;
    }
    if (block.size() == before) return 2;
  }
  block.resize(size);
  const int n = static_cast<int>(size);
  // One index every 1 MiB; (n - 1) / r + 1 rounds up, so 64 MiB gives 64 chains and 64 MiB plus
  // one byte gives 65.
  const int r = 1 << 20;
  std::vector<int> indexes(static_cast<size_t>((n - 1) / r + 1));
  Bytes u(size);
  auto t0 = Clock::now();
  if (vorn::bwt::Forward(block.data(), u.data(), n, r, indexes.data(), nullptr) != vorn::bwt::Result::kOk) return 1;
  auto t1 = Clock::now();
  // Each inverse gets its own copy of the transform, since the inverses overwrite their input; u
  // stays intact for libdivsufsort.
  Bytes ours = u;
  auto t2 = Clock::now();
  const vorn::bwt::Result inv = vorn::bwt::Inverse(ours.data(), n, r, indexes.data(), nullptr);
  auto t3 = Clock::now();
  // The sorb block's own sampling: 8 to 16 chains.
  const int sorb_r = sorb::BwtAuxInterval(n);
  std::vector<int> sorb_indexes(static_cast<size_t>((n - 1) / sorb_r + 1));
  Bytes u2(size);
  if (vorn::bwt::Forward(block.data(), u2.data(), n, sorb_r, sorb_indexes.data(), nullptr) != vorn::bwt::Result::kOk) return 1;
  // The second forward pass is left untimed; only its inverse is measured.
  auto t8 = Clock::now();
  const vorn::bwt::Result inv2 = vorn::bwt::Inverse(u2.data(), n, sorb_r, sorb_indexes.data(), nullptr);
  auto t9 = Clock::now();
  Bytes single = u;
  auto t4 = Clock::now();
  // indexes[0] serves as the primary index for the single-chain inverse and for libdivsufsort's.
  const vorn::bwt::Result one = vorn::bwt::InverseFromPrimary(single.data(), n, indexes[0]);
  auto t5 = Clock::now();
  Bytes theirs(size);
  auto t6 = Clock::now();
  // libdivsufsort returns 0 on success and writes into a separate buffer rather than in place.
  const int lib = inverse_bw_transform(u.data(), theirs.data(), nullptr, n, indexes[0]);
  auto t7 = Clock::now();
  std::printf("block %zu bytes, %zu chains\n", size, indexes.size());
  std::printf("  forward (libdivsufsort)   %8.2f MB/s\n", n / Seconds(t0, t1) / 1e6);
  std::printf("  inverse, chained          %8.2f MB/s%s\n", n / Seconds(t2, t3) / 1e6,
              inv == vorn::bwt::Result::kOk && ours == block ? "" : "  FAILED");
  std::printf("  inverse, %2zu chains (sorb) %8.2f MB/s%s\n", sorb_indexes.size(),
              n / Seconds(t8, t9) / 1e6, inv2 == vorn::bwt::Result::kOk && u2 == block ? "" : "  FAILED");
  std::printf("  inverse, one chain        %8.2f MB/s%s\n", n / Seconds(t4, t5) / 1e6,
              one == vorn::bwt::Result::kOk && single == block ? "" : "  FAILED");
  std::printf("  libdivsufsort's inverse   %8.2f MB/s%s\n", n / Seconds(t6, t7) / 1e6,
              lib == 0 && theirs == block ? "" : "  FAILED");
  // Above 1 means the chained inverse ran faster than libdivsufsort's.
  std::printf("  chained / libdivsufsort   %8.2fx\n", Seconds(t6, t7) / Seconds(t2, t3));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::vector<std::string> modes = {"sorb-e0", "sorb-e1", "sorb-e2"};
  size_t block = size_t{64} << 20, size = size_t{64} << 20;
  bool ref = false, stages = false, bwt = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--block=", 0) == 0) {
      // Both sizes are given in MiB and shifted by 20, so --block=16 is 16,777,216 bytes.
      block = std::stoull(a.substr(8)) << 20;
    } else if (a.rfind("--size=", 0) == 0) {
      size = std::stoull(a.substr(7)) << 20;
    } else if (a.rfind("--modes=", 0) == 0) {
      modes.clear();
      std::string list = a.substr(8);
      // The loop runs while p <= size, so the piece after the last comma is kept; "--modes=a,,b"
      // gives a, an empty name and b.
      for (size_t p = 0; p <= list.size();) {
        const size_t q = std::min(list.find(',', p), list.size());
        modes.push_back(list.substr(p, q - p));
        p = q + 1;
      }
    } else if (a == "--ref") {
      ref = true;
    } else if (a == "--stages") {
      stages = true;
    } else if (a == "--bwt") {
      bwt = true;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: sorb_bench [--block=MiB] [--modes=...] [--ref] FILE...\n"
                         "       sorb_bench --stages FILE...\n"
                         "       sorb_bench --bwt [--size=MiB] FILE...\n");
    return 2;
  }
  // --bwt takes precedence over --stages, and both ignore --block, --modes and --ref; all three
  // need at least one file.
  if (bwt) return Bwt(files, size);
  if (stages) return Stages(files);
  return Codecs(files, modes, block, ref);
}
