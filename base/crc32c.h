// CRC-32C (Castagnoli polynomial, reflected), as the processor's CRC32
// instruction computes it: initial value all ones, result inverted. Every
// block record carries the CRC-32C of its raw bytes; rebuilt files carry one
// of their whole content.
//
// Large buffers are split into three interleaved streams so that the CRC32
// instruction's three-cycle latency is hidden; the three partial registers
// are joined with shift tables. The result is the same as the plain form.
#pragma once

#include <cstddef>

#include "base/records.h"

namespace vorn {

// The CRC-32C of data[0..n).
u32 Crc32c(const void* data, std::size_t n);

// Extends a finished CRC-32C by more bytes: Crc32cExtend(Crc32c(a), b) is
// the CRC-32C of a followed by b. Crc32cExtend(0, data, n) == Crc32c(data, n).
u32 Crc32cExtend(u32 crc, const void* data, std::size_t n);

}  // namespace vorn
