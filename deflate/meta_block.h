// What the splitting and re-making sides of a deflate stream's
// reconstruction agree on about meta blocks: the runs of whole deflate
// blocks that are analysed, coded and re-made as one unit.
#pragma once

#include "base/types.h"

namespace inflex {

using vorn::u64;

// Every meta block but the last holds at least this much inflated data.
inline constexpr u64 kMinMetaBlockBytes = 0x40000;  // 256 KiB
// Each meta block after the first also sees this much inflated data before
// it, the most a deflate reference reaches back.
inline constexpr u64 kMetaBlockContext = 32768;

}  // namespace inflex
