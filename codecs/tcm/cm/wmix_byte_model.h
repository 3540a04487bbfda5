// Counting byte model of dictionary (wmix) blocks.
//
// For contexts of order 0 to 10 over the recent byte codes it keeps a
// binary tree of the next byte: per tree node how often it was visited and
// how often its bit was 1. Before a literal the model looks up the trees of
// the current contexts (Prepare); the bit coder blends their counts into
// one probability per bit (Probability, Advance); after every byte Update
// counts the byte. Contexts live in a map capped at a node limit: once it
// is full new contexts get no node and read as empty.
#pragma once

#include <memory>
#include <unordered_map>

#include "codecs/tcm/stream.h"

namespace tcm::cm {

class WmixByteModel {
 public:
  static constexpr int kMaxOrder = 10;

  struct Node {
    u16 ones[512];    // 1 bits seen at each tree node (1..255)
    u16 visits[512];  // visits of each tree node; visits[1]: the context's
    u8 last;          // last byte code seen in the context
    u8 run;           // how often in a row
  };

  WmixByteModel();
  ~WmixByteModel();

  // Frees every node and empties the window; `entries` is the node limit.
  void Init(u64 entries);
  // Counts order[128..191] as if they had been coded.
  void Pretrain(const u8* order);
  // Looks up (never inserts) the tables of the current contexts for the
  // literal about to be coded; `flags` is the dictionary code class byte.
  void Prepare(u8 flags);
  // The blended probability of a 1 for the current tree node, 1/4096.
  u32 Probability() const;
  void Advance(u32 bit) { tree_node_ = 2 * tree_node_ + bit; }
  // Counts byte code `c` in every context of the window (inserting nodes
  // below the limit), then appends it to the window.
  void Update(u8 c, u8 flags);

  // The 5-bit side context mixed into every key; kept across Init.
  u32 selector_ = 0;

  u64 node_count() const { return nodes_.size(); }
  int top_order() const { return top_order_; }
  // The table of order `k` of the current literal (tests).
  const Node* table(int k) const { return tables_[k]; }

 private:
  u64 Key(int order, u8 flags) const;

  std::unordered_map<u64, std::unique_ptr<Node>> nodes_;
  Node zero_node_{};  // what an absent context reads
  u64 max_nodes_ = 500000;
  u64 history_ = 0;
  u8 window_[kMaxOrder] = {};
  int window_len_ = 0;
  const Node* tables_[kMaxOrder + 1] = {};
  int top_order_ = -1;
  u32 tree_node_ = 1;
};

}  // namespace tcm::cm
