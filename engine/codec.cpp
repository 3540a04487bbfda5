// The codec registry: codecs by name for compression, one shared decoder
// per codec id for extraction, the ids' names, and the copy routine the
// store codec streams with.
#include "engine/codec.h"

#include <algorithm>
#include <string_view>

namespace vorn {

namespace {

bool StartsWith(const std::string& name, std::string_view prefix) {
  return name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

// Chunks of a copy: the store codec streams blocks of any size through at
// most this many bytes of memory.
constexpr u64 kCopyChunkBytes = 0x100000;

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
  static const std::unique_ptr<Codec> tcm = MakeTcmCodec("tcm-x6");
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

bool Copy(ByteSource& src, u64 n, ByteSink& sink, Progress* progress) {
  if (n == 0) return true;
  std::vector<u8> buffer(std::min(n, kCopyChunkBytes), 0);
  u64 left = n;
  while (left > 0) {
    if (progress != nullptr && progress->cancel != nullptr && progress->cancel->load()) {
      throw Cancelled{};
    }
    const u64 c = std::min<u64>(left, buffer.size());
    if (src.Read(buffer.data(), c) < c) return false;
    if (!sink.Write(buffer.data(), c)) return false;
    if (progress != nullptr) {
      progress->bytes += c;
      if (progress->done != nullptr) progress->done->fetch_add(c);
    }
    left -= c;
  }
  return true;
}

}  // namespace vorn
