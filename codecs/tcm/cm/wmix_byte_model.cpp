/*
 * An order-0 to kMaxOrder byte model that gives each context key a tree of bit counts for the
 * eight bits of a byte and blends the orders into one 12-bit probability. Init resets all state,
 * Prepare looks up each order's node once per byte, Probability blends the counts at tree_node_
 * across those nodes, and Update counts the coded byte in every order before shifting it into
 * history_ and window_.
 */
#include "codecs/tcm/cm/wmix_byte_model.h"

#include <algorithm>
#include <cstring>

namespace tcm::cm {

WmixByteModel::WmixByteModel() = default;
WmixByteModel::~WmixByteModel() = default;

void WmixByteModel::Init(u64 entries) {
  max_nodes_ = entries;
  nodes_.clear();
  nodes_.max_load_factor(1.0f);
  history_ = 0;
  std::memset(window_, 0, sizeof window_);
  window_len_ = 0;
  std::fill(std::begin(tables_), std::end(tables_), nullptr);
  top_order_ = -1;
  zero_node_ = Node{};
  tree_node_ = 1;
}

// Orders 1 to 8 take the low bytes of history_ as they are; higher orders hash the last order
// bytes of window_ into 48 bits. Flags sit in bits 48 to 55 and the order in the top byte.
u64 WmixByteModel::Key(int order, u8 flags) const {
  u64 h = 0;
  if (order >= 1 && order <= 7) {
    h = history_ & ((u64{1} << (8 * order)) - 1);
  } else if (order == 8) {
    h = history_;
  } else if (order > 8) {
    h = 0x14650FB0739D0383ULL;
    for (int i = window_len_ - order; i < window_len_; ++i) h = (h ^ window_[i]) * 0x100000001B3ULL;
    h &= 0xFFFFFFFFFFFFULL;
  }
  const u64 side = u64{selector_} * 0x9E3779B9ULL;
  return (side ^ h) | (u64{flags} << 48) | (static_cast<u64>(order) << 56);
}

void WmixByteModel::Prepare(u8 flags) {
  top_order_ = std::min(window_len_, kMaxOrder);
  for (int k = 0; k <= top_order_; ++k) {
    const auto it = nodes_.find(Key(k, flags));
    // A context not yet stored reads as zero_node_, whose zero visits make Probability skip that
    // order.
    tables_[k] = it != nodes_.end() ? it->second.get() : &zero_node_;
  }
  tree_node_ = 1;
}

u32 WmixByteModel::Probability() const {
  u32 p = 2048;
  const u32 d = tree_node_;
  for (int k = 0; k <= top_order_; ++k) {
    const Node& t = *tables_[k];
    const u32 n = t.visits[1], seen = t.visits[d];
    if (n == 0 || seen == 0) continue;
    // For example, n = 20 gives confidence 2048, an even blend; ones 0 of seen 4 gives estimate
    // 1024. Later, higher orders are blended last and weigh most.
    const u32 confidence = std::min<u32>(n * 4096 / (n + 20), 4095);
    const u32 estimate = (t.ones[d] + 2) * 4096 / (seen + 4);
    p = (estimate * confidence + (4096 - confidence) * p + 2048) >> 12;
  }
  return p;
}

void WmixByteModel::Update(u8 c, u8 flags) {
  const int orders = std::min(window_len_, kMaxOrder);
  for (int k = 0; k <= orders; ++k) {
    const u64 key = Key(k, flags);
    auto it = nodes_.find(key);
    if (it == nodes_.end()) {
      // Once the map holds max_nodes_ entries, new contexts are skipped while existing nodes keep
      // learning.
      if (nodes_.size() >= max_nodes_) continue;
      it = nodes_.emplace(key, std::make_unique<Node>()).first;  // value-initialised: zero
    }
    Node& node = *it->second;
    if (node.run != 0 && node.last == c) {
      if (node.run != 255) ++node.run;
    } else {
      node.last = c;
      node.run = 1;
    }
    for (u32 e = 1, i = 0; i < 8; ++i) {
      const u32 bit = (c >> (7 - i)) & 1;
      // All counts are halved before a 16-bit visit count would overflow.
      if (node.visits[e] == 0xFFFF) {
        for (int j = 1; j < 512; ++j) {
          node.ones[j] >>= 1;
          node.visits[j] >>= 1;
        }
      }
      ++node.visits[e];
      node.ones[e] += bit;
      e = 2 * e + bit;
    }
  }
  history_ = (history_ << 8) | c;
  if (window_len_ < kMaxOrder) {
    window_[window_len_++] = c;
  } else {
    std::memmove(window_, window_ + 1, kMaxOrder - 1);
    window_[kMaxOrder - 1] = c;
  }
}

void WmixByteModel::Pretrain(const u8* order) {
  // Pretrain feeds the 64 bytes order[128..191] with flags 0.
  for (int i = 128; i < 192; ++i) Update(order[i], 0);
}

}  // namespace tcm::cm
