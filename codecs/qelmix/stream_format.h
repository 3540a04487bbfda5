// The QMX1 stream: a header that carries every setting the decoder needs,
// then the range-coded body. All integers are unsigned little-endian.
//
//   0  "QMX1"   4  version 2   5  flags   6  table bits 10..26
//   7  LZP length 0..255   8  view count N 0..8
//   9  N view ids, then N view table bits (0 = derived, else 10..26)
//   flag bit 7: u64 primer length, u64 primer length ^ FNV-1a(primer)
//   code lengths: bit 6: 256 records (presence byte, then 256 lengths when
//     non-zero); else bit 3: 256 lengths; else none (flat 8-bit code)
//   u64 raw length; flag bit 1: u64 folded length, u32 side length, side info
//   body: bit 2 clear: one coded stream; set: u64 length A, stream A, stream B
//
// Flags: 0 APM, 1 folded, 2 two streams, 3 tree kind != 0, 4 tree kind 2,
// 5 state maps, 6 tree kind 3, 7 primer.
#pragma once

#include <vector>

#include "base/cancel.h"
#include "base/types.h"

namespace qelmix {

using namespace vorn::integers;

inline constexpr u8 kVersion = 2;
inline constexpr u8 kMagic[4] = {'Q', 'M', 'X', '1'};
inline constexpr u8 kPartsMagic[4] = {'Q', 'M', 'X', 'B'};
inline constexpr int kMaxViews = 8;

enum Flag : u8 {
  kFlagApm = 0x01,
  kFlagFold = 0x02,
  kFlagTwoStreams = 0x04,
  kFlagTree = 0x08,
  kFlagAlphabetic = 0x10,
  kFlagStateMaps = 0x20,
  kFlagContextTrees = 0x40,
  kFlagPrimer = 0x80,
};

// The settings of one QMX1 stream.
struct Config {
  u32 bits = 21;
  bool apm = false;
  int streams = 1;
  int lzp = 32;
  int tree = 2;
  std::vector<u8> lengths = std::vector<u8>(256, 8);
  bool statemaps = false;
  std::vector<u8> views;
  std::vector<u8> view_bits;
  bool fold = false;
  u64 body_len = 0;
  u64 side_offset = 0;
  u64 side_len = 0;
  // Bytes coded and the cancel flag of this stream's thread; may be null.
  vorn::Progress* progress = nullptr;
  // Writing a QMXB part, whose model the reader bounds by kPartModelLimit.
  bool part = false;
  const u8* primer = nullptr;
  u64 primer_len = 0;
  u64 stored_primer_len = 0;
  u64 stored_primer_check = 0;
  bool has_primer = false;
};

// Reads the header of the QMX1 stream data[0..size) into a default-made
// config; returns the raw length and sets body_offset. Throws
// std::runtime_error for a truncated or malformed header.
u64 parse_header(const u8* data, u64 size, Config& config, u64& body_offset);

// The 64-bit FNV-1a hash.
u64 Fnv1a64(const u8* data, u64 n);

// The table bits of view k of a stream.
int view_table_bits(const Config& c, size_t k);

// Bytes the model of a stream allocates besides its history: shared
// tables and the predictors' own (one or two).
u64 model_bytes(const Config& c);

}  // namespace qelmix
