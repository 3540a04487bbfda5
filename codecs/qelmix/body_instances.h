// Which view counts this build has a model instance for, and the body
// coder of each. A count without an instance gets null: its streams are
// neither written nor read. An instance is one line in body_encode.cpp and
// body_decode.cpp: the template of body.h taken at that count.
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
