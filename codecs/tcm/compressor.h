// The model interface of the tcm engine, and what a model is built from.
//
// Every model of a tcm block (Store, Wav16, the context-mixing models)
// implements Compressor: compress reads at most `max` bytes (u64 max: to
// the end of `in`) and writes the coded form to `out`; decompress reads the
// coded form and writes exactly `max` bytes. Both end the coding call by
// throwing (tcm::Failure, vorn::Cancelled from the adapter streams,
// std::bad_alloc) and never report failure otherwise.
#pragma once

#include <array>

#include "codecs/tcm/stream.h"

namespace tcm {

// The highest memory level the codec writes (header byte 0); models size
// their tables by it, so a block with a higher one is refused.
inline constexpr u32 kMaxMemLevel = 11;

// The data kind of a block or stretch, stored in the block header.
enum class Profile : int {
  kText = 0,
  kBinary = 1,
  kWave = 2,
  kSimple = 3,
  kEnd = 5,      // end of input (the detector's answer)
  kDetect = 7,   // detected stretch by stretch
};

// One count per symbol; filters that reshape the text hand the model their
// output's byte counts.
template <u32 kSymbols>
struct FrequencyCounter {
  std::array<u64, kSymbols> counts{};

  void Add(u32 symbol) { ++counts[symbol]; }
  u64 operator[](u32 symbol) const { return counts[symbol]; }
};
using ByteFrequencies = FrequencyCounter<256>;

class Compressor {
 public:
  virtual ~Compressor() = default;
  virtual void compress(Stream* in, Stream* out, u64 max) = 0;
  virtual void decompress(Stream* in, Stream* out, u64 max) = 0;
  // Symbols the last compress call coded besides the input bytes: the
  // stretch headers of a detect-per-block model. The decoder's `max` is the
  // input bytes plus these.
  virtual u64 extra_symbols() const { return 0; }
};

// Algorithm type 0: the filtered bytes themselves.
class Store final : public Compressor {
 public:
  void compress(Stream* in, Stream* out, u64 max) override;
  void decompress(Stream* in, Stream* out, u64 max) override;
};

}  // namespace tcm
