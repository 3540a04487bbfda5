// How the engine's phases and pipelines reach codecs: the registry of
// engine/codec_registry.h, one shared store codec, and a seam through which tests add
// codecs of their own under names and ids the registry does not serve.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/codec_registry.h"

namespace vorn {

// MakeCodec(name), else a codec registered for tests under that name, else
// none.
std::unique_ptr<Codec> MakeStreamCodec(const std::string& name);

// DecoderFor(id), else the shared decoder of a test codec with that id, else
// none.
const Codec* BlockDecoder(u8 id);

// The store codec every block falls back to; made once, kept for the life of
// the process; safe from any thread.
const Codec& SharedStoreCodec();

// Test seam: makes `name` and `id` known to MakeStreamCodec and BlockDecoder.
// Refused (false) for a name MakeCodec knows, an id DecoderFor serves or an
// id up to 6, so real names and ids never change meaning.
// REQUIRES: called before the engine runs on other threads.
bool RegisterTestCodec(const std::string& name, u8 id,
                       std::function<std::unique_ptr<Codec>()> make);

}  // namespace vorn
