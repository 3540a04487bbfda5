// The word dictionary filter (filter id 1): whole words, or their leading
// parts, become codes of one to three bytes from a dictionary that travels
// in front of the coded text; capitalised and all-capital words are folded
// to lower case behind a sign byte.
//
// Filtered stream: the dictionary block, then the coded text.
//
//   0   4  L, the block's length including these bytes (big-endian)
//   4   1  escape byte        5  1  capital-first sign   6  1  all-caps sign
//   7   1  ones (one-byte codes 128..)   8  1  twos (first bytes of two-byte
//          codes)   9  1  threes   10  1  span (always 128)
//   11  .. the words, each ended by a zero byte, in code order
//
// In the coded text a byte after a word byte (a letter or 128..255) is
// itself; otherwise 128 and up start a code, the signs announce a code or
// literal to capitalise, and the escape byte makes the next byte literal.
//
// The codec only decodes this filter (a decoding filter reads the block
// from the stream's head); ForEncoding builds the encoding side for tests.
// Malformed streams (a block shorter than 11 bytes, a span other than 128,
// a word over 256 bytes, a code without a word, a unit cut by the end) end
// the call with a Failure.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/tcm/filter.h"

namespace tcm {

class DictFilter final : public ByteStreamFilter {
 public:
  // Case kinds of a word.
  static constexpr int kWordLower = 0;
  static constexpr int kWordFirstCapital = 1;
  static constexpr int kWordAllCapitals = 2;
  static constexpr int kWordMixed = 3;
  static int CaseKind(const u8* word, u64 n);

  // The decoding side: the dictionary comes from the stream.
  DictFilter(Stream* stream, Notes* notes);
  // The encoding side over `words`, with codes dealt in order: `ones`
  // one-byte codes, then `twos` and `threes` first bytes of longer codes.
  // REQUIRES: ones + twos + threes <= 128.
  static std::unique_ptr<DictFilter> ForEncoding(Stream* stream, const std::vector<std::string>& words,
                                                 u32 ones, u32 twos, u32 threes, Notes* notes);
  // Writes the filter's statistics line to the notes.
  ~DictFilter() override;

  ByteFrequencies GetFrequencies() const override { return frequencies_; }

 protected:
  void forwardFilter(u8* out, u64* out_count, u8* in, u64* in_count) override;
  void reverseFilter(u8* out, u64* out_count, u8* in, u64* in_count) override;

 private:
  struct Entry {
    u32 code_word;  // bits 24-31 length, then the code bytes, first byte highest
    int word_case;
  };

  void createFromBuffer();
  void AddWord(const std::string& word, u32 code_word);
  bool IsWordByte(u8 c) const { return word_byte_[c] != 0; }

  u64 escape_ = 3;
  u64 cap_first_ = 4;
  u64 all_caps_ = 6;
  std::vector<u8> dict_bytes_;
  u64 dict_pos_ = 0;
  u64 dict_size_ = 4;  // decoding: the four length bytes still to come
  std::unordered_map<std::string, Entry> encode_map_;
  u8 last_byte_ = 0;
  bool caps_ = false;
  std::vector<std::string> words_[3];  // one-, two- and three-byte codes
  u64 base_[3] = {0, 0, 0};
  u8 word_byte_[256];
  u64 escapes_ = 0;
  u64 all_caps_words_ = 0;
  u64 cap_first_words_ = 0;
  ByteFrequencies frequencies_;
  Notes* notes_;
};

}  // namespace tcm
