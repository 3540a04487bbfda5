// The store codec: the raw bytes are the payload. Every other codec falls
// back to it for a block that does not shrink, so it takes blocks of any
// size and streams them through Copy.
#include <cstring>

#include "engine/codec_registry.h"

namespace vorn {

namespace {

class StoreCodec : public Codec {
 public:
  u8 Id() const override { return static_cast<u8>(CodecId::kStore); }
  const std::string& Name() const override { return name_; }
  CodecTraits Traits() const override {
    CodecTraits traits;
    traits.stores = true;
    return traits;
  }

  bool Encode(const u8* src, u64 n, const BlockHint&, std::vector<u8>& out) const override {
    if (n != 0) out.insert(out.end(), src, src + n);
    return true;
  }

  bool Decode(const u8* src, u64 n, u8* dst, u64 raw, Progress*) const override {
    if (n != raw) return false;
    if (n != 0) std::memcpy(dst, src, n);
    return true;
  }

  u64 MaxBlock() const override { return kUnboundedBlock; }
  u64 EncodeMemory(u64) const override { return 0; }
  double Speed(bool) const override { return 1000.0; }

  bool EncodeStream(ByteSource& src, u64 n, const BlockHint& hint,
                    ByteSink& sink) const override {
    return Copy(src, n, sink, hint.progress);
  }

  bool DecodeStream(ByteSource& src, u64 n, ByteSink& sink, u64 raw,
                    Progress* progress) const override {
    if (n != raw) return false;
    return Copy(src, n, sink, progress);
  }
 private:
  const std::string name_ = "store";
};

}  // namespace

std::unique_ptr<Codec> MakeStoreCodec() { return std::make_unique<StoreCodec>(); }

const Codec& SharedStoreCodec() {
  static const std::unique_ptr<Codec> store = MakeStoreCodec();
  return *store;
}

}  // namespace vorn
