// The line-wrap filter: removes the line breaks that wrap paragraphs at a
// fixed width, so the model sees unbroken paragraphs.
//
// Encoding folds every separator (a space or line break between two words)
// into one space and arithmetic-codes, per separator, whether it was a
// break, under a model that knows the most likely wrap width. The filter
// decides per block whether that pays; otherwise the block passes behind a
// mode byte 0. Filtered stream, one of:
//
//   off: 0, the block unchanged
//   on:  1, W (width 16..255), C (1 = CR LF breaks), LEB128 F, F flag
//        bytes, the folded text
//
// Only the first 1 MiB is analysed before deciding; a wrapped block is
// held whole (at most the segment limit, else it passes unchanged), and a
// decoded one is held whole until flush(). Each encoded block leaves one
// line in the call's notes ("line wrap: on, width ..." or "line wrap: off
// (...").
#pragma once

#include <vector>

#include "codecs/tcm/filter.h"

namespace tcm {

class LineWrapFilter final : public Filter {
 public:
  LineWrapFilter(Stream* stream, u64 segment_limit, Notes* notes)
      : stream_(stream), segment_limit_(segment_limit), notes_(notes) {}

  // Encoding side.
  u64 tell() const override { return delivered_; }
  int get() override;
  u64 read(u8* dst, u64 n) override;
  // Decoding side.
  void put(int c) override;
  void write(const u8* src, u64 n) override;
  void flush() override;

  // What the analysis of a text found.
  struct Analysis {
    bool wrap = false;
    u32 width = 0;
    bool crlf = false;
    std::vector<u8> flags;
    u64 breaks = 0;
    u64 separators = 0;
  };
  static Analysis Analyze(const u8* data, u64 n);

 private:
  void PrepareForward();
  void ReadSource(std::vector<u8>* v, u64 n);
  void BuildOn(const std::vector<u8>& block, const Analysis& analysis);
  void Reverse();

  Stream* stream_;
  u64 segment_limit_;
  Notes* notes_;
  bool prepared_ = false;
  bool flushed_ = false;
  bool pass_through_ = false;
  std::vector<u8> out_;
  std::vector<u8> in_;
  u64 pos_ = 0;
  u64 delivered_ = 0;
};

}  // namespace tcm
