// Round trips of the qelmix payloads and the refusals of bad ones.
#include "codecs/qelmix/qelmix.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "base/byte_order.h"
#include "codecs/qelmix/parts.h"

namespace qelmix {
namespace {

std::vector<u8> Text(size_t n) {
  static const char* words[] = {"the ", "model ", "mixes ", "int ", "return ", "(x) ", "{\n", "}\n",
                                "for ", "while ", "context ", "= ", "0; ", "if ", "else\n"};
  std::mt19937 rng(7);
  std::vector<u8> t;
  while (t.size() < n) {
    const char* w = words[rng() % 15];
    t.insert(t.end(), w, w + std::strlen(w));
  }
  t.resize(n);
  return t;
}

std::vector<u8> Random(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> r(n);
  for (u8& b : r) b = static_cast<u8>(rng());
  return r;
}

std::vector<u8> RoundTrip(const std::vector<u8>& in, const Options& o) {
  const std::vector<u8> payload = Compress(in.data(), in.size(), o, nullptr);
  EXPECT_EQ(DecodedSize(payload.data(), payload.size()), in.size());
  std::vector<u8> back(in.size());
  DecompressInto(payload.data(), payload.size(), back.data(), back.size(), nullptr);
  EXPECT_EQ(back, in);
  return payload;
}

// Text wrapped at 60 columns, for the fold.
std::vector<u8> Wrapped(size_t n, bool crlf) {
  const std::vector<u8> words = Text(n);
  std::vector<u8> t;
  size_t col = 0;
  for (u8 c : words) {
    if (c == '\n' || c == '{' || c == '}') c = 'q';
    if (c == ' ' && col > 60) {
      if (crlf) t.push_back('\r');
      t.push_back('\n');
      col = 0;
      continue;
    }
    t.push_back(c);
    ++col;
  }
  return t;
}

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(Qelmix, TextRoundTrips) {
  Options o;
  o.mode = 0;
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{100}, size_t{70000}}) {
    SCOPED_TRACE(n);
    const std::vector<u8> p = RoundTrip(Text(n), o);
    if (n == 70000) {
      EXPECT_LT(p.size(), n / 4);
    }
  }
}

// Every setting the four- and eight-view models serve, on text, random
// bytes, UTF-8 and a run of one byte.
TEST(Qelmix, SettingsRoundTrip) {
  std::vector<u8> utf8;
  const std::string s = "žluťoučký kůň úpěl ďábelské ódy — 日本語のテキスト ";
  while (utf8.size() < 20000) utf8.insert(utf8.end(), s.begin(), s.end());
  const std::vector<std::vector<u8>> inputs = {Text(30000), Random(5000, 3), utf8,
                                               std::vector<u8>(9000, 'a')};
  struct Case {
    const char* name;
    int tree, streams, sse, lzp, bits;
    bool statemaps;
    const char* views;
  } cases[] = {
      {"default", 2, 1, -1, 32, 21, false, ""},
      {"flat tree, APM, state maps", 0, 1, 1, 32, 16, true, ""},
      {"huffman, two streams", 1, 2, 0, 32, 16, false, ""},
      {"two streams, state maps, APM", 2, 2, 1, 32, 16, true, ""},
      {"per-context trees", 3, 1, 0, 8, 16, false, ""},
      {"no LZP", 2, 1, 0, 0, 12, false, ""},
      {"eight views", 2, 1, 1, 16, 16, false, "O3,O4,O5,W0,W1,BR,SB,A4"},
      {"eight views, two streams", 1, 2, 0, 32, 14, true, "O1,O3,O4,O8,H1,H2,S2,S24,S23"},
  };
  for (const Case& c : cases) {
    for (size_t k = 0; k < inputs.size(); ++k) {
      SCOPED_TRACE(std::string(c.name) + " input " + std::to_string(k));
      Options o;
      o.mode = 0;
      o.tree = c.tree;
      o.streams = c.streams;
      o.sse = c.sse;
      o.lzp = c.lzp;
      o.bits = c.bits;
      o.statemaps = c.statemaps;
      o.views = c.views;
      RoundTrip(inputs[k], o);
    }
  }
}

