// Filter ids and the engine's streaming filter.
//
// Every stream records one filter id. FilterStream runs the id's transform
// (branch_filters.h, sample_filters.h) over a stream fed in pieces: each
// call transforms the bytes it is given, says how many leading bytes are
// final, and expects the rest back at the front of the next call. The
// result never depends on how the stream was cut, so encoder and decoder
// may cut it differently. Ids 3 (.NET), 12 (xlsx) and 13 (jpeg) work on
// whole files and pass through here unchanged; so does any unknown id.
//
// Driving a stream: keep a work buffer; append the next input after the
// unfinished bytes; Process; hand on the first F bytes; move [F, n) to the
// front; when the input is exhausted call once more with last set. The
// unfinished part never exceeds 5 bytes (x86, x64), 3 (ARM family), 7
// (RISC-V), 4095 (wav, float), 65535 (utf16), or the 53-byte bitmap header
// or one partial pixel (bmp).
#pragma once

#include "base/records.h"

namespace vorn {

// "none", "x86", "x64", ".NET", "arm64", "armt", "arm", "wav", "bmp",
// "float", "utf16", "riscv", "xlsx", "jpeg"; "unknown" for any other id.
const char* FilterName(u8 id);

// One direction of one stream. Used by one thread at a time.
struct FilterStream {
  u8 type = 0;          // the filter id
  bool encode = true;   // true while compressing
  u64 pos = 0;          // stream position of the next unfinished byte
  u8 bmp_pixel = 3;     // bitmap: bytes per pixel, 3 until the header is seen
  u8 bmp_green = 0;     // bitmap: previous pixel's plain green byte

  // Transforms d[0..n) in place as the next piece of the stream and returns
  // the count of leading bytes now final (n when `last`); pos advances by
  // that count. Never fails.
  u64 Process(u8* d, u64 n, bool last);
};

// One Process call with last over a fresh stream; returns n.
u64 FilterEncode(u8 id, u8* d, u64 n);
u64 FilterDecode(u8 id, u8* d, u64 n);

}  // namespace vorn
