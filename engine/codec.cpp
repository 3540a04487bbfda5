// The codec registry: codecs by name for compression, one shared decoder
// per codec id for extraction, and the ids' names.
#include "engine/codec_registry.h"

#include <algorithm>
#include <string_view>

#include "codecs/bwt/sorb/codec_sorb.h"
#include "codecs/bwt/tuck/codec_tuck.h"
#include "codecs/qelbin/codec_qelbin.h"
#include "codecs/qelmix/codec_qelmix.h"
#include "codecs/tcm/codec_tcm.h"

namespace vorn {

namespace {

bool StartsWith(const std::string& name, std::string_view prefix) {
  return name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::unique_ptr<Codec> MakeCodec(const std::string& name) {
  if (name == "store") return MakeStoreCodec();
  if (StartsWith(name, "sorb-")) return MakeSorbCodec(name);
  if (name == "tuck") return MakeTuckCodec(name);
  if (StartsWith(name, "tcm-")) return MakeTcmCodec(name);
  if (StartsWith(name, "qelbin-")) return MakeQelbinCodec(name);
  if (StartsWith(name, "qelmix")) return MakeQelmixCodec(name);
  return nullptr;
}

const Codec* DecoderFor(u8 id) {
  // Built in this order by the first call, whatever it asks for, each under
  // its own one-time guard; destroyed at process exit. Makers of codecs
  // that are not part of this build give none.
  static const std::unique_ptr<Codec> store = MakeStoreCodec();
  static const std::unique_ptr<Codec> sorb = MakeSorbCodec("sorb-e2");
  static const std::unique_ptr<Codec> tuck = MakeTuckCodec("tuck");
  static const std::unique_ptr<Codec> tcm = MakeTcmDecoder();
  static const std::unique_ptr<Codec> qelbin = MakeQelbinCodec("qelbin-b");
  static const std::unique_ptr<Codec> qelmix = MakeQelmixCodec("qelmix");
  switch (id) {
    case 0: return store.get();
    case 1: return sorb.get();
    case 2: return tuck.get();
    case 3: return tcm.get();
    case 5: return qelbin.get();
    case 6: return qelmix.get();
    default: return nullptr;
  }
}

const char* CodecIdName(u8 id) {
  static constexpr const char* kNames[] = {"store", "sorb", "tuck", "tcm", "lz", "qelbin", "qelmix"};
  return id < std::size(kNames) ? kNames[id] : "unknown";
}

}  // namespace vorn
