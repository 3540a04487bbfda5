// Colour profiles embedded in JPEG files (APP2 "ICC_PROFILE" chunks). The
// recompressor reads the profile with the colour management library and
// prints what that library reports when it cannot, so a profile is checked
// first, with the same library, in a context of our own whose messages go
// nowhere.
#pragma once

#include <vector>

#include "base/records.h"

namespace vorn {

// One APP2 "ICC_PROFILE" segment: its sequence number, chunk count and the
// profile bytes it carries.
struct IccChunk {
  u8 sequence = 0;
  u8 count = 0;
  const u8* data = nullptr;
  u64 size = 0;
};

// The chunks, in file order, form one complete profile (sequence numbers 1
// to count, in order, one count for all), which opens cleanly, describes
// RGB data (3 components) or grey data (1 component), and converts to XYZ.
// An empty list is acceptable.
bool IccAcceptable(const std::vector<IccChunk>& chunks, int components);

}  // namespace vorn
