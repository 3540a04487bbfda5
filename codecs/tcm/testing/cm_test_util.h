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

#include "base/leb128.h"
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

// Decodes damaged coded bytes as the block decoder does: the bytes
// decoded, and whether the decoder gave up (tcm::Failure) on the way.
struct DamagedOutcome {
  bool failed = false;
  Bytes out;
};
inline DamagedOutcome CmDecompressDamaged(const tcm::CmSettings& s, const Bytes& coded, tcm::u64 n) {
  DamagedOutcome outcome;
  std::unique_ptr<tcm::Compressor> model = tcm::MakeCmModel(s);
  if (model == nullptr) {
    ADD_FAILURE() << "no model for " << s.inputs << " inputs";
    return outcome;
  }
  SeekableReader in(coded);
  tcm::WriteVectorStream sink(&outcome.out);
  try {
    model->decompress(&in, &sink, n);
  } catch (const tcm::Failure&) {
    outcome.failed = true;
  }
  return outcome;
}

// The decoder cannot tell damaged coded bytes from good ones, but it stops
// where they end: the cut copies (half, nothing) fail, since their symbols
// need coded bytes they do not have; a copy with a changed byte fails or
// decodes to exactly n bytes (the engine's checksum catches those), never
// more; and all of it within the model's tables (run under the
// sanitizers).
inline void ExpectDamageEndsCleanly(const tcm::CmSettings& s, const Bytes& coded, tcm::u64 n,
                                    const std::string& what) {
  const std::vector<Bytes> damaged = DamagedCopies(coded);
  for (size_t i = 0; i < damaged.size(); ++i) {
    const DamagedOutcome o = CmDecompressDamaged(s, damaged[i], n);
    if (i < 2) {
      EXPECT_TRUE(o.failed) << what << " cut copy " << i;
    } else {
      EXPECT_TRUE(o.failed || o.out.size() == n) << what << " copy " << i << " gave " << o.out.size();
    }
  }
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

// A block whose header is written here byte by byte: the five fixed bytes
// `head` (memory level, algorithm type, LZP, filter byte, profile), the
// wmix entries and the symbol count, then the coded bytes.
inline Bytes BlockOf(const std::vector<tcm::u8>& head, tcm::u64 wmix_entries, tcm::u64 symbols,
                     const Bytes& coded) {
  Bytes block(head.begin(), head.end());
  vorn::PutLeb128(block, wmix_entries);
  vorn::PutLeb128(block, symbols);
  block.insert(block.end(), coded.begin(), coded.end());
  return block;
}

// Decodes `block` with the dictionary word lists in `env`: the error, empty
// when it decodes, and `out` the bytes (`size` asked for).
inline std::string DecodeError(const Bytes& block, size_t size, const tcm::BlockEnvironment& env,
                               Bytes* out = nullptr) {
  Bytes back(size);
  tcm::CallReport report;
  const bool ok = tcm::DecodeBlock(block.data(), block.size(), back.data(), back.size(), nullptr, env, &report);
  if (out != nullptr) *out = back;
  return ok ? std::string() : report.error.empty() ? "failed without a reason" : report.error;
}

// `block` decodes to `want`, and with a byte changed at a third or at half
// of its size it never does.
inline void ExpectBlockDecodes(const Bytes& block, const Bytes& want, const tcm::BlockEnvironment& env,
                               const std::string& what) {
  Bytes back;
  EXPECT_EQ(DecodeError(block, want.size(), env, &back), "") << what;
  EXPECT_EQ(back, want) << what;
  for (size_t at : {block.size() / 3, block.size() / 2}) {
    Bytes bad = block;
    bad[at] ^= 0x11;
    if (DecodeError(bad, want.size(), env, &back).empty()) {
      EXPECT_NE(back, want) << what << " changed at " << at;
    }
  }
}

// A block with its stored symbol count replaced by `claim`.
inline Bytes WithCount(const Bytes& block, tcm::u64 claim) {
  const tcm::u8* at = block.data() + 5;
  const tcm::u8* end = block.data() + block.size();
  tcm::u64 value = 0;
  EXPECT_TRUE(vorn::GetLeb128(at, end, &value));  // wmix entries
  const size_t count_at = static_cast<size_t>(at - block.data());
  EXPECT_TRUE(vorn::GetLeb128(at, end, &value));  // the symbol count
  Bytes out(block.begin(), block.begin() + static_cast<long>(count_at));
  vorn::PutLeb128(out, claim);
  out.insert(out.end(), block.begin() + (at - block.data()), block.end());
  return out;
}

// Hands out a buffer it does not own.
class BufferSource final : public vorn::ByteSource {
 public:
  explicit BufferSource(const Bytes& bytes) : bytes_(bytes) {}
  tcm::u64 Read(tcm::u8* destination, tcm::u64 n) override {
    n = std::min<tcm::u64>(n, bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<long>(at_), n, destination);
    at_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  tcm::u64 at_ = 0;
};

// Counts what it is given, keeping nothing.
class CountingSink final : public vorn::ByteSink {
 public:
  bool Write(const tcm::u8*, tcm::u64 n) override {
    total += n;
    return true;
  }
  tcm::u64 total = 0;
};

// A real block whose claim (its stored symbol count, and the decoded size
// asked for) is far beyond its coded bytes, which run out after about
// `real` bytes, fails as soon as they do, whatever the claim: through the
// streaming decoder (a 1 GiB claim) and the one-shot decoder (16 MiB), with
// output bounded by what the real bytes hold plus what a few bytes of
// read-ahead can decode.
inline void ExpectInflatedClaimFails(const Bytes& block, size_t real, const std::string& what) {
  const tcm::u64 bound = 4 * real + 262144;
  constexpr tcm::u64 kStreamClaim = tcm::u64{1} << 30;
  const Bytes streamed = WithCount(block, kStreamClaim);
  BufferSource source(streamed);
  CountingSink sink;
  tcm::CallReport report;
  EXPECT_FALSE(tcm::DecodeBlockStream(source, streamed.size(), sink, kStreamClaim, nullptr,
                                      tcm::BlockEnvironment{}, &report))
      << what;
  EXPECT_FALSE(report.error.empty()) << what;
  EXPECT_LE(sink.total, bound) << what;

  constexpr tcm::u64 kBlockClaim = tcm::u64{1} << 24;
  const Bytes one_shot = WithCount(block, kBlockClaim);
  Bytes out(kBlockClaim);
  EXPECT_FALSE(vorn::MakeTcmDecoder()->Decode(one_shot.data(), one_shot.size(), out.data(), out.size(),
                                              nullptr))
      << what;
}

// The same for the block of `data` under the header whose stored bytes are
// `head`.
inline void ExpectInflatedClaimFails(const std::vector<tcm::u8>& head, const Bytes& data,
                                     const std::string& what) {
  Bytes block;
  tcm::CallReport report;
  if (!tcm::EncodeWithHeader(HeaderOf(head), data.data(), data.size(), nullptr, block, &report)) {
    ADD_FAILURE() << what << ": " << report.error;
    return;
  }
  ExpectInflatedClaimFails(block, data.size(), what);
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
