// The adapter between the engine's Codec interface and qelmix: block hints
// become options, the engine's Progress goes to the coder as it is, and
// every exception becomes a false answer (a decode's with its message as
// the reason).
#include "codecs/qelmix/codec_qelmix.h"

#include <algorithm>
#include <thread>

#include "codecs/qelmix/qelmix.h"

namespace vorn {
namespace {

class QelmixCodec final : public Codec {
 public:
  QelmixCodec(std::string name, int mode, int parts)
      : name_(std::move(name)), mode_(mode), parts_(parts) {}

  u8 Id() const override { return static_cast<u8>(CodecId::kQelmix); }
  const std::string& Name() const override { return name_; }
  CodecTraits Traits() const override {
    CodecTraits t;
    t.utf16_filter_pays = true;
    t.decode_memory_head = static_cast<u8>(qelmix::kHeadBytes);
    return t;
  }
  u64 MaxBlock() const override { return kQelmixMaxBlock; }
  u64 EncodeMemory(u64 n) const override {
    const u64 k = parts_ <= 1 ? 1 : static_cast<u64>(qelmix::PartsFor(n, parts_));
    return 2 * n + k * 0x10000000;
  }
  u64 DecodeMemory(const u8* head, u64 head_len, u64 raw) const override {
    return qelmix::DecodeMemory(head, head_len, raw);
  }
  // A payload of parts, at most as many as the encoder starts from, decodes
  // within one part's model limit per part; a single stream, whose default
  // tables fit that limit, within one.
  u64 OwnDecodeMemory(u64 n) const override { return EncodeMemory(n); }
  int ThreadsFor(u64 n) const override {
    if (parts_ <= 1) return 1;
    int h = static_cast<int>(std::thread::hardware_concurrency());
    if (h == 0) h = 4;
    return std::max(1, std::min(qelmix::PartsFor(n, parts_), h));
  }
  double Speed(bool text) const override { return text ? 7.0 : 3.0; }

  bool Encode(const u8* src, u64 n, const BlockHint& hint, std::vector<u8>& out) const override {
    if (n == 0) return false;
    qelmix::Options o;
    o.mode = mode_ >= 0 ? mode_ : 2;
    o.detect = hint.text ? 0 : 1;
    o.parts = hint.text ? 1 : parts_;
    try {
      const std::vector<u8> payload = qelmix::Compress(src, n, o, hint.progress);
      out.insert(out.end(), payload.begin(), payload.end());
      return true;
    } catch (...) {
      return false;
    }
  }

  bool Decode(const u8* src, u64 n, u8* dst, u64 raw, Progress* progress) const override {
    if (vorn::Stopped(progress)) return false;
    return GuardedDecode("qelmix", progress, [&] {
      if (qelmix::DecodedSize(src, n) != raw) {
        SayWhy(progress, "qelmix: size mismatch");
        return false;
      }
      qelmix::DecompressInto(src, n, dst, raw, progress);
      return true;
    });
  }

 private:
  std::string name_;
  int mode_;
  int parts_;
};

}  // namespace

std::unique_ptr<Codec> MakeQelmixCodec(const std::string& name) {
  static const struct {
    const char* name;
    int mode, parts;
  } kNames[] = {{"qelmix", -1, 1}, {"qelmix-p", -1, 4}, {"qelmix-t", 0, 1}, {"qelmix-b", 1, 1}};
  for (const auto& k : kNames) {
    if (name == k.name) return std::make_unique<QelmixCodec>(name, k.mode, k.parts);
  }
  return nullptr;
}

}  // namespace vorn
