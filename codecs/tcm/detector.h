// The block detector: splits the input of a detect-per-block model
// (Profile::kDetect) into stretches of text, binary data and 16-bit stereo
// wave samples.
//
// The encoder asks for one stretch at a time, takes that many bytes from
// the detector's look-ahead and writes each stretch's kind and length into
// the coded stream as a small header, coded like any other byte (under the
// binary profile). The decoder reads the headers back and never runs the
// detector, so the detector's choices shape only the coded size, never the
// ability to decode.
//
// Stretch header: byte 0 is the stretch's profile in its low six bits and,
// in its top two bits, the count of length bytes minus one; one to four
// bytes follow with the length minus one, least significant first. The end
// of the input is the stretch {kEnd, 0}, written C5 FF FF FF FF.
#pragma once

#include <deque>
#include <memory>

#include "codecs/tcm/compressor.h"

namespace tcm {

class Detector {
 public:
  struct DetectedBlock {
    Profile profile = Profile::kEnd;
    u64 length = 0;
  };

  // The look-ahead: no stretch is longer than what it holds.
  static constexpr u64 kBufferBytes = u64{1} << 18;
  static constexpr u64 kReadBytes = 8192;

  // Reads nothing yet.
  explicit Detector(Stream* in);

  // Fills the look-ahead from the stream until it is full or a read gives
  // nothing.
  void RefillRead();

  // The kind and length of the stretch that starts at the next unread
  // byte; {kEnd, 0} once the input is exhausted. The caller takes exactly
  // `length` bytes with Get before asking again.
  DetectedBlock detectBlock();

  // The next byte of the look-ahead, refilling it when empty; -1 when the
  // input has ended.
  int Get();

  // Bytes held in the look-ahead.
  u64 buffered() const { return count_; }

 private:
  u8 At(u64 offset) const { return ring_[(read_ + offset) & (kBufferBytes - 1)]; }
  u32 Load32(u64 offset) const;
  // The wave test at the byte after "RIFF", offset a from the read offset.
  bool Wave(u64 a, DetectedBlock* block);

  Stream* in_;
  std::unique_ptr<u8[]> ring_;
  u64 read_ = 0;
  u64 count_ = 0;
  std::deque<DetectedBlock> queue_;
  u32 rolling_ = 0;  // the last four bytes scanned, newest lowest
};

// The byte-coding profile kind of a stretch profile: 0 text, 2 simple,
// 1 for every other value.
inline int KindOfStretch(int profile) { return profile == 0 ? 0 : profile == 3 ? 2 : 1; }

// The header written before a stretch.
struct StretchHeader {
  u8 bytes[5] = {};
  u32 size = 0;
};
StretchHeader MakeStretchHeader(const Detector::DetectedBlock& block);

// Collects the bytes of one stretch header on the decoding side.
class StretchHeaderReader {
 public:
  // Takes the next header byte; true when the header is complete, and
  // then profile() and length() describe the stretch and the reader is
  // empty for the next header.
  bool Add(u8 b);
  int profile() const { return profile_; }
  u64 length() const { return length_; }

 private:
  u8 bytes_[5] = {};
  u32 count_ = 0;
  int profile_ = 1;
  u64 length_ = 0;
};

}  // namespace tcm
