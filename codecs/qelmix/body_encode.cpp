// The encoding instances of the body loops.
#include "codecs/qelmix/body.h"
#include "codecs/qelmix/body_instances.h"

#include <stdexcept>
#include <string>

namespace qelmix {

template void encode_body<0>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<1>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<2>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<3>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<4>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<5>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<6>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<7>(const u8*, u64, const Config&, std::vector<u8>&);
template void encode_body<8>(const u8*, u64, const Config&, std::vector<u8>&);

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
