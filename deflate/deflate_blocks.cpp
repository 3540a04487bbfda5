/*
 * Reads raw deflate blocks into InflexTokenBlock records while inflating them into an
 * OutputCacheStream, and writes such records back as deflate bits from the inflated bytes.
 * InflexBlockDecoder::readBlock parses one block header, builds or selects the Huffman decoders,
 * and appends each literal or copied reference straight into the cache vector, recording each
 * choice the sender made. InflexBlockReencoder::writeBlock replays a record: header counts, the
 * code-length code and repeat symbols exactly as recorded, then tokens whose literal bytes come
 * from the borrowed data at dataPos_, which each token advances. Both sides share the constant
 * code tables defined here, and a lazily built reverse lookup maps lengths and distances back to
 * their code indexes.
 */
#include "deflate/deflate_blocks.h"

#include <algorithm>

namespace inflex {

// ---------------------------------------------------------------- tables

const u8 InflexConstants::treeCodeOrderTable[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
const u8 InflexConstants::lengthBaseTable[29] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                                 12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                                 64, 80, 96, 112, 128, 160, 192, 224, 255};
const u8 InflexConstants::lengthExtraTable[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const u16 InflexConstants::distBaseTable[30] = {
    0,   1,   2,   3,   4,    6,    8,    12,   16,   24,   32,    48,    64,    96,    128,
    192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576};
const u8 InflexConstants::distExtraTable[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

namespace {

// Reverse lookups of the tables above: length[l - 3] is the length code index, distance[d - 1] the
// distance code for d <= 256, and distance[256 + ((d - 1) >> 7)] for longer ones. Codes from 16 on
// have at least 7 extra bits and bases that are multiples of 128, so each 128-wide group of
// distances belongs to one code; e.g. distance 1000 gives 999 >> 7 = 7, entry 263, code 19 (base
// 768, 8 extra bits).
struct CodeTables {
  u8 length[256];
  u8 distance[512];
  CodeTables() {
    for (u32 c = 0; c < 28; ++c) {
      for (u32 j = 0; j < (1u << InflexConstants::lengthExtraTable[c]); ++j) {
        length[InflexConstants::lengthBaseTable[c] + j] = static_cast<u8>(c);
      }
    }
    // Code 27 (base 224, 5 extra bits) fills entries 224..255 in the loop, so entry 255, length
    // 258, would read 27; deflate sends 258 as code index 28, which has no extra bits.
    length[255] = 28;  // 258 has a code of its own
    for (u32 c = 0; c < 30; ++c) {
      for (u32 j = 0; j < (1u << InflexConstants::distExtraTable[c]); ++j) {
        const u32 d = InflexConstants::distBaseTable[c] + j;  // distance - 1
        if (d < 256) {
          distance[d] = static_cast<u8>(c);
        } else {
          distance[256 + (d >> 7)] = static_cast<u8>(c);
        }
      }
    }
  }
};

// Built on first use; a function-local static is initialized once, even when the first calls are
// concurrent.
const CodeTables& Codes() {
  static const CodeTables tables;
  return tables;
}

// Repeat codes 16, 17, 18: the smallest count and the extra bits.
constexpr u32 kRepOffset[3] = {3, 3, 11};
// With these, 16 covers 3..6 repeats, 17 covers 3..10 zeros and 18 covers 11..138 zeros.
constexpr u32 kRepExtraBits[3] = {2, 3, 7};
// Starting value of the earliest reach in readBlock, so a block without references ends with
// contextLength -2147483647.
constexpr vorn::i32 kNoReference = 2147483647;

}  // namespace

const u8* InflexConstants::lengthCodeTable() { return Codes().length; }
const u8* InflexConstants::distCodeTable() { return Codes().distance; }

// ----------------------------------------------------------------- reader

void InflexBlockDecoder::_setupStaticTables() {
  // The shared fixed trees replace any dynamic decoders an earlier block left selected.
  litLen_ = InflexBlockTrees::staticLitLenTreeDecoder();
  dist_ = InflexBlockTrees::staticDistTreeDecoder();
}

bool InflexBlockDecoder::_readDynamicTables(InflexTokenBlock& block) {
  // HLIT, HDIST and HCLEN in that order; the 5-bit fields allow up to 288 and 32 codes, of which
  // deflate admits only 286 and 30.
  block.literalCodeCount = static_cast<u16>(input_.get(5) + 257);
  block.distanceCodeCount = static_cast<u16>(input_.get(5) + 1);
  block.treeCodeCount = static_cast<u16>(input_.get(4) + 4);
  if (block.literalCodeCount > 286 || block.distanceCodeCount > 30) return false;
  // treeCodes gets the HCLEN code lengths first, then each symbol with its repeat count, the
  // layout the reencoder replays.
  block.treeCodes.clear();
  block.treeCodes.reserve(block.literalCodeCount + block.distanceCodeCount + block.treeCodeCount);
  u8 treeLengths[19] = {};
  for (u32 i = 0; i < block.treeCodeCount; ++i) {
    const u8 v = static_cast<u8>(input_.get(3));
    block.treeCodes.push_back(v);
    // Lengths arrive in the permuted treeCodeOrderTable order; symbols not sent keep length 0.
    treeLengths[InflexConstants::treeCodeOrderTable[i]] = v;
  }
  const HuffmanDecoder treeDecoder(treeLengths, 19, true, 7);
  if (treeDecoder.error()) return false;
  const u32 total = block.literalCodeCount + block.distanceCodeCount;
  // 320 entries cover the largest total, 286 + 30 = 316.
  u8 lengths[320] = {};
  u32 o = 0;
  while (o < total) {
    const u32 s = treeDecoder.decode(input_);
    if (s > 18) return false;
    block.treeCodes.push_back(static_cast<u8>(s));
    if (s < 16) {
      lengths[o++] = static_cast<u8>(s);
      continue;
    }
    u8 value = 0;
    u32 count = 0;
    if (s == 16) {
      // Symbol 16 repeats the previous length, so there must be one.
      if (o == 0) return false;
      value = lengths[o - 1];
      count = input_.get(2) + 3;
    } else if (s == 17) {
      count = input_.get(3) + 3;
    } else {
      count = input_.get(7) + 11;
    }
    // A run may cross from the literal/length lengths into the distance lengths, but not past the
    // total; this also keeps the fill inside lengths.
    if (o + count > total) return false;
    // The repeat count itself is stored, not count minus 3 or 11, so the reencoder subtracts the
    // offset again.
    block.treeCodes.push_back(static_cast<u8>(count));
    std::fill(lengths + o, lengths + o + count, value);
    o += count;
  }
  // Symbol 256 ends the block, so a table without a code for it could never finish one.
  if (lengths[256] == 0) return false;
  dynamicLitLen_ = HuffmanDecoder(lengths, block.literalCodeCount, true, 15);
  dynamicDist_ = HuffmanDecoder(lengths + block.literalCodeCount, block.distanceCodeCount, true, 15);
  if (dynamicLitLen_.error() || dynamicDist_.error()) return false;
  litLen_ = &dynamicLitLen_;
  dist_ = &dynamicDist_;
  return true;
}

bool InflexBlockDecoder::readBlock(InflexTokenBlock& block, bool& last) {
  // The block starts where the inflated output ends now, an absolute position that includes bytes
  // already flushed.
  block.startPosition = output_.cacheEndPos();
  // The bit reader yields zero bits past its end, so the end is tested before the header is read.
  if (input_.eof()) return false;
  last = input_.get(1) != 0;
  const u32 btype = input_.get(2);
  if (btype == 0) {
    block.type = InflexTokenBlock::Stored;
    // Bits up to the next byte boundary, e.g. 5 when the 3 header bits left bitPos at 3 mod 8;
    // they are kept, nonzero or not, so a rewrite reproduces them.
    block.paddingBitCount = static_cast<u8>((8 - input_.bitPos() % 8) % 8);
    block.paddingBits = static_cast<u8>(input_.get(block.paddingBitCount));
    const u32 len = input_.get(16);
    const u32 nlen = input_.get(16);
    // NLEN must be the ones' complement of LEN; this is the only failure that sets an error code.
    if ((len ^ nlen) != 0xFFFF) {
      errorCode_ = StoredLengthMismatch;
      return false;
    }
    block.contextLength = 0;
    block.length = len;
    // A short copy means the input ended inside the stored data.
    return input_.copyBytesTo(output_, len) == len;
  }
  if (btype == 3) return false;
  if (btype == 1) {
    block.type = InflexTokenBlock::Static;
    _setupStaticTables();
  } else {
    block.type = InflexTokenBlock::Dynamic;
    if (!_readDynamicTables(block)) return false;
  }
  // Literals and copies go straight into the cache vector instead of through write(), so
  // cacheEndPos grows with each token.
  std::vector<u8>& cache = output_.cache();
  // Smallest (offset in block - distance) seen so far; negative once a reference reaches before
  // the block's start.
  vorn::i64 earliest = kNoReference;
  // Bytes this block produced before the current token.
  u64 offset = 0;
  for (;;) {
    // Tested per symbol, so a truncated block fails instead of decoding zero bits without end.
    if (input_.eof()) return false;
    const u32 s = litLen_->decode(input_);
    if (s < 256) {
      cache.push_back(static_cast<u8>(s));
      block.tokens.push_back(MakeLiteral());
      offset += 1;
      continue;
    }
    if (s == 256) {
      block.length = output_.cacheEndPos() - block.startPosition;
      // E.g. a reference of distance 100 at offset 0 gives earliest -100 and contextLength 100;
      // references that stay inside the block give 0 or less.
      block.contextLength = static_cast<vorn::i32>(-earliest);
      return true;
    }
    const u32 c = s - 257;
    // Symbols 286 and 287 exist in the fixed tree but are not lengths.
    if (c > 28) return false;
    const u32 length = InflexConstants::lengthBaseTable[c] +
                       input_.get(InflexConstants::lengthExtraTable[c]) + 3;
    // Code 284 with all 5 extra bits set also gives 224 + 31 + 3 = 258; marking it lets the writer
    // send 284 again instead of code 285.
    const bool irregular = length == 258 && c != 28;
    const u32 d = dist_->decode(input_);
    // Distance codes 30 and 31 are likewise not distances.
    if (d > 29) return false;
    const u32 distance = InflexConstants::distBaseTable[d] +
                         input_.get(InflexConstants::distExtraTable[d]) + 1;
    // Before the stream's first byte, or (with a cache flushed too far)
    // before the bytes it still holds.
    if (distance > output_.cacheEndPos() || distance > cache.size()) return false;
    // Geometric growth: reserving just the reference's bytes would move
    // the whole cache for each reference of a long block.
    if (cache.capacity() - cache.size() < length) {
      cache.reserve(std::max<size_t>(2 * cache.capacity(), cache.size() + length));
    }
    // E.g. distance 4 and length 10: the copy starts 4 bytes back and overlaps its own output.
    const size_t from = cache.size() - distance;
    // Without overlap the source lies wholly in bytes that already exist and is appended in one
    // insert.
    if (distance >= length) {
      cache.insert(cache.end(), cache.begin() + static_cast<std::ptrdiff_t>(from),
                   cache.begin() + static_cast<std::ptrdiff_t>(from + length));
    } else {
      // Overlapping copies go byte by byte so bytes this copy appended are read again; distance 1,
      // length 5 repeats the last byte five times. The reserve above keeps cache[from + i] from
      // moving.
      for (u32 i = 0; i < length; ++i) cache.push_back(cache[from + i]);
    }
    block.tokens.push_back(MakeReference(length, distance, irregular));
    earliest = std::min<vorn::i64>(earliest, static_cast<vorn::i64>(offset) - distance);
    offset += length;
  }
}

// ----------------------------------------------------------------- writer

bool InflexBlockReencoder::_buildAndWriteDynamicTables(const InflexTokenBlock& block) {
  // The record's counts are checked before they are used as loop and array bounds; writeBlock has
  // already written the three count fields.
  if (block.treeCodeCount < 4 || block.treeCodeCount > 19 ||
      block.treeCodes.size() < block.treeCodeCount || block.literalCodeCount < 257 ||
      block.literalCodeCount > 286 || block.distanceCodeCount < 1 ||
      block.distanceCodeCount > 30) {
    return _error(BadHeaderCounts);
  }
  u8 treeLengths[19] = {};
  for (u32 i = 0; i < block.treeCodeCount; ++i) {
    const u8 v = block.treeCodes[i];
    // put() keeps only the low 3 bits; a value above 7 is refused just after.
    output_.put(v, 3);
    treeLengths[InflexConstants::treeCodeOrderTable[i]] = static_cast<u8>(v & 7);
    if (v > 7) return _error(BadTreeCodeLengths);
  }
  const HuffmanEncoder treeEncoder(treeLengths, 19, true);
  if (treeEncoder.error()) return _error(BadTreeCodeLengths);
  const u32 total = block.literalCodeCount + block.distanceCodeCount;
  u8 lengths[320] = {};
  u32 j = 0;
  const std::vector<u8>& codes = block.treeCodes;
  // Replays the symbols after the HCLEN lengths while rebuilding the length table, so a 16 copies
  // the right previous value and the final trees match what the reader built.
  for (size_t i = block.treeCodeCount; i < codes.size(); ++i) {
    const u32 s = codes[i];
    if (s > 18) return _error(BadTreeCodes);
    if (!treeEncoder.write(output_, s)) return _error(BadTreeCodes);
    if (s >= 16) {
      if (i + 1 >= codes.size() || (s == 16 && j == 0)) return _error(BadTreeCodes);
      const u32 count = codes[++i];
      const u8 value = s == 16 ? lengths[j - 1] : 0;
      // The count must fit the symbol's extra bits: 3..6 for 16, 3..10 for 17, 11..138 for 18.
      if (count < kRepOffset[s - 16] ||
          count - kRepOffset[s - 16] >= (1u << kRepExtraBits[s - 16])) {
        return _error(BadTreeCodes);
      }
      output_.put(count - kRepOffset[s - 16], kRepExtraBits[s - 16]);
      if (j + count > total) return _error(BadTreeCodes);
      std::fill(lengths + j, lengths + j + count, value);
      j += count;
    } else {
      if (j >= total) return _error(BadTreeCodes);
      lengths[j++] = static_cast<u8>(s);
    }
  }
  // The symbols must describe exactly literalCodeCount + distanceCodeCount lengths, with a code
  // for end-of-block, the same rules the reader keeps.
  if (j != total || lengths[256] == 0) return _error(BadTreeCodes);
  dynamicLitLen_ = HuffmanEncoder(lengths, block.literalCodeCount, true);
  dynamicDist_ = HuffmanEncoder(lengths + block.literalCodeCount, block.distanceCodeCount, true);
  if (dynamicLitLen_.error() || dynamicDist_.error()) return _error(BadTreeCodes);
  litLen_ = &dynamicLitLen_;
  dist_ = &dynamicDist_;
  return true;
}

bool InflexBlockReencoder::_writeTokens(const std::vector<InflexToken>& tokens) {
  const u8* lengthCodes = InflexConstants::lengthCodeTable();
  const u8* distCodes = InflexConstants::distCodeTable();
  for (const InflexToken& t : tokens) {
    // A literal's byte comes from the inflated data, not from the token, which only says one byte.
    if (t.length == 1) {
      if (dataPos_ >= data_.size()) return _error(MissingData);
      if (!litLen_->write(output_, data_[dataPos_])) return _error(UncodedSymbol);
      dataPos_ += 1;
      continue;
    }
    if (t.length < 3 || t.length > 258 || t.distance < 1 || t.distance > 32768) {
      return _error(MissingData);
    }
    // The record's choice of code 284 with extra bits 31 is replayed; any other 258 gets code 285
    // from the lookup.
    if (t.irregular258) {
      if (!litLen_->write(output_, 284)) return _error(UncodedSymbol);
      output_.put(31, 5);
    } else {
      // E.g. length 10: index 7 is code 7 (base 7, no extra bits), symbol 264; length 20: index 17
      // is code 12 (base 16, 2 extra bits), symbol 269 with extra value 1.
      const u32 c = lengthCodes[t.length - 3];
      if (!litLen_->write(output_, 257 + c)) return _error(UncodedSymbol);
      if (InflexConstants::lengthExtraTable[c] != 0) {
        output_.put(t.length - 3 - InflexConstants::lengthBaseTable[c],
                    InflexConstants::lengthExtraTable[c]);
      }
    }
    // The same split as the lookup table: distance 100 gives entry 99, code 13 (base 96, 5 extra
    // bits) with extra value 3.
    const u32 d = t.distance <= 256 ? distCodes[t.distance - 1]
                                    : distCodes[256 + ((t.distance - 1) >> 7)];
    if (!dist_->write(output_, d)) return _error(UncodedSymbol);
    if (InflexConstants::distExtraTable[d] != 0) {
      output_.put(t.distance - 1 - InflexConstants::distBaseTable[d],
                  InflexConstants::distExtraTable[d]);
    }
    // A reference's bytes are skipped in the data, not compared with it.
    dataPos_ += t.length;
  }
  // Each Huffman block ends with symbol 256.
  if (!litLen_->write(output_, 256)) return _error(UncodedSymbol);
  return true;
}

bool InflexBlockReencoder::writeBlock(const InflexTokenBlock& block, bool last) {
  // Once an error is set, no later block writes anything.
  if (errorCode_ != None) return false;
  output_.put(last ? 1 : 0, 1);
  switch (block.type) {
    case InflexTokenBlock::Dynamic:
      // BTYPE 2 is dynamic and 1 fixed, so the record's enum values differ from the values sent.
      output_.put(2, 2);
      output_.put(block.literalCodeCount - 257u, 5);
      output_.put(block.distanceCodeCount - 1u, 5);
      output_.put(block.treeCodeCount - 4u, 4);
      if (!_buildAndWriteDynamicTables(block)) return false;
      return _writeTokens(block.tokens);
    case InflexTokenBlock::Static:
      output_.put(1, 2);
      litLen_ = InflexBlockTrees::staticLitLenTreeEncoder();
      dist_ = InflexBlockTrees::staticDistTreeEncoder();
      return _writeTokens(block.tokens);
    // Any type other than Dynamic or Static is written as stored.
    default: {
      output_.put(0, 2);
      // The recorded padding first; if it does not reach a byte boundary here, zeros complete it.
      output_.put(block.paddingBits, block.paddingBitCount);
      const u32 phase = output_.bitPhase();
      if (phase != 0) output_.put(0, 8 - phase);
      output_.put(static_cast<u32>(block.length & 0xFFFF), 16);
      output_.put(static_cast<u32>(~block.length & 0xFFFF), 16);
      // Written in this form so dataPos_ + length cannot overflow.
      if (block.length > data_.size() || dataPos_ > data_.size() - block.length) {
        return _error(MissingData);
      }
      // putBytes flushes the bit buffer first, so the bytes follow the byte-aligned header.
      output_.putBytes(data_.data() + dataPos_, block.length);
      dataPos_ += block.length;
      return true;
    }
  }
}

// Stored blocks compare by type alone, and tokens by length and distance only, not by the 258
// flag.
bool isEqual(const InflexTokenBlock& a, const InflexTokenBlock& b) {
  if (a.type != b.type) return false;
  if (a.type == InflexTokenBlock::Stored) return true;
  if (a.type == InflexTokenBlock::Dynamic &&
      (a.literalCodeCount != b.literalCodeCount || a.distanceCodeCount != b.distanceCodeCount ||
       a.treeCodeCount != b.treeCodeCount || a.treeCodes != b.treeCodes)) {
    return false;
  }
  if (a.tokens.size() != b.tokens.size()) return false;
  for (size_t i = 0; i < a.tokens.size(); ++i) {
    if (a.tokens[i].length != b.tokens[i].length || a.tokens[i].distance != b.tokens[i].distance) {
      return false;
    }
  }
  return true;
}

}  // namespace inflex
