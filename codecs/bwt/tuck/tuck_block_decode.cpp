// Decoding of one tuck block (layout in tuck_block.h).
#include <memory>

#include "codecs/bwt/bwt/bwt.h"
#include "codecs/bwt/tuck/tuck_block.h"
#include "codecs/bwt/tuck/tuck_parser.h"

namespace vorn::tuck {

bool DecodeBlock(const u8* src, u64 src_n, u8* dst, u64 n) {
  if (n - 1 > kMaxBlockBytes - 1) return false;
  const u32 rate = SamplingRate(n);
  const u32 count = IndexCount(n);
  RangeDecoder coder(src, src + src_n);
  if (coder.Failed()) return false;
  i32 indexes[kMaxIndexes] = {};
  for (u32 k = 0; k < count; ++k) indexes[k] = static_cast<i32>(coder.Interval(1, static_cast<u32>(n)));

  u32 freq[256] = {};
  const u32 primary = static_cast<u32>(indexes[0]);
  {
    Model<kDecode> model(coder);
    // The counts come before the parser's tables are allocated, so that a
    // damaged block is mostly turned away before costing any memory.
    if (!model.RootFrequencies(freq, static_cast<u32>(n)) || coder.Failed()) return false;
    auto parser = std::make_unique<Parser<kDecode>>(model, nullptr, static_cast<u32>(n + 1), primary);
    if (!parser->Init() || !parser->Run(freq)) return false;
    // The column without the sentinel row.
    for (u32 row = 0; row < primary; ++row) dst[row] = parser->Symbol(row);
    for (u64 row = primary + 1; row <= n; ++row) dst[row - 1] = parser->Symbol(static_cast<u32>(row));
  }
  // The inverse checks the indexes and the counts against the column once
  // more, and that its chains join up.
  i32 counts[256];
  for (int s = 0; s < 256; ++s) counts[s] = static_cast<i32>(freq[s]);
  return bwt::Inverse(dst, static_cast<i32>(n), static_cast<i32>(rate), indexes, counts) ==
         bwt::Result::kOk;
}

}  // namespace vorn::tuck
