// Inputs the tests of several codec families share: random bytes, and
// files of the shared corpus read straight out of its gzip-compressed tar
// files (nothing is unpacked to disk). The corpus sits beside the
// repository (../shared/corpus); tests that need it skip when it is not
// there.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vorn::testing {

using Bytes = std::vector<std::uint8_t>;

// `n` bytes of a fixed generator seeded with `seed`.
inline Bytes RandomBytes(size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// The member `member` of the corpus's `archive` (a .tar.gz): a member named
// so, or one whose path ends in "/member". Empty when the archive or the
// member is absent, or the archive is cut short.
inline Bytes CorpusMember(const std::string& archive, const std::string& member) {
  const std::string path = VORN_SOURCE_DIR "/../shared/corpus/" + archive;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return {};
  Bytes all;
  std::uint8_t buf[65536];
  int got;
  while ((got = gzread(f, buf, sizeof buf)) > 0) all.insert(all.end(), buf, buf + got);
  gzclose(f);
  for (size_t pos = 0; pos + 512 <= all.size() && all[pos] != 0;) {
    const char* header = reinterpret_cast<const char*>(&all[pos]);
    const std::string name(header, strnlen(header, 100));
    const size_t size = std::strtoull(std::string(header + 124, 12).c_str(), nullptr, 8);
    const bool match = name == member || (name.size() > member.size() &&
                                          name.compare(name.size() - member.size() - 1,
                                                       std::string::npos, "/" + member) == 0);
    if (match) {
      if (size > all.size() - pos - 512) return {};
      return Bytes(all.begin() + static_cast<long>(pos + 512),
                   all.begin() + static_cast<long>(pos + 512 + size));
    }
    pos += 512 + (size + 511) / 512 * 512;
  }
  return {};
}

}  // namespace vorn::testing
