// CM-ROLZ: a reduced-offset LZ coder whose every choice is coded bit by bit
// with a binary range coder.
//
// The input is cut into steps, each a literal byte or a match. A match names
// no distance: it names one of 256 slots kept for the byte that precedes the
// current position (the context), each slot remembering where six bytes of
// a known hash began after that same byte. A match costs a flag, an 8-bit
// slot number and an 8-bit length (6 to 255); a literal a flag and 8 bits.
// The probabilities come from the bit model of cm_rolz_model.h.
//
// Coded stream: no header, no length, no end code; the range coder's bytes
// for the decisions, then five flush bytes. The first byte is always 0x00
// and an empty input codes as five zero bytes. The stream does not hold the
// number of input bytes, so the caller keeps it and hands it to Decompress.
//
// Failures (a malformed or short coded stream, a write the output stream
// refuses, no memory) end the call by throwing, as every tcm Compressor
// does: tcm::Failure with a short message, or std::bad_alloc.
//
// Thread-safety: one object codes one stream at a time. The object holds
// about 50 MiB of tables and a 16 MiB history; they are allocated by each
// call and released when the object is destroyed.
#pragma once

#include <memory>

#include "codecs/tcm/compressor.h"

namespace tcm {

class CmRolzState;

struct CmRolzStats {
  u64 input_bytes = 0;
  u64 matches = 0;  // match steps coded
};

class CMRolz final : public Compressor {
 public:
  CMRolz();
  ~CMRolz() override;
  CMRolz(const CMRolz&) = delete;
  CMRolz& operator=(const CMRolz&) = delete;

  // Codes the bytes that `in` yields, at most `max` of them, into `out`.
  // `in` is read in blocks of 4096 bytes, so it may be read past `max`.
  void compress(Stream* in, Stream* out, u64 max) override;
  // Decodes exactly `size` bytes from the coded stream in `in` into `out`.
  // `in` then stands right behind the coded stream: the bytes read ahead
  // are given back with a seek.
  void decompress(Stream* in, Stream* out, u64 size) override;

  // What the last compress coded.
  const CmRolzStats& stats() const { return stats_; }

 private:
  std::unique_ptr<CmRolzState> state_;
  CmRolzStats stats_;
};

}  // namespace tcm
