// The CM coding loop and the CM block writer.
#include <cstdio>
#include <mutex>
#include <utility>

#include "codecs/qelbin/cm_model.h"
#include "codecs/qelbin/codec_cm.h"

namespace qelbin {

namespace {

// Cost in 1/256 bit, rounded: 3.5 bits gives 896. Anything from about 256 bits up saturates at
// 65535.
u16 CostWord(float bits) {
  const float scaled = bits * 256.0f + 0.5f;
  return scaled < 65535.0f ? static_cast<u16>(scaled) : u16{65535};
}

// Each block rewrites the same diagnostic file; writes of blocks coded at
// once are serialised so that one whole block's costs remain.
void WriteCosts(const char* path, const std::vector<u16>& costs) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  // Each call truncates the file; if it cannot be opened, the costs are silently dropped.
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return;
  if (!costs.empty()) std::fwrite(costs.data(), 2, costs.size(), f);
  std::fclose(f);
}

template <int K>
void compress_k(const u8* data, u64 n, const Params& params, const u8* kinds, std::vector<u8>& out,
                vorn::Progress* progress) {
  // The encoder's model only reads its buffer.
  Model<K> model(const_cast<u8*>(data), false, n, params, kinds, cm_prefetch_next());
  qelrc::Encoder coder(n / 3 + 64);
  const char* cost_path = cm_cost_path();
  const CostTable cost(cost_path != nullptr);
  const bool costs_on = cost_path != nullptr;
  // One cost word per input byte; nothing is allocated when costs are off.
  std::vector<u16> costs(costs_on ? n : 0);
  for (u64 w = 0; w < n; w += kCmChunkBytes) {
    vorn::ThrowIfStopped(progress);
    const u64 stop = std::min(n, w + kCmChunkBytes);
    for (u64 i = w; i < stop; ++i) {
      const u32 b = data[i];
      float bits = 0.0f;
      u32 p14;
      if (model.FlagApplies(p14)) [[unlikely]] {
        // Whether the byte equals the match byte is the coded decision, sent before any bit just
        // as the decoder expects.
        const bool equal = b == model.FlagByte();
        if (costs_on) bits = equal ? cost.cost1[p14] : cost.cost0[p14];
        coder.Encode(equal, p14);
        model.FlagResult(equal);
        // A hit finishes the byte inside FlagResult. A miss falls through with the miss cost
        // already in `bits`, and the byte is then coded in full.
        if (equal) {
          if (costs_on) costs[i] = CostWord(bits);
          continue;
        }
      }
      if (!model.byte_ready()) model.PrepareByte();
      // Bits are sent most significant first, mirroring the decoder's loop.
      for (int k = 7; k >= 0; --k) {
        const int y = static_cast<int>(b >> k) & 1;
        const u32 p = model.Predict();
        if (costs_on) bits += y ? cost.cost1[p] : cost.cost0[p];
        coder.Encode(y, p);
        model.Update(y);
      }
      model.EndByte(b);
      if (costs_on) costs[i] = CostWord(bits);
    }
    vorn::AddProgress(progress, stop - w);
  }
  // finish must run before copying, so that the coded bytes are complete. The payload goes after
  // the header and kinds already in out.
  coder.finish();
  out.insert(out.end(), coder.data(), coder.data() + coder.size());
  if (costs_on) WriteCosts(cost_path, costs);
}

using KindsCompressFn = void (*)(const u8*, u64, const Params&, const u8*, std::vector<u8>&,
                            vorn::Progress*);

template <std::size_t... I>
constexpr std::array<KindsCompressFn, sizeof...(I)> CompressTable(std::index_sequence<I...>) {
  return {&compress_k<static_cast<int>(I) + 1>...};
}
constexpr auto kCompress = CompressTable(std::make_index_sequence<kCmMaxKinds>());

}  // namespace

void cm_encode_payload(const u8* src, u64 n, const Params& params, const u8* kinds, int k,
                       std::vector<u8>& out, vorn::Progress* progress) {
  // k is 1..8 here because make_config returns 1..8 kinds.
  kCompress[k - 1](src, n, params, kinds, out, progress);
}

void qelbin_cm_compress(const u8* src, u64 n, const QelCodecOptions& options,
                        std::vector<u8>& out) {
  std::vector<u8> kinds;
  Params params;
  make_config(options, kinds, params);
  const int k = static_cast<int>(kinds.size());
  // Narrow the tables of an oversized configuration so that every block
  // written is one the decoder agrees to build.
  while (cm_model_bytes(kinds.data(), k, params, n) > kCmMaxModelBytes && params.bits > 10)
    --params.bits;
  // ht is narrowed only once bits has reached 10 or the model already fits.
  while (cm_model_bytes(kinds.data(), k, params, n) > kCmMaxModelBytes && params.ht > 10)
    --params.ht;
  // For example, x64 with direct and mixsel 2 gives 1|4|16 = 21.
  const u8 flags = static_cast<u8>((params.x64 ? 1 : 0) | (params.mixsel == 1 ? 2 : 0) |
                                   (params.direct ? 4 : 0) | (params.mixsel == 2 ? 16 : 0));
  const u8 header[kCmHeaderBytes] = {static_cast<u8>(k),          static_cast<u8>(params.bits),
                                     static_cast<u8>(params.lr),  flags,
                                     static_cast<u8>(params.ht),  static_cast<u8>(params.minlen),
                                     static_cast<u8>(params.flag)};
  // Writing header, kinds and payload in this order puts the payload at offset 7 + k, where the
  // decoder starts reading it.
  out.insert(out.end(), header, header + kCmHeaderBytes);
  out.insert(out.end(), kinds.begin(), kinds.end());
  cm_encode_payload(src, n, params, kinds.data(), k, out, options.progress);
}

}  // namespace qelbin
