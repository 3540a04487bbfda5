/*
 * Builds canonical Huffman codes from per-symbol code lengths. countSymbols checks the lengths and
 * works out the first code of each length. The decoder and the encoder then hand out codes in
 * symbol order from that table. The decoder stores bit-reversed codes in a root lookup table, with
 * linked subtables for longer codes; the encoder stores each code next to its length. A rejected
 * set of lengths leaves either object in its error state, and the fixed deflate trees are built
 * once and shared.
 */
#include "deflate/huffman.h"

#include <algorithm>

namespace inflex {

bool HuffmanHelper::countSymbols(u32 (&nextCode)[27], u8& minLength, u8& maxLength,
                                 const u8* lengths, u32 count, bool disableZeroBitSymbols) {
  if (count == 0 || count >= 1024) return false;
  u32 counter[27] = {};
  for (u32 i = 0; i < count; ++i) {
    // Adding one in u8 maps 255 to 0, length 0 to 1 and length L to L+1. Any length from 26 to 254
    // gives an index above 26 and is rejected.
    const u32 index = static_cast<u8>(lengths[i] + 1);
    if (index > 26) return false;
    ++counter[index];
  }
  // minLength and maxLength stay in index form (length + 1). If no symbol has a code, minLength
  // stays 27 and the check below rejects the lengths.
  minLength = 27;
  for (u32 i = 1; i <= 26; ++i) {
    if (counter[i] != 0) {
      minLength = static_cast<u8>(i);
      break;
    }
  }
  maxLength = 0;
  for (u32 i = 26; i >= minLength && i >= 1; --i) {
    if (counter[i] != 0) {
      maxLength = static_cast<u8>(i);
      break;
    }
  }
  if (minLength > 26 || maxLength < minLength) return false;
  // Symbols without a code must not take code space. Entries of 255 are dropped, and zero-length
  // entries are dropped too when zero-bit symbols are disabled, after they have already counted
  // toward minLength.
  counter[0] = 0;
  if (disableZeroBitSymbols) counter[1] = 0;
  u32 code = 0;
  for (u32 i = minLength; i <= maxLength; ++i) {
    // The first code of a length is the previous length's first code plus that length's count,
    // doubled. For lengths {2,1,3,3} this gives first codes 0 for length 1, (0+1)*2=2 for length 2
    // and (2+1)*2=6 for length 3.
    code = (code + counter[i - 1]) * 2;
    nextCode[i] = code;
  }
  // One lone code of a single length is accepted, even though it leaves code space unused.
  if (maxLength == minLength && counter[maxLength] == 1) return true;
  // The code is complete when the longest length's codes end exactly at 2^length: in the example
  // 6+2 = 8 = 1<<3.
  return counter[maxLength] + nextCode[maxLength] == (u32{1} << (maxLength - 1));
}

// ----------------------------------------------------------- HuffmanDecoder

void HuffmanDecoder::_constructErrorTable() {
  error_ = true;
  rootBits_ = 0;
  root_.assign(1, 0);
  tables_.clear();
}

HuffmanDecoder::HuffmanDecoder(const u8* lengths, size_t count, bool disableZeroBitSymbols,
                               u8 maxBitsPerTable) {
  u32 nextCode[27] = {};
  u8 minLength = 0, maxLength = 0;
  if (maxBitsPerTable < 1 || maxBitsPerTable > 15 || count >= 1024 ||
      !HuffmanHelper::countSymbols(nextCode, minLength, maxLength, lengths,
                                   static_cast<u32>(count), disableZeroBitSymbols)) {
    _constructErrorTable();
    return;
  }
  // longest is the longest code in bits. For the fixed literal tree it is 9, so a single 512-entry
  // root holds every code.
  const u32 longest = maxLength - 1u;
  rootBits_ = static_cast<u8>(std::min<u32>(maxBitsPerTable, longest));
  root_.assign(size_t{1} << rootBits_, 0);
  const u32 threshold = disableZeroBitSymbols ? 2 : 1;
  for (u32 symbol = 0; symbol < count; ++symbol) {
    const u32 index = static_cast<u8>(lengths[symbol] + 1);
    if (index < threshold) continue;
    u32 length = index - 1;
    const u32 code = nextCode[index]++;
    u32 r = bitReverse(code, length);
    // remaining counts the bits of the longest code that the tables walked so far have not
    // consumed; it sets the size of any subtable created on the way.
    u32 remaining = longest;
    // The table being filled: -1 the root, else an index into tables_.
    long table = -1;
    auto bits_of = [&](long t) { return t < 0 ? rootBits_ : tables_[static_cast<size_t>(t)].bits; };
    auto lookup_of = [&](long t) -> std::vector<i16>& {
      return t < 0 ? root_ : tables_[static_cast<size_t>(t)].lookup;
    };
    // While the code is longer than the current table, the low b bits pick a slot. A negative slot
    // links as ~index to an existing subtable; otherwise the slot is replaced by a link to a new
    // subtable of min(maxBitsPerTable, remaining) bits.
    while (bits_of(table) < length) {
      const u32 b = bits_of(table);
      const u32 slot = r & ((u32{1} << b) - 1);
      length -= b;
      remaining -= b;
      r >>= b;
      const i16 e = lookup_of(table)[slot];
      if (e < 0) {
        table = ~e;
        continue;
      }
      const long created = static_cast<long>(tables_.size());
      lookup_of(table)[slot] = static_cast<i16>(~created);
      Table t;
      t.bits = static_cast<u8>(std::min<u32>(maxBitsPerTable, remaining));
      t.lookup.assign(size_t{1} << t.bits, 0);
      tables_.push_back(std::move(t));
      table = created;
    }
    std::vector<i16>& lookup = lookup_of(table);
    // A leaf is the symbol above 4 bits holding the length left in this table. That length is at
    // most 15, and symbols below 1024 keep leaves non-negative, unlike links.
    const i16 leaf = static_cast<i16>(symbol << 4 | length);
    // The code fixes only its low length bits, so it repeats every 2^length slots: a 7-bit code in
    // the 9-bit fixed root fills 4 slots.
    for (size_t k = r; k < lookup.size(); k += size_t{1} << length) lookup[k] = leaf;
  }
  error_ = false;
}

u32 HuffmanDecoder::_decodeDeeper(BitInputStream& in, size_t tableIndex) const {
  // This is reached only when the root slot held a link, so all the root bits are consumed first.
  in.skip(rootBits_);
  for (;;) {
    const Table& t = tables_[tableIndex];
    const i16 e = t.lookup[in.peek(t.bits)];
    if (e >= 0) {
      in.skip(static_cast<u32>(e) & 15);
      return static_cast<u32>(e) >> 4;
    }
    in.skip(t.bits);
    tableIndex = static_cast<size_t>(~e);
  }
}

// ----------------------------------------------------------- HuffmanEncoder

void HuffmanEncoder::_constructErrorTable(u32 count) {
  error_ = true;
  codes_.assign(count, 0);
}

HuffmanEncoder::HuffmanEncoder(const u8* lengths, u32 count, bool disableZeroBitSymbols) {
  u32 nextCode[27] = {};
  u8 minLength = 0, maxLength = 0;
  if (!HuffmanHelper::countSymbols(nextCode, minLength, maxLength, lengths, count,
                                   disableZeroBitSymbols)) {
    _constructErrorTable(count);
    return;
  }
  codes_.assign(count, 0);
  const u32 threshold = disableZeroBitSymbols ? 2 : 1;
  for (u32 symbol = 0; symbol < count; ++symbol) {
    const u32 index = static_cast<u8>(lengths[symbol] + 1);
    if (index < threshold) continue;
    const u32 length = index - 1;
    // The length takes the low 5 bits (at most 25) and the reversed code sits above it, so any
    // symbol with a length of at least 1 has a non-zero entry.
    codes_[symbol] = length | bitReverse(nextCode[index]++, length) << 5;
  }
  error_ = false;
}

// --------------------------------------------------------- fixed trees

namespace {

struct FixedTrees {
  HuffmanDecoder litLenDecoder;
  HuffmanDecoder distDecoder;
  HuffmanEncoder litLenEncoder;
  HuffmanEncoder distEncoder;

