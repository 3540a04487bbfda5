// Codec 2 "cm" of the qelbin stream: a bitwise context mixer over one to
// eight context kinds with an x86 instruction tracker and a match model.
//
// A CM block is its header (cm_config.h) followed by the range-coded
// payload. The decoder trusts nothing in the header: out-of-range fields,
// a block shorter than its kind list, or a model larger than
// kCmMaxModelBytes are refused with "qelbin: bad cm header" (or "qelbin: cm
// stream too short", "qelbin: cm model too large"). A payload that ends
// while its block still wants bytes fails with "qelbin: payload ends
// early"; other damage is not detected: it decodes to wrong bytes, which
// the archive's block checksum finds.
//
// Both functions keep their state in the call; they throw std::runtime_error
// on malformed input, vorn::Cancelled when the progress record's cancel flag
// is set (checked before every 65,536 bytes, each of which is then reported
// as progress), and std::bad_alloc.
#pragma once

#include <vector>

#include "codecs/qelbin/cm_config.h"

namespace qelbin {

// Appends one CM block for src[0..n) to out.
void qelbin_cm_compress(const u8* src, u64 n, const QelCodecOptions& options, std::vector<u8>& out);

// Decodes the CM block src[0..len) into exactly dst_len bytes at dst.
void qelbin_cm_decompress(const u8* src, u64 len, u8* dst, u64 dst_len, vorn::Progress* progress);

// The payload coder for a header already written or checked, K = kinds
// count (1..8): appends the payload / fills dst.
void cm_encode_payload(const u8* src, u64 n, const Params& params, const u8* kinds, int k,
                       std::vector<u8>& out, vorn::Progress* progress);
void cm_decode_payload(const u8* src, u64 len, u8* dst, u64 dst_len, const Params& params,
                       const u8* kinds, int k, vorn::Progress* progress);

}  // namespace qelbin