// bib and the head of book1 from the Calgary corpus (a gzipped tar).
TEST(Qelmix, CorpusTextRoundTrips) {
  gzFile f = gzopen(VORN_SOURCE_DIR "/../shared/corpus/calgary.tar.gz", "rb");
  if (f == nullptr) GTEST_SKIP() << "needs ../shared (corpus/calgary.tar.gz) beside the source tree";
  std::vector<u8> text(400000);
  const int got = gzread(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
  ASSERT_EQ(got, static_cast<int>(text.size()));
  Options o;
  o.detect = 0;
  const std::vector<u8> p = RoundTrip(text, o);
  EXPECT_LT(p.size() * 7, text.size() * 2) << "under 2.3 bits per byte";
}

TEST(Qelmix, FoldedTextRoundTrips) {
  for (bool crlf : {false, true}) {
    const std::vector<u8> text = Wrapped(60000, crlf);
    Options o;
    o.mode = 0;
    const std::vector<u8> p = RoundTrip(text, o);
    EXPECT_EQ(p[5], 0x1A) << "folded text mode";
    o.fold = 0;
    const std::vector<u8> q = RoundTrip(text, o);
    EXPECT_EQ(q[5], 0x18);
  }
}

TEST(Qelmix, PrimerRoundTrips) {
  const std::vector<u8> primer = Text(20000), data = Text(40000);
  Options o;
  o.mode = 0;
  o.primer = primer.data();
  o.primer_len = primer.size();
  const std::vector<u8> p = Compress(data.data(), data.size(), o, nullptr);
  EXPECT_EQ(PrimerSize(p.data(), p.size()), primer.size());
  std::vector<u8> back(data.size());
  DecompressInto(p.data(), p.size(), back.data(), back.size(), primer.data(), primer.size(), nullptr);
  EXPECT_EQ(back, data);
  EXPECT_EQ(Message([&] { DecompressInto(p.data(), p.size(), back.data(), back.size(), nullptr); }),
            "qelmix: this payload needs its primer");
  std::vector<u8> other = primer;
  other[5] ^= 1;
  EXPECT_EQ(Message([&] {
              DecompressInto(p.data(), p.size(), back.data(), back.size(), other.data(), other.size(), nullptr);
            }),
            "qelmix: not the primer this payload was compressed with");
  o.streams = 2;
  EXPECT_EQ(Message([&] { Compress(data.data(), data.size(), o, nullptr); }),
            "qelmix: priming needs the fused one-stream loop");
}

TEST(Qelmix, ViewListsAndRefusedSettings) {
  const std::vector<u8> data = Text(1000);
  const struct {
    const char* views;
    const char* message;
  } cases[] = {
      {",O3", "unknown view "},
      {"O3,", "unknown view "},
      {"O3,,O4", "unknown view "},
      {"o3", "unknown view o3"},
      {"O9", "unknown view O9"},
      {"O3 ", "unknown view O3 "},
      {"O3,O4,O5,O6,O7,O8,W0,W1,BR", "qelmix: at most 8 hashed views"},
  };
  for (const auto& c : cases) {
    Options o;
    o.mode = 0;
    o.views = c.views;
    EXPECT_EQ(Message([&] { Compress(data.data(), data.size(), o, nullptr); }), c.message) << c.views;
  }
  Options o;
  o.mode = 0;
  o.tree = 3;
  o.streams = 2;
  EXPECT_EQ(Message([&] { Compress(data.data(), data.size(), o, nullptr); }),
            "qelmix: per-context code trees need one stream");
}

// Binary records: a counter, a slowly changing field and a small checksum.
std::vector<u8> Records(size_t n) {
  std::vector<u8> r;
  for (u32 i = 0; r.size() < n; ++i) {
    vorn::AppendLe32(r, i * 16);
    vorn::AppendLe16(r, static_cast<vorn::u16>(1000 + i / 7));
    r.push_back(static_cast<u8>(i * 31 ^ (i >> 3)));
    r.push_back(0);
  }
  r.resize(n);
  return r;
}

// Every view count from 0 to 8 writes and reads its own instance, one- and
// two-stream, with the LZP flag and the fast model on the way; damaged
// streams of every count decode to some bytes or fail, never fault.
TEST(Qelmix, EveryViewCountRoundTrips) {
  const std::vector<std::vector<u8>> inputs = {{}, {'x'}, Text(12000), Records(12000), Random(4000, 9)};
  const struct {
    const char* views;
    u8 count;
  } lists[] = {
      {"O1,O2", 0},
      {"O3", 1},
      {"O2,S2,O4", 2},
      {"H2,O4,A4", 3},
      {"O3,O4,O6,W0", 4},
      {"O3,O4,S2,S23,A4", 5},
      {"H2,O3,O4,S2,S23,A4", 6},
      {"A4,S23,S2,O4,O3,H2", 6},
      {"O3,O3,O4,H1,S2,S24,SB", 7},
      {"O3,O4,O5,W0,W1,BR,SB,A4", 8},
  };
  for (const auto& l : lists) {
    for (int streams : {1, 2}) {
      for (size_t k = 0; k < inputs.size(); ++k) {
        if (streams == 2 && k != 2 && k != 3) continue;  // two streams: text and records
        SCOPED_TRACE(std::string(l.views) + " streams " + std::to_string(streams) + " input " +
                     std::to_string(k));
        Options o;
        o.mode = k == 3 || k == 4 ? 1 : 0;
        o.views = l.views;
        o.streams = streams;
        o.statemaps = streams == 2;
        o.lzp = 12;
        o.bits = 14;
        const std::vector<u8> p = RoundTrip(inputs[k], o);
        ASSERT_GT(p.size(), 8u);
        EXPECT_EQ(p[8], l.count);
      }
    }
    // Damage to the records stream of this count: flips over the whole
    // payload and cuts; each decodes to some bytes or fails with a message.
    Options o;
    o.mode = 1;
    o.views = l.views;
    o.bits = 14;
    const std::vector<u8>& in = inputs[3];
    const std::vector<u8> good = Compress(in.data(), in.size(), o, nullptr);
    std::vector<u8> out(in.size());
    for (size_t at = 0; at < good.size(); at += 1 + good.size() / 12) {
      std::vector<u8> bad = good;
      bad[at] ^= 0xA5;
      Message([&] { DecompressInto(bad.data(), bad.size(), out.data(), out.size(), nullptr); });
    }
    for (size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 4) {
      Message([&] { DecompressInto(good.data(), cut, out.data(), out.size(), nullptr); });
    }
    // The same body under a header that lists one view more or one fewer
    // goes to that count's instance: never the input back, never a fault.
    for (int delta : {-1, 1}) {
      const int n = good[8], m = n + delta;
      if (m < 0 || m > kMaxViews) continue;
      std::vector<u8> relabelled(good.begin(), good.begin() + 8);
      relabelled.push_back(static_cast<u8>(m));
      for (int k = 0; k < m; ++k) relabelled.push_back(k < n ? good[9 + k] : 4);
      for (int k = 0; k < m; ++k) relabelled.push_back(k < n ? good[9 + n + k] : 0);
      relabelled.insert(relabelled.end(), good.begin() + 9 + 2 * n, good.end());
      std::fill(out.begin(), out.end(), 0);
      Message([&] { DecompressInto(relabelled.data(), relabelled.size(), out.data(), out.size(), nullptr); });
      EXPECT_NE(out, in) << "relabelled to " << m << " views";
    }
  }
}

// Repeats long enough that matches run far past every LZP length the
// header can state (1..255) and past the flag model's 64 length contexts:
// each length codes back, and a good stream read under another length
// byte decodes to other bytes or fails, with every flag-model index inside
// its table (the sanitizer build checks the reads).
TEST(Qelmix, LzpLengthsOfTheWholeRange) {
  std::vector<u8> data = Records(3000);
  const std::vector<u8> once = data;
  for (int k = 0; k < 3; ++k) data.insert(data.end(), once.begin(), once.end());
  const std::vector<u8> noise = Random(700, 4);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), once.begin(), once.end());
  std::vector<u8> out(data.size());
  for (int lzp : {1, 63, 64, 255}) {
    for (const char* views : {"", "O1,O2"}) {
      SCOPED_TRACE("lzp " + std::to_string(lzp) + " views " + views);
      Options o;
      o.mode = 1;
      o.views = views;
      o.lzp = lzp;
      o.bits = 12;
      const std::vector<u8> good = RoundTrip(data, o);
      ASSERT_EQ(good[7], lzp);
      for (int other : {1, 255}) {
        if (other == lzp) continue;
        std::vector<u8> bad = good;
        bad[7] = static_cast<u8>(other);
        Message([&] { DecompressInto(bad.data(), bad.size(), out.data(), out.size(), nullptr); });
      }
    }
  }
}

