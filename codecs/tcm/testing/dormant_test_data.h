// Test inputs and memory streams for the tests of the tcm coders that no
// codec drives: generated data of several shapes, files of the shared
// corpus (unpacked once per test program into a scratch folder), and byte
// sources and sinks over vectors, one of them failing on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/interfaces.h"

namespace dormant_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes RandomBytes(size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Word soup with a skewed vocabulary and line breaks.
inline Bytes TextBytes(size_t n, std::uint32_t seed) {
  static const char* kWords[] = {"the",   "of",    "and",     "to",      "in",     "a",
                                 "is",    "that",  "for",     "it",      "as",     "was",
                                 "with",  "be",    "by",      "on",      "not",    "he",
                                 "this",  "are",   "or",      "his",     "from",   "at",
                                 "which", "coder", "context", "archive", "history"};
  constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    const size_t r = rng() % 1000;
    s += kWords[r < 600 ? r % 8 : r % kCount];
    const std::uint32_t p = rng() % 20;
    s += p == 0 ? ".\n" : p == 1 ? ", " : " ";
  }
  return Bytes(s.begin(), s.begin() + static_cast<long>(n));
}

// One short pattern over and over.
inline Bytes Repetitive(size_t n) {
  static const char kPattern[] = "abcabcabd-0123456789-";
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(kPattern[i % 21]);
  return b;
}

// This program's scratch folder for unpacked corpus files.
inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("tcm-dormant-corpus-" + std::to_string(std::random_device{}()));
  return folder;
}

// A file of a tar.gz of the shared corpus, unpacked into a scratch folder
// the first time it is asked for; empty when the corpus is not there.
inline Bytes CorpusFile(const std::string& archive, const std::string& member) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(VORN_SOURCE_DIR) / ".." / "shared" / "corpus" / archive;
  if (!fs::exists(source)) return {};
  const fs::path folder = ScratchFolder() / archive;
  if (!fs::exists(folder)) {
    fs::create_directories(folder);
    const std::string command =
        "tar -xzf '" + source.string() + "' -C '" + folder.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() == member) {
      std::ifstream f(entry.path(), std::ios::binary);
      return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  return {};
}

// Removes the scratch folder of CorpusFile at the end of the program. The
// constructor names the folder first, so that the folder's name outlives
// this object.
struct CorpusCleanup {
  CorpusCleanup() { ScratchFolder(); }
  ~CorpusCleanup() {
    std::error_code ec;
    std::filesystem::remove_all(ScratchFolder(), ec);
  }
};

class VectorSource : public vorn::ByteSource {
 public:
  explicit VectorSource(const Bytes& data) : data_(data) {}
  vorn::u64 Read(vorn::u8* destination, vorn::u64 n) override {
    const vorn::u64 k = std::min<vorn::u64>(n, data_.size() - at_);
    if (k != 0) std::memcpy(destination, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  vorn::u64 consumed() const { return at_; }

 private:
  const Bytes& data_;
  vorn::u64 at_ = 0;
};

class VectorSink : public vorn::ByteSink {
 public:
  bool Write(const vorn::u8* source, vorn::u64 n) override {
    if (n > limit_ - bytes.size()) return false;
    bytes.insert(bytes.end(), source, source + n);
    return true;
  }
  // Writes that would take the sink past `limit` bytes fail.
  void set_limit(vorn::u64 limit) { limit_ = limit; }
  Bytes bytes;

 private:
  vorn::u64 limit_ = ~vorn::u64{0};
};

}  // namespace dormant_test
