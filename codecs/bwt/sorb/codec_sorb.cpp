// SorbCodec: the vorn::Codec of codec id 1 over the sorb block compressor.
//
// The three names differ only in the QLFC coder written into each block
// (e0 fast, e1 static, e2 adaptive); every block names its own coder, so the
// shared "sorb-e2" decoder reads all three. The codec adds no framing: the
// bytes appended by Encode are exactly one sorb block.
//
// Failures are false, never an exception: an allocation failure of the
// output vector (or of the QLFC coders' initial models, built on first use)
// is caught here. A failed decode says why through its Progress.
#include "codecs/bwt/sorb/codec_sorb.h"

#include <new>

#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/sorb.h"

namespace vorn {
namespace {

constexpr int kLzpHashBits = 15;
constexpr int kLzpMinLen = 72;
constexpr int kFeatures = sorb::kFeatureFastMode;  // asks no stage of the frame for anything
constexpr u64 kMaxEncodeInput = 2147483619;  // 2^31 - 1 - 28
constexpr u64 kMaxI32 = 2147483647;

class SorbCodec final : public Codec {
 public:
  SorbCodec(const std::string& name, int coder) : name_(name), coder_(coder) {}

  u8 Id() const override { return static_cast<u8>(CodecId::kSorb); }
  const std::string& Name() const override { return name_; }
  u64 MaxBlock() const override { return 0x10000000; }
  u64 EncodeMemory(u64 n) const override { return 5 * n + 0x1000000; }
  double Speed(bool) const override { return 25.0; }

  bool Encode(const u8* src, u64 n, const BlockHint&, std::vector<u8>& out) const override {
    if (n == 0 || n > kMaxEncodeInput) return false;
    const size_t start = out.size();
    try {
      out.resize(start + n + sorb::kSorbHeaderSize);
      const int r = sorb::Compress(src, out.data() + start, static_cast<int>(n),
                                        kLzpHashBits, kLzpMinLen, sorb::kSorterBwt, coder_,
                                        kFeatures);
      out.resize(r < 0 ? start : start + static_cast<size_t>(r));
      return r >= 0;
    } catch (...) {
      out.resize(start);
      return false;
    }
  }

  bool Decode(const u8* src, u64 n, u8* dst, u64 raw, Progress* progress) const override {
    auto fail = [progress](const char* why) {
      SayWhy(progress, why);
      return false;
    };
    if (n < sorb::kSorbHeaderSize) return fail("sorb: block ends early");
    if (n > kMaxI32 || raw > kMaxI32) return fail("sorb: block too large");
    int block_size = 0;
    int data_size = 0;
    const int info = sorb::BlockInfo(src, static_cast<int>(n), &block_size, &data_size, kFeatures);
    if (info != sorb::kSorbNoError) return fail(ResultText(info));
    if (static_cast<u64>(block_size) != n || static_cast<u64>(data_size) != raw) {
      return fail("sorb: header sizes do not match the block");
    }
    if (!LzpTableFits(src, raw)) return fail("sorb: lzp table too large for the block");
    // Only the QLFC coders' initial models, built on first use, may throw.
    return GuardedDecode("sorb", progress, [&] {
      const int result = sorb::Decompress(src, static_cast<int>(n), dst, data_size, kFeatures);
      return result == sorb::kSorbNoError || fail(ResultText(result));
    });
  }

 private:
  // The LZP stage of decoding holds a table of 4 << hash bits bytes beside
  // a copy of the block. The header may name up to 2^28 entries (1 GiB)
  // whatever the block's size, so a block of a few bytes could claim a
  // gigabyte; one whose table would not fit the decode estimate is refused.
  // Blocks this codec writes use 2^15 entries (128 KiB) and always fit.
  bool LzpTableFits(const u8* block, u64 raw) const {
    const sorb::Mode mode = sorb::UnpackMode(sorb::LoadI32(block + sorb::kModeOffset));
    if (mode.lzp_hash_bits == 0) return true;
    const u64 table_bytes = u64{4} << mode.lzp_hash_bits;
    return table_bytes + raw <= DecodeMemory(block, sorb::kSorbHeaderSize, raw);
  }

  // The reason a failing result code gives.
  static const char* ResultText(int result) {
    switch (result) {
      case sorb::kSorbNotEnoughMemory: return "sorb: out of memory";
      case sorb::kSorbNotSupported: return "sorb: block uses an unsupported feature";
      case sorb::kSorbUnexpectedEob: return "sorb: block ends early";
      default: return "sorb: damaged block";
    }
  }

  std::string name_;
  int coder_;
};

}  // namespace

std::unique_ptr<Codec> MakeSorbCodec(const std::string& name) {
  int coder;
  if (name == "sorb-e0") {
    coder = sorb::kCoderFast;
  } else if (name == "sorb-e1") {
    coder = sorb::kCoderStatic;
  } else if (name == "sorb-e2") {
    coder = sorb::kCoderAdaptive;
  } else {
    return nullptr;
  }
  return std::make_unique<SorbCodec>(name, coder);
}

}  // namespace vorn
