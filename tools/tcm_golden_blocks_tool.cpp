// Makes the golden archives of the tcm blocks that no tier or codec name
// writes but every reader must decode: a text block behind the word
// dictionary filter, and a block of the wave profile (the Wav16 model). Each archive holds one file in one stream of
// one block, coded with the header given here.
//
//   tcm_golden_blocks_tool word <text file> <archive.qel>
//   tcm_golden_blocks_tool wave <16-bit stereo frames> <archive.qel>
//
// Build with -DVORN_BENCH=ON. The golden archives were made once with it
// (tests/golden/README.md says from which inputs) and are never made again.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "base/leb128.h"
#include "codecs/tcm/adapter_streams.h"
#include "codecs/tcm/dict_filter.h"
#include "codecs/tcm/header.h"
#include "codecs/tcm/stream.h"
#include "codecs/tcm/tcm_block.h"
#include "engine/format/format.h"

using vorn::u64;
using vorn::u8;
using Bytes = std::vector<u8>;

namespace {

constexpr u8 kTcmCodecId = 3;

bool IsLetter(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The input's words of two letters or more, most frequent first (ties in
// byte order), lower case: the dictionary the filter codes with.
std::vector<std::string> FrequentWords(const Bytes& text) {
  std::map<std::string, u64> counts;
  for (u64 i = 0; i < text.size();) {
    if (!IsLetter(text[i])) {
      ++i;
      continue;
    }
    std::string word;
    while (i < text.size() && IsLetter(text[i])) word.push_back(static_cast<char>(text[i++] | 0x20));
    if (word.size() >= 2) ++counts[word];
  }
  std::vector<std::pair<std::string, u64>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> words;
  for (const auto& [word, count] : sorted) {
    if (count >= 2) words.push_back(word);
  }
  return words;
}

// A text block (memory level 2, the 13-input model, LZP on) behind the
// word dictionary filter, coded as the adapter codes any block.
Bytes WordBlock(const Bytes& text) {
  tcm::CompressionOptions options;
  options.mem_level = 2;
  options.level = tcm::CompLevel::kMax;
  options.line_wrap = 0;
  tcm::Algorithm header(options, tcm::Profile::kText);
  Bytes out;
  tcm::WriteVectorStream header_out(&out);
  header.write(&header_out);

  tcm::BlockReadStream block(text.data(), text.size(), nullptr);
  std::unique_ptr<tcm::DictFilter> filter =
      tcm::DictFilter::ForEncoding(&block, FrequentWords(text), 64, 16, 0, nullptr);
  const u64 start = filter->tell();
  Bytes coded;
  tcm::WriteVectorStream coded_out(&coded);
  const u8 head[2] = {header.mem_level(), static_cast<u8>(header.algorithm_type())};
  std::unique_ptr<tcm::Compressor> model = header.CreateCompressor(
      filter->GetFrequencies(), tcm::DecodeMemoryOf(head, 2, text.size()), text.size());
  if (model == nullptr) return {};
  model->compress(filter.get(), &coded_out, ~u64{0});
  vorn::PutLeb128(out, filter->tell() - start + model->extra_symbols());
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

// A block of the wave profile: the Wav16 model codes the whole file as
// 16-bit stereo frames, its 44-byte header as the first eleven.
Bytes WaveBlock(const Bytes& wav) {
  tcm::CompressionOptions options;
  options.mem_level = 1;
  options.filter = tcm::kFilterNone;
  options.line_wrap = 0;
  tcm::Algorithm header(options, tcm::Profile::kWave);
  Bytes out;
  tcm::CallReport report;
  if (!tcm::EncodeWithHeader(header, wav.data(), wav.size(), nullptr, out, &report)) {
    std::fprintf(stderr, "tcm_golden_blocks_tool: %s\n", report.error.c_str());
    return {};
  }
  return out;
}

Bytes OneFileArchive(const std::string& name, vorn::FileClass file_class, const Bytes& raw,
                     const Bytes& payload) {
  std::vector<vorn::Entry> entries(1);
  entries[0].name = name;
  entries[0].size = raw.size();
  entries[0].mtime = 1765000000000000000;
  entries[0].file_class = file_class;
  vorn::StreamReport stream;
  stream.file_class = file_class;
  stream.files = {0};
  stream.total = raw.size();
  const Bytes header =
      vorn::BuildHeader(vorn::HeaderCheckedTierByte(vorn::kExplicitCodecTier), entries, {}, {stream});
  Bytes archive = header;
  vorn::PutBlockHead(archive, kTcmCodecId, 0, raw.size(), payload.size(), false,
                     vorn::Crc32c(raw.data(), raw.size()));
  archive.insert(archive.end(), payload.begin(), payload.end());
  const Bytes end = vorn::BuildEnd(header);
  archive.insert(archive.end(), end.begin(), end.end());
  return archive;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tcm_golden_blocks_tool word|wave <input> <archive.qel>\n");
    return 2;
  }
  const std::string kind = argv[1];
  std::ifstream f(argv[2], std::ios::binary);
  const Bytes input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f || input.empty()) {
    std::fprintf(stderr, "tcm_golden_blocks_tool: cannot read %s\n", argv[2]);
    return 1;
  }
  Bytes payload;
  std::string name;
  vorn::FileClass file_class;
  if (kind == "word") {
    payload = WordBlock(input);
    file_class = vorn::FileClass::kText;
  } else if (kind == "wave") {
    payload = WaveBlock(input);
    file_class = vorn::FileClass::kMedia;
  } else {
    std::fprintf(stderr, "tcm_golden_blocks_tool: unknown kind %s\n", argv[1]);
    return 2;
  }
  if (payload.empty()) return 1;
  name = argv[2];
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  const Bytes archive = OneFileArchive(name, file_class, input, payload);
  std::ofstream(argv[3], std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  std::printf("%s: %zu -> %zu bytes\n", argv[3], input.size(), payload.size());
  return 0;
}
