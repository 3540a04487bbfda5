// The encoders by view count. The instances live in body_encode_*_*.cpp;
// the explicit instantiation declarations of body_instances.h keep this
// file from making its own.
#include <stdexcept>
#include <string>

#include "codecs/qelmix/body_instances.h"

namespace qelmix {

EncodeBody encoder_for(u64 views) {
  static constexpr EncodeBody kByViews[kMaxViews + 1] = {
      &encode_body<0>, &encode_body<1>, &encode_body<2>, &encode_body<3>, &encode_body<4>,
      &encode_body<5>, &encode_body<6>, &encode_body<7>, &encode_body<8>};
  return views <= kMaxViews ? kByViews[views] : nullptr;
}

void refuse_views(u64 views) {
  if (views > kMaxViews) throw std::runtime_error("at most 8 hashed views");
  throw std::runtime_error("qelmix: no model for " + std::to_string(views) +
                           " hashed views in this build");
}

}  // namespace qelmix
