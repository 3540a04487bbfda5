// The tcm coders that no codec drives: CM-ROLZ, VRolz and the memory
// compressors (copy, bit stream, static Huffman). The coder is fixed at
// build time by VORN_FUZZ_DORMANT (1 cm-rolz, 2 vrolz, 3 copy, 4 bit
// stream, 5 huffman) and the mode by VORN_FUZZ_ROUND_TRIP.
//
// Decode only: the input is a decoded size (InputCursor::Size), then the
// coded bytes. Every call must end with true or false (CM-ROLZ: a return
// or a tcm::Failure); a decode that
// succeeds gives exactly the size asked for (at most it, for VRolz, whose
// coded form carries its own length).
// Round trip: the input is the data; it must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tcm/dormant/memory/memory_compressor.h"
#include "codecs/tcm/dormant/memory/static_huffman.h"
#include "codecs/tcm/dormant/rolz/cm_rolz.h"
#include "codecs/tcm/dormant/rolz/vrolz.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

constexpr u64 kMaxRaw = 1 << 18;

std::unique_ptr<tcm::MemoryCompressor> MakeMemoryCompressor() {
  switch (VORN_FUZZ_DORMANT) {
    case 3: return std::make_unique<tcm::MemCopyCompressor>();
    case 4: return std::make_unique<tcm::BitStreamCompressor>();
    default: return std::make_unique<tcm::HuffmanStatic>();
  }
}

// Decodes `coded` to `size` bytes with a tcm Compressor; false when it
// refuses the stream.
bool DecodeStream(tcm::Compressor& coder, const u8* coded, u64 coded_size, u64 size,
                  std::vector<u8>* out) {
  tcm::ReadMemoryStream source(coded, coded + coded_size);
  out->clear();
  tcm::WriteVectorStream sink(out);
  try {
    coder.decompress(&source, &sink, size);
  } catch (const tcm::Failure&) {
    Check(out->size() <= size, "decoded past the size");
    return false;
  }
  Check(out->size() == size, "decoded another size");
  return true;
}

// Decodes `coded` to `size` bytes; false when the coder refuses it.
bool Decode(const u8* coded, u64 coded_size, u64 size, std::vector<u8>* out) {
  if (VORN_FUZZ_DORMANT == 1) {
    static auto coder = std::make_unique<tcm::CMRolz>();
    return DecodeStream(*coder, coded, coded_size, size, out);
  }
  if (VORN_FUZZ_DORMANT == 2) {
    static auto coder = std::make_unique<tcm::VRolz>();
    out->assign(size + 1, 0xEE);
    const std::optional<u64> n = coder->DecompressBytes(coded, coded_size, out->data(), size);
    Check(out->back() == 0xEE, "vrolz: wrote past its room");
    Check(!n || *n <= size, "vrolz: decoded more than its room");
    out->resize(n.value_or(0));
    return n.has_value();
  }
  auto coder = MakeMemoryCompressor();
  return DecodeStream(*coder, coded, coded_size, size, out);
}

std::vector<u8> EncodeStream(tcm::Compressor& coder, const u8* data, u64 size, u64 max) {
  tcm::ReadMemoryStream source(data, data + size);
  std::vector<u8> coded;
  tcm::WriteVectorStream sink(&coded);
  coder.compress(&source, &sink, max);
  return coded;
}

std::vector<u8> Encode(const u8* data, u64 size) {
  if (VORN_FUZZ_DORMANT == 1) {
    static auto coder = std::make_unique<tcm::CMRolz>();
    return EncodeStream(*coder, data, size, ~u64{0});
  }
  if (VORN_FUZZ_DORMANT == 2) {
    static auto coder = std::make_unique<tcm::VRolz>();
    std::vector<u8> out(tcm::VRolz::GetMaxExpansion(size));
    const std::optional<u64> n = coder->CompressBytes(data, size, out.data(), out.size());
    Check(n.has_value(), "vrolz: refused its own bound");
    out.resize(*n);
    return out;
  }
  auto coder = MakeMemoryCompressor();
  return EncodeStream(*coder, data, size, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  std::vector<u8> out;
  if (VORN_FUZZ_ROUND_TRIP) {
    const u64 n = std::min<u64>(in.Left(), kMaxRaw);
    const std::vector<u8> coded = Encode(in.data(), n);
    Check(Decode(coded.data(), coded.size(), n, &out), "its own coded form does not decode");
    Check(out.size() == n && (n == 0 || std::memcmp(out.data(), in.data(), n) == 0),
          "the round trip changed the data");
    return 0;
  }
  const u64 decoded = in.Size(kMaxRaw);
  Decode(in.data(), in.Left(), decoded, &out);
  return 0;
}
