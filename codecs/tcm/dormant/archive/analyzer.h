// The content analyzer of the tcm archiver: cuts each input file into
// stretches of one content profile (text, binary, 16-bit stereo wave) so
// that the archiver can gather every profile into one solid block, and
// counts the byte values and the words (word_counter.h) of the text
// stretches.
//
// BlockDetector decides one stretch at a time from a bounded look-ahead
// (256 KiB), so no stretch it returns is longer than that; the analyzer
// merges neighbours of one profile.
#pragma once

#include <deque>
#include <ostream>
#include <vector>

#include "codecs/tcm/dormant/archive/word_counter.h"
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
  // The word store and its report streams: see WordCounter.
  explicit Analyzer(u64 word_store_bytes = WordCounter::kStoreBytes, std::ostream* out = nullptr,
                    std::ostream* err = nullptr)
      : word_counter_(word_store_bytes, out, err) {}

  // Reads `in` from its position to its end and appends the stretches
  // that cover it, in order, neighbours of one profile merged, to
  // detected_blocks_. Counts the bytes of text stretches in frequencies_
  // and their words in word_counter_: a word is a run of ASCII letters and
  // bytes of 0x80 up, counted by its first 32 bytes when it has at least
  // three and is not of mixed case. Bytes of other stretches are not
  // looked at, so a word may continue across them and across calls.
  void analyze(Stream* in);

  std::vector<DetectedBlock> detected_blocks_;
  ByteFrequencies frequencies_;
  WordCounter word_counter_;

 private:
  void TextByte(u8 c);

  u8 word_[kMaxWordBytes];
  u32 word_length_ = 0;
};

}  // namespace tcm
