// The tcm block header and the factory of a block's model.
//
// Every tcm block opens with this header:
//
//   byte 0   memory level
//   byte 1   algorithm type (see Algorithm types below)
//   byte 2   LZP: written 0 or 1, any non-zero byte reads as on
//   byte 3   bits 0-5 filter id, bit 6 line-wrap filter, bit 7 fixed state maps
//   byte 4   profile (tcm::Profile)
//   byte 5.. wmix entries, LEB128 (500000 = A0 C2 1E)
//
// Algorithm types: 0 store, 1 wave (Wav16), 2 turbo, 3 fast, 4 mid, 5 high,
// 6 max, 7 simple, 9 and 10 max with the online network at level 1 and 2;
// 8 and 11 up have no model. Filter ids: 0 none, 1 word dictionary, 2 x86,
// 4 wmix dictionary; others build no filter. The codec writes only types
// 2-6, 9 and 10, with no filter id (line wrap for text), and reads them all.
#pragma once

#include <filesystem>
#include <memory>

#include "codecs/tcm/compressor.h"

namespace tcm {

class Filter;

inline constexpr u32 kDefaultWmixEntries = 500000;
inline constexpr int kFilterNone = 0;
inline constexpr int kFilterWordDictionary = 1;
inline constexpr int kFilterX86 = 2;
inline constexpr int kFilterAutomatic = 3;  // an option, never a header value
inline constexpr int kFilterWmixDictionary = 4;

// The compression levels an encoder may ask for.
enum class CompLevel : int { kStore = 0, kTurbo, kFast, kMid, kHigh, kMax, kSimple };

// What the encoder asks for.
struct CompressionOptions {
  u64 mem_level = 6;
  CompLevel level = CompLevel::kHigh;
  int filter = kFilterAutomatic;  // kFilterAutomatic keeps the profile's default
  int lzp = 0;                    // 0 profile default, 1 on, 2 off
  u64 wmix_memory = 0;            // bytes for the wmix model; 0 = 500000 entries
  bool metrics = false;
  int line_wrap = 1;              // 0 never, 1 text profile only, 2 always, unlimited
  int max_mode = 0;               // 0 plain, 1 or 2: max uses the network model
  u64 nn_min_block = 4194304;     // applied by the codec adapter
};

// What a filter stage needs besides its stream.
struct FilterContext {
  Notes* notes = nullptr;                 // the filters' informational lines
  std::filesystem::path dictionary_dir;   // where the wmix dictionary files are
};

// The header of one block, and the factory of its filter stage and model.
class Algorithm {
 public:
  // The header for encoding a block of this profile.
  Algorithm(const CompressionOptions& options, Profile profile);
  // Reads a header. REQUIRES: all header bytes are present (the adapter
  // checks); a stream that ends early ends the call (Failure).
  explicit Algorithm(Stream* in);

  void read(Stream* in);
  void write(Stream* out) const;

  // The filter stage the header names over `stream` (the block's input
  // when encoding, its output when decoding), or null for none. Filter 4
  // clears the LZP flag, so call this before CreateCompressor.
  // Defined with the filters (filter.cpp).
  std::unique_ptr<Filter> createFilter(Stream* stream, const FilterContext& context);

  // The block's model, or null when the type has none or its model is not
  // in this build or would take more than memory_limit bytes.
  // `expected_symbols` (0: unknown) is how many symbols the encoder will
  // code about; it only picks the model's page sizes.
  std::unique_ptr<Compressor> CreateCompressor(const ByteFrequencies& frequencies,
                                               u64 memory_limit, u64 expected_symbols = 0) const;

  // Mixer inputs of the context-mixing model of an algorithm type with a
  // filter id; 0 when the type is not a context-mixing model.
  static int CmInputs(int algorithm_type, int filter);

  u8 mem_level() const { return mem_level_; }
  int algorithm_type() const { return algorithm_type_; }
  void set_algorithm_type(int type) { algorithm_type_ = type; }
  bool lzp() const { return lzp_; }
  int filter() const { return filter_; }
  bool line_wrap() const { return line_wrap_; }
  bool line_wrap_unlimited() const { return line_wrap_unlimited_; }
  bool fixed_state_maps() const { return fixed_state_maps_; }
  void set_fixed_state_maps(bool fixed) { fixed_state_maps_ = fixed; }
  Profile profile() const { return profile_; }
  u32 wmix_entries() const { return wmix_entries_; }
  // Whether the block's model runs in dictionary (wmix) mode: the
  // dictionary max model always, types 2 to 5 when the filter id is 4.
  bool wmix() const;
  bool metrics() const { return metrics_; }

 private:
  u8 mem_level_ = 0;
  int algorithm_type_ = 0;
  bool lzp_ = false;
  int filter_ = 0;
  bool line_wrap_ = false;
  bool fixed_state_maps_ = false;
  bool line_wrap_unlimited_ = false;  // from options only; never stored
  Profile profile_ = Profile::kText;
  u32 wmix_entries_ = kDefaultWmixEntries;
  bool metrics_ = false;              // from options only; never stored
};

}  // namespace tcm
