// The Codec object over tcm_block: names, estimates and the four coding
// calls. The informational lines of a call stay in the call; a decode's
// failure message goes to the caller as the reason the block failed.
#include "codecs/tcm/codec_tcm.h"

#include "codecs/tcm/tcm_block.h"

namespace vorn {
namespace {

class TcmCodec final : public Codec {
 public:
  TcmCodec(std::string name, tcm::TcmSettings settings) : name_(std::move(name)), settings_(settings) {}

  u8 Id() const override { return static_cast<u8>(CodecId::kTcm); }
  const std::string& Name() const override { return name_; }
  CodecTraits Traits() const override {
    CodecTraits traits;
    traits.utf16_filter_pays = true;
    // Memory level and algorithm type; the filter byte and the wmix entry
    // count for dictionary blocks.
    traits.decode_memory_head = 10;
    return traits;
  }

  bool Encode(const u8* src, u64 n, const BlockHint& hint, std::vector<u8>& out) const override {
    tcm::CallReport report;
    return tcm::EncodeBlock(settings_, src, n, hint, out, &report);
  }
  bool Decode(const u8* src, u64 n, u8* dst, u64 raw, Progress* progress) const override {
    tcm::CallReport report;
    const bool ok =
        tcm::DecodeBlock(src, n, dst, raw, progress, tcm::DefaultEnvironment(), &report);
    if (!ok) SayWhy(progress, report.error);
    return ok;
  }

  u64 MaxBlock() const override { return kUnboundedBlock; }
  u64 EncodeMemory(u64 n) const override { return tcm::EncodeMemoryOf(settings_, n); }
  u64 DecodeMemory(const u8* head, u64 head_len, u64 raw) const override {
    return tcm::DecodeMemoryOf(head, head_len, raw);
  }
  u64 OwnDecodeMemory(u64 n) const override { return tcm::OwnDecodeMemoryOf(settings_, n); }
  double Speed(bool text) const override {
    if (settings_.mode != 0) return 0.3;
    if (settings_.level == 5) return text ? 3.5 : 2.5;
    if (settings_.level >= 3) return text ? 5.0 : 3.5;
    return text ? 7.0 : 4.0;
  }

  bool EncodeStream(ByteSource& src, u64 n, const BlockHint& hint, ByteSink& sink) const override {
    tcm::CallReport report;
    return tcm::EncodeBlockStream(settings_, src, n, hint, sink, &report);
  }
  bool DecodeStream(ByteSource& src, u64 n, ByteSink& sink, u64 raw, Progress* progress) const override {
    tcm::CallReport report;
    const bool ok =
        tcm::DecodeBlockStream(src, n, sink, raw, progress, tcm::DefaultEnvironment(), &report);
    if (!ok) SayWhy(progress, report.error);
    return ok;
  }

 private:
  std::string name_;
  tcm::TcmSettings settings_;
};

}  // namespace

std::unique_ptr<Codec> MakeTcmCodec(const std::string& name) {
  const std::optional<tcm::TcmSettings> settings = tcm::ParseTcmName(name);
  if (!settings || !tcm::SettingsEncodable(*settings)) return nullptr;
  return std::make_unique<TcmCodec>(name, *settings);
}

std::unique_ptr<Codec> MakeTcmDecoder() {
  return std::make_unique<TcmCodec>("tcm-x6", *tcm::ParseTcmName("tcm-x6"));
}

}  // namespace vorn
