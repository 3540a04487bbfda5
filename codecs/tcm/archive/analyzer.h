// The content analyzer of the tcm archiver: cuts each input file into
// stretches of one content profile (text, binary, 16-bit stereo wave) so
// that the archiver can gather every profile into one solid block, and
// counts the byte values of the text stretches.
//
// BlockDetector decides one stretch at a time from a bounded look-ahead
// (256 KiB), so no stretch it returns is longer than that; the analyzer
// merges neighbours of one profile.
#pragma once

#include <deque>
#include <vector>

#include "codecs/tcm/compressor.h"

namespace tcm {

struct DetectedBlock {
  Profile profile = Profile::kBinary;
  u64 length = 0;
  bool operator==(const DetectedBlock&) const = default;
};

class BlockDetector {
 public:
  static constexpr u64 kLookAhead = 0x40000;

  explicit BlockDetector(Stream* in);

  // The next stretch starting at the look-ahead's front; {kEnd, 0} when
  // the input is exhausted. The caller takes exactly `length` bytes with
  // Take before asking again (fewer only when the input ends).
  DetectedBlock detectBlock();
  // Up to n bytes from the front into dst (refilling from the input);
  // the count taken.
  u64 Take(u8* dst, u64 n);

 private:
  void RefillRead();
  u64 Buffered() const { return buffer_.size() - head_; }
  u8 At(u64 offset) const { return buffer_[head_ + offset]; }
  bool Le32(u64 offset, u32* value) const;

  Stream* in_;
  std::vector<u8> buffer_;
  u64 head_ = 0;
  bool ended_ = false;
  std::deque<DetectedBlock> queue_;
  u32 rolling_ = 0;
  u8 reject_[256] = {};
  u8 letter_[256] = {};
  u8 space_[256] = {};
};

class Analyzer {
 public:
  // Reads `in` from its position to its end and appends the stretches
  // that cover it, in order, neighbours of one profile merged, to
  // detected_blocks_. Counts the bytes of text stretches in frequencies_.
  void analyze(Stream* in);

  std::vector<DetectedBlock> detected_blocks_;
  ByteFrequencies frequencies_;
};

}  // namespace tcm
