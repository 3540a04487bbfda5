// The encoder's entry: the automatic choice between text and binary mode,
// the split into parts, and the options turned into one stream's config.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "codecs/qelmix/context.h"
#include "codecs/qelmix/parts.h"
#include "codecs/qelmix/qelmix.h"
#include "codecs/qelmix/tables.h"

namespace qelmix {

namespace {

constexpr const char* kTextViews = "O3,O6,W0,SB";
constexpr const char* kBinaryViews = "H2,O3,O4,S2,S23,A4";
// The trial compresses at most the first 128 KiB of the block in each mode.
constexpr u64 kTrialBytes = 131072;

// Splits the list on commas and maps each token to its view id. "O1" and "O2" add nothing, and an
// unknown or empty token throws, so "O3,,O4" fails.
std::vector<u8> ParseViews(const std::string& list) {
  std::vector<u8> ids;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string token = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const int id = view_id(token);
    if (id == -2) throw std::runtime_error("unknown view " + token);
    if (id >= 0) ids.push_back(static_cast<u8>(id));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (ids.size() > kMaxViews) throw std::runtime_error("qelmix: at most 8 hashed views");
  return ids;
}

// Per-view table bits from atoi, clamped to 10..26; text that is not a number reads as 0 and
// becomes 10. The result always has one entry per view: surplus entries are dropped and missing
// ones are 0. For example, "12,30" with 3 views gives {12, 26, 0}.
std::vector<u8> ParseSizes(const std::string& sizes, size_t views) {
  std::vector<u8> bits;
  if (!sizes.empty()) {
    size_t start = 0;
    while (start < sizes.size()) {
      const size_t comma = sizes.find(',', start);
      int v = std::atoi(sizes.substr(start, comma == std::string::npos ? std::string::npos : comma - start).c_str());
      if (v > 25) v = 26;
      if (v <= 10) v = 10;
      bits.push_back(static_cast<u8>(v));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  bits.resize(views, 0);
  return bits;
}

// Text (0) or binary (1) by the order-0 measure and, in the grey zone, by
// a trial on the block's head.
int ChooseMode(const u8* data, u64 n, const Options& options) {
  if (options.detect == 0) return 0;
  if (n == 0) return 1;
  u64 counts[256] = {};
  for (u64 i = 0; i < n; ++i) ++counts[data[i]];
  // s is the order-0 code length, the sum of c·(log n − log c) in Log2Fixed's units. Below the low
  // bound per byte the block is text, and above the high bound it is binary.
  const u64 ln = Log2Fixed(n);
  u64 s = 0;
  for (u64 c : counts) {
    if (c != 0) s += c * (ln - Log2Fixed(c));
  }
  if (s < 380108 * n) return 0;
  if (s > 445644 * n) return 1;
  // Blocks of at most 65535 bytes settle the grey zone by a middle bound, without a trial.
  if (n <= 65535) return s >= 412876 * n ? 1 : 0;
  const u64 m = std::min(n, kTrialBytes);
  // Both trials use the same head with 16 table bits, default view sizes and no primer, so only
  // the mode differs.
  Options trial = options;
  trial.bits = 16;
  trial.sizes.clear();
  trial.primer = nullptr;
  trial.primer_len = 0;
  trial.mode = 0;
  const u64 t = Compress(data, m, trial, nullptr).size();
  trial.mode = 1;
  const u64 b = Compress(data, m, trial, nullptr).size();
  // With detect 1, binary wins unless it is more than about 1% larger: for t=1000, b=1005 gives
  // 99495 < 100000, so binary.
  if (options.detect == 1) return 99 * b < 100 * t ? 1 : 0;
  return b < t ? 1 : 0;
}

}  // namespace

namespace {

std::vector<u8> CompressStream(const u8* data, u64 n, const Options& options,
                               vorn::Progress* progress, bool part) {
  EnsureTables();
  // The chosen mode is 0 or 1, so the recursion runs once.
  if (options.mode == 2) {
    Options chosen = options;
    chosen.mode = ChooseMode(data, n, options);
    return CompressStream(data, n, chosen, progress, part);
  }
  const bool binary = options.mode == 1;
  const std::vector<u8> views = ParseViews(options.views.empty() ? (binary ? kBinaryViews : kTextViews)
                                                                 : options.views);
  // Only a top-level stream without a primer splits. Parts come back through compress_part with
  // part set, so they never split again.
  if (!part && options.primer_len == 0 && options.parts >= 2) {
    const int c = choose_parts(data, n, options.parts);
    if (c >= 2) return compress_parts(data, n, options, progress, c);
  }
  Config c;
  c.views = views;
  // A negative sse or fold follows the mode: APM is on and folding off for binary, and the reverse
  // for text.
  c.apm = options.sse < 0 ? binary : options.sse != 0;
  c.lzp = std::clamp(options.lzp, 0, 255);
  c.tree = std::clamp(options.tree, 0, 3);
  c.bits = static_cast<u32>(options.bits > 25 ? 26 : options.bits < 10 ? 10 : options.bits);
  c.streams = options.streams == 2 ? 2 : 1;
  c.statemaps = options.statemaps;
  c.fold = options.fold < 0 ? !binary : options.fold != 0;
  c.view_bits = ParseSizes(options.sizes, views.size());
  c.progress = progress;
  c.part = part;
  // A primer is used only when both its pointer and its length are given.
  if (options.primer_len != 0 && options.primer != nullptr) {
    c.primer = options.primer;
    c.primer_len = options.primer_len;
  }
  return CompressConfig(data, n, c);
}

}  // namespace

std::vector<u8> Compress(const u8* data, u64 n, const Options& options, vorn::Progress* progress) {
  return CompressStream(data, n, options, progress, false);
}

std::vector<u8> compress_part(const u8* data, u64 n, const Options& options,
                              vorn::Progress* progress) {
  return CompressStream(data, n, options, progress, true);
}

}  // namespace qelmix
