// The text fold: wrapped text carries a line break between two words
// wherever a line filled up; those breaks are nearly unpredictable for a
// byte model but cheap to predict from the line length. forward replaces
// every soft break (a single line break between two words) by a space and
// codes, for every word gap, one bit (break or space) in a side stream whose
// context is how far the next word would reach past a wrap width.
//
// Side info: wrap width 16..255, line-break form (1 CR LF, 0 LF), then the
// coded gap bits.
#pragma once

#include <vector>

#include "base/types.h"

namespace qelmix::fold {

using namespace vorn::integers;

// True when the text is folded (folded and side replaced); false when it
// does not qualify (both untouched). `precheck`: a text above 1 MiB must
// fold on its first 1 MiB first.
bool forward(const u8* text, u64 n, std::vector<u8>& folded, std::vector<u8>& side, bool precheck);

// Writes exactly out_len unfolded bytes, or throws std::runtime_error
// "qelmix: the fold does not add up".
void inverse(const u8* folded, u64 m, const u8* side, u64 side_len, u8* out, u64 out_len);

}  // namespace qelmix::fold
