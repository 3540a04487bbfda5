// The tuck context-splitting parser: turns the BWT column of a block into
// coded split decisions (Parser<kEncode>) or rebuilds the column from them
// (Parser<kDecode>).
//
// A context of order d is the run of rows of the sorted rotation matrix
// whose rotations share their first d symbols. Starting from the whole
// matrix the parser refines all contexts one order per pass. A context that
// divides into sub-contexts is cut in two again and again along an
// alphabetic split tree; at every cut the model codes how each symbol's
// count in the column divides between the halves. A sub-context's counts
// say where its rows land one order higher (the LF mapping), and so which
// contexts divide in the next pass. When nothing divides any more, every
// row is a context of its own and knows its column symbol.
//
// Contexts are never copied: a context starting at row G with m distinct
// column symbols keeps one entry per symbol in the context array at rows
// G .. G+m-1 (count, landing row, symbol); the first entry's count field
// holds the context size instead, and a zero count ends a list shorter than
// the context. The parser therefore needs 9 bytes per row plus two queues.
//
// The decoder trusts nothing it reads: every value it decodes is in range
// by construction, the lists it builds stay consistent, and it still checks
// each row it is about to follow against the context array.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "codecs/bwt/tuck/hu_tucker.h"
#include "codecs/bwt/tuck/tuck_model.h"
#include "codecs/bwt/tuck/tuck_split_tree.h"

namespace vorn::tuck {


#pragma pack(push, 1)
struct ContextEntry {
  i32 count;
  i32 offset;
  u8 symbol;
};
#pragma pack(pop)
static_assert(sizeof(ContextEntry) == 9);

inline constexpr int kHistoryDepth = 64;
// Lists up to this long are ordered by rank rather than sorted.
inline constexpr int kRankedList = 8;

// The split trees' working tables. They have one size whatever the block
// and every pass fills what it reads, so one set serves all the blocks a
// thread parses, one parser at a time: allocating a megabyte anew for each
// block cost more than parsing a small one. Released when the thread ends.
struct ParserScratch {
  std::unique_ptr<u64[]> hu;     // HuTuckerScratchBytes(kMaxItems)
  std::unique_ptr<i64[]> costs;  // 2 x kExactMax x kExactMax
  std::unique_ptr<u8[]> roots;   // kExactMax x kExactMax
};
inline ParserScratch& ThreadParserScratch() {
  thread_local ParserScratch scratch;
  return scratch;
}

template <int kMode, typename Tracer = NoTracer>
class Parser {
 public:
  // rows = n + 1 for a block of n bytes; primary = the primary index I[0]
  // (1..n), the row that holds the sentinel. column is the BWT column with
  // the sentinel row (rows bytes) when encoding, ignored when decoding.
  // REQUIRES: 2 <= rows <= 2^30; model outlives the parser.
  Parser(Model<kMode, Tracer>& model, const u8* column, u32 rows, u32 primary)
      : model_(model), column_(column), rows_(rows), primary_(primary) {}

  // Allocates the context array (and the thread's working tables, once);
  // false when memory is short (nothing is left allocated then).
  bool Init();

  // Codes (or decodes) the whole split structure of a block whose byte
  // counts are freq[0..255] (summing to rows - 1). The decoder returns false
  // on a stream it cannot have written.
  bool Run(const u32* freq);

  // Decoder: the column symbol of a row once Run succeeded (the sentinel
  // row holds an arbitrary value).
  u8 Symbol(u32 row) const { return contexts_[row].symbol; }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };

  bool Holds(i64 begin, i64 end) const { return begin <= primary_ && primary_ < end; }
  // Decoder guard: marks the stream corrupt when bad; always false encoding.
  bool Corrupt(bool bad) {
    if constexpr (kMode == kDecode) {
      if (bad) [[unlikely]] failed_ = true;
      return failed_;
    } else {
      (void)bad;
      return false;
    }
  }
  // Whether symbol s went wholly to one side at the last cut of depth d - 1
  // or d - 2 (the two flags are neighbours; each is 0 or 1). REQUIRES: d >= 2.
  u32 History(u8 s, int d) const {
    u16 both;
    std::memcpy(&both, &split_history_[s][d - 2], sizeof both);
    return both != 0;
  }
  bool SingleSymbol(i32 g) const {
    return contexts_[g + 1].count == 0 && !Holds(g, i64{g} + contexts_[g].count);
  }
  // Queues a context start for the next pass. The starts that one symbol
  // lands on are pushed in ascending order (contexts are processed in row
  // order and the LF mapping keeps the order of a symbol's rows), and each
  // symbol lands in its own range of rows, in symbol order: so the next
  // queue, bucket after bucket, is sorted without sorting.
  void Push(i32 offset, u8 symbol) {
    if (Corrupt(offset < 1 || static_cast<u32>(offset) >= rows_)) return;
    buckets_[symbol].push_back(offset);
    used_[symbol >> 6] |= u64{1} << (symbol & 63);
  }

  void Prefetch(const i32* items, std::size_t count, std::size_t i);
  void ProcessContext(const i32* items, int k);
  void SplitRecursive(const i32* items, int k, int depth);
  void Propagate(const i32* items, int k, i64 end);
  void Leaf(i32 g);
  int ChoosePivot(const i32* items, int k);
  void Traverse(const i32* items, int a, int b, int depth);
  void Weights(const i32* items, int k, i64* w) const;
  void SplitByPivot(i32 left, i32 right, int depth, bool left_leaf, bool right_leaf);
  void Count(i64 from, i64 to, i32 sign);
  void WriteList(i32 row, ContextEntry* list, int m, i32 size);

  Model<kMode, Tracer>& model_;
  const u8* column_;
  u32 rows_;
  i64 primary_;
  bool failed_ = false;
  std::size_t list_ahead_ = 0, landing_ahead_ = 0;  // prefetch cursors of a pass

  std::unique_ptr<ContextEntry[], Free> contexts_;  // rows + 1 entries
  std::vector<i32> current_;
  std::vector<i32> buckets_[256];
  u64 used_[4] = {};  // buckets holding starts: a pass costs only what it queues
  u64* hu_scratch_ = nullptr;  // the thread's ParserScratch
  ExactTables exact_{};

  i32 parent_counts_[256] = {};
  i32 left_counts_[256] = {};
  u8 split_history_[256][kHistoryDepth] = {};
  ContextEntry list_[kMaxItems], left_list_[kMaxItems], right_list_[kMaxItems];
};

}  // namespace vorn::tuck

#include "codecs/bwt/tuck/tuck_parser_passes.h"
#include "codecs/bwt/tuck/tuck_parser_split.h"
#include "codecs/bwt/tuck/tuck_parser_trees.h"
