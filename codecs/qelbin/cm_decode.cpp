// The CM decoding loop and the CM block reader.
#include <chrono>
#include <cstdio>
#include <utility>

#include "codecs/qelbin/cm_model.h"
#include "codecs/qelbin/codec_cm.h"

namespace qelbin {

namespace {

// Elapsed time in milliseconds, used for the trace line.
double MsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) /
         1e6;
}

template <int K>
void decompress_k(const u8* src, u64 src_len, u8* dst, u64 dst_len, const Params& params,
                  const u8* kinds, vorn::Progress* progress) {
  const auto t0 = std::chrono::steady_clock::now();
  // With decoding true, EndByte writes each byte into dst, where later contexts and the match
  // model read it back. Setup time covers the table allocation.
  Model<K> model(dst, true, dst_len, params, kinds, cm_prefetch_next());
  const auto t1 = std::chrono::steady_clock::now();
  qelrc::Decoder coder(src, src + src_len);
  for (u64 w = 0; w < dst_len; w += kCmChunkBytes) {
    // Cancellation is checked once per 64 KiB chunk rather than per byte.
    vorn::ThrowIfStopped(progress);
    const u64 stop = std::min(dst_len, w + kCmChunkBytes);
    for (u64 i = w; i < stop; ++i) {
      u32 p14;
      // A flag decodes one binary decision. On a hit, FlagResult calls EndByte with the match
      // byte, so that byte costs no further bits.
      if (model.FlagApplies(p14)) [[unlikely]] {
        const bool equal = coder.Decode(p14) != 0;
        model.FlagResult(equal);
        if (equal) continue;
      }
      // The constructor prepared byte 0, and each EndByte clears byte_ready, so this runs for
      // every later byte.
      if (!model.byte_ready()) model.PrepareByte();
      // Bits arrive most significant first, in the same order the encoder sends them (k = 7..0).
      // c0 grows from 1 to 256 + byte.
      for (int k = 0; k < 8; ++k) model.Update(coder.Decode(model.Predict()));
      model.EndByte(static_cast<u32>(model.c0() & 0xFF));
    }
    vorn::AddProgress(progress, stop - w);
  }
  if (cm_trace()) {
    const auto t2 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "cm decode block %zu B: setup %.0f ms, coding %.0f ms\n",
                 static_cast<std::size_t>(dst_len), MsBetween(t0, t1), MsBetween(t1, t2));
  }
}

using KindsDecompressFn = void (*)(const u8*, u64, u8*, u64, const Params&, const u8*, vorn::Progress*);

template <std::size_t... I>
constexpr std::array<KindsDecompressFn, sizeof...(I)> DecompressTable(std::index_sequence<I...>) {
  return {&decompress_k<static_cast<int>(I) + 1>...};
}
// The table holds one Model<K> instantiation per kind count, indexed by k - 1.
constexpr auto kDecompress = DecompressTable(std::make_index_sequence<kCmMaxKinds>());

}  // namespace

void cm_decode_payload(const u8* src, u64 len, u8* dst, u64 dst_len, const Params& params,
                       const u8* kinds, int k, vorn::Progress* progress) {
  // Precondition: k is 1..8, which qelbin_cm_decompress checks before calling.
  kDecompress[k - 1](src, len, dst, dst_len, params, kinds, progress);
}

void qelbin_cm_decompress(const u8* src, u64 len, u8* dst, u64 dst_len, vorn::Progress* progress) {
  if (len < kCmHeaderBytes) throw std::runtime_error("qelbin: cm stream too short");
  const int k = src[0];
  Params params;
  params.bits = src[1];
  params.lr = src[2];
  const u8 flags = src[3];
  params.x64 = (flags & 1) != 0;
  // Bit 4 is tested first; the writer sets at most one of bits 1 and 4.
  params.mixsel = (flags & 16) ? 2 : (flags & 2) ? 1 : 0;
  params.direct = (flags & 4) != 0;
  params.ht = src[4];
  params.minlen = src[5];
  params.flag = src[6];
  // The flag byte is not range-checked, since any value 0..255 is valid.
  if (params.bits < 10 || params.bits > 24 || params.lr < 1 || params.lr > 31 || params.ht < 10 ||
      params.ht > 26 || params.minlen < 3 || params.minlen > 8 || k < 1 || k > kCmMaxKinds ||
      len < kCmHeaderBytes + k)
    throw std::runtime_error("qelbin: bad cm header");
  const u8* kinds = src + kCmHeaderBytes;
  // The size is computed from the header and dst_len (the same n the encoder used) before anything
  // is allocated, so an oversized block is refused without being built.
  if (cm_model_bytes(kinds, k, params, dst_len) > kCmMaxModelBytes)
    throw std::runtime_error("qelbin: cm model too large");
  const u64 head = kCmHeaderBytes + static_cast<u64>(k);
  cm_decode_payload(src + head, len - head, dst, dst_len, params, kinds, k, progress);
}

}  // namespace qelbin