  FixedTrees() {
    u8 litLen[288];
    std::fill(litLen, litLen + 144, 8);
    std::fill(litLen + 144, litLen + 256, 9);
    std::fill(litLen + 256, litLen + 280, 7);
    std::fill(litLen + 280, litLen + 288, 8);
    u8 dist[32];
    std::fill(dist, dist + 32, 5);
    litLenDecoder = HuffmanDecoder(litLen, 288, true, 15);
    distDecoder = HuffmanDecoder(dist, 32, true, 15);
    litLenEncoder = HuffmanEncoder(litLen, 288, true);
    distEncoder = HuffmanEncoder(dist, 32, true);
  }
};

const FixedTrees& Fixed() {
  static const FixedTrees trees;  // one-time initialisation, safe under threads
  return trees;
}

}  // namespace

const HuffmanDecoder* InflexBlockTrees::staticLitLenTreeDecoder() { return &Fixed().litLenDecoder; }
const HuffmanDecoder* InflexBlockTrees::staticDistTreeDecoder() { return &Fixed().distDecoder; }
const HuffmanEncoder* InflexBlockTrees::staticLitLenTreeEncoder() { return &Fixed().litLenEncoder; }
const HuffmanEncoder* InflexBlockTrees::staticDistTreeEncoder() { return &Fixed().distEncoder; }

}  // namespace inflex
