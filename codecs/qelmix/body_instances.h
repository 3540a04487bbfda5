// The body coder of each view count. Every count from 0 to kMaxViews has
// its instance, the template of body.h taken at that count (one line in
// body_encode.cpp and one in body_decode.cpp); a stream is coded only by the
// instance of the count its header lists. A count without an instance would
// get null, and its streams would be neither written nor read.
#pragma once

#include <vector>

#include "codecs/qelmix/stream_format.h"

namespace qelmix {

using EncodeBody = void (*)(const u8* data, u64 n, const Config& config, std::vector<u8>& out);
using DecodeBody = void (*)(const u8* body, u64 size, const Config& config, u8* out, u64 n);

// The coders for `views` hashed views; null without an instance.
EncodeBody encoder_for(u64 views);
DecodeBody decoder_for(u64 views);

// Throws the refusal for a view count: "at most 8 hashed views" above 8,
// else "qelmix: no model for N hashed views in this build".
[[noreturn]] void refuse_views(u64 views);

}  // namespace qelmix
