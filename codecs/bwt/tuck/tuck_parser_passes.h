// The tuck parser's driver: set-up, the root context, the passes, and what
// happens to a context as a whole (single-symbol propagation, the split
// tree's recursion and its leaves).
#pragma once

// Included from tuck_parser.h.

namespace vorn::tuck {

template <int kMode, typename Tracer>
bool Parser<kMode, Tracer>::Init() {
  // One spare entry past the last row, so that the look at the entry after
  // a context's first one never leaves the array.
  contexts_.reset(static_cast<ContextEntry*>(std::calloc(u64{rows_} + 1, sizeof(ContextEntry))));
  if (!contexts_) return false;
  current_.reserve(rows_ > 255 ? std::bit_ceil(std::size_t{rows_} / 4) : 64);
  ParserScratch& scratch = ThreadParserScratch();
  if (!scratch.costs) {
    scratch.hu.reset(new u64[HuTuckerScratchBytes(kMaxItems) / 8 + 1]);
    scratch.costs.reset(new i64[2 * kExactMax * kExactMax]);
    scratch.roots.reset(new u8[kExactMax * kExactMax]);
  }
  hu_scratch_ = scratch.hu.get();
  exact_ = ExactTables{scratch.costs.get(), scratch.costs.get() + kExactMax * kExactMax,
                       scratch.roots.get()};
  return true;
}

template <int kMode, typename Tracer>
bool Parser<kMode, Tracer>::Run(const u32* freq) {
  // The root: the sentinel rotation's row 0, then one order-1 context per
  // byte value present, each entry landing where its byte's rows begin.
  current_.push_back(0);
  int m = 0;
  i64 g = 1;
  for (int s = 0; s < 256; ++s) {
    if (freq[s] == 0) continue;
    list_[m++] = ContextEntry{static_cast<i32>(freq[s]), static_cast<i32>(g), static_cast<u8>(s)};
    current_.push_back(static_cast<i32>(g));
    g += freq[s];
  }
  if (Corrupt(g != rows_)) return false;
  WriteList(0, list_, m, static_cast<i32>(rows_));

  while (!current_.empty()) {
    const i32* items = current_.data();
    const std::size_t count = current_.size();
    list_ahead_ = landing_ahead_ = 0;
    for (std::size_t i = 0; i < count;) {
      Prefetch(items, count, i);
      const i32 start = items[i];
      const i64 end = i64{start} + contexts_[start].count;
      if (Corrupt(end <= start || end > rows_)) return false;
      std::size_t j = i + 1;
      while (j < count && items[j] < end) ++j;
      if (Corrupt(j - i > kMaxItems)) return false;  // no context has more
      ProcessContext(items + i, static_cast<int>(j - i));
      if (failed_ || model_.coder().Failed()) return false;
      i = j;
    }
    current_.clear();
    for (int word = 0; word < 4; ++word) {
      for (u64 bits = used_[word]; bits != 0; bits &= bits - 1) {
        auto& bucket = buckets_[word * 64 + std::countr_zero(bits)];
        current_.insert(current_.end(), bucket.begin(), bucket.end());
        bucket.clear();
      }
      used_[word] = 0;
    }
    if constexpr (kMode == kDecode) {
      // Only a consistent structure keeps the queue ascending; check it
      // rather than trust it.
      for (std::size_t i = 1; i < current_.size(); ++i) {
        if (Corrupt(current_[i] <= current_[i - 1])) return false;
      }
    }
  }
  return !failed_ && !model_.coder().Failed();
}

// The parser's time goes mostly into loads from rows far apart: a context's
// list, and the rows its symbols land on. Items a little ahead are (mostly)
// contexts still to come; start their loads early, every item once (the
// cursors carry over from group to group). A stale guess only wastes a
// load: prefetches never fault, and offsets are clamped to the array.
template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::Prefetch(const i32* items, std::size_t count, std::size_t i) {
  constexpr std::size_t kListAhead = 48, kLandingAhead = 24;
  for (const std::size_t end = std::min(count, i + kListAhead); list_ahead_ < end; ++list_ahead_) {
    __builtin_prefetch(&contexts_[items[list_ahead_]]);
  }
  for (const std::size_t end = std::min(count, i + kLandingAhead); landing_ahead_ < end;
       ++landing_ahead_) {
    const u32 at = static_cast<u32>(items[landing_ahead_]);
    for (u32 e = at; e < at + 2 && e <= rows_; ++e) {
      const u32 row = static_cast<u32>(contexts_[e].offset);
      if (row < rows_) __builtin_prefetch(&contexts_[row]);
    }
  }
}

template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::ProcessContext(const i32* items, int k) {
  const i32 g = items[0];
  const i32 size = contexts_[g].count;
  if (SingleSymbol(g)) {
    Propagate(items, k, i64{g} + size);
    return;
  }
  // Remember the symbol counts of the whole context: a leaf of its split
  // tree that keeps all of a symbol's rows does not divide the context that
  // symbol lands in.
  i64 h = size - Holds(g, i64{g} + size);
  i32 row = g + 1;
  __builtin_prefetch(&contexts_[contexts_[g].offset]);
  for (; h > 1 && contexts_[row].count >= 1; ++row) {
    // The cuts will look at the rows each symbol lands on: start those
    // loads now, side by side.
    __builtin_prefetch(&contexts_[contexts_[row].offset]);
    parent_counts_[contexts_[row].symbol] = contexts_[row].count;
    h -= contexts_[row].count;
  }
  parent_counts_[contexts_[g].symbol] = static_cast<i32>(h);
  SplitRecursive(items, k, 2);
}

template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::SplitRecursive(const i32* items, int k, int depth) {
  while (k > 1) {
    const i32 g = items[0];
    if (SingleSymbol(g)) {
      Propagate(items, k, i64{g} + contexts_[g].count);
      return;
    }
    if (k >= kExactMin && k <= kExactMax) {
      i64 w[kExactMax];
      Weights(items, k, w);
      BuildExactTree(w, k, exact_);
      Traverse(items, 0, k - 1, depth);
      return;
    }
    const int p = k == 2 ? 1 : ChoosePivot(items, k);
    SplitByPivot(items[0], items[p], depth, p == 1, p == k - 1);
    SplitRecursive(items, p, depth + 1);
    items += p;
    k -= p;
    ++depth;
  }
  Leaf(items[0]);
}

// All rows of the context carry one symbol: its sub-contexts land, in
// order, on the sub-contexts of the context that symbol lands in, which all
// divide next pass. Nothing is coded.
template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::Propagate(const i32* items, int k, i64 end) {
  const u8 symbol = contexts_[items[0]].symbol;
  i64 landing = contexts_[items[0]].offset;
  for (int i = 0; i < k; ++i) {
    const i32 g = items[i];
    const i64 size = (i + 1 < k ? i64{items[i + 1]} : end) - g;
    if (Corrupt(landing < 1 || landing + size > rows_)) return;
    Push(static_cast<i32>(landing), symbol);
    contexts_[g] = ContextEntry{static_cast<i32>(size), static_cast<i32>(landing), symbol};
    if (size > 1) contexts_[g + 1].count = 0;
    landing += size;
  }
}

// A leaf of a split tree: every symbol that it holds only some of the
// context's rows of divides the context it lands in; push that part.
template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::Leaf(i32 g) {
  i64 c = i64{contexts_[g].count} - Holds(g, i64{g} + contexts_[g].count);
  for (i32 row = g + 1; c >= 2; ++row) {
    const ContextEntry& e = contexts_[row];
    if (e.count < 1) break;
    if (e.count != parent_counts_[e.symbol]) Push(e.offset, e.symbol);
    c -= e.count;
  }
  if (c >= 1 && c != parent_counts_[contexts_[g].symbol]) {
    Push(contexts_[g].offset, contexts_[g].symbol);
  }
}

}  // namespace vorn::tuck
