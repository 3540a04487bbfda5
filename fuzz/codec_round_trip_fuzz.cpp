// One codec family's round trip (VORN_FUZZ_CODEC). The first input byte
// picks the variant and the hint's text flag, the second the hint's filter
// id and sub-kind; the rest is the block. Whatever Encode accepts, Decode
// must give back exactly, within DecodeMemory plus a small margin; a failed
// Encode leaves the bytes already in its output alone. A family whose
// variants build large models for any block (codec_families.h) codes most
// inputs with small ones instead, the second byte choosing the settings,
// and the decoder must give those back just as well.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/codec_registry.h"
#include "fuzz/codec_families.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

const CodecFamily* g_family = nullptr;
std::vector<std::unique_ptr<Codec>> g_encoders;
const Codec* g_decoder = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_family = FindFamily(VORN_FUZZ_CODEC);
  Check(g_family != nullptr, "unknown codec family " VORN_FUZZ_CODEC);
  for (const std::string& name : g_family->variants) {
    g_encoders.push_back(MakeCodec(name));
    Check(g_encoders.back() != nullptr, "codec " + name + " is not built");
  }
  g_decoder = DecoderFor(g_encoders[0]->Id());
  Check(g_decoder != nullptr, "no decoder for " VORN_FUZZ_CODEC);
  WarmUp(*g_encoders[0], *g_decoder);
  HeapMeter::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  const u8 pick = in.U8();
  const u8 hint_byte = in.U8();
  const Codec& encoder = *g_encoders[pick % g_encoders.size()];
  BlockHint hint;
  hint.text = (pick >> 4) & 1;
  FilterFromByte(static_cast<u8>(hint_byte % (kMaxFilterId + 1)), &hint.filter);
  hint.kind = SubKind::FromByte(static_cast<u8>(hint_byte >> 4));
  const u8* block = in.data();
  const u64 n = in.Left();

  const std::vector<u8> before = {0x5A, 0xA5, 0x3C};
  std::vector<u8> coded = before;
  if (!UseVariant(*g_family, pick)) {
    if (!g_family->small_encode(block, n, hint_byte, coded)) return 0;
  } else if (!encoder.Encode(block, n, hint, coded)) {
    Check(coded == before, encoder.Name() + ": a failed Encode changed its output");
    return 0;
  }
  Check(coded.size() >= before.size() && std::equal(before.begin(), before.end(), coded.begin()),
        encoder.Name() + ": Encode changed the bytes before its own");
  Check(encoder.Id() == g_decoder->Id(), encoder.Name() + ": a variant with another id");
  const u8* payload = coded.data() + before.size();
  const u64 packed = coded.size() - before.size();

  std::unique_ptr<u8[]> back(new u8[n == 0 ? 1 : n]);
  const u64 estimate = g_decoder->DecodeMemory(payload, packed, n);
  HeapMeter::Start();
  const bool ok = g_decoder->Decode(payload, packed, back.get(), n, nullptr);
  const u64 peak = HeapMeter::Stop();
  Check(ok, encoder.Name() + ": its own block does not decode");
  Check(n == 0 || std::memcmp(back.get(), block, n) == 0,
        encoder.Name() + ": the block comes back different");
  Check(peak <= estimate + kHeapMarginBytes,
        encoder.Name() + ": Decode took " + std::to_string(peak) + " heap bytes, estimate " +
            std::to_string(estimate));
  return 0;
}
