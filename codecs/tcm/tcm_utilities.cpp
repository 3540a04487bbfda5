/*
 * Text formatting for sizes, counts and rates, plus path-string and small file helpers. Each
 * function stands alone, with no shared state and no required call order. Path functions treat
 * both '/' and '\\' as separators so either style of path splits the same way.
 */
#include "codecs/tcm/tcm_utilities.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tcm {

// Builds the text from the low end: each pass takes n % 1000 as a comma and three zero-padded
// digits and puts it in front. The last, highest group goes unpadded through to_string; 1001 gives
// ",001" then "1", so "1,001".
std::string FormatNumber(vorn::u64 n) {
  std::string text;
  while (n > 999) {
    // ",%03u" of a value below 1000 is at most four characters plus the terminator.
    char group[8];
    std::snprintf(group, sizeof group, ",%03u", static_cast<unsigned>(n % 1000));
    text.insert(0, group);
    n /= 1000;
  }
  return std::to_string(n) + text;
}

// Picks the largest unit the value reaches, checking the largest first, so each n falls in exactly
// one branch.
std::string PrettySize(vorn::u64 n) {
  double value = static_cast<double>(n);
  const char* unit = "B";
  if (n >= (vorn::u64{1} << 30)) {
    value /= 1073741824.0;
    unit = "GB";
  } else if (n >= (vorn::u64{1} << 20)) {
    value /= 1048576.0;
    unit = "MB";
  } else if (n >= 1024) {
    value /= 1024.0;
    unit = "KB";
  }
  std::ostringstream out;
  // The float cast and the stream's default six significant digits decide the text: 1048575 is
  // 1023.999 KB, which prints as "1024KB".
  out << static_cast<float>(value) << unit;
  return out.str();
}

double ClockToSeconds(long ticks) { return static_cast<double>(ticks) / 1000.0; }

// A zero ms returns 0 rather than dividing by zero.
vorn::u64 ComputeRate(vorn::u64 bytes, vorn::u64 ms) {
  if (ms == 0) return 0;
  return static_cast<vorn::u64>(static_cast<double>(bytes) / (static_cast<double>(ms) / 1000.0));
}

std::string ErrorText(int err) { return std::strerror(err); }

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::string TrimDir(const std::string& s) {
  if (!s.empty() && IsSeparator(s.back())) return s.substr(0, s.size() - 1);
  return s;
}

std::string TrimExt(const std::string& s) {
  const size_t pos = s.find_last_of("/\\");
  return pos == std::string::npos ? s : s.substr(pos + 1);
}

// Scans backward; reaching a separator before any dot means the last component has no extension,
// so "a.b/c" gives "".
std::string GetExt(const std::string& s) {
  for (size_t i = s.size(); i > 0; --i) {
    const char c = s[i - 1];
    if (IsSeparator(c)) return {};
    if (c == '.') return s.substr(i);
  }
  return {};
}

std::pair<std::string, std::string> GetFileName(const std::string& s) {
  const size_t pos = s.find_last_of("/\\");
  if (pos == std::string::npos) return {std::string(), s};
  return {s.substr(0, pos + 1), s.substr(pos + 1)};
}

bool IsAbsolutePath(const std::string& s) {
  if (!s.empty() && IsSeparator(s[0])) return true;
  // The size check comes first, so s[1] and s[2] are read only when they exist.
  return s.size() >= 3 && s[1] == ':' && IsSeparator(s[2]);
}

bool FileExists(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return in.is_open();
}

std::vector<vorn::u8> LoadFile(const std::string& path, vorn::u32 max) {
  std::vector<vorn::u8> data;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return data;
  // Reads into a buffer of max bytes, then shrinks it to gcount, so a shorter file yields only its
  // own bytes.
  data.resize(max);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(max));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

std::vector<vorn::u8> RandomArray(vorn::u32 n) {
  std::vector<vorn::u8> data(n);
  // Keeps only the low byte of each rand() value.
  for (vorn::u8& b : data) b = static_cast<vorn::u8>(std::rand());
  return data;
}

}  // namespace tcm
