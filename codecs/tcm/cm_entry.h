// The seam between the block header and the context-mixing models.
//
// The header (header.h) picks a model by the block's algorithm type; every
// type but store (0) and wave (1) is a context-mixing model of some size,
// named here by its number of mixer inputs:
//
//   type 2 -> 3, 3 -> 4, 4 and 7 -> 6, 5 -> 11,
//   6 -> 13 (15 when the block's filter is the wmix dictionary),
//   9 and 10 -> 14 (with the online network at level 1 and 2).
//
// The models live in codecs/tcm/cm/, which defines both functions below
// and builds every size listed above. MakeTcmCodec asks CmModelBuilt for
// the sizes a name's blocks may need (t 3, f 4, m 6, h 11, x 13,
// "tcm-max"/"tcm-supermax" 13 and 14) and refuses a name whose model is
// missing (the engine says "unknown codec") rather than write its blocks
// wrongly. A block of an algorithm type without a model (8, 11 and
// above) fails to decode.
//
// A model reads and writes through Stream (stream.h; BufferedStreamReader
// and BufferedStreamWriter for its coded bytes), takes its large tables
// from MemMap (mem_map.h), ends the call with TCM_CHECK or tcm::Failure
// (failure.h) and lets vorn::Cancelled from the codec's streams pass. It
// prints nothing unless built with `metrics` (its report goes to stderr);
// its encoder writes a dump file only when TCM_NNDUMP names a new file.
#pragma once

#include <memory>

#include "codecs/tcm/compressor.h"

namespace tcm {

// Everything a model is built from, taken from the block header and the
// block's filter.
struct CmSettings {
  int inputs = 0;                     // 3, 4, 6, 11, 13, 14 or 15
  ByteFrequencies frequencies;        // of the filtered bytes; zeros without a filter
  u32 mem_level = 0;                  // header byte 0; at most kMaxMemLevel
  bool lzp = false;                   // expected-byte coding
  Profile profile = Profile::kBinary; // header byte 4 (3 for type 7)
  bool wmix = false;                  // the wmix dictionary filter feeds the model
  u64 wmix_entries = 0;               // capacity of the wmix byte model
  bool metrics = false;               // never set by the codec
  int nn_level = 0;                   // 0 none, 1 or 2 (inputs 14 only)
  bool fixed_state_maps = false;      // header bit; type 6 without filter 4 only
  // The most memory the model may take, in bytes, by the block adapter's
  // rule from the memory level and the algorithm type. A model whose
  // level-scaled tables and wmix entries would need more must refuse to be
  // built (return null).
  u64 memory_limit = 0;
  // About how many symbols compress will code (0: unknown). It only picks
  // the page size of the large tables (huge pages when the block will touch
  // them all over); the coded bytes never depend on it.
  u64 expected_symbols = 0;
};

// The lowest memory level of a dictionary (wmix) block: below it the text
// mixer context of such blocks would select mixer sets beyond the mixers,
// so their models are refused.
inline constexpr u32 kMinWmixMemLevel = 2;

// What one node of the wmix byte model may take, map bookkeeping included:
// the model's memory grows to this times its node limit (wmix entries).
inline constexpr u64 kWmixEntryBytes = 2304;

// Whether the model with this many inputs is in this build.
bool CmModelBuilt(int inputs);

// What the model with this many inputs takes at a memory level (at most
// kMaxMemLevel): its tables, every page counted as if touched, and the
// model object; the network and the wmix byte model excluded. 0 when that
// size is not in this build.
u64 CmModelBytes(int inputs, u32 mem_level);

// A new model for `settings`, or null when its size is not in this build
// or it would exceed settings.memory_limit. May throw std::bad_alloc.
std::unique_ptr<Compressor> MakeCmModel(const CmSettings& settings);

}  // namespace tcm
