// TEMPORARY: the forward transform with sampled indexes and its inverse,
// over libdivsufsort, until the shared BWT layer lands.
#pragma once

#include <cstdint>

namespace vorn::tuck {

// U = BWT of T[0..n) without the sentinel; I[0] = primary index (1..n),
// I[k] = 1 + place of the suffix at k*r for k = 1 .. (n-1)/r. Returns 0.
int TempBwtForward(const std::uint8_t* t, std::uint8_t* u, std::int32_t n, std::int32_t r,
                   std::int32_t* indexes);
// Rebuilds T in place in u from its transform; nonzero on bad indexes.
int TempBwtInverse(std::uint8_t* u, std::int32_t n, std::int32_t r, const std::int32_t* indexes);

}  // namespace vorn::tuck
