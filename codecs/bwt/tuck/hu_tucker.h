// Hu–Tucker code lengths: the depth of every position in an optimal
// alphabetic (order-preserving) prefix code for a row of positive weights.
//
// The tuck parser cuts a group of more than 256 sub-contexts where the
// optimal alphabetic tree of their sizes puts its root. The tie-breaks of
// the combination phase below fix the shape of that tree, and so the order
// of the coded decisions: they are part of the tuck block format and must
// never change.
//
// The combination phase runs on a tournament tree over the positions, so a
// call costs O(n log n) and allocates nothing: the caller supplies the
// scratch area once and reuses it.
#pragma once

#include <cstddef>

#include "base/types.h"

namespace vorn::tuck {

// Bytes of scratch that HuTuckerLengths needs for n positions.
std::size_t HuTuckerScratchBytes(std::size_t n);

// REQUIRES: n >= 1; values[0..n) are the weights (each at least 1, their sum
// below 2^32); scratch holds HuTuckerScratchBytes(n) bytes, 8-byte aligned.
// On return values[i] is the code length of position i (0 for n == 1).
// The weights are consumed.
void HuTuckerLengths(std::size_t n, u32* values, void* scratch);

}  // namespace vorn::tuck
