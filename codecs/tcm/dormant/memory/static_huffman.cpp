// Length-limited Huffman codes by package-merge, the code tree they give,
// and the static Huffman block coder built on them.
#include "codecs/tcm/dormant/memory/static_huffman.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace tcm {
namespace {

constexpr u32 kSymbols = 256;
constexpr u32 kMaxCodeBits = 16;
constexpr u64 kHeadBytes = 4 + kSymbols / 2;

// An item of the package-merge lists: a leaf (one symbol) or a package of
// two items of the previous pass's list. The set of symbols it covers is
// kept only for the tie-break on the number of distinct symbols; how often
// it covers each is counted at the end by walking down to the leaves.
struct Package {
  u64 weight = 0;
  u32 distinct = 0;
  i32 symbol = -1;  // a leaf's symbol; -1 for a package
  u32 first = 0;    // a package's two items in the previous list
  u32 second = 0;
  u64 covers[4] = {};
};

// Lists stay sorted by weight, then by the number of distinct symbols;
// items that tie keep the order in which they were added.
void SortPackages(std::vector<Package>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Package& a, const Package& b) {
    return a.weight != b.weight ? a.weight < b.weight : a.distinct < b.distinct;
  });
}

}  // namespace

std::vector<u32> PackageMergeLengths(const u64* weights, u32 n, u32 max_length) {
  std::vector<Package> leaves(n);
  for (u32 s = 0; s < n; ++s) {
    leaves[s].weight = weights[s] + 1;
    leaves[s].distinct = 1;
    leaves[s].symbol = static_cast<i32>(s);
    leaves[s].covers[s / 64] = u64{1} << (s % 64);
  }
  SortPackages(leaves);
  const size_t keep = 2 * size_t{n} - 2;
  std::vector<std::vector<Package>> lists{leaves};
  for (u32 pass = 1; pass < max_length; ++pass) {
    const std::vector<Package>& work = lists.back();
    std::vector<Package> next = leaves;
    for (size_t i = 0; i + 1 < work.size(); i += 2) {
      Package p;
      p.weight = work[i].weight + work[i + 1].weight;
      p.first = static_cast<u32>(i);
      p.second = static_cast<u32>(i + 1);
      for (int w = 0; w < 4; ++w) {
        p.covers[w] = work[i].covers[w] | work[i + 1].covers[w];
        p.distinct += static_cast<u32>(__builtin_popcountll(p.covers[w]));
      }
      next.push_back(p);
    }
    SortPackages(next);
    if (next.size() > keep) next.resize(keep);
    lists.push_back(std::move(next));
  }
  // A symbol's length is the number of times the final list covers it.
  std::vector<u32> lengths(n, 0);
  struct At {
    size_t list;
    u32 index;
  };
  std::vector<At> stack;
  const size_t last = lists.size() - 1;
  for (u32 i = 0; i < lists[last].size(); ++i) stack.push_back({last, i});
  while (!stack.empty()) {
    const At at = stack.back();
    stack.pop_back();
    const Package& p = lists[at.list][at.index];
    if (p.symbol >= 0) {
      ++lengths[static_cast<u32>(p.symbol)];
    } else {
      stack.push_back({at.list - 1, p.first});
      stack.push_back({at.list - 1, p.second});
    }
  }
  return lengths;
}

std::unique_ptr<HuffmanTree> BuildHuffmanTree(const std::vector<u32>& lengths,
                                              const u64* weights) {
  auto root = std::make_unique<HuffmanTree>();
  std::vector<HuffmanTree*> level{root.get()};
  for (u32 l = 0; l <= kMaxCodeBits; ++l) {
    for (u32 s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != l) continue;
      if (level.empty()) return nullptr;  // more codes than the length has room for
      HuffmanTree* leaf = level.back();
      level.pop_back();
      leaf->value = s;
      leaf->weight = weights[s];
    }
    std::vector<HuffmanTree*> next;
    if (l == kMaxCodeBits) {
      if (!level.empty()) return nullptr;  // the code is not complete
      break;
    }
    next.reserve(level.size() * 2);
    for (HuffmanTree* node : level) {
      node->first = std::make_unique<HuffmanTree>();
      node->second = std::make_unique<HuffmanTree>();
      next.push_back(node->first.get());
      next.push_back(node->second.get());
    }
    level = std::move(next);
  }
  for (u32 length : lengths) {
    if (length > kMaxCodeBits) return nullptr;
  }
  return root;
}

u64 UpdateHuffmanWeights(HuffmanTree& node) {
  if (node.first || node.second) {
    u64 sum = 0;
    if (node.first) sum += UpdateHuffmanWeights(*node.first);
    if (node.second) sum += UpdateHuffmanWeights(*node.second);
    node.weight = sum;
  }
  return node.weight;
}

