// Word lists for the wmix dictionary filter, made by the tests from
// corpus texts (the real lists are not shipped).
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codecs/tcm/testing/tcm_test_util.h"
#include "codecs/tcm/wmix_dict_filter.h"
#include "io/testing/scratch_dir_test_util.h"

namespace tcm_test {

// Distinct lower-case words of some texts, most frequent first.
inline std::vector<std::string> Vocabulary(const std::vector<Bytes>& texts) {
  std::map<std::string, size_t> freq;
  for (const Bytes& text : texts) {
    std::string w;
    for (std::uint8_t c : text) {
      const std::uint8_t lower = c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c;
      if (lower >= 'a' && lower <= 'z') {
        w.push_back(static_cast<char>(lower));
      } else {
        if (!w.empty()) ++freq[w];
        w.clear();
      }
    }
  }
  std::vector<std::pair<size_t, std::string>> order;
  for (const auto& [word, n] : freq) order.emplace_back(n, word);
  std::sort(order.rbegin(), order.rend());
  std::vector<std::string> words;
  for (const auto& [n, word] : order) words.push_back(word);
  return words;
}

// A folder with the two word lists the filter reads.
class Dictionaries {
 public:
  Dictionaries(const std::vector<std::string>& words, const std::vector<std::string>& xml_words) {
    Write(tcm::kWmixWordsFile, words, true);
    Write(tcm::kWmixXmlWordsFile, xml_words, false);
  }
  const std::filesystem::path& dir() const { return dir_.path(); }
  tcm_test::MakeFilter Make() const {
    return [this](tcm::Stream* s) { return std::make_unique<tcm::WmixDictionaryFilter>(s, dir_.path()); };
  }

 private:
  // Line ends vary and empty lines are sprinkled in: neither may count.
  void Write(const char* name, const std::vector<std::string>& words, bool crlf) {
    std::ofstream out(dir_ / name, std::ios::binary);
    for (size_t i = 0; i < words.size(); ++i) {
      out << words[i] << (crlf && i % 3 == 0 ? "\r\n" : "\n");
      if (i % 50 == 0) out << "\n";
    }
  }
  vorn::ScratchDir dir_;
};

}  // namespace tcm_test
