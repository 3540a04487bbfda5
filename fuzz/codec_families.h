// The codec families the fuzz targets know: the names their variants are
// made with, and how to repair the checks of a damaged payload so that it
// reaches the stages behind them.
//
// A decoder that verifies checksums before it looks at its data would
// otherwise refuse nearly every mutated payload at the first check; the
// repair is steered by flag bits of the input, so unrepaired payloads are
// fuzzed as well.
#pragma once

#include <string>
#include <vector>

#include "base/codec.h"
#include "base/records.h"

namespace vorn::fuzz {

// Flag bits of the first input byte of the codec targets.
inline constexpr u8 kFixSizes = 1;      // header sizes set to the real ones
inline constexpr u8 kFixChecksums = 2;  // header checksums recomputed
inline constexpr u8 kUseStream = 4;     // DecodeStream as well as Decode

struct CodecFamily {
  const char* family;
  std::vector<std::string> variants;  // the first one decodes (DecoderFor)
  // Repairs payload[0..] for a block that decodes to `raw` bytes.
  void (*fix_up)(std::vector<u8>& payload, u64 raw, u8 flags);
  // The largest decoded size the decode target asks for: slower decoders
  // get a lower cap, so that a large block stays a rare, affordable input.
  u64 max_raw = (1 << 19) - 1;
};

// The family of this name, or null.
const CodecFamily* FindFamily(const std::string& family);

// Codes and decodes one small block, so that one-time tables are built
// before the heap of the first input is metered.
void WarmUp(const Codec& encoder, const Codec& decoder);

}  // namespace vorn::fuzz
