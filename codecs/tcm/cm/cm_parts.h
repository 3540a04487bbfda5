// Building blocks of the context-mixing model that do not depend on its
// size: the generated tables, the hashes, the byte history, the match
// model and the two text-state models. Every value here is part of the
// coded format; encoder and decoder compute it identically.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/tcm/mem_map.h"
#include "codecs/tcm/stream.h"

namespace tcm::cm {

using namespace vorn::integers;

// Tables generated once per process from the built-in constants.
struct Tables {
  i16 stretch[4096];       // 12-bit probability -> -2048..2047
  i16 squash[32768];       // indexed by x & 0x7FFF
  u8 state_trans[256][2];  // bit-history state machine
  u16 initial[10][256];    // initial probability of each state, per state-map row
  i16 initial_stretch[256];
  u16 bit_ctx_next[256][2];  // bit-tree slot layout of one byte
  u32 sse_row[33];           // the starting cells of every estimator row
};
const Tables& GetTables();

inline int Squash(int x) { return GetTables().squash[x & 0x7FFF]; }

inline u32 Ror32(u32 v, int r) { return (v >> r) | (v << (32 - r)); }

// The hash steps the contexts share.
inline u32 HashG(u64 h, u64 x) {
  u64 a = h + x;
  a += Ror32(static_cast<u32>(7 * a), 21);
  return static_cast<u32>(a ^ (a >> 13));
}
inline u32 HashS(u64 w16) {
  u64 a = 3 * w16 - 0x276d7cadULL;
  a += Ror32(static_cast<u32>(7 * a), 21);
  return static_cast<u32>(a ^ (a >> 13));
}
inline u32 HashM(u64 x, u64 k) {
  u64 v = x + k;
  v ^= v >> 9;
  v ^= v * 6937;
  v += v >> 13;
  return static_cast<u32>(v);
}
inline u32 HashP(u64 x, u64 k) {
  u64 v = x;
  v ^= v >> 9;
  v ^= v * 6937;
  return static_cast<u32>(v + (v >> 13) + k);
}

// History of the coded byte codes: a power-of-two ring with four zero
// bytes before and after it, so four-byte compares near the ends read zeros.
// A large ring is a fresh zeroed mapping, whose pages cost only when a byte
// reaches them (a memset of all 16 MiB at memory level 6 cost more than
// coding a small block).
class CyclicBuffer {
 public:
  void Resize(u64 size, vorn::Paging paging = vorn::Paging::kHuge) {
    storage_.resize(size + 8, paging);
    size_ = size;
    mask_ = size - 1;
    data_ = static_cast<u8*>(storage_.data()) + 4;
    pos_ = 0;
  }
  u8 operator[](u64 i) const { return data_[i & mask_]; }
  void Push(u8 c) { data_[pos_++ & mask_] = c; }
  u32 Load32(u64 index) const {  // four bytes from data_[index & mask_] on
    u32 v;
    std::memcpy(&v, data_ + (index & mask_), 4);
    return v;
  }
  u64 pos() const { return pos_; }
  u64 mask() const { return mask_; }

 private:
  MemMap storage_;  // zeroed, and only written as far as the input goes
  u8* data_ = nullptr;
  u64 size_ = 0, mask_ = 0, pos_ = 0;
};

// Finds the latest earlier occurrence of the current context and predicts
// the byte that followed it.
class MatchModel {
 public:
  static constexpr u32 kMaxIndex = 80;
  void Init(u64 buffer_size, vorn::Paging paging = vorn::Paging::kHuge);
  void Update(const CyclicBuffer& buffer);
  // Chooses the probability pair for this byte; call when len_ != 0.
  void SelectRow(u64 word_len, u64 interval_hist) {
    const u64 lb = len_ <= 5 ? 0 : len_ <= 7 ? 1 : len_ <= 15 ? 2 : 3;
    const u64 row = lb * 64 + std::min<u64>(word_len, 3) * 16 + (interval_hist & 15);
    cur_ = models_.get() + row * 162 + 2 * std::min<u64>(len_ - 4, kMaxIndex);
  }
  // Fetches ahead of their use the 16 buckets that hash h can still reach
  // while the low nibble of the byte is unknown (two lines); changes nothing.
  void Prefetch(u32 h) const {
    const u32* group = buckets_ + 2 * (h & bucket_mask_ & ~u64{15});
    __builtin_prefetch(group);
    __builtin_prefetch(group + 16);
  }
  u64 len_ = 0;
  u64 match_pos_ = 0;
  u32 hash_ = 0;
  u32 expected_bits_ = 0;
  i32* cur_ = nullptr;

 private:
  void Search(const CyclicBuffer& buffer, u64 candidate);
  std::unique_ptr<i32[]> models_;
  MemMap bucket_storage_;
  u32* buckets_ = nullptr;
  u64 bucket_mask_ = 0;
};

// Visible structure of text: lines, words, sentences, brackets, quotes and
// XML tags. Sees bytes, not codes; runs only in text mode.
struct WriterState {
  struct Bracket {
    u8 open, first, second;
    u16 count;
  };
  u32 line_len_ = 0;
  u8 line_first_ = 0;
  u32 word_count_ = 0;
  u8 in_word_ = 0, sentence_end_ = 0, quote_ = 0;
  Bracket stack_[32] = {};
  u32 depth_ = 0;
  u8 in_tag_ = 0, closing_tag_ = 0, tag_name_done_ = 0;
  u32 tag_hash_ = 0, tag_len_ = 0;
  u8 tag_first_ = 0;
  u32 tag_stack_[16] = {};
  u32 tag_depth_ = 0;
  u8 last_ = 0, prev_ = 0;

  void Clear() { *this = WriterState(); }
  void Update(u8 c);
  u64 ConstructHash() const;
  u64 LineKey() const;
};

// Line length class 0..8 shared by the contexts and the network.
inline u32 LineBucket(u32 n) {
  return n <= 3 ? n : n <= 7 ? 4 : n <= 15 ? 5 : n <= 31 ? 6 : n <= 63 ? 7 : 8;
}

// Word hashes over byte codes and a stack of open XML element names.
struct DictXMLModel {
  static constexpr u64 kWordHash = 0x1F20239A, kWordHash2 = 0xBE5FD47A;
  u32 last_word_ = 0;
  u64 word_hash_ = kWordHash, word_hash2_ = kWordHash2;
  u64 word_len_ = 0;
  i32 char_value_[256] = {};
  u8 prev_code_ = 0, esc_code_ = 0, lt_code_ = 0, slash_code_ = 0, gt_code_ = 0;
  u32 tag_state_ = 2;
  u8 tag_char_ = 0;
  u32 word_tags_[256] = {};
  u32 tag_count_ = 0;

  // Resets everything; codes of the special bytes come from `reorder`.
  void Reset(const u8* reorder);
  void ResetWord() {
    word_hash_ = kWordHash;
    word_hash2_ = kWordHash2;
    word_len_ = 0;
  }
  void Update(u8 x);
  u32 MixedHash() const;

 private:
  void EndWord();
};

}  // namespace tcm::cm
