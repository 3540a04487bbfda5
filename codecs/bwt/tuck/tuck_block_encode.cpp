// Encoding of one tuck block (layout in tuck_block.h).
#include <cstring>
#include <memory>

#include "codecs/bwt/bwt/bwt.h"
#include "codecs/bwt/tuck/tuck_block.h"
#include "codecs/bwt/tuck/tuck_parser.h"

namespace vorn::tuck {

u32 SamplingRate(u64 n) {
  if (n < (1u << 24)) return 1u << 20;
  return static_cast<u32>(std::bit_ceil(n / 16));
}

bool EncodeBlock(const u8* src, u64 n, std::vector<u8>& out) {
  if (n - 1 > kMaxBlockBytes - 1) return false;
  const u32 rate = SamplingRate(n);
  const u32 count = IndexCount(n);
  i32 indexes[kMaxIndexes] = {};
  // The column with the sentinel row: the transform with a zero byte put in
  // at the primary index.
  std::unique_ptr<u8[]> column(new u8[n + 1]);
  i32 counts[256];
  if (bwt::Forward(src, column.get() + 1, static_cast<i32>(n), static_cast<i32>(rate), indexes,
                   counts) != bwt::Result::kOk) {
    return false;
  }
  u32 freq[256];
  for (int s = 0; s < 256; ++s) freq[s] = static_cast<u32>(counts[s]);
  const u32 primary = static_cast<u32>(indexes[0]);
  std::memmove(column.get(), column.get() + 1, primary);
  column[primary] = 0;

  const std::size_t old_size = out.size();
  out.resize(old_size + n);
  // A block of n bytes or more is useless: the engine stores the input.
  RangeEncoder coder(out.data() + old_size, out.data() + old_size + (n - 1));
  for (u32 k = 0; k < count; ++k) coder.Interval(static_cast<u32>(indexes[k]), 1, static_cast<u32>(n));
  {
    Model<kEncode> model(coder);
    auto parser = std::make_unique<Parser<kEncode>>(model, column.get(), static_cast<u32>(n + 1), primary);
    if (!parser->Init()) {
      out.resize(old_size);
      return false;
    }
    model.RootFrequencies(freq, static_cast<u32>(n));
    parser->Run(freq);
  }
  coder.Flush();
  const std::size_t written = coder.Written();
  if (coder.Overflow() || written < 1 || written >= n) {
    out.resize(old_size);
    return false;
  }
  out.resize(old_size + written);
  return true;
}

}  // namespace vorn::tuck