TEST(Qelmix, DamagedHeadersFailCleanly) {
  const std::vector<u8> data = Text(5000);
  Options o;
  o.mode = 0;
  const std::vector<u8> good = Compress(data.data(), data.size(), o, nullptr);
  std::vector<u8> out(data.size());
  auto decode = [&](std::vector<u8> p, u64 n) {
    return Message([&] { DecompressInto(p.data(), p.size(), out.data(), n, nullptr); });
  };
  auto with = [&](size_t at, u8 v) {
    std::vector<u8> p = good;
    p[at] = v;
    return p;
  };
  EXPECT_EQ(decode(std::vector<u8>(good.begin(), good.begin() + 8), data.size()), "qelmix: truncated header");
  EXPECT_EQ(decode(with(0, 'X'), data.size()), "not an qelmix payload");
  EXPECT_EQ(decode(with(4, 1), data.size()), "qelmix payload version 1 (this build reads 2)");
  EXPECT_EQ(decode(with(6, 9), data.size()), "qelmix: bad header");
  EXPECT_EQ(decode(with(6, 27), data.size()), "qelmix: bad header");
  EXPECT_EQ(decode(with(8, 9), data.size()), "qelmix: bad header");
  EXPECT_EQ(decode(with(13, 5), data.size()), "qelmix: bad header");
  EXPECT_EQ(decode(with(17, 25), data.size()), "qelmix: bad header");
  EXPECT_EQ(decode(good, data.size() + 1), "qelmix: size mismatch");
  // A four-view body under a header that lists six views goes to the
  // six-view model, which reads it as other bytes: no fault, no false match.
  std::vector<u8> six(good.begin(), good.begin() + 9);
  six[8] = 6;
  for (int k = 0; k < 12; ++k) six.push_back(k < 6 ? 3 : 0);
  six.insert(six.end(), good.begin() + 17, good.end());
  EXPECT_EQ(decode(six, data.size()), "no failure");
  EXPECT_NE(out, data);
  // A view table too large for the decoder's estimate from the head.
  std::vector<u8> huge = good;
  huge[16] = 26;
  EXPECT_EQ(decode(huge, data.size()),
            "qelmix: the header asks for more model memory than a stream may use");
  // Every truncation and every single-byte flip fails cleanly or decodes
  // to some bytes; none may crash.
  for (size_t cut = 0; cut < good.size(); cut += 41) {
    decode(std::vector<u8>(good.begin(), good.begin() + cut), data.size());
  }
  for (size_t at = 0; at < 300 && at < good.size(); at += 5) {
    decode(with(at, static_cast<u8>(good[at] ^ 0x5A)), data.size());
  }
  for (size_t at = 300; at < good.size(); at += good.size() / 16) {
    decode(with(at, static_cast<u8>(good[at] ^ 0xFF)), data.size());
  }
}

