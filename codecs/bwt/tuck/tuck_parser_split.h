// One cut of a split tree: a group of sub-contexts spanning rows
// [left, left + H) is cut at row `right`, and every symbol's count in the
// group's column is divided between the halves. A division the free places
// force costs nothing; any other is coded as one Predict value, whose model
// context says whether this symbol (or the last one) went wholly to one side
// at the last cut of the same depths, whether the rows it lands on form a
// one-symbol context of exactly its count, whether an earlier symbol of this
// cut went wholly to one side, and whether each half is still one whole
// sub-context with all its places free.
#pragma once

// Included from tuck_parser.h.

namespace vorn::tuck {

template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::SplitByPivot(i32 left, i32 right, int depth, bool left_leaf,
                                         bool right_leaf) {
  const int d = std::min(depth, kHistoryDepth - 1);
  const i64 size = contexts_[left].count;
  const i64 end = left + size;
  const i64 n_left = right - left;
  const i64 n_right = size - n_left;

  // Make the list explicit: entry 0's count is what the others leave. The
  // list is read in place: nothing writes to the context array before the
  // halves' lists at the end.
  i64 t = size - Holds(left, end);
  int m = 1;
  for (; t > 1 && contexts_[left + m].count >= 1; ++m) t -= contexts_[left + m].count;
  contexts_[left].count = static_cast<i32>(t);
  if (Corrupt(t < 1)) return;
  const ContextEntry* const list = contexts_.get() + left;

  if constexpr (kMode == kEncode) {
    // Count the smaller half; the sentinel row holds byte 0 in the column
    // and is no symbol.
    if (n_left <= n_right) {
      for (int i = 0; i < m; ++i) left_counts_[list[i].symbol] = 0;
      Count(left, right, +1);
      if (Holds(left, right)) --left_counts_[0];
    } else {
      for (int i = 0; i < m; ++i) left_counts_[list[i].symbol] = list[i].count;
      Count(right, end, -1);
      if (Holds(right, end)) ++left_counts_[0];
    }
  }

  i64 free_left = n_left - Holds(left, right);
  i64 free_right = n_right - Holds(right, end);
  u32 whole_left = left_leaf, whole_right = right_leaf, any = 0;
  int m_left = 0, m_right = 0;
  for (int i = 0; i < m; ++i) {
    const i64 c = list[i].count;
    const i32 o = list[i].offset;
    const u8 s = list[i].symbol;
    i64 k;
    if (free_right <= 0 || free_left <= 0 || c >= free_left + free_right) {
      k = std::min(c, free_left);
    } else {
      if (Corrupt(o < 1 || static_cast<u32>(o) >= rows_)) return;
      u32 h = History(s, d);
      u32 g = c >= 2 && contexts_[o].count == c && contexts_[o + 1].count == 0;
      if (i == m - 2) {
        const ContextEntry& last = list[m - 1];
        h |= History(last.symbol, d);
        if (last.count >= 2 && last.offset >= 1 && static_cast<u32>(last.offset) < rows_ &&
            contexts_[last.offset].count == last.count) {
          g |= contexts_[last.offset + 1].count == 0;
        }
      }
      whole_left &= free_left == n_left;
      whole_right &= free_right == n_right;
      const i64 others = free_left + free_right - c;
      const u32 rem = static_cast<u32>(m - i);
      const u32 base = h + 8 * g + 16 * any;
      const u32 a = static_cast<u32>(std::min(free_left, free_right));
      const u32 b = static_cast<u32>(std::max(free_left, free_right));
      const u32 straight = base + 2 * whole_left + 4 * whole_right;
      const u32 crossed = base + 2 * whole_right + 4 * whole_left;
      i64 v = 0;
      if (c <= others) {
        if (free_left <= free_right) {
          if constexpr (kMode == kEncode) v = left_counts_[s];
          k = model_.Predict(static_cast<u32>(v), static_cast<u32>(c), a, b, rem, straight);
        } else {
          if constexpr (kMode == kEncode) v = c - left_counts_[s];
          k = c - model_.Predict(static_cast<u32>(v), static_cast<u32>(c), a, b, rem, crossed);
        }
      } else {
        if (free_left <= free_right) {
          if constexpr (kMode == kEncode) v = free_left - left_counts_[s];
          k = free_left -
              model_.Predict(static_cast<u32>(v), static_cast<u32>(others), a, b, rem, crossed);
        } else {
          if constexpr (kMode == kEncode) v = others - (free_left - left_counts_[s]);
          k = free_left - others +
              model_.Predict(static_cast<u32>(v), static_cast<u32>(others), a, b, rem, straight);
        }
      }
    }
    const u8 whole = k == 0 || k == c;
    split_history_[s][d] = whole;
    any |= whole;
    free_left -= k;
    free_right -= c - k;
    if (k > 0) left_list_[m_left++] = ContextEntry{static_cast<i32>(k), o, s};
    if (c - k > 0) right_list_[m_right++] = ContextEntry{static_cast<i32>(c - k), static_cast<i32>(o + k), s};
  }
  WriteList(right, right_list_, m_right, static_cast<i32>(n_right));
  WriteList(left, left_list_, m_left, static_cast<i32>(n_left));
}

// Adds sign times the occurrences of each byte of column_[from, to) to
// left_counts_. Long ranges count into four tables so that runs of one
// byte (common in a BWT column) do not chain each update on the last.
template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::Count(i64 from, i64 to, i32 sign) {
  const u8* in = column_ + from;
  const u8* in_end = column_ + to;
  if (to - from < 64) {
    for (; in < in_end; ++in) left_counts_[*in] += sign;
    return;
  }
  i32 extra[3][256] = {};
  for (; in + 4 <= in_end; in += 4) {
    left_counts_[in[0]] += sign;
    extra[0][in[1]] += sign;
    extra[1][in[2]] += sign;
    extra[2][in[3]] += sign;
  }
  for (; in < in_end; ++in) left_counts_[*in] += sign;
  for (int s = 0; s < 256; ++s) left_counts_[s] += extra[0][s] + extra[1][s] + extra[2][s];
}

// Writes a list at `row` in list order: counts descending, equal counts by
// symbol, the last (up to) six entries reversed; the first entry's count
// then holds the context size, and a zero count ends a list shorter than
// its context. An empty list (a half of the sentinel row alone) leaves a
// zero count at `row`.
template <int kMode, typename Tracer>
void Parser<kMode, Tracer>::WriteList(i32 row, ContextEntry* list, int m, i32 size) {
  if (m <= 1) {  // the common case: nothing to order
    if (m == 1) {
      contexts_[row] = ContextEntry{size, list[0].offset, list[0].symbol};
      if (size > 1) contexts_[row + 1].count = 0;
    } else {
      contexts_[row].count = 0;
    }
    return;
  }
  // Sort keys: count descending, then symbol ascending (symbols differ, so
  // keys do too).
  ContextEntry* out = contexts_.get() + row;
  if (m <= kRankedList) {
    // Short lists: place each entry by its rank, without branches on the
    // data. With r entries ahead of it in descending order, an entry of the
    // reversed tail (the last six) goes to tail + m - 1 - r.
    u64 keys[kRankedList];
    for (int i = 0; i < m; ++i) keys[i] = u64(u32(list[i].count)) << 8 | u64(255 - list[i].symbol);
    const int tail = m - std::min(m, 6);
    for (int i = 0; i < m; ++i) {
      int r = 0;
      for (int j = 0; j < m; ++j) r += keys[j] > keys[i];
      out[r < tail ? r : tail + m - 1 - r] = list[i];
    }
    contexts_[row].count = size;
    if (m < size) contexts_[row + m].count = 0;
    return;
  }
  // Longer lists: the low byte of a key holds the entry's place. Lists are
  // mostly nearly in order already.
  u64 keys[kMaxItems];
  for (int i = 0; i < m; ++i) {
    keys[i] = u64(u32(list[i].count)) << 16 | u64(255 - list[i].symbol) << 8 | u64(i);
  }
  if (m > 16) {
    std::sort(keys, keys + m, std::greater<u64>());
  } else {
    for (int i = 1; i < m; ++i) {
      const u64 key = keys[i];
      int j = i;
      for (; j > 0 && keys[j - 1] < key; --j) keys[j] = keys[j - 1];
      keys[j] = key;
    }
  }
  // The last (up to) six entries go in reverse.
  const int tail = m - 6;
  for (int i = 0; i < tail; ++i) out[i] = list[keys[i] & 0xFF];
  for (int i = tail; i < m; ++i) out[i] = list[keys[m - 1 - (i - tail)] & 0xFF];
  contexts_[row].count = size;
  if (m < size) contexts_[row + m].count = 0;
}

}  // namespace vorn::tuck
