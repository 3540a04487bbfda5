// CRC-32C (Castagnoli), as the archive stores it: initial value all ones,
// result inverted. Computed with the processor's CRC32 instruction.
#pragma once

#include "engine/records.h"

namespace vorn {

// The CRC-32C of data[0..n) continued from `crc`, the finished CRC of the
// bytes before them (0 for none): Crc32c(Crc32c(0, a), b) = CRC of a then b.
u32 Crc32c(u32 crc, const u8* data, u64 n);

}  // namespace vorn
