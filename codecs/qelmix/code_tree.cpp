// Code-length builders and the tree construction. Building runs once per
// stream (up to 256 trees for per-context trees), so it is written for
// clarity; the coding loops read only the finished tables.
#include "codecs/qelmix/code_tree.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <stdexcept>
#include <vector>

namespace qelmix {

namespace {

// Every tree gets at least two leaves.
void AtLeastTwo(std::array<u64, 256>& c) {
  // Counts the coded bytes. With exactly one, the first zero-count byte gets a count of 1; for
  // example, with only byte 97 present, byte 0 gets 1. With none, bytes 0 and 1 get 1. Every
  // builder therefore sees at least two leaves, and every coded byte gets a length of at least 1.
  int present = 0;
  for (u64 v : c) present += v != 0;
  if (present == 1) {
    for (u64& v : c) {
      if (v == 0) {
        v = 1;
        break;
      }
    }
  } else if (present == 0) {
    c[0] = c[1] = 1;
  }
}

// Rounds up, so a nonzero count stays nonzero (1 stays 1, 3 becomes 2) and the set of coded bytes
// never changes. Repeated halving ends with all counts at 1, whose tree is at most 8 deep, so the
// retry loops end.
void Halve(std::array<u64, 256>& c) {
  for (u64& v : c) {
    if (v != 0) v = (v + 1) >> 1;
  }
}

int Longest(const std::array<u8, 256>& l) { return *std::max_element(l.begin(), l.end()); }

}  // namespace

// Leaves are byte values 0..255. Merged nodes take ids from 256 upward, so 512 parent slots hold
// 256 leaves and at most 255 merges. A byte's length is the number of parent links from its leaf
// to the root.
std::array<u8, 256> huffman_lengths(const u64 counts[256]) {
  std::array<u64, 256> c;
  std::copy(counts, counts + 256, c.begin());
  AtLeastTwo(c);
  for (;;) {
    int parent[512];
    std::fill(parent, parent + 512, -1);
    using Item = std::pair<u64, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (int b = 0; b < 256; ++b) {
      if (c[b] != 0) heap.push({c[b], b});
    }
    int g = 256;
    while (heap.size() > 1) {
      const Item x = heap.top();
      heap.pop();
      const Item y = heap.top();
      heap.pop();
      // The two lightest items merge, and ties go to the smaller id through the pair ordering. For
      // counts 5, 2 and 1: 1+2 gives 3, then 3+5 gives 8, so the lengths are 2, 2 and 1.
      parent[x.second] = parent[y.second] = g;
      heap.push({x.first + y.first, g});
      ++g;
    }
    std::array<u8, 256> len{};
    for (int b = 0; b < 256; ++b) {
      if (c[b] == 0) continue;
      int d = 0;
      for (int k = b; parent[k] != -1; k = parent[k]) ++d;
      len[b] = static_cast<u8>(std::min(d, 255));
    }
    // A tree deeper than kMaxCodeBits is rebuilt from halved counts.
    if (Longest(len) <= kMaxCodeBits) return len;
    Halve(c);
  }
}

// Dynamic programming over the coded bytes in byte order. cost[i][j] is the least weighted path
// length of a tree over s[i..j]; each split adds the interval's total weight once for the extra
// level. Because the leaves keep byte order, codes rise with byte value.
std::array<u8, 256> alphabetic_lengths(const u64 counts[256]) {
  std::array<u64, 256> c;
  std::copy(counts, counts + 256, c.begin());
  AtLeastTwo(c);
  for (;;) {
    std::vector<int> s;
    for (int b = 0; b < 256; ++b) {
      if (c[b] != 0) s.push_back(b);
    }
    const int n = static_cast<int>(s.size());
    std::vector<u64> w(n + 1, 0);
    for (int j = 0; j < n; ++j) w[j + 1] = w[j] + c[s[j]];
    std::vector<u64> cost(static_cast<size_t>(n) * n, 0);
    std::vector<u32> split(static_cast<size_t>(n) * n, 0);
    for (int span = 2; span <= n; ++span) {
      for (int i = 0; i + span - 1 < n; ++i) {
        const int j = i + span - 1;
        u64 best = ~u64{0};
        int best_m = i;
        for (int m = i; m < j; ++m) {
          // For weights 1, 1, 4: the split m=0 costs 0+5 and m=1 costs 2+0. The best is m=1,
          // giving a total of 2+6=8 and lengths 2, 2, 1.
          const u64 v = cost[static_cast<size_t>(i) * n + m] + cost[static_cast<size_t>(m + 1) * n + j];
          // Strict comparison keeps the leftmost of equal splits.
          if (v < best) {
            best = v;
            best_m = m;
          }
        }
        cost[static_cast<size_t>(i) * n + j] = best + (w[j + 1] - w[i]);
        split[static_cast<size_t>(i) * n + j] = static_cast<u32>(best_m);
      }
    }
    std::array<u8, 256> len{};
    struct Interval {
      int i, j, depth;
    };
    // AtLeastTwo guarantees n ≥ 2, so the root interval always splits; each leaf's depth is its
    // length.
    std::vector<Interval> stack = {{0, n - 1, 0}};
    while (!stack.empty()) {
      const Interval v = stack.back();
      stack.pop_back();
      if (v.i == v.j) {
        len[s[v.i]] = static_cast<u8>(std::min(v.depth, 255));
        continue;
      }
      const int m = static_cast<int>(split[static_cast<size_t>(v.i) * n + v.j]);
      stack.push_back({v.i, m, v.depth + 1});
      stack.push_back({m + 1, v.j, v.depth + 1});
    }
    if (Longest(len) <= kMaxCodeBits) return len;
    Halve(c);
  }
}

Tree::Tree(const u8 lengths[256], bool alphabetic) {
  std::copy(lengths, lengths + 256, len);
  std::fill(&child[0][0], &child[0][0] + 512, u16{0});
  std::fill(code, code + 256, u32{0});
  // Codes. A code that does not fit its length means the lengths overfill
  // the code space (only a damaged header gives such lengths).
  auto collide = [] { throw std::runtime_error("code tree: codes collide"); };
  // Order-preserving codes: each code is the previous code plus one, shifted right when shorter
  // and left when longer. Lengths 2, 2, 1 give 00, 01, then (01+1)>>1 = 1.
  if (alphabetic) {
    bool first = true;
    u64 c = 0;
    int k = 0;
    for (int b = 0; b < 256; ++b) {
      const int l = len[b];
      if (l == 0) continue;
      if (l > kMaxCodeBits) collide();
      if (first) {
        c = 0;
        first = false;
      } else {
        c = l < k ? (c + 1) >> (k - l) : (c + 1) << (l - k);
      }
      if ((c >> l) != 0) collide();
      code[b] = static_cast<u32>(c);
      k = l;
    }
  } else {
    // Canonical codes by length, then by byte value: codes count up within a length and shift left
    // on a longer one. Lengths 1, 2, 2 give 0, 10, 11.
    u64 c = 0;
    int prev = 0;
    for (int l = 1; l <= 32; ++l) {
      for (int b = 0; b < 256; ++b) {
        if (len[b] != l) continue;
        if (l > kMaxCodeBits) collide();
        c <<= (l - prev);
        if ((c >> l) != 0) collide();
        code[b] = static_cast<u32>(c);
        ++c;
        prev = l;
      }
    }
  }
  // The trie in creation order: kids[k][bit] = -1 unset, 0x100 | b leaf,
  // else the creation index of an inner node.
  constexpr int kUnset = -1;
  // Inner nodes come from the code's prefix bits, read from the top bit, and the last bit fills a
  // leaf slot. A full tree of 256 leaves has 255 inner nodes, which sets the cap.
  std::vector<std::array<int, 2>> kids;
  kids.push_back({kUnset, kUnset});
  for (int b = 0; b < 256; ++b) {
    const int l = len[b];
    if (l == 0) continue;
    int node = 0;
    for (int i = l - 1; i >= 1; --i) {
      const int bit = (code[b] >> i) & 1;
      int next = kids[node][bit];
      if (next == kUnset) {
        if (kids.size() >= 255) throw std::runtime_error("code tree: too many nodes");
        next = static_cast<int>(kids.size());
        kids.push_back({kUnset, kUnset});
        kids[node][bit] = next;
      } else if (next & 0x100) {
        collide();
      }
      node = next;
    }
    int& slot = kids[node][code[b] & 1];
    if (slot != kUnset) collide();
    slot = 0x100 | b;
  }
  // Breadth-first numbers, the 0-child first.
  std::vector<int> number(kids.size(), 0);
  std::vector<int> queue = {0};
  number[0] = 1;
  int next_number = 2;
  for (size_t q = 0; q < queue.size(); ++q) {
    for (int bit = 0; bit < 2; ++bit) {
      const int k = kids[queue[q]][bit];
      if (k != kUnset && !(k & 0x100)) {
        number[k] = next_number++;
        queue.push_back(k);
      }
    }
  }
  for (size_t k = 0; k < kids.size(); ++k) {
    for (int bit = 0; bit < 2; ++bit) {
      const int v = kids[k][bit];
      // Every slot must be filled; an empty one is a bit path that leads to no byte.
      if (v == kUnset) throw std::runtime_error("code tree: not full");
      // Leaves keep 0x100 | byte; inner children take their breadth-first number.
      child[number[k]][bit] = static_cast<u16>(v & 0x100 ? v : number[v]);
    }
  }
}

}  // namespace qelmix