// Codes data with `compress` and decodes it, each with a progress record:
// every byte reaches the record and its counter; then a set cancel flag
// stops both directions.
void ExpectProgressAndCancel(const std::vector<u8>& data,
                             const std::function<std::vector<u8>(vorn::Progress*)>& compress) {
  std::atomic<u64> done{0};
  std::atomic<bool> cancel{false};
  vorn::Progress progress{&done, &cancel};
  const std::vector<u8> p = compress(&progress);
  EXPECT_EQ(progress.bytes, data.size());
  EXPECT_EQ(done.load(), data.size());
  vorn::Progress back_progress{&done, &cancel};
  std::vector<u8> back(data.size());
  DecompressInto(p.data(), p.size(), back.data(), back.size(), &back_progress);
  EXPECT_EQ(back_progress.bytes, data.size());
  EXPECT_EQ(done.load(), 2 * data.size());
  EXPECT_EQ(back, data);
  cancel = true;
  EXPECT_THROW(compress(&progress), vorn::Cancelled);
  EXPECT_THROW(DecompressInto(p.data(), p.size(), back.data(), back.size(), &back_progress),
               vorn::Cancelled);
}

TEST(Qelmix, ProgressAndCancellation) {
  Options o;
  o.mode = 0;
  o.fold = 0;
  const std::vector<u8> data = Text(200000);
  ExpectProgressAndCancel(data, [&](vorn::Progress* progress) {
    return Compress(data.data(), data.size(), o, progress);
  });
  // Parts code on threads of their own, each with a record of its own.
  const std::vector<u8> more = Text(300000);
  ExpectProgressAndCancel(more, [&](vorn::Progress* progress) {
    return compress_parts(more.data(), more.size(), o, progress, 3);
  });
}

