// Deflate blocks as records (RFC 1951): InflexBlockDecoder reads a raw
// deflate stream one block at a time into InflexTokenBlocks and inflates it
// into an output cache; InflexBlockReencoder writes the blocks again from
// the records and the inflated bytes. Everything that could be sent in more
// than one way is recorded (the code-length code as sent, every repeat
// count, a length 258 sent as code 284, a stored block's padding bits), so
// that writing what was read gives back the stream bit for bit.
#pragma once

#include <vector>

#include "deflate/bit_stream.h"
#include "deflate/huffman.h"

namespace inflex {

struct InflexToken {
  u32 length : 9;        // 1 for a literal, 3..258 for a reference
  u32 irregular258 : 1;  // length 258 sent as code 284 with extra bits 31
  u32 distance : 16;     // 0 for a literal, 1..32768 for a reference
};

struct InflexTokenBlock {
  enum Type : u32 { Stored = 0, Dynamic = 1, Static = 2 };
  u32 type = Stored;
  u64 startPosition = 0;  // inflated position of the block's first byte
  u64 length = 0;         // inflated bytes the block produces
  // How far before the block's start its earliest reference reaches:
  // -min(offset in block - distance); -2147483647 without references.
  vorn::i32 contextLength = 0;
  u16 literalCodeCount = 0;   // HLIT + 257
  u16 distanceCodeCount = 0;  // HDIST + 1
  u16 treeCodeCount = 0;      // HCLEN + 4
  u8 paddingBitCount = 0;     // stored: bits from the header to the byte boundary
  u8 paddingBits = 0;         // stored: their value
  // Dynamic: the code-length code lengths in transmission order, then each
  // code-length symbol, a 16, 17 or 18 followed by its repeat count itself.
  std::vector<u8> treeCodes;
  std::vector<InflexToken> tokens;
};

inline InflexToken MakeLiteral() { return InflexToken{1, 0, 0}; }
inline InflexToken MakeReference(u32 length, u32 distance, bool irregular258) {
  return InflexToken{length, irregular258 ? 1u : 0u, distance};
}

// Deflate's length and distance code tables (RFC 1951, 3.2.5).
struct InflexConstants {
  static const u8 treeCodeOrderTable[19];
  static const u8 lengthBaseTable[29];   // smallest length - 3
  static const u8 lengthExtraTable[29];
  static const u16 distBaseTable[30];    // smallest distance - 1
  static const u8 distExtraTable[30];
  static const u8* lengthCodeTable();    // [length - 3] -> code index 0..28
  static const u8* distCodeTable();      // [d - 1] below 256, else [256 + ((d - 1) >> 7)]
};

class InflexBlockDecoder {
 public:
  enum ErrorCode { None = 0, StoredLengthMismatch = 1 };

  InflexBlockDecoder(BitInputStream& input, OutputCacheStream& output)
      : input_(input), output_(output) {}

  // Reads one block, appends its inflated bytes to the output and its
  // tokens to `block` (pass a fresh one); `last` gets the final-block bit.
  // False when the input is not deflate or ends. The output cache must
  // still hold the last 32768 bytes written.
  bool readBlock(InflexTokenBlock& block, bool& last);
  ErrorCode errorCode() const { return errorCode_; }

 private:
  bool _readDynamicTables(InflexTokenBlock& block);
  void _setupStaticTables();

  BitInputStream& input_;
  OutputCacheStream& output_;
  ErrorCode errorCode_ = None;
  const HuffmanDecoder* litLen_ = nullptr;
  const HuffmanDecoder* dist_ = nullptr;
  HuffmanDecoder dynamicLitLen_;
  HuffmanDecoder dynamicDist_;
};

class InflexBlockReencoder {
 public:
  enum ErrorCode { None = 0, MissingData = 1, BadHeaderCounts = 2, BadTreeCodeLengths = 3,
                   BadTreeCodes = 4, UncodedSymbol = 5 };

  // `data` holds the inflated bytes (borrowed); the blocks to be written
  // produce the bytes from `dataPos` on, the bytes before it are context.
  InflexBlockReencoder(BitOutputStream& output, const std::vector<u8>& data, u64 dataPos)
      : output_(output), data_(data), dataPos_(dataPos) {}

  // False on an error, which sticks: later calls write nothing.
  bool writeBlock(const InflexTokenBlock& block, bool last);
  void flush() { output_.flush(); }
  ErrorCode errorCode() const { return errorCode_; }

 private:
  bool _buildAndWriteDynamicTables(const InflexTokenBlock& block);
  bool _writeTokens(const std::vector<InflexToken>& tokens);
  bool _error(ErrorCode code) {
    errorCode_ = code;
    return false;
  }

  BitOutputStream& output_;
  const std::vector<u8>& data_;
  u64 dataPos_;
  ErrorCode errorCode_ = None;
  const HuffmanEncoder* litLen_ = nullptr;
  const HuffmanEncoder* dist_ = nullptr;
  HuffmanEncoder dynamicLitLen_;
  HuffmanEncoder dynamicDist_;
};

// Same type; dynamic blocks also the counts and tree codes; Huffman blocks
// also the tokens' lengths and distances.
bool isEqual(const InflexTokenBlock& a, const InflexTokenBlock& b);

}  // namespace inflex
