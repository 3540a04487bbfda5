// The wmix dictionary filter (filter id 4): runs of letters become
// lower-case words, a word of a fixed word list becomes a code of one to
// three bytes (or its longest listed prefix or suffix does), capitals
// become sign bytes, "&quot;" one byte.
//
// Filtered bytes: 6 ends an all-capitals word, 7 starts one, 8 is "&quot;",
// 12 escapes the next byte, 14 switches to the XML word list, 64 capitalises
// the next letter or word, 128..255 start a code; others are literals.
// Codes by a word's index j in its list (empty lines not counted):
//   0..79        128 + j
//   80..3919     208 + (j-80)/80, 128 + (j-80)%80
//   3920..44514  240 + (j-3920)/2560, 208 + ((j-3920)/80)%32, 128 + (j-3920)%80
//
// The word lists are not in the stream: they are the files english.dic and
// enwik8_frequency.dic (one word a line) in the folder given when the
// filter is built (the codec gives the executable's folder). Building fails
// (Failure naming the file) when one cannot be read. The codec only decodes
// this filter; the forward transform exists for tests.
#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "codecs/tcm/filter.h"

namespace tcm {

inline constexpr const char* kWmixWordsFile = "english.dic";
inline constexpr const char* kWmixXmlWordsFile = "enwik8_frequency.dic";

class WmixDictionaryFilter final : public ByteStreamFilter {
 public:
  // Loads both word lists from `dictionary_dir`.
  WmixDictionaryFilter(Stream* stream, const std::filesystem::path& dictionary_dir);

  // The code of the word with index j, as first byte + 256·second + 65536·third.
  static u32 CodeOf(u32 j);

  ByteFrequencies GetFrequencies() const override { return frequencies_; }
  // Runs the framework's flush, then writes what the output queue holds.
  void flush() override;

 protected:
  void forwardFilter(u8* out, u64* out_count, u8* in, u64* in_count) override;
  void reverseFilter(u8* out, u64* out_count, u8* in, u64* in_count) override;
  bool finishForwardFilter(u8* out, u64* out_count) override;

 private:
  using Codes = std::unordered_map<std::string, u32>;
  using Words = std::unordered_map<u32, std::string>;

  void LoadList(const std::filesystem::path& path, Codes* codes, Words* words, bool longest);
  void Queue(u8 c);
  void QueueCode(u32 code);
  void QueueLetters(const std::string& word, u64 from, u64 to);
  void EncodeWord(const std::string& word, int capitals, bool trailing);
  void EscapeQueue(u8 c);
  void CloseWord(bool trailing);
  u64 HandOut(u8* out, u64 room);

  Codes word_codes_;
  Words word_list_;
  Codes xml_codes_;
  Words xml_list_;
  std::deque<u8> queue_;
  std::string word_;
  u64 longest_ = 0;
  int capitals_ = 0;
  int lowers_ = 0;
  bool caps_ = false;
  bool first_capital_ = false;
  bool xml_ = false;
  bool started_ = false;
  bool xml_sign_sent_ = false;
  ByteFrequencies frequencies_;
};

}  // namespace tcm