TEST(Qelmix, WrittenModelsAreOnesTheReaderBuilds) {
  // The reader bounds a stream's model by what the first bytes of its header
  // show (the views past them taken at their largest default size), and a
  // part's by a fixed limit. Explicit sizes whose last table lies past those
  // bytes can ask for more; for every view count the writer narrows them so
  // that what it writes is read back.
  const char* const kTokens[] = {"O3", "O4", "O5", "O6", "O7", "O8", "W0", "SB"};
  const std::vector<u8> data = Text(12000);  // parts of at least 4 KiB
  for (int views = 0; views <= kMaxViews; ++views) {
    Options o;
    o.mode = 0;
    o.bits = 16;
    o.views = views == 0 ? "O1" : "";
    for (int k = 0; k < views; ++k) {
      o.views += std::string(k == 0 ? "" : ",") + kTokens[k];
      o.sizes += std::string(k == 0 ? "" : ",") + (k + 1 == views ? "22" : "12");
    }
    SCOPED_TRACE(o.views + " / " + o.sizes);
    const std::vector<u8> p = Compress(data.data(), data.size(), o, nullptr);
    std::vector<u8> back(data.size());
    DecompressInto(p.data(), p.size(), back.data(), back.size(), nullptr);
    EXPECT_EQ(back, data);
    const std::vector<u8> parts = compress_parts(data.data(), data.size(), o, nullptr, 2);
    std::fill(back.begin(), back.end(), 0);
    DecompressInto(parts.data(), parts.size(), back.data(), back.size(), nullptr);
    EXPECT_EQ(back, data);
  }
}

TEST(Qelmix, FittingSettingsAreWrittenAsGiven) {
  // Narrowing leaves sizes the reader accepts alone: the view table bits of
  // the header are the ones asked for.
  Options o;
  o.mode = 0;
  o.bits = 16;
  o.views = "O3,O4";
  o.sizes = "12,18";
  const std::vector<u8> data = Text(2000);
  const std::vector<u8> p = Compress(data.data(), data.size(), o, nullptr);
  ASSERT_GT(p.size(), 13u);
  EXPECT_EQ(p[11], 12);
  EXPECT_EQ(p[12], 18);
}

