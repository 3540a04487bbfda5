// Inputs and drivers for the tcm tests: generated data, corpus members
// read out of the shared corpus's .tar.gz files, and helpers that run a
// filter stage in either direction the way the codec does.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/tcm/filter.h"
#include "io/testing/test_bytes.h"

namespace tcm_test {

using vorn::testing::Bytes;
using vorn::testing::CorpusMember;
using vorn::testing::RandomBytes;

inline Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Paragraphs of words wrapped at `width` columns with `eol` line ends.
inline Bytes WrappedText(size_t n, size_t width, const std::string& eol, std::uint32_t seed) {
  static const char* kWords[] = {"the", "of", "and", "to", "in", "a", "is", "that", "for",
                                 "it", "as", "was", "with", "be", "by", "compression",
                                 "Archive", "BLOCK", "model", "context", "quot;", "I"};
  std::mt19937 rng(seed);
  std::string s, line;
  while (s.size() < n) {
    const std::string w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    if (!line.empty() && line.size() + 1 + w.size() > width) {
      s += line + eol;
      line.clear();
      if (rng() % 12 == 0) s += eol;  // paragraph
    }
    line += line.empty() ? w : " " + w;
  }
  s += line;
  return Bytes(s.begin(), s.begin() + static_cast<long>(n));
}

// What a test that needs the shared corpus says when it skips: a clone
// alone, without ../shared beside it, passes every other test.
inline constexpr const char* kNeedsCorpus = "needs ../shared (the shared corpus) beside the source tree";

// Whether the shared corpus has `archive` (e.g. "calgary.tar.gz").
inline bool HaveCorpus(const std::string& archive) {
  return std::filesystem::is_regular_file(VORN_SOURCE_DIR "/../shared/corpus/" + archive);
}

// The running test program: real x86-64 code.
inline Bytes OwnExecutable(size_t max) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes b(max);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(max));
  b.resize(static_cast<size_t>(in.gcount()));
  return b;
}

inline void PutLe(Bytes* b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A canonical 44-byte 16-bit stereo PCM header and `samples` frames.
// `sine`: a tone the wave coder cannot represent; otherwise samples whose
// second differences stay negative, which it can.
inline Bytes Wave(std::uint32_t frames, bool sine = true) {
  const std::uint32_t data = frames * 4;
  Bytes b = {'R', 'I', 'F', 'F'};
  PutLe(&b, 36 + data, 4);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<std::uint8_t>(c));
  PutLe(&b, 16, 4);
  PutLe(&b, 1, 2);
  PutLe(&b, 2, 2);
  PutLe(&b, 44100, 4);
  PutLe(&b, 44100 * 4, 4);
  PutLe(&b, 4, 2);
  PutLe(&b, 16, 2);
  for (char c : std::string("data")) b.push_back(static_cast<std::uint8_t>(c));
  PutLe(&b, data, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto s = sine ? static_cast<std::int16_t>(8000 * std::sin(i * 0.05))
                        : static_cast<std::int16_t>(-static_cast<std::int32_t>((i * i) & 0x7FFF));
    PutLe(&b, static_cast<std::uint16_t>(s), 2);
    PutLe(&b, static_cast<std::uint16_t>(-s), 2);
  }
  return b;
}

using MakeFilter = std::function<std::unique_ptr<tcm::Filter>(tcm::Stream*)>;

// Reads a filter's whole forward output, in pieces of varying size when
// `pieces` is set (get() for pieces of 1).
inline Bytes Forward(const MakeFilter& make, const Bytes& data, bool pieces = true) {
  tcm::ReadMemoryStream source(data.data(), data.data() + data.size());
  std::unique_ptr<tcm::Filter> f = make(&source);
  Bytes out;
  std::mt19937 rng(7);
  for (;;) {
    const size_t want = !pieces ? 65536 : rng() % 4 == 0 ? 1 : 1 + rng() % 9000;
    if (want == 1) {
      const int c = f->get();
      if (c < 0) break;
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    const size_t old = out.size();
    out.resize(old + want);
    const size_t got = f->read(out.data() + old, want);
    out.resize(old + got);
    if (got == 0) break;
  }
  return out;
}

// Feeds filtered bytes into a decoding filter (writes of varying size and
// single puts) and flushes it; throws what the filter throws.
inline Bytes Reverse(const MakeFilter& make, const Bytes& filtered) {
  Bytes out;
  tcm::WriteVectorStream sink(&out);
  std::unique_ptr<tcm::Filter> f = make(&sink);
  std::mt19937 rng(11);
  for (size_t pos = 0; pos < filtered.size();) {
    const size_t k = std::min<size_t>(filtered.size() - pos, 1 + rng() % 20000);
    if (k < 3) {
      for (size_t i = 0; i < k; ++i) f->put(filtered[pos + i]);
    } else {
      f->write(filtered.data() + pos, k);
    }
    pos += k;
  }
  f->flush();
  return out;
}

}  // namespace tcm_test
