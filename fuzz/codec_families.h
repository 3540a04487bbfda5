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
// Model tables as large as the payload asks only when all of these bits
// are set (one flag byte in 32); else the repair caps the table sizes a
// header may ask for, so that most inputs build small models.
inline constexpr u8 kLargeModels = 0xF8;

// One row of the codec table (engine/codec_registry.h) as the fuzz targets
// see it.
struct CodecFamily {
  const char* family;                 // the row's id name
  std::vector<std::string> variants;  // the row's variants
  // Repairs payload[0..] for a block that decodes to `raw` bytes.
  void (*fix_up)(std::vector<u8>& payload, u64 raw, u8 flags);
  // The largest decoded size the decode target asks for: slower decoders
  // get a lower cap, so that a large block stays a rare, affordable input.
  u64 max_raw = (1 << 19) - 1;
  // For a family whose variants build models of many MiB even for a few
  // bytes: encodes data[0..n) with small models and settings taken from
  // `pick` into `out`; false when they cannot code it. The round trip uses
  // it for most inputs and the variants themselves for the rest.
  bool (*small_encode)(const u8* data, u64 n, u8 pick, std::vector<u8>& out) = nullptr;
};

// Codecs whose every block builds a context-mixing model of many MiB (the
// table's costly rows): the archive targets reach them for a share of their
// inputs only, so that the others keep the pace (a tcm block at the memory
// level of the tiers sets up some 250 MiB of tables). `name` is a codec name
// or, as a listing reports a block, a codec id's name.
bool CostlyCodec(const std::string& name);

// True for the tcm codecs whose blocks take memory level 11: GiB of tables
// per block, more than a fuzzer may hold. The archive targets leave them to
// the tcm targets, which keep the memory level low.
inline bool HugeCodec(const std::string& name) {
  return name == "tcm-max" || name == "tcm-supermax";
}

// True for the inputs of a round trip that go through the family's own
// variants when it has a small_encode: one `pick` value in 32 (the bits
// that pick the variant and the text flag stay free). A qelmix variant's
// block touches hundreds of MiB of tables however short it is; at one in
// eight those inputs took most of the run.
inline constexpr u8 kVariantPick = 0xEC;
inline bool UseVariant(const CodecFamily& family, u8 pick) {
  return family.small_encode == nullptr || (pick & kVariantPick) == kVariantPick;
}

// Every family that makes codecs, in codec id order.
const std::vector<CodecFamily>& Families();

// The family of this name, or null.
const CodecFamily* FindFamily(const std::string& family);

// Codes and decodes one small block, so that one-time tables are built
// before the heap of the first input is metered.
void WarmUp(const Codec& encoder, const Codec& decoder);

}  // namespace vorn::fuzz
