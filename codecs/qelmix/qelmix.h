// qelmix: a context-mixing coder. A block becomes one self-describing
// payload, a "QMX1" stream or, for a large block, a "QMXB" payload of 2 to
// 16 parts coded on threads of their own; decoding restores the exact
// bytes whatever the payload's settings.
//
// Every failure is an exception: std::runtime_error with a fixed text,
// vorn::Cancelled, std::bad_alloc. Calls keep no state between them and
// run on any number of threads at once. The Progress of a call (may be
// null) is only touched by the calling thread's loops: parts coded in
// parallel report through records of their own over the same counter and
// cancel flag, added into the caller's record when all are done.
#pragma once

#include <string>
#include <vector>

#include "codecs/qelmix/stream_format.h"

namespace qelmix {

// What a caller asks of the encoder.
struct Options {
  int mode = 2;            // 0 text, 1 binary, 2 automatic choice
  std::string views;       // comma-separated view tokens; empty = the mode's list
  int sse = -1;            // APM: < 0 binary mode only, 0 off, else on
  int lzp = 32;            // match length from which the LZP flag is coded
  int tree = 2;            // 0 flat, 1 Huffman, 2 alphabetic, 3 per order-1 context
  int bits = 21;           // hashed-view table bits, 10..26
  std::string sizes;       // comma-separated per-view table bits
  int streams = 1;         // 2 = two coded streams
  bool statemaps = false;  // adaptive state maps in the full model
  int fold = -1;           // text fold: < 0 unless binary, 0 off, else on
  int detect = 1;          // automatic choice: 0 text, 1 measure with 1 % allowance, else strict
  const u8* primer = nullptr;
  u64 primer_len = 0;
  int parts = 1;  // most parts a block may be split into
};

// The payload of n bytes.
std::vector<u8> Compress(const u8* data, u64 n, const Options& options, vorn::Progress* progress);
// One QMX1 stream of n bytes for a filled config.
std::vector<u8> CompressConfig(const u8* data, u64 n, const Config& config);

// Decodes a QMX1 or QMXB payload into exactly out_len bytes.
void DecompressInto(const u8* payload, u64 payload_len, u8* out, u64 out_len, const u8* primer,
                     u64 primer_len, vorn::Progress* progress);
void DecompressInto(const u8* payload, u64 payload_len, u8* out, u64 out_len, vorn::Progress* progress);

// The number of bytes a payload decodes to; the primer length it needs.
u64 DecodedSize(const u8* payload, u64 payload_len);
u64 PrimerSize(const u8* payload, u64 payload_len);

// The most model memory one stream may ask for: 256 MiB, or what the
// first kHeadBytes of its header imply when more (each view that the head
// does not show taken at its largest default size). The reader refuses a
// header that asks for more, so a decoder's estimate made from the head
// bounds what the stream allocates.
inline constexpr u64 kHeadBytes = 16;
u64 StreamModelLimit(const u8* head, u64 head_len);
// Estimated peak bytes to decode a payload of `raw` bytes from its head.
u64 DecodeMemory(const u8* head, u64 head_len, u64 raw);

// QMXB parts: the part count a block of n bytes starts from.
int PartsFor(u64 n, int parts);

}  // namespace qelmix