TEST(Qelmix, ALengthBeyondThePayloadFails) {
  // A real stream whose stated length is far more than its body carries:
  // the decoder stops when it runs out of body, and writes nothing past the
  // claimed length.
  const std::vector<u8> data = Text(100000);
  for (int streams : {1, 2}) {
    Options o;
    o.mode = 0;
    o.fold = 0;
    o.streams = streams;
    const std::vector<u8> p = Compress(data.data(), data.size(), o, nullptr);
    Config c;
    u64 body = 0;
    ASSERT_EQ(parse_header(p.data(), p.size(), c, body), data.size());
    for (u64 claim : {u64{1} << 20, u64{16} << 20}) {
      std::vector<u8> inflated = p;
      vorn::StoreLe64(inflated.data() + body - 8, claim);
      ASSERT_EQ(DecodedSize(inflated.data(), inflated.size()), claim);
      std::vector<u8> out(claim + 64, 0x5A);
      EXPECT_EQ(Message([&] {
                  DecompressInto(inflated.data(), inflated.size(), out.data(), claim, nullptr);
                }),
                "qelmix: payload ends early")
          << streams << " " << claim;
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(claim), out.end(),
                              [](u8 b) { return b == 0x5A; }));
    }
  }
}

TEST(Qelmix, AutomaticMode) {
  // One repeated byte: text without a trial; all byte values alike: binary.
  std::vector<u8> same(70000, 'x');
  Options o;
  o.detect = 1;
  EXPECT_EQ(Compress(same.data(), same.size(), o, nullptr)[8], 4) << "text: four views";
  std::vector<u8> flat(65536);
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<u8>(i * 7);
  EXPECT_EQ(RoundTrip(flat, o)[8], 6) << "binary: six views";
  o.detect = 0;
  RoundTrip(flat, o);
  // Few distinct bytes make text at once, whatever the bytes are: records
  // mostly of zeros behind a head of text, as much as wrapped text. Both
  // still come back whole.
  std::vector<u8> records = Text(40000);
  for (u32 i = 0; records.size() < 300000; ++i) {
    vorn::AppendLe32(records, (i * 37) % 4096);
    vorn::AppendLe32(records, 0);
    records.push_back(static_cast<u8>(i % 3));
  }
  o.detect = 1;
  EXPECT_EQ(RoundTrip(records, o)[8], 4) << "records: four views";
  const std::vector<u8> text = Wrapped(200000, false);
  EXPECT_EQ(RoundTrip(text, o)[8], 4) << "text: four views";
}

TEST(QelmixParts, CountsBoundsAndHeaders) {
  constexpr u64 MiB = 1 << 20;
  EXPECT_EQ(PartsFor(47 * MiB, 4), 1);
  EXPECT_EQ(PartsFor(48 * MiB - 1, 4), 1);
  EXPECT_EQ(PartsFor(48 * MiB, 4), 2);
  EXPECT_EQ(PartsFor(96 * MiB - 1, 4), 3);
  EXPECT_EQ(PartsFor(100 * MiB, 4), 4);
  EXPECT_EQ(PartsFor(72 * MiB - 1, 3), 2);
  EXPECT_EQ(PartsFor(72 * MiB, 3), 3);
  EXPECT_EQ(PartsFor(1024 * MiB, 64), 16);
  EXPECT_EQ(PartsFor(1024 * MiB, 1), 1);
  EXPECT_EQ(part_bounds(100000000, 3), (std::vector<u64>{0, 33333248, 66666496, 100000000}));
  EXPECT_EQ(part_bounds(120000000, 4), (std::vector<u64>{0, 29999104, 59998208, 89997312, 120000000}));

  // Parts coded on threads give one payload whatever the thread count and
  // decode back; a damaged parts header fails with its message.
  const std::vector<u8> data = Text(300000);
  Options o;
  o.mode = 0;
  const std::vector<u8> p = compress_parts(data.data(), data.size(), o, nullptr, 3);
  std::vector<u8> back(data.size());
  DecompressInto(p.data(), p.size(), back.data(), back.size(), nullptr);
  EXPECT_EQ(back, data);
  EXPECT_EQ(DecodedSize(p.data(), p.size()), data.size());
  EXPECT_EQ(Message([&] { DecompressInto(p.data(), p.size(), back.data(), back.size() - 1, nullptr); }),
            "qelmix: size mismatch");
  const u8 primer[1] = {1};
  EXPECT_EQ(Message([&] { DecompressInto(p.data(), p.size(), back.data(), back.size(), primer, 1, nullptr); }),
            "qelmix: this payload was compressed without a primer");
  Parts parts;
  EXPECT_FALSE(parse_parts(p.data(), 3, parts));
  auto bad = [&](std::vector<u8> q) { return Message([&] { parse_parts(q.data(), q.size(), parts); }); };
  auto with = [&](size_t at, u8 v) {
    std::vector<u8> q = p;
    q[at] = v;
    return q;
  };
  std::vector<u8> extra = p;
  extra.push_back(0);
  for (const std::vector<u8>& q : {with(4, 2), with(5, 1), with(5, 17), with(6, 0) /* raw 0 if low */,
                                   std::vector<u8>(p.begin(), p.begin() + 20), extra}) {
    if (q == with(6, 0) && vorn::LoadLe64(q.data() + 6) != 0) continue;
    EXPECT_EQ(bad(q), "qelmix: bad parts header");
  }
  // A part that is itself a parts payload is refused.
  std::vector<u8> nested = {'Q', 'M', 'X', 'B', 1, 2};
  for (int k = 0; k < 2; ++k) {
    vorn::AppendLe64(nested, data.size() * (k + 1));
    vorn::AppendLe64(nested, p.size());
  }
  nested.insert(nested.end(), p.begin(), p.end());
  nested.insert(nested.end(), p.begin(), p.end());
  std::vector<u8> twice(2 * data.size() + data.size());
  EXPECT_EQ(Message([&] { DecompressInto(nested.data(), nested.size(), twice.data(), twice.size(), nullptr); }),
            "qelmix: bad parts header");
}

