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
// Thread-safety: one object codes one stream at a time. The object holds
// about 50 MiB of tables and a 16 MiB history; they are allocated by each
// call and released when the object is destroyed.
#pragma once

#include <memory>
#include <string>

#include "base/interfaces.h"
#include "base/types.h"

namespace tcm {

using vorn::ByteSink;
using vorn::ByteSource;
using vorn::u64;

class CmRolzState;

// Passed as max_bytes: code until the source ends.
inline constexpr u64 kRolzNoLimit = ~u64{0};

struct CmRolzStats {
  u64 input_bytes = 0;
  u64 output_bytes = 0;
  u64 matches = 0;  // match steps coded
};

class CMRolz {
 public:
  CMRolz();
  ~CMRolz();
  CMRolz(const CMRolz&) = delete;
  CMRolz& operator=(const CMRolz&) = delete;

  // Codes the bytes that `in` yields, at most max_bytes of them, into
  // `out`; a source that stops early simply ends the input. False with a
  // short message in *error when a write fails or memory runs out. `stats`
  // may be null.
  bool Compress(ByteSource& in, ByteSink& out, u64 max_bytes, CmRolzStats* stats,
                std::string* error);

  // Decodes exactly `size` bytes from the coded stream in `in` into `out`.
  // The coded stream is read in blocks of 4096 bytes, so the source may be
  // read past its end; anything behind the stream is ignored. False with a
  // message when the stream is malformed or ends early, a write fails or
  // memory runs out; `out` may then have received part of the data.
  bool Decompress(ByteSource& in, ByteSink& out, u64 size, std::string* error);

 private:
  std::unique_ptr<CmRolzState> state_;
};

}  // namespace tcm
