// The codec adapter over the qelbin stream engine.
#include "codecs/qelbin/codec_qelbin.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

#include "codecs/qelbin/qelbinary.h"

namespace vorn {

namespace {

class QelbinCodec final : public Codec {
 public:
  QelbinCodec(std::string name, int level) : name_(std::move(name)), level_(level) {}

  u8 Id() const override { return static_cast<u8>(CodecId::kQelbin); }
  const std::string& Name() const override { return name_; }
  CodecTraits Traits() const override {
    CodecTraits t;
    t.float_filter_pays = false;
    t.models_dotnet = true;
    return t;
  }
  u64 MaxBlock() const override { return kQelbinMaxBlock; }
  u64 EncodeMemory(u64 n) const override {
    return 3 * n + std::min<u64>(25 * n, 0x10000000) + 0x2000000;
  }
  int Threads() const override { return QelbinThreads(std::thread::hardware_concurrency()); }
  double Speed(bool) const override { return 12.0; }

  bool Encode(const u8* src, u64 n, const BlockHint& hint, std::vector<u8>& out) const override {
    if (n == 0) return false;
    try {
      qelbin::QelBinConfig config;
      config.filter = 0;
      config.codec = 2;
      config.blocks = 0;
      config.threads = Threads();
      config.level = level_;
      config.model_budget = ModelBudget(n);
      Steer(hint, config);
      config.progress = hint.progress;
      qelbin::QelBinMetrics metrics;
      const std::vector<u8> stream = qelbin::Compress(src, n, metrics, config);
      out.insert(out.end(), stream.begin(), stream.end());
      return true;
    } catch (...) {
      return false;
    }
  }

  bool Decode(const u8* src, u64 n, u8* dst, u64 raw, Progress* progress) const override {
    if (vorn::Stopped(progress)) return false;
    return GuardedDecode("qelbin", progress, [&] {
      if (qelbin::DecodedSize(src, n) != raw) {
        SayWhy(progress, "qelbin: decoded size mismatch");
        return false;
      }
      qelbin::DecompressInto(src, n, dst, raw, nullptr, nullptr, DecodeThreads(src, n, raw),
                             progress);
      return true;
    });
  }

 private:
  // Blocks decode at once only while their models fit in what DecodeMemory
  // promised the engine (a block larger than that alone decodes alone): the
  // thread count changes no decoded byte, only the memory in use.
  int DecodeThreads(const u8* src, u64 n, u64 raw) const {
    return qelbin::ThreadsWithin(qelbin::BlockMemory(src, n, raw), Threads(),
                                  ModelBudget(raw));
  }
  // The part of the memory estimate of n bytes that the models may take:
  // the rest holds the block's input, filtered copies and output.
  u64 ModelBudget(u64 n) const { return EncodeMemory(n) - 3 * n; }

  // The context profile, x86 mode and stream filter a block's hint asks for:
  // the engine's filter decides first, then the code kind.
  static void Steer(const BlockHint& hint, qelbin::QelBinConfig& config) {
    const u8 filter = FilterByte(hint.filter);
    const u8 kind = hint.kind.byte();
    if (filter == 1 || filter == 2) {
      config.ctx = 1;
      config.x86mode = filter;
    } else if (filter == 4 || filter == 5 || filter == 6 || filter == 11) {
      config.ctx = 2;
    } else if (kind == 1 || kind == 2) {
      config.ctx = 1;
      config.x86mode = kind;
    } else if (kind == 3) {
      config.ctx = 2;
      config.filter = static_cast<u8>(qelbin::FilterIdOf("dotnet"));
    } else if (kind >= 4 && kind <= 8) {
      config.ctx = 2;
    }
  }

  std::string name_;
  int level_;
};

}  // namespace

int QelbinThreads(unsigned hardware_threads) {
  return hardware_threads >= 1 && hardware_threads <= 3 ? static_cast<int>(hardware_threads) : 4;
}

std::unique_ptr<Codec> MakeQelbinCodec(const std::string& name) {
  if (name.size() != 8) return nullptr;
  switch (name[7]) {
    case 'f': return std::make_unique<QelbinCodec>(name, 0);
    case 'b': return std::make_unique<QelbinCodec>(name, 1);
    case 'm': return std::make_unique<QelbinCodec>(name, 2);
    default: return nullptr;
  }
}

}  // namespace vorn