TEST(QelmixParts, SharedContentKeepsOneStream) {
  constexpr u64 MiB = 1 << 20;
  const std::vector<u8> half = Random(32 * MiB, 11);
  std::vector<u8> twice = half;
  twice.insert(twice.end(), half.begin(), half.end());
  EXPECT_EQ(choose_parts(twice.data(), twice.size(), 4), 1);
  const std::vector<u8> random = Random(64 * MiB, 12);
  EXPECT_EQ(choose_parts(random.data(), random.size(), 4), 2);
}

}  // namespace
}  // namespace qelmix

namespace qelmix {
namespace {

// The coded bytes are a file format: each instance's output for a fixed
// input is frozen by its hash, so a change to any table, step or order of
// the model shows here (and old archives would no longer decode).
TEST(QelmixFrozen, OutputHashPerInstance) {
  std::vector<u8> input;
  const std::string line = "static int mix(const int* w, const int* x) { return w[0] * x[0]; }\n";
  for (int i = 0; i < 400; ++i) {
    input.insert(input.end(), line.begin(), line.end());
    input.push_back(static_cast<u8>('a' + i % 26));
  }
  const struct {
    const char* views;
    int streams;
    u64 hash;
    int mode = 0;
  } cases[] = {
      {"", 1, 7488442624957985535ull},
      {"", 2, 14681044004329056174ull},
      {"O3,O4,O5,W0,W1,BR,SB,A4", 1, 10312636727444878530ull},
      {"O1,O2", 1, 2287057994218445964ull},
      {"O3", 1, 8047099619524059657ull},
      {"O3,S2", 1, 7655992819935696433ull},
      {"H2,O4,A4", 1, 671263816138317434ull},
      {"O3,O4,S2,S23,A4", 1, 9808206244594223713ull},
      {"H2,O3,O4,S2,S23,A4", 1, 15424758872270007784ull},
      {"H2,O3,O4,S2,S23,A4", 2, 3170390965652833157ull},
      {"", 1, 5104537373483292356ull, 1},
      {"O3,O4,O5,W0,W1,BR,SB", 1, 9702977741739388046ull},
  };
  for (const auto& c : cases) {
    Options o;
    o.mode = c.mode;
    o.views = c.views;
    o.streams = c.streams;
    o.bits = 16;
    o.sse = 1;
    const std::vector<u8> p = Compress(input.data(), input.size(), o, nullptr);
    EXPECT_EQ(Fnv1a64(p.data(), p.size()), c.hash)
        << c.views << " streams " << c.streams << " mode " << c.mode;
  }
}

}  // namespace
}  // namespace qelmix
