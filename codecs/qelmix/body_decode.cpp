// The decoding instances of the body loops (priming runs the encoding form
// of the byte coders on both sides, so the decoder instantiates them too).
#include "codecs/qelmix/body.h"
#include "codecs/qelmix/body_instances.h"

namespace qelmix {

template void decode_body<0>(const u8*, u64, const Config&, u8*, u64);
template void decode_body<1>(const u8*, u64, const Config&, u8*, u64);
template void decode_body<2>(const u8*, u64, const Config&, u8*, u64);
template void decode_body<3>(const u8*, u64, const Config&, u8*, u64);
template void decode_body<4>(const u8*, u64, const Config&, u8*, u64);
template void decode_body<5>(const u8*, u64, const Config&, u8*, u64);
template void decode_body<6>(const u8*, u64, const Config&, u8*, u64);
template void decode_body<7>(const u8*, u64, const Config&, u8*, u64);
template void decode_body<8>(const u8*, u64, const Config&, u8*, u64);

DecodeBody decoder_for(u64 views) {
  static constexpr DecodeBody kByViews[kMaxViews + 1] = {
      &decode_body<0>, &decode_body<1>, &decode_body<2>, &decode_body<3>, &decode_body<4>,
      &decode_body<5>, &decode_body<6>, &decode_body<7>, &decode_body<8>};
  return views <= kMaxViews ? kByViews[views] : nullptr;
}

}  // namespace qelmix
