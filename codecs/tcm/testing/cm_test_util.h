// Helpers of the context-mixing model tests: coding through MakeCmModel,
// a reader the decoder can move back in, the frozen-output hash, the
// checks every model size runs (round trip, damaged streams, blocks through
// a header) and the sample data.
#pragma once

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/codec_tcm.h"
#include "codecs/tcm/header.h"
#include "codecs/tcm/stream.h"
#include "codecs/tcm/tcm_block.h"
#include "codecs/tcm/testing/seekable_reader.h"
#include "codecs/tcm/testing/tcm_test_util.h"

namespace tcm_test {

using CmBytes = Bytes;

inline tcm::u64 Fnv64(const Bytes& b) {
  tcm::u64 h = 0xcbf29ce484222325ULL;
  for (std::uint8_t c : b) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

inline Bytes CompressWith(tcm::Compressor& model, const Bytes& data) {
  tcm::ReadMemoryStream in(data.data(), data.data() + data.size());
  Bytes out;
  tcm::WriteVectorStream sink(&out);
  model.compress(&in, &sink, ~tcm::u64{0});
  EXPECT_EQ(in.tell(), data.size());
  return out;
}

inline Bytes CmCompress(const tcm::CmSettings& s, const Bytes& data) {
  std::unique_ptr<tcm::Compressor> model = tcm::MakeCmModel(s);
  if (model == nullptr) {
    ADD_FAILURE() << "no model for " << s.inputs << " inputs";
    return {};
  }
  return CompressWith(*model, data);
}

// Decodes `n` bytes; `used` receives the coded bytes the decoder kept.
inline Bytes CmDecompress(const tcm::CmSettings& s, const Bytes& coded, tcm::u64 n,
                          tcm::u64* used = nullptr) {
  std::unique_ptr<tcm::Compressor> model = tcm::MakeCmModel(s);
  if (model == nullptr) {
    ADD_FAILURE() << "no model for " << s.inputs << " inputs";
    return {};
  }
  SeekableReader in(coded);
  Bytes out;
  tcm::WriteVectorStream sink(&out);
  model->decompress(&in, &sink, n);
  if (used != nullptr) *used = in.tell();
  return out;
}

// Codes `data` under `s`, then decodes the coded bytes with bytes of
// another stream behind them: the decoder gives `data` back and keeps
// exactly the coded bytes, and data of more than 1000 bytes grows by less
// than `max_growth`. Returns the coded bytes.
inline Bytes ExpectCmRoundTrip(const tcm::CmSettings& s, const Bytes& data, const std::string& name,
                               double max_growth = 1.01) {
  const Bytes coded = CmCompress(s, data);
  Bytes with_tail = coded;
  with_tail.insert(with_tail.end(), 100, 0x5A);
  tcm::u64 used = 0;
  EXPECT_EQ(CmDecompress(s, with_tail, data.size(), &used), data) << name;
  EXPECT_EQ(used, coded.size()) << name;
  if (data.size() > 1000) {
    EXPECT_LT(coded.size(), data.size() * max_growth) << name;
  }
  return coded;
}

// The coded bytes are the file format: `s` codes `data` to bytes whose
// hash is `hash`.
struct FrozenCase {
  Bytes data;
  tcm::CmSettings s;
  tcm::u64 hash;
};

inline void ExpectFrozen(const std::vector<FrozenCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const Bytes coded = CmCompress(cases[i].s, cases[i].data);
    EXPECT_EQ(Fnv64(coded), cases[i].hash) << i << " size " << coded.size();
  }
}

// Damaged copies of a coded stream: its first half, nothing, bytes of no
// stream, and the stream with one byte changed at its start, near it and in
// its middle.
inline std::vector<Bytes> DamagedCopies(const Bytes& coded) {
  std::vector<Bytes> damaged = {Bytes(coded.begin(), coded.begin() + static_cast<long>(coded.size() / 2)),
                                Bytes{}, RandomBytes(3000, 11)};
  for (size_t at : {size_t{0}, size_t{5}, coded.size() / 2}) {
    if (at >= coded.size()) continue;
    Bytes bad = coded;
    bad[at] ^= 0x21;
    damaged.push_back(bad);
  }
  return damaged;
}

// The header whose stored bytes are `head` (memory level, algorithm type,
// LZP, filter, profile, ...).
inline tcm::Algorithm HeaderOf(const std::vector<tcm::u8>& head) {
  tcm::ReadMemoryStream in(head.data(), head.data() + head.size());
  return tcm::Algorithm(&in);
}

// Codes `data` as one block under the header whose stored bytes are
// `head`; the block layer and the codec the engine decodes id 3 with each
// give `data` back.
// `block` receives the block. A block that does not code or decode is a
// fatal failure: call under ASSERT_NO_FATAL_FAILURE.
inline void BlockRoundTrip(const std::vector<tcm::u8>& head, const Bytes& data, Bytes* block) {
  block->clear();
  tcm::CallReport report;
  ASSERT_TRUE(tcm::EncodeWithHeader(HeaderOf(head), data.data(), data.size(), nullptr, *block, &report))
      << report.error;
  Bytes back(data.size());
  ASSERT_TRUE(tcm::DecodeBlock(block->data(), block->size(), back.data(), back.size(), nullptr,
                               tcm::BlockEnvironment{}, &report))
      << report.error;
  EXPECT_EQ(back, data);
  Bytes via_engine(data.size());
  EXPECT_TRUE(vorn::MakeTcmDecoder()->Decode(block->data(), block->size(), via_engine.data(),
                                             via_engine.size(), nullptr));
  EXPECT_EQ(via_engine, data);
}

// Up to `n` bytes of an English book (wrapped made-up text without the
// corpus), and a binary file of floating-point records.
inline Bytes BookText(size_t n) {
  Bytes b = CorpusMember("calgary.tar.gz", "book1");
  if (b.empty()) b = WrappedText(std::max<size_t>(n, 200000), 72, "\n", 7);
  b.resize(std::min(b.size(), n));
  return b;
}

// Marked-up text of about `n` bytes: nested elements (deeper than the word
// model's tag stack wraps only in long files, so a few dozen), brackets,
// quotes, '<' and '>' outside tags, and copies of earlier stretches long
// enough for the expected-byte flag. Book text has none of the markup.
inline Bytes MarkedUpText(size_t n) {
  static const char* kNames[] = {"doc", "p", "em", "list", "item"};
  static const char* kWords[] = {"alpha", "(beta)", "[gamma]", "{delta}", "\"quoted\"", "x<y", "a>b", "line\n"};
  std::mt19937 rng(21);
  std::string s;
  std::vector<std::string> open;
  while (s.size() < n) {
    const unsigned r = rng() % 10;
    if (r < 3 && open.size() < 40) {
      open.push_back(kNames[rng() % 5]);
      s += "<" + open.back() + ">";
    } else if (r < 5 && !open.empty()) {
      s += "</" + open.back() + ">";
      open.pop_back();
    } else if (r == 5 && s.size() > 600) {
      const std::string copy = s.substr(s.size() - 500, 200);
      s += copy;
    } else {
      s += kWords[rng() % 8];
      s += ' ';
    }
  }
  return Bytes(s.begin(), s.end());
}

inline Bytes GeoBinary() {
  Bytes b = CorpusMember("calgary.tar.gz", "geo");
  if (b.empty()) b = RandomBytes(60000, 9);
  return b;
}

}  // namespace tcm_test
