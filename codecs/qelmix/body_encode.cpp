// The encoding instances of the body loops.
#include "codecs/qelmix/body.h"
#include "codecs/qelmix/body_instances.h"

#include <stdexcept>
#include <string>

namespace qelmix {

template void encode_body<4>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<8>(const u8*, u64, const Config&, std::vector<u8>&);

EncodeBody encoder_for(u64 views) {
  static constexpr EncodeBody kByViews[kMaxViews + 1] = {
      nullptr, nullptr, nullptr, nullptr, &encode_body<4>, nullptr, nullptr, nullptr, &encode_body<8>};
  return views <= kMaxViews ? kByViews[views] : nullptr;
}

void refuse_views(u64 views) {
  if (views > kMaxViews) throw std::runtime_error("at most 8 hashed views");
  throw std::runtime_error("qelmix: no model for " + std::to_string(views) +
                           " hashed views in this build");
}

}  // namespace qelmix
