// Byte code trees: a byte is coded as the bits of its code in a binary
// tree, so frequent bytes take few binary decisions, and each decision is
// predicted in the context of its tree node. Code lengths come from byte
// counts (a Huffman builder and an order-preserving "alphabetic" builder,
// both limited to 24 bits); Tree turns 256 lengths into codes and numbered
// inner nodes (1..255, breadth first from the root 1).
#pragma once

#include <array>

#include "base/types.h"

namespace qelmix {

using namespace vorn::integers;

inline constexpr int kMaxCodeBits = 24;

struct Tree {
  u16 child[256][2];  // 0x100 | byte for a leaf, else the inner node number
  u32 code[256];      // read from bit len - 1 down
  u8 len[256];        // 0 when the byte has no code

  // Throws std::runtime_error "code tree: too many nodes", "code tree: not
  // full" or "code tree: codes collide" for lengths that form no full code.
  Tree(const u8 lengths[256], bool alphabetic);
};

// Huffman lengths of 256 counts, at most 24 bits; every result has at
// least two coded bytes.
std::array<u8, 256> huffman_lengths(const u64 counts[256]);
// Optimal order-preserving lengths, at most 24 bits.
std::array<u8, 256> alphabetic_lengths(const u64 counts[256]);

}  // namespace qelmix
