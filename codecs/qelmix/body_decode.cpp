// The decoders by view count. The instances live in body_decode_*_*.cpp
// (priming runs the encoding form of the byte coders on both sides, so
// they instantiate those too); the explicit instantiation declarations of
// body_instances.h keep this file from making its own.
#include "codecs/qelmix/body_instances.h"

namespace qelmix {

DecodeBody decoder_for(u64 views) {
  static constexpr DecodeBody kByViews[kMaxViews + 1] = {
      &decode_body<0>, &decode_body<1>, &decode_body<2>, &decode_body<3>, &decode_body<4>,
      &decode_body<5>, &decode_body<6>, &decode_body<7>, &decode_body<8>};
  return views <= kMaxViews ? kByViews[views] : nullptr;
}

}  // namespace qelmix
