/*
 * Backs the encoder's two diagnostics: a dump file opened from an environment variable that takes
 * fixed-size records, and counters that turn each coded bit's probability into its ideal cost in
 * bits and a cost bucket, which MetricsReport then formats as text.
 */
#include "codecs/tcm/cm/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "codecs/tcm/tcm_utilities.h"

namespace tcm::cm {

// An unset or empty variable leaves the dump off without touching the file system.
bool DumpFile::OpenFromEnvironment() {
  const char* path = std::getenv("TCM_NNDUMP");
  if (path == nullptr || *path == '\0') return false;
  return Open(path);
}

// The mode "wxb" asks for exclusive creation, so an existing name makes Open fail and the dump
// stays off.
bool DumpFile::Open(const char* path) { return file_.Open(path, "wxb"); }

// Writing to a closed dump is a quiet no-op, so callers need not check IsOpen.
void DumpFile::Write(const DumpRecord& record) {
  if (file_.IsOpen()) file_.Write(record.bytes, DumpRecord::kBytes);
}

void DumpFile::Close() { file_.Close(); }

void Metrics::CountBit(int path, int p, unsigned bit) {
  // q is the probability given to the bit that actually came; p in 1..4095 keeps q at least 1, so
  // the logarithm stays finite.
  const int q = bit ? p : 4096 - p;
  const double l = std::log2(q / 4096.0);
  ++decisions[path];
  ideal_bits[path] -= l;
  // Buckets by cost -l. For example, p=2048 with bit 1 gives l=-1, which fails "> -1" and lands in
  // bucket 3 (1 - 2 bits).
  const int bucket = l > -0.05 ? 0 : l > -0.25 ? 1 : l > -1 ? 2 : l > -2 ? 3 : l > -4 ? 4 : l > -8 ? 5 : 6;
  ++buckets[bucket];
}

namespace {

void Append(std::string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& s, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the untruncated length, so the append is capped at 255 bytes; a negative
  // result appends nothing.
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) s.append(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

}  // namespace

std::string MetricsReport(const Metrics& m, u64 context_state_bytes, u64 mixer_bytes) {
  static constexpr const char* kPathNames[3] = {"Context/SSE byte model", "LZP match flags",
                                                 "Fast fallback model"};
  static constexpr const char* kCostNames[7] = {"< 0.05 bits", "0.05 - 0.25 bits", "0.25 - 1 bits",
                                                 "1 - 2 bits",  "2 - 4 bits",       "4 - 8 bits",
                                                 ">= 8 bits"};
  using ull = unsigned long long;
  std::string s = "\n--- [ TCM MODEL METRICS ] ---\n";
  Append(s, "  CM-stage input:              %llu bytes\n", ull{m.bytes_in});
  Append(s, "  Match candidates / correct:  %llu / %llu\n", ull{m.candidates}, ull{m.correct});
  Append(s, "  LZP flag hits / misses:      %llu / %llu bytes\n", ull{m.flag_hits}, ull{m.flag_misses});
  Append(s, "  Full-model / fast bytes:     %llu / %llu\n", ull{m.full_bytes}, ull{m.fast_bytes});
  const double total = 0.0 + m.ideal_bits[0] + m.ideal_bits[1] + m.ideal_bits[2];
  // An empty input reports 0 bits per byte instead of dividing by zero.
  const double per_byte = m.bytes_in != 0 ? total / static_cast<double>(m.bytes_in) : 0.0;
  Append(s, "  Ideal model cost:            %.1f bits (%.3f bits/byte;", total, per_byte);
  s += " excludes archive and filter overhead)\n";
  for (int i = 0; i < 3; ++i) {
    Append(s, "    %-27s%12llu decisions, %12.1f ideal bits\n", kPathNames[i], ull{m.decisions[i]},
           m.ideal_bits[i]);
  }
  s += "  Per-decision cost spectrum:\n";
  const u64 decisions = m.decisions[0] + m.decisions[1] + m.decisions[2];
  for (int i = 0; i < 7; ++i) {
    // Shares are of all decisions over the three paths; zero decisions gives 0%.
    const double share =
        decisions != 0 ? static_cast<double>(m.buckets[i]) * 100.0 / static_cast<double>(decisions) : 0.0;
    Append(s, "    %-18s%12llu decisions (%5.1f%%)\n", kCostNames[i], ull{m.buckets[i]}, share);
  }
  s += "  Major allocated tables:      context states " + FormatNumber(context_state_bytes) +
       " B, mixer weights " + FormatNumber(mixer_bytes) + " B (does not include all model state)\n";
  s += "------------------------------\n";
  return s;
}

}  // namespace tcm::cm
