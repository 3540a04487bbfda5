// Combination phase of the Hu–Tucker algorithm over a tournament tree.
//
// Every tournament node summarises a range of positions: how many are live,
// how many are unmerged leaves (which block pairing across them), the
// lightest position pairable with something to its left or right, and the
// lightest compatible pair inside. The root then names the next pair to
// merge. The tie-breaks (a left child's pair wins on equal weight, a right
// child's only when strictly lighter) are part of the tuck block format.
#include "codecs/bwt/tuck/hu_tucker.h"

namespace vorn::tuck {
namespace {


struct Node {
  u64 count;      // live positions in the range
  u64 squares;    // unmerged leaves among them
  u64 left_min;   // lightest position pairable leftwards
  u64 right_min;  // lightest position pairable rightwards
  u64 pair_left;  // lightest compatible pair inside the range
  u64 pair_right;
};
static_assert(sizeof(Node) == 48);

std::size_t TreeSize(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

void Combine(const Node& a, const Node& b, const u32* w, Node& out) {
  if (a.count == 0) {
    out = b;
    return;
  }
  if (b.count == 0) {
    out = a;
    return;
  }
  Node r;
  r.count = a.count + b.count;
  r.squares = a.squares + b.squares;
  r.left_min = a.left_min;
  if (a.squares == 0 && w[b.left_min] < w[a.left_min]) r.left_min = b.left_min;
  r.right_min = b.right_min;
  if (b.squares == 0 && w[a.right_min] <= w[b.right_min]) r.right_min = a.right_min;
  r.pair_left = a.right_min;
  r.pair_right = b.left_min;
  u32 best = w[r.pair_left] + w[r.pair_right];
  if (a.count > 1 && u32(w[a.pair_left] + w[a.pair_right]) <= best) {
    r.pair_left = a.pair_left;
    r.pair_right = a.pair_right;
    best = w[r.pair_left] + w[r.pair_right];
  }
  if (b.count > 1 && u32(w[b.pair_left] + w[b.pair_right]) < best) {
    r.pair_left = b.pair_left;
    r.pair_right = b.pair_right;
  }
  out = r;
}

// The tournament tree numbers its nodes 1 .. 2p-1 (children of k: 2k, 2k+1);
// node k is stored at nodes[k - 1].
struct Tree {
  Node* nodes;
  Node& operator[](std::size_t k) { return nodes[k - 1]; }
};

void Recombine(Tree tree, std::size_t k, const u32* w) {
  for (k >>= 1; k >= 1; k >>= 1) Combine(tree[2 * k], tree[2 * k + 1], w, tree[k]);
}

}  // namespace

std::size_t HuTuckerScratchBytes(std::size_t n) {
  if (n <= 1) return 40 * n + 32;
  return 96 * TreeSize(n) + 40 * n - 64;
}

void HuTuckerLengths(std::size_t n, u32* w, void* scratch) {
  if (n <= 1) {
    if (n == 1) w[0] = 0;
    return;
  }
  const std::size_t p = TreeSize(n);
  Tree tree{static_cast<Node*>(scratch)};
  u64* owner = reinterpret_cast<u64*>(tree.nodes + (2 * p - 1));
  u64* parent = owner + n;
  u64* depth = parent + (2 * n - 1);

  for (std::size_t i = 0; i < p; ++i) {
    Node& leaf = tree[p + i];
    if (i < n) {
      leaf = Node{1, 1, i, i, 0, 0};
      owner[i] = i;
    } else {
      leaf = Node{0, 0, 0, 0, 0, 0};
    }
  }
  for (std::size_t k = p - 1; k >= 1; --k) Combine(tree[2 * k], tree[2 * k + 1], w, tree[k]);

  for (std::size_t i = n; i <= 2 * n - 2; ++i) {
    const u64 a = tree[1].pair_left;
    const u64 b = tree[1].pair_right;
    w[a] += w[b];
    parent[owner[a]] = i;
    parent[owner[b]] = i;
    owner[a] = i;
    tree[p + a] = Node{1, 0, a, a, 0, 0};
    Recombine(tree, p + a, w);
    tree[p + b].count = 0;
    Recombine(tree, p + b, w);
  }
  depth[2 * n - 2] = 0;
  for (std::size_t j = 2 * n - 2; j-- > 0;) depth[j] = depth[parent[j]] + 1;
  for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<u32>(depth[i]);
}

}  // namespace vorn::tuck
