// The sorb codec is not built yet: its maker accepts no name, so the
// registry reports such names as unknown codecs and such blocks as
// undecodable. Delete this file when codecs/ provides MakeCodec's sorb maker.
#include "engine/codec.h"

namespace vorn {

std::unique_ptr<Codec> MakeSorbCodec(const std::string&) { return nullptr; }

}  // namespace vorn
