// The word counts of the tcm archiver's text: how often each distinct word
// (3 to 32 bytes, A to Z folded to lower case) was written all in lower
// case, with only its first letter capital, and all in capitals. They are
// what a word dictionary is built from.
//
// The counts live in one fixed store (256 MiB): its first half is an
// open-addressing index of u32 slots, its second half the word records,
// back to back in the order their words were first seen:
//
//   0   u32 x3  counts of case form 0 (lower), 1 (first capital), 2 (capitals)
//   12  u8      length L
//   13  L       the word
//   ..          filler up to ((L + 3) rounded down to 4) + 16 bytes
//
// A slot holds a record's offset in its low 28 bits and the top four bits
// of the word's hash (h = L, then h = h * 31 + byte) above them, kept
// inverted so that the zeroed store is an empty index and costs nothing
// until words arrive. When a new record does not fit, a collection drops
// every record whose total count is below a threshold (2 at first, one
// higher after every pass), compacts the rest in order and rebuilds the
// index, reporting "GC <old size> -> <new bytes> in <seconds>S".
//
// Thread-safety: one counter per analyzer, used by one thread.
#pragma once

#include <ostream>

#include "codecs/tcm/mem_map.h"
#include "codecs/tcm/stream.h"

namespace tcm {

inline constexpr u32 kMaxWordBytes = 32;
inline constexpr u32 kMinWordBytes = 3;

// One record read out of the store.
struct WordRecord {
  u32 counts[3];
  u8 length;
  u8 bytes[kMaxWordBytes];

  u32 total() const { return counts[0] + counts[1] + counts[2]; }
  static u64 Size(u32 length) { return ((length + 3) & ~u64{3}) + 16; }
};

class WordCounter {
 public:
  static constexpr u64 kStoreBytes = u64{1} << 28;

  // `store_bytes`: a power of two of at least 4 KiB and at most 256 MiB.
  // "Word counter used" goes to `out` at destruction, collection lines to
  // `err`; either may be null. Throws std::bad_alloc without the store.
  explicit WordCounter(u64 store_bytes = kStoreBytes, std::ostream* out = nullptr,
                       std::ostream* err = nullptr);
  ~WordCounter();
  WordCounter(const WordCounter&) = delete;
  WordCounter& operator=(const WordCounter&) = delete;

  // Counts one occurrence of `word` (lower case, kMinWordBytes to
  // kMaxWordBytes bytes) in the case form given (DictFilter's kinds 0 to 2).
  // REQUIRES: the store has not been released.
  void AddWord(const u8* word, u32 length, int case_form);

  // Calls f(const WordRecord&) for every record, in store order; for none
  // once the store is released.
  template <class F>
  void ForEachWord(F&& f) const {
    if (words_ == nullptr) return;
    for (u64 at = 0; at < used_; at += WordRecord::Size(words_[at + 12])) f(RecordAt(at));
  }
  // Bytes of the records held (before the store was released).
  u64 used_bytes() const { return used_; }
  u64 gc_threshold() const { return gc_threshold_; }
  u64 table_mask() const { return table_mask_; }
  // Frees the store; the counter holds no words afterwards.
  void Release();

 private:
  static constexpr u32 kOffsetMask = 0x0FFFFFFF;
  static u32 Hash(const u8* word, u32 length);
  WordRecord RecordAt(u64 at) const;
  // The slot of `word`, or of the first empty slot on its path.
  u32* Find(const u8* word, u32 length, u32 h);
  void Collect();

  MemMap mem_;
  u32* table_ = nullptr;
  u8* words_ = nullptr;
  u64 table_mask_ = 0;
  u64 used_ = 0;
  u64 capacity_ = 0;
  u64 gc_threshold_ = 2;
  std::ostream* out_;
  std::ostream* err_;
};

}  // namespace tcm
