// Two diagnostics of the model's encoder, neither of which changes the
// coded bytes: the dump file, one 24-byte record per coded symbol, written
// when the environment variable TCM_NNDUMP names a file; and the metrics
// counters with their report, kept only when a model is built with its
// metrics flag (which the codec never sets).
//
// The dump file is always a new file: it is created exclusively and never
// through a symbolic link, so a name that already exists (a file, a link,
// a dump of an earlier block or run) leaves the dump off rather than
// replacing or following it. Decoding keeps neither diagnostic.
#pragma once

#include <string>

#include "base/types.h"
#include "io/file.h"

namespace tcm::cm {

using namespace vorn::integers;

// The record of one coded symbol, little-endian:
//   0 symbol; 1 path (0 literal, 1 flag hit, 2 flag miss then literal,
//   3 fast model); 2 expected symbol (0 without a match); 3 match length,
//   at most 255; 4 line bucket x 4 + bracket class; 5 word length, at most
//   255; 6..7 the flag's probability; 8..23 the eight literal bits'
//   probabilities, first bit first (0 where nothing was coded).
struct DumpRecord {
  static constexpr int kBytes = 24;
  static constexpr int kFlagSlot = 6;
  static constexpr int kFirstBitSlot = 8;
  enum Path : u8 { kLiteral = 0, kFlagHit = 1, kFlagMiss = 2, kFast = 3 };
  u8 bytes[kBytes] = {};
  void SetProbability(int slot, int p) {
    bytes[slot] = static_cast<u8>(p);
    bytes[slot + 1] = static_cast<u8>(p >> 8);
  }
};

// The dump file. Not thread-safe; one per model.
class DumpFile {
 public:
  // Opens the file that TCM_NNDUMP names, when it is set and that name
  // does not exist yet. False, with the dump off, otherwise.
  bool OpenFromEnvironment();
  // Creates `path` as a new file (never through a symbolic link).
  bool Open(const char* path);
  bool IsOpen() const { return file_.IsOpen(); }
  // Write errors are ignored: the dump never fails a block.
  void Write(const DumpRecord& record);
  void Close();

 private:
  vorn::File file_;
};

// The encoder's counters for the metrics report.
struct Metrics {
  // Kinds of coded decision, in report order.
  enum Path { kLiteralPath = 0, kFlagPath = 1, kFastPath = 2 };
  u64 bytes_in = 0;
  u64 candidates = 0, correct = 0;
  u64 flag_hits = 0, flag_misses = 0;
  u64 full_bytes = 0, fast_bytes = 0;
  u64 decisions[3] = {};
  double ideal_bits[3] = {};
  u64 buckets[7] = {};

  // One coded bit of `path`, coded with probability p (1..4095) of a 1.
  void CountBit(int path, int p, unsigned bit);
};

// The report text ("--- [ TCM MODEL METRICS ] ---" ...), given the sizes of
// the context-state table and of the mixers in bytes.
std::string MetricsReport(const Metrics& m, u64 context_state_bytes, u64 mixer_bytes);

}  // namespace tcm::cm
