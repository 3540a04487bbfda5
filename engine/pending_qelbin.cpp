// The qelbin codec is not built yet: its maker accepts no name, so the
// registry reports such names as unknown codecs and such blocks as
// undecodable. Delete this file when codecs/ provides MakeCodec's qelbin maker.
#include "engine/codec_registry.h"

namespace vorn {

std::unique_ptr<Codec> MakeQelbinCodec(const std::string&) { return nullptr; }

}  // namespace vorn
