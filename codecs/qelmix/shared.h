// The tables the predictors of one stream learn into: the direct order-1
// and order-2 tables, one hash table per view and the byte code trees.
//
// Thread-safety: one Shared belongs to the thread coding its stream.
#pragma once

#include <memory>
#include <vector>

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
};

}  // namespace qelmix
