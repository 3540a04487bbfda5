// Payload repairs per codec family. Payload layouts are the codecs' own;
// only the fields that guard the data are touched here.
#include "fuzz/codec_families.h"

#include <zlib.h>

#include <cstring>

#include "base/byte_order.h"

namespace vorn::fuzz {

namespace {

void NoFixUp(std::vector<u8>&, u64, u8) {}

u32 Adler(const u8* p, size_t n) {
  uLong a = adler32(0, nullptr, 0);
  while (n != 0) {  // zlib takes uInt lengths
    const uInt piece = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    a = adler32(a, p, piece);
    p += piece;
    n -= piece;
  }
  return static_cast<u32>(a);
}

// A sorb block: 28-byte header (block size, data size, mode, index, data
// Adler-32, payload Adler-32, header Adler-32), then the payload. The data
// checksum needs the decoded bytes, so it stays: every stage runs before it
// is compared.
void SorbFixUp(std::vector<u8>& p, u64 raw, u8 flags) {
  constexpr size_t kHeader = 28;
  if (p.size() < kHeader) return;
  if (flags & kFixSizes) {
    StoreLe32(&p[0], static_cast<u32>(p.size()));
    StoreLe32(&p[4], static_cast<u32>(raw));
  }
  if (flags & kFixChecksums) {
    StoreLe32(&p[20], Adler(p.data() + kHeader, p.size() - kHeader));
    StoreLe32(&p[24], Adler(p.data(), 24));
  }
}

const std::vector<CodecFamily>& Families() {
  static const std::vector<CodecFamily> families = {
      {"store", {"store"}, NoFixUp},
      {"sorb", {"sorb-e2", "sorb-e0", "sorb-e1"}, SorbFixUp},
      // Guarded only by the archive's CRC. Its parse costs far more per
      // byte than the sorb coders', so its blocks stay small: every path
      // below the 1 MiB sampling interval is reached by 16 KiB.
      {"tuck", {"tuck"}, NoFixUp, (1 << 14) - 1},
  };
  return families;
}

}  // namespace

void WarmUp(const Codec& encoder, const Codec& decoder) {
  std::vector<u8> sample(4096);
  for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<u8>("warm up "[i % 8]);
  std::vector<u8> coded;
  if (encoder.Encode(sample.data(), sample.size(), BlockHint{}, coded)) {
    std::vector<u8> back(sample.size());
    decoder.Decode(coded.data(), coded.size(), back.data(), back.size(), nullptr);
  }
}

const CodecFamily* FindFamily(const std::string& family) {
  for (const CodecFamily& f : Families()) {
    if (family == f.family) return &f;
  }
  return nullptr;
}

}  // namespace vorn::fuzz
