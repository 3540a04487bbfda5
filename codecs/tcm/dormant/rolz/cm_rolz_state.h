// What the CM-ROLZ encoder and decoder share: the slot tables with their
// recency lists, the 16 MiB history and the bit model. Both directions
// update them in the same order, so they stay in step.
#pragma once

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/tcm/dormant/rolz/cm_rolz_model.h"
#include "io/large_pages.h"

namespace tcm {

inline constexpr u64 kRolzHistoryBytes = u64{1} << 24;
inline constexpr u64 kRolzHistoryMask = kRolzHistoryBytes - 1;
inline constexpr u32 kRolzMinMatch = 6;
inline constexpr u32 kRolzMaxMatch = 255;
inline constexpr u32 kRolzLookaheadBytes = 4096;

// The hash of the six bytes at p, which a slot keeps beside its position.
inline u32 RolzHash6(const u8* p) {
  u32 h = 0x97654321u;
  for (int i = 0; i < 6; ++i) {
    h += p[i];
    h += (h << 11) | (h >> 21);
    h ^= h >> 6;
  }
  return h;
}

class CmRolzState {
 public:
  // Clears the slots, the recency lists (slot 0 is taken first, then 1, …),
  // the history and the model.
  void Init() {
    std::memset(slot_pos_, 0, sizeof(slot_pos_));
    std::memset(slot_hash_, 0, sizeof(slot_hash_));
    for (int x = 0; x < 256; ++x) {
      for (int i = 0; i < 256; ++i) lru_[x][i] = static_cast<u8>(255 - i);
    }
    history_ = LargeArray<u8>();
    history_ = LargeArray<u8>(kRolzHistoryBytes, true);
    if (!history_) throw std::bad_alloc();
    history_pos_ = 0;
    model_.Init();
  }

  // The byte before the current position (0 at the start).
  u8 Context() const { return history_[(history_pos_ - 1) & kRolzHistoryMask]; }

  // The least recently used slot of context x takes the current position
  // and moves to the front of the list.
  void Insert(u8 x, u32 hash) {
    const u8 s = lru_[x][255];
    slot_pos_[x][s] = static_cast<u32>(history_pos_);
    slot_hash_[x][s] = hash;
    std::memmove(&lru_[x][1], &lru_[x][0], 255);
    lru_[x][0] = s;
  }

  // A used slot takes the current position (its hash stays) and moves to
  // the front of the list.
  void Refresh(u8 x, u8 s) {
    slot_pos_[x][s] = static_cast<u32>(history_pos_);
    u8* list = lru_[x];
    const u8* at = static_cast<const u8*>(std::memchr(list, s, 256));
    const u64 index = static_cast<u64>(at - list);
    std::memmove(list + 1, list, index);
    list[0] = s;
  }

  void Append(u8 c) {
    history_[history_pos_ & kRolzHistoryMask] = c;
    ++history_pos_;
  }

  CmRolzModel model_;
  // Per context byte: each slot's history position (low 32 bits) and the
  // hash of the six bytes that began there, kept apart so the search scans
  // hashes alone.
  alignas(32) u32 slot_pos_[256][256];
  alignas(32) u32 slot_hash_[256][256];
  u8 lru_[256][256];  // per context, slot numbers most recently used first
  LargeArray<u8> history_;
  u64 history_pos_ = 0;
};

}  // namespace tcm
