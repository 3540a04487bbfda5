// The two simple block codecs of the qelbin stream: "store" keeps a block's
// bytes, "o1" codes each byte as eight bits with an adaptive probability
// chosen by the previous byte and the bits of the byte so far. Neither
// reports progress nor polls for cancellation.
#pragma once

#include <vector>

#include "codecs/qelbin/cm_config.h"

namespace qelbin {

void store_compress(const u8* data, u64 n, const QelCodecOptions& options, std::vector<u8>& out);
// Throws "qelbin: store payload size mismatch" unless m == raw.
void store_decompress(const u8* payload, u64 m, u8* out, u64 raw, vorn::Progress* progress);

void qelbin_o1_compress(const u8* data, u64 n, const QelCodecOptions& options,
                        std::vector<u8>& out);
// Fails only for a payload that ends well before its bytes do ("qelbin:
// payload ends early"); a damaged payload gives wrong bytes.
void qelbin_o1_decompress(const u8* payload, u64 m, u8* out, u64 raw, vorn::Progress* progress);

}  // namespace qelbin
