// The body coder of each view count. Every count from 0 to kMaxViews has
// its instance, the template of body.h taken at that count (one line in a
// body_encode_*_*.cpp and one in a body_decode_*_*.cpp); a stream is coded
// only by the instance of the count its header lists. A count without an
// instance would get null, and its streams would be neither written nor
// read.
#pragma once

#include <vector>

#include "codecs/qelmix/stream_format.h"

namespace qelmix {

// Appends the body of n bytes to out (nothing on failure).
template <int N>
void encode_body(const u8* data, u64 n, const Config& config, std::vector<u8>& out);
// Decodes n bytes from body[0..size) into out.
template <int N>
void decode_body(const u8* body, u64 size, const Config& config, u8* out, u64 n);

// Made once each, in the instance files; nowhere else.
extern template void encode_body<0>(const u8*, u64, const Config&, std::vector<u8>&);
extern template void encode_body<1>(const u8*, u64, const Config&, std::vector<u8>&);
extern template void encode_body<2>(const u8*, u64, const Config&, std::vector<u8>&);
extern template void encode_body<3>(const u8*, u64, const Config&, std::vector<u8>&);
extern template void encode_body<4>(const u8*, u64, const Config&, std::vector<u8>&);
extern template void encode_body<5>(const u8*, u64, const Config&, std::vector<u8>&);
extern template void encode_body<6>(const u8*, u64, const Config&, std::vector<u8>&);
extern template void encode_body<7>(const u8*, u64, const Config&, std::vector<u8>&);
extern template void encode_body<8>(const u8*, u64, const Config&, std::vector<u8>&);
extern template void decode_body<0>(const u8*, u64, const Config&, u8*, u64);
extern template void decode_body<1>(const u8*, u64, const Config&, u8*, u64);
extern template void decode_body<2>(const u8*, u64, const Config&, u8*, u64);
extern template void decode_body<3>(const u8*, u64, const Config&, u8*, u64);
extern template void decode_body<4>(const u8*, u64, const Config&, u8*, u64);
extern template void decode_body<5>(const u8*, u64, const Config&, u8*, u64);
extern template void decode_body<6>(const u8*, u64, const Config&, u8*, u64);
extern template void decode_body<7>(const u8*, u64, const Config&, u8*, u64);
extern template void decode_body<8>(const u8*, u64, const Config&, u8*, u64);

using EncodeBody = void (*)(const u8* data, u64 n, const Config& config, std::vector<u8>& out);
using DecodeBody = void (*)(const u8* body, u64 size, const Config& config, u8* out, u64 n);

// The coders for `views` hashed views; null without an instance.
EncodeBody encoder_for(u64 views);
DecodeBody decoder_for(u64 views);

// Throws the refusal for a view count: "at most 8 hashed views" above 8,
// else "qelmix: no model for N hashed views in this build".
[[noreturn]] void refuse_views(u64 views);

}  // namespace qelmix
