// Canonical Huffman codes of deflate (RFC 1951, 3.2.2): a table-driven
// decoder for a BitInputStream and a per-symbol code table for a
// BitOutputStream, both built from code lengths and both validated by one
// routine, so that the reader and the writer accept exactly the same trees.
// Codes are held bit-reversed: deflate sends them most significant bit
// first, the bit streams are least significant bit first.
#pragma once

#include <vector>

#include "deflate/bit_stream.h"

namespace inflex {

// Code lengths are one byte per symbol: 1..25 bits; 255 no code; 0 no code
// when zero-bit symbols are disabled (every caller disables them), else a
// code that consumes no bits.
struct HuffmanHelper {
  // Fills nextCode with the first canonical code of each length, indexed by
  // length + 1 (index 0 stands for 255, index 1 for length 0), and min and
  // max likewise. True when the lengths form a complete code, or a single
  // code; 1..1023 symbols.
  static bool countSymbols(u32 (&nextCode)[27], u8& minLength, u8& maxLength, const u8* lengths,
                           u32 count, bool disableZeroBitSymbols);
};

class HuffmanDecoder {
 public:
  // An empty decoder, in its error state.
  HuffmanDecoder() { _constructErrorTable(); }
  // maxBitsPerTable in 1..15; anything else, or rejected lengths, gives a
  // decoder in its error state, whose every decode yields symbol 0 and
  // consumes nothing.
  HuffmanDecoder(const u8* lengths, size_t count, bool disableZeroBitSymbols, u8 maxBitsPerTable);

  bool error() const { return error_; }

  u32 decode(BitInputStream& in) const {
    const i16 e = root_[in.peek(rootBits_)];
    if (e >= 0) {
      in.skip(static_cast<u32>(e) & 15);
      return static_cast<u32>(e) >> 4;
    }
    return _decodeDeeper(in, static_cast<size_t>(~e));
  }

 private:
  using i16 = vorn::i16;
  struct Table {
    u8 bits = 0;
    std::vector<i16> lookup;
  };

  u32 _decodeDeeper(BitInputStream& in, size_t tableIndex) const;
  void _constructErrorTable();

  u8 rootBits_ = 0;
  std::vector<i16> root_;
  std::vector<Table> tables_;
  bool error_ = true;
};

class HuffmanEncoder {
 public:
  HuffmanEncoder() = default;  // empty, in its error state
  HuffmanEncoder(const u8* lengths, u32 count, bool disableZeroBitSymbols);

  bool error() const { return error_; }
  // length | reversed code << 5; 0 for a symbol without a code.
  u32 entry(u32 symbol) const { return codes_[symbol]; }
  size_t size() const { return codes_.size(); }
  // Writes the symbol's code. False, writing nothing, for a symbol the
  // table does not hold (past its end, or without a code): a hostile
  // reconstruction record can ask for any symbol.
  bool write(BitOutputStream& out, u32 symbol) const {
    if (symbol >= codes_.size()) [[unlikely]] return false;
    const u32 e = codes_[symbol];
    if (e == 0) [[unlikely]] return false;
    out.put(e >> 5, e & 31);
    return true;
  }

 private:
  void _constructErrorTable(u32 count);

  std::vector<u32> codes_;
  bool error_ = true;
};

// The fixed trees of deflate's static blocks (RFC 1951, 3.2.6), built once
// per process on first use and shared read-only.
struct InflexBlockTrees {
  static const HuffmanDecoder* staticLitLenTreeDecoder();
  static const HuffmanDecoder* staticDistTreeDecoder();
  static const HuffmanEncoder* staticLitLenTreeEncoder();
  static const HuffmanEncoder* staticDistTreeEncoder();
};

}  // namespace inflex
