/*
 * Counts words per case form in one store whose first half is a linear-probing index and whose
 * second half holds word records appended in first-seen order. AddWord hashes the word, finds its
 * slot or the first empty one, and appends a zeroed record when the word is new. When the record
 * area has no room, Collect drops rare records, compacts the rest and rebuilds the index, which
 * makes any slot pointer taken before it stale.
 */
#include "codecs/tcm/dormant/archive/word_counter.h"

#include <cstring>
#include <ctime>

#include "codecs/tcm/tcm_utilities.h"

namespace tcm {

WordCounter::WordCounter(u64 store_bytes, std::ostream* out, std::ostream* err)
    : out_(out), err_(err) {
  // A power of two makes half / 4 - 1 a valid slot mask: 4096 bytes gives 2048 bytes of index, 512
  // slots and mask 511.
  TCM_CHECK(store_bytes >= 4096 && store_bytes <= kStoreBytes && (store_bytes & (store_bytes - 1)) == 0);
  mem_.resize(store_bytes);
  const u64 half = store_bytes / 2;
  table_ = static_cast<u32*>(mem_.data());
  words_ = static_cast<u8*>(mem_.data()) + half;
  table_mask_ = half / sizeof(u32) - 1;
  capacity_ = half;
}

WordCounter::~WordCounter() {
  if (out_ != nullptr) {
    *out_ << std::endl << "Word counter used " << used_ << " hash size " << table_mask_ << std::endl;
  }
}

void WordCounter::Release() {
  mem_.release();
  table_ = nullptr;
  words_ = nullptr;
  capacity_ = 0;
}

// Seeded with the length and wrapping mod 2^32: "abc" gives 3, then 190, 5988 and 185727.
u32 WordCounter::Hash(const u8* word, u32 length) {
  u32 h = length;
  for (u32 i = 0; i < length; ++i) h = h * 31 + word[i];
  return h;
}

WordRecord WordCounter::RecordAt(u64 at) const {
  WordRecord r;
  std::memcpy(r.counts, words_ + at, sizeof r.counts);
  r.length = words_[at + 12];
  std::memcpy(r.bytes, words_ + at + 13, r.length);
  return r;
}

// This ends when it finds a match or an empty slot. An empty slot always exists because a record
// takes at least 20 bytes (Size(3)) while a slot takes 4, so the records that fit in a half are
// fewer than the slots.
u32* WordCounter::Find(const u8* word, u32 length, u32 h) {
  for (u64 i = h & table_mask_;; i = (i + 1) & table_mask_) {
    u32* slot = &table_[i];
    if (*slot == 0) return slot;
    const u32 v = ~*slot;
    // Only the top four hash bits are stored, so a match here is confirmed below by comparing the
    // length and the bytes.
    if ((v & ~kOffsetMask) != (h & ~kOffsetMask)) continue;
    const u8* rec = words_ + (v & kOffsetMask);
    if (rec[12] == length && std::memcmp(rec + 13, word, length) == 0) return slot;
  }
}

void WordCounter::AddWord(const u8* word, u32 length, int case_form) {
  TCM_CHECK(words_ != nullptr && length >= kMinWordBytes && length <= kMaxWordBytes);
  const u32 h = Hash(word, length);
  u32* slot = Find(word, length, h);
  if (*slot == 0) {
    const u64 size = WordRecord::Size(length);
    bool collected = false;
    while (capacity_ - used_ < size) {
      Collect();
      collected = true;
    }
    // Collect cleared and refilled the index, so the earlier empty slot may now hold another word.
    if (collected) slot = Find(word, length, h);
    u8* rec = words_ + used_;
    std::memset(rec, 0, size);
    rec[12] = static_cast<u8>(length);
    std::memcpy(rec + 13, word, length);
    *slot = ~(static_cast<u32>(used_) | (h & ~kOffsetMask));
    used_ += size;
  }
  u8* counts = words_ + (~*slot & kOffsetMask);
  u32 c;
  std::memcpy(&c, counts + 4 * case_form, 4);
  ++c;
  std::memcpy(counts + 4 * case_form, &c, 4);
}

// memmove is used because kept never passes at, so records only move down over the area already
// read. Reinsertion needs no comparisons, since the surviving words are distinct. With the test's
// "keep" (5) and "also" (2) at threshold 2, two 20-byte records survive, giving 40 bytes.
void WordCounter::Collect() {
  const u64 old_used = used_;
  const std::clock_t start = std::clock();
  u64 kept = 0;
  for (u64 at = 0; at < old_used;) {
    const u64 size = WordRecord::Size(words_[at + 12]);
    u32 counts[3];
    std::memcpy(counts, words_ + at, sizeof counts);
    if (counts[0] + counts[1] + counts[2] >= gc_threshold_) {
      std::memmove(words_ + kept, words_ + at, size);
      kept += size;
    }
    at += size;
  }
  used_ = kept;
  std::memset(table_, 0, (table_mask_ + 1) * sizeof(u32));
  for (u64 at = 0; at < used_; at += WordRecord::Size(words_[at + 12])) {
    const u32 h = Hash(words_ + at + 13, words_[at + 12]);
    u64 i = h & table_mask_;
    while (table_[i] != 0) i = (i + 1) & table_mask_;
    table_[i] = ~(static_cast<u32>(at) | (h & ~kOffsetMask));
  }
  if (err_ != nullptr) {
    const long ms = static_cast<long>((std::clock() - start) * 1000 / CLOCKS_PER_SEC);
    *err_ << std::endl
          << "GC " << PrettySize(old_used) << " -> " << used_ << " in " << ClockToSeconds(ms) << "S"
          << std::endl;
  }
  // Raising the threshold each pass means repeated passes in AddWord's loop eventually drop every
  // record, so a new record always fits.
  ++gc_threshold_;
}

}  // namespace tcm