std::vector<u32> HuffmanCodes(const HuffmanTree& root, u32 n) {
  std::vector<u32> codes(n, 0);
  struct Item {
    const HuffmanTree* node;
    u32 code;
  };
  std::vector<Item> stack{{&root, 0}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (!item.node->first && !item.node->second) {
      if (item.node->value < n) codes[item.node->value] = item.code;
      continue;
    }
    if (item.node->second) stack.push_back({item.node->second.get(), item.code * 2 + 1});
    if (item.node->first) stack.push_back({item.node->first.get(), item.code * 2});
  }
  return codes;
}

std::optional<u64> HuffmanStatic::CompressBlock(const u8* in, u64 count, u8* out,
                                                u64 out_capacity) {
  if (count == 0 || count > kMemoryBlockBytes || out_capacity < GetMaxExpansion(count)) {
    return std::nullopt;
  }
  u64 counts[kSymbols] = {};
  for (u64 i = 0; i < count; ++i) ++counts[in[i]];
  const std::vector<u32> lengths = PackageMergeLengths(counts, kSymbols, kMaxCodeBits);
  std::unique_ptr<HuffmanTree> tree = BuildHuffmanTree(lengths, counts);
  if (!tree) return std::nullopt;  // package-merge always gives a complete code
  UpdateHuffmanWeights(*tree);
  const std::vector<u32> codes = HuffmanCodes(*tree, kSymbols);

  vorn::StoreLe32(out, static_cast<u32>(count));
  for (u32 s = 0; s < kSymbols; s += 2) {
    out[4 + s / 2] = static_cast<u8>((lengths[s] - 1) | (lengths[s + 1] - 1) << 4);
  }
  u8* at = out + kHeadBytes;
  u64 bits = 0;
  int held = 0;  // bits in `bits`, at most 7 + 16
  for (u64 i = 0; i < count; ++i) {
    const u8 c = in[i];
    bits = (bits << lengths[c]) | codes[c];
    held += static_cast<int>(lengths[c]);
    while (held >= 8) {
      held -= 8;
      *at++ = static_cast<u8>(bits >> held);
    }
  }
  if (held > 0) *at++ = static_cast<u8>(bits << (8 - held));
  return static_cast<u64>(at - out);
}

std::optional<u64> HuffmanStatic::DecompressBlock(const u8* in, u64 size, u8* out,
                                                  u64 out_capacity) {
  if (size < kHeadBytes) return std::nullopt;
  const u64 count = vorn::LoadLe32(in);
  if (count == 0 || count > out_capacity || count > kMemoryBlockBytes) return std::nullopt;
  std::vector<u32> lengths(kSymbols);
  for (u32 s = 0; s < kSymbols; s += 2) {
    lengths[s] = (in[4 + s / 2] & 0x0F) + 1u;
    lengths[s + 1] = (in[4 + s / 2] >> 4) + 1u;
  }
  const u64 no_weights[kSymbols] = {};
  std::unique_ptr<HuffmanTree> tree = BuildHuffmanTree(lengths, no_weights);
  if (!tree) return std::nullopt;
  const std::vector<u32> codes = HuffmanCodes(*tree, kSymbols);

  // Every 16-bit window names the byte whose code it starts with.
  std::vector<u16> table(u32{1} << kMaxCodeBits);
  for (u32 s = 0; s < kSymbols; ++s) {
    const u32 shift = kMaxCodeBits - lengths[s];
    const u32 first = codes[s] << shift;
    const u16 entry = static_cast<u16>(lengths[s] << 8 | s);
    std::fill(table.begin() + first, table.begin() + first + (u32{1} << shift), entry);
  }

  const u8* data = in + kHeadBytes;
  const u64 data_bits = (size - kHeadBytes) * 8;
  u64 window = 0;  // the next bits, most significant first, zeros past the end
  int held = 0;
  u64 next_byte = 0;
  u64 used_bits = 0;
  for (u64 i = 0; i < count; ++i) {
    while (held <= 56) {
      const u64 byte = next_byte < size - kHeadBytes ? data[next_byte] : 0;
      ++next_byte;
      window |= byte << (56 - held);
      held += 8;
    }
    const u16 entry = table[window >> (64 - kMaxCodeBits)];
    const u32 length = entry >> 8;
    out[i] = static_cast<u8>(entry);
    window <<= length;
    held -= static_cast<int>(length);
    used_bits += length;
    if (used_bits > data_bits) return std::nullopt;  // the codes ran past the block
  }
  // The block ends in the byte that holds the last code bit.
  if ((used_bits + 7) / 8 != size - kHeadBytes) return std::nullopt;
  return count;
}

}  // namespace tcm
