// Wav16: algorithm type 1, a coder for interleaved two-channel 16-bit
// samples.
//
// Each sample is predicted by straight-line extrapolation from the two
// previous samples of its channel (2·s1 − s2); the coded value is the
// difference plus 32768, whose low 15 bits travel through a carry-less
// range coder: the top eleven through a tree of adaptive bit probabilities
// (one tree per channel), the last four at even odds. The top bit is not
// coded, so a frame can only be written when both differences lie in
// 32768..65535 (mod 65536).
//
// The codec only decodes such blocks; compress exists to make streams for
// tests and fails (Failure) on a frame it cannot represent.
#pragma once

#include <vector>

#include "codecs/tcm/compressor.h"

namespace tcm {

class Wav16 final : public Compressor {
 public:
  // Codes frames of four bytes (left, right, little-endian); a short last
  // frame is padded with zero bytes.
  void compress(Stream* in, Stream* out, u64 max) override;
  // Writes exactly max bytes. Missing coded bytes read as 255 (the block
  // checksum catches the damage); bytes left unread after the last frame
  // make the decoder seek its input back, which the codec's streams refuse.
  void decompress(Stream* in, Stream* out, u64 max) override;

  static constexpr u32 kTreeBits = 11;
  static constexpr u32 kDirectBits = 4;
  static constexpr u32 kModels = 16384;

 private:
  std::vector<i32> models_;  // P(bit = 1) in units of 2^-30
};

}  // namespace tcm
