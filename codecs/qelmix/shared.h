// The tables the predictors of one stream learn into: the direct order-1
// and order-2 tables, one hash table per view and the byte code trees.
//
// Thread-safety: one Shared belongs to the thread coding its stream.
#pragma once

#include <memory>
#include <vector>

#include "base/repeat_fill.h"

#include "codecs/qelmix/code_tree.h"
#include "codecs/qelmix/context.h"
#include "codecs/qelmix/stream_format.h"
#include "io/large_pages.h"

namespace qelmix {

struct Shared {
  // Throws std::bad_alloc, or the code-tree errors for bad lengths.
  explicit Shared(const Config& c);

  vorn::LargeArray<u16> o1;  // 256 rows of 256, by the last byte
  vorn::LargeArray<u16> o2;  // 65536 rows of 256, by the last two bytes
  std::vector<std::unique_ptr<HTable>> tables;
  std::vector<Tree> trees;  // 256 for per-context trees, else 1

  // The o2 row of the last two bytes `ctx`, set to its starting values the
  // first time it is asked for. A stream of a few KiB meets a few hundred
  // of the 65536 rows: filling all 32 MiB up front cost more than coding
  // it, and the rows no byte reaches are never touched.
  u16* o2_row(u64 ctx) {
    u64& word = o2_ready[ctx >> 6];
    const u64 bit = u64{1} << (ctx & 63);
    u16* row = o2.get() + ctx * 256;
    if ((word & bit) == 0) {
      vorn::FillRepeated(row, 256, u16{0x8000});
      word |= bit;
    }
    return row;
  }

 private:
  std::vector<u64> o2_ready = std::vector<u64>(65536 / 64, 0);  // a bit per o2 row
};

}  // namespace qelmix
