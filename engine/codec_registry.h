// The codec registry: makes codecs by name and finds the shared decoder of a
// block's codec id, so the engine never names a codec class.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/codec.h"

namespace vorn {

// A new codec for a name, or none (case-sensitive). Prefixes route to the
// family's maker, which alone decides whether the rest of the name is valid.
std::unique_ptr<Codec> MakeCodec(const std::string& name);
std::unique_ptr<Codec> MakeStoreCodec();

// The shared decoder of a codec id, owned by the registry for the life of
// the process; none for id 4 and ids above 6. The first call builds all six.
const Codec* DecoderFor(u8 id);

// "store", "sorb", "tuck", "tcm", "lz", "qelbin", "qelmix", else "unknown".
const char* CodecIdName(u8 id);

// Each family declares its maker in its own folder's header.

}  // namespace vorn
