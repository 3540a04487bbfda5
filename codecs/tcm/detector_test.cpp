#include "codecs/tcm/detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/tcm/testing/tcm_test_util.h"

namespace tcm::detector_test {
namespace {

using tcm_test::Bytes;
using Block = Detector::DetectedBlock;

// A memory stream that hands out at most `piece` bytes per read, as a
// file or pipe may.
class PieceStream final : public ReadStream {
 public:
  PieceStream(const Bytes& b, u64 piece) : b_(b), piece_(piece) {}
  u64 tell() const override { return pos_; }
  int get() override { return pos_ < b_.size() ? b_[pos_++] : -1; }
  u64 read(u8* dst, u64 n) override {
    const u64 k = std::min({n, piece_, b_.size() - pos_});
    std::copy(b_.begin() + static_cast<long>(pos_), b_.begin() + static_cast<long>(pos_ + k), dst);
    pos_ += k;
    return k;
  }

 private:
  const Bytes& b_;
  u64 piece_;
  u64 pos_ = 0;
};

// Every stretch of `data`, taking each one's bytes as the encoder does,
// and the bytes taken in order.
std::vector<Block> Stretches(const Bytes& data, Bytes* taken = nullptr, u64 piece = 8192) {
  PieceStream in(data, piece);
  Detector d(&in);
  std::vector<Block> out;
  for (int guard = 0; guard < 100000; ++guard) {
    const Block b = d.detectBlock();
    out.push_back(b);
    if (b.profile == Profile::kEnd) break;
    for (u64 i = 0; i < b.length; ++i) {
      const int c = d.Get();
      if (c < 0) {
        ADD_FAILURE() << "stretch runs past the input";
        return out;
      }
      if (taken) taken->push_back(static_cast<u8>(c));
    }
  }
  return out;
}

std::string Show(const std::vector<Block>& v) {
  std::string s;
  for (const Block& b : v) s += "{" + std::to_string(static_cast<int>(b.profile)) + "," + std::to_string(b.length) + "}";
  return s;
}

Bytes Text(size_t n) { return tcm_test::WrappedText(n, 72, "\n", 4); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void Put32(Bytes& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// A canonical 44-byte PCM header: RIFF size, "fmt " of 16 bytes, format 1,
// `channels`, then the "data" chunk of `samples` bytes.
Bytes WaveHeader(u32 samples, u16 channels = 2) {
  Bytes h = tcm_test::FromString("RIFF");
  Put32(h, 36 + samples);
  for (char c : std::string("WAVEfmt ")) h.push_back(static_cast<u8>(c));
  Put32(h, 16);
  Put32(h, 1u | u32{channels} << 16);
  Put32(h, 44100);
  Put32(h, 44100 * 4);
  Put32(h, 4u | 16u << 16);
  for (char c : std::string("data")) h.push_back(static_cast<u8>(c));
  Put32(h, samples);
  return h;
}

TEST(Detector, StretchesOfTypicalInputs) {
  const Bytes text = Text(100);
  const Bytes text200 = Text(200);
  Bytes digits(200, '7');
  for (char c : std::string("0123456789\n")) digits.push_back(static_cast<u8>(c));
  Bytes controls(300);
  for (size_t i = 0; i < controls.size(); ++i) controls[i] = static_cast<u8>(i % 7);
  struct Case {
    const char* name;
    Bytes data;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "{5,0}"},
      {"text", text, "{0,100}{5,0}"},
      // A NUL ends the first run (text) and the bytes after it start anew.
      {"text, NUL, text", Concat({text, {0}, text200}), "{0,100}{1,1}{0,200}{5,0}"},
      {"short text is binary", Text(60), "{1,60}{5,0}"},
      {"digits without spaces", digits, "{1,211}{5,0}"},
      {"binary then text", Concat({controls, text200}), "{1,300}{0,200}{5,0}"},
      {"text ends mid UTF-8 sequence", Concat({text, {0xE2, 0x82}}), "{0,102}{5,0}"},
      {"text with UTF-8", Concat({text, tcm_test::FromString(" caf\xC3\xA9 na\xC3\xAFve "), text}),
       "{0,214}{5,0}"},
      {"stray continuation byte", Concat({text, {0x80}, text}), "{0,100}{1,1}{0,100}{5,0}"},
      // The RIFF size counts from the byte after "RIFF": the samples
      // stretch stops at the end of the input.
      {"wave", Concat({WaveHeader(1000), tcm_test::RandomBytes(1000, 2)}), "{1,40}{2,1004}{5,0}"},
      {"mono wave is not wave", Concat({WaveHeader(1000, 1), Bytes(1000, 0)}), "{1,1044}{5,0}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(Stretches(c.data)), c.want) << c.name;
  }
}

// Whatever the input and however the stream hands it out, the stretches
// cover it exactly, in order, none empty and none longer than the
// look-ahead, and the input ends with the end stretch.
TEST(Detector, StretchesCoverTheInputExactly) {
  const Bytes long_text = Text(600000);
  Bytes mixed;
  for (int i = 0; i < 40; ++i) {
    const Bytes t = Text(50 + 97 * i);
    const Bytes r = tcm_test::RandomBytes(30 + 51 * i, static_cast<u32>(i));
    mixed.insert(mixed.end(), t.begin(), t.end());
    mixed.insert(mixed.end(), r.begin(), r.end());
    if (i % 9 == 0) {
      const Bytes w = WaveHeader(4000);
      mixed.insert(mixed.end(), w.begin(), w.end());
      const Bytes s = tcm_test::RandomBytes(4000, 77);
      mixed.insert(mixed.end(), s.begin(), s.end());
    }
  }
  const Bytes big_wave = Concat({WaveHeader(400000), tcm_test::RandomBytes(400000, 8)});
  const std::vector<Bytes> inputs = {long_text, mixed, big_wave, tcm_test::RandomBytes(300000, 3), {'a'},
                                     tcm_test::FromString("RIFF")};
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (u64 piece : {u64{8192}, u64{1000}, u64{1}}) {
      if (piece == 1 && inputs[i].size() > 100000) continue;
      Bytes taken;
      const std::vector<Block> s = Stretches(inputs[i], &taken, piece);
      EXPECT_EQ(taken, inputs[i]) << i << " piece " << piece;
      ASSERT_FALSE(s.empty());
      EXPECT_EQ(s.back().profile, Profile::kEnd);
      for (size_t k = 0; k + 1 < s.size(); ++k) {
        EXPECT_GE(s[k].length, 1u) << i;
        EXPECT_LE(s[k].length, Detector::kBufferBytes) << i;
      }
    }
  }
  // A long text fills the look-ahead with one stretch after another.
  const std::vector<Block> s = Stretches(long_text);
  EXPECT_EQ(s[0].profile, Profile::kText);
  EXPECT_EQ(s[0].length, Detector::kBufferBytes);
}

TEST(StretchHeader, BytesAndReadBack) {
  struct Case {
    Block block;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {{Profile::kText, 64}, {0x00, 0x3F}},
      {{Profile::kBinary, 300}, {0x41, 0x2B, 0x01}},
      {{Profile::kWave, 1}, {0x02, 0x00}},
      {{Profile::kBinary, 256}, {0x01, 0xFF}},
      {{Profile::kBinary, 257}, {0x41, 0x00, 0x01}},
      {{Profile::kText, 0x1000000}, {0x80, 0xFF, 0xFF, 0xFF}},
      {{Profile::kText, 0x1000001}, {0xC0, 0x00, 0x00, 0x00, 0x01}},
      {{Profile::kEnd, 0}, {0xC5, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  StretchHeaderReader reader;
  for (const Case& c : cases) {
    const StretchHeader h = MakeStretchHeader(c.block);
    EXPECT_EQ(Bytes(h.bytes, h.bytes + h.size), c.bytes) << c.block.length;
    for (u32 i = 0; i < h.size; ++i) {
      EXPECT_EQ(reader.Add(h.bytes[i]), i + 1 == h.size) << c.block.length;
    }
    EXPECT_EQ(reader.profile(), static_cast<int>(c.block.profile));
    if (c.block.profile != Profile::kEnd) {
      EXPECT_EQ(reader.length(), c.block.length);
    }
  }
}

}  // namespace
}  // namespace tcm::detector_test
