// The codec adapter over the tuck block coder.
#include "codecs/bwt/tuck/codec_tuck.h"

#include <new>

#include "codecs/bwt/tuck/tuck_block.h"

namespace vorn {
namespace {

// Adapts tuck::EncodeBlock and DecodeBlock to the Codec interface; it holds only its name, so
// Encode and Decode share no mutable state.
class TuckCodec final : public Codec {
 public:
  explicit TuckCodec(std::string name) : name_(std::move(name)) {}

  u8 Id() const override { return static_cast<u8>(CodecId::kTuck); }
  const std::string& Name() const override { return name_; }
  u64 MaxBlock() const override { return kTuckMaxBlock; }
  // Budget of 13 bytes per input byte plus 32 MiB; for n = 1000 that is 13000 + 0x2000000.
  u64 EncodeMemory(u64 n) const override { return 13 * n + 0x2000000; }
  double Speed(bool) const override { return 8.0; }

  bool Encode(const u8* src, u64 n, const BlockHint&, std::vector<u8>& out) const override {
    const std::size_t old_size = out.size();
    try {
      return tuck::EncodeBlock(src, n, out);
    } catch (...) {
      // Drops any partial output, so out keeps exactly the bytes it had before the call.
      out.resize(old_size);
      return false;
    }
  }

  bool Decode(const u8* src, u64 n, u8* dst, u64 raw, Progress* progress) const override {
    return GuardedDecode("tuck", progress, [&] {
      if (tuck::DecodeBlock(src, n, dst, raw)) return true;
      SayWhy(progress, "tuck: not a valid block");
      return false;
    });
  }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Codec> MakeTuckCodec(const std::string& name) {
  // Only the exact name matches; "Tuck" or "tuck " give null.
  if (name != "tuck") return nullptr;
  return std::make_unique<TuckCodec>(name);
}

}  // namespace vorn
