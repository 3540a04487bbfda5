// Finding deflate streams in containers, matching zlib's settings and
// re-deflating: every container kind, the scan rules at their edges,
// streams zlib does not make again, bombs, and damaged input.
#include "deflate/deflate_rebuild.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "deflate/deflate_test_util.h"

namespace vorn {
namespace {

using namespace test;

Bytes CompressedOf(const Bytes& file, const DeflateStream& s) {
  if (!s.joined.empty()) return s.joined;
  return Bytes(file.begin() + s.offset, file.begin() + s.offset + s.length);
}

Bytes Remade(const Bytes& raw, DeflateParams p) {
  Bytes out;
  EXPECT_TRUE(Redeflate(raw.data(), raw.size(), p, [&](const u8* b, u64 n) {
    out.insert(out.end(), b, b + n);
    return true;
  }));
  return out;
}

std::vector<DeflateStream> Find(const Bytes& file, bool png = false,
                                u64 max_inflated = kMaxInflated) {
  std::vector<DeflateStream> found(3);  // FindDeflateStreams empties it first
  FindDeflateStreams(file.data(), file.size(), 1024, &found, png, max_inflated);
  return found;
}

// ------------------------------------------------------------ zlib settings

TEST(MatchParams, EveryLevelMemoryLevelAndWindowIsMatchedAndRemade) {
  // Longer than the 16 KiB windows, so that the window changes the output.
  const Bytes raw = Words(24000, 1);
  for (bool wrapped : {false, true}) {
    for (int window = 9; window <= 15; ++window) {
      if (wrapped && window != 9 && window != 15) continue;
      for (int level = 1; level <= 9; ++level) {
        for (int mem : {8, 9}) {
          const Bytes comp = Zlib(raw, level, mem, wrapped ? window : -window);
          DeflateParams p;
          ASSERT_TRUE(MatchParams(raw.data(), raw.size(), comp.data(), comp.size(), wrapped,
                                  DeflateParams{}, &p, static_cast<u8>(window)))
              << wrapped << " " << window << " " << level << " " << mem;
          EXPECT_EQ(p.zlib, wrapped);
          EXPECT_EQ(Remade(raw, p), comp) << window << " " << level << " " << mem;
        }
      }
    }
  }
}

TEST(MatchParams, RulingOutCandidatesNeverChangesTheAnswer) {
  // Candidates that a stream's blocks rule out are skipped. Over streams of
  // several full blocks (at both memory levels) with length-3 references
  // far back, the answer must still be the first candidate, in the fixed
  // order, whose whole deflate output equals the stream: the settings
  // stored in archives must not depend on the skipping.
  Bytes raw = Words(60000, 9);
  std::mt19937 rng(9);
  for (u64 i = 0; i < raw.size(); i += 4) raw[i] = static_cast<u8>('a' + rng() % 26);
  std::vector<DeflateParams> order;
  for (int level : {6, 9, 1, 5, 7, 8, 4, 3, 2}) {
    for (int mem : {8, 9}) {
      order.push_back(DeflateParams{static_cast<u8>(level), static_cast<u8>(mem), 15, false});
    }
  }
  for (int level = 1; level <= 9; ++level) {
    for (int mem : {8, 9}) {
      const Bytes comp = Zlib(raw, level, mem, -15);
      DeflateParams expected{0, 0, 0, false};
      for (const DeflateParams& c : order) {
        if (Zlib(raw, c.level, c.memLevel, -15) == comp) {
          expected = c;
          break;
        }
      }
      DeflateParams p;
      ASSERT_TRUE(MatchParams(raw.data(), raw.size(), comp.data(), comp.size(), false,
                              DeflateParams{}, &p, 15))
          << level << " " << mem;
      EXPECT_EQ(p.level, expected.level) << level << " " << mem;
      EXPECT_EQ(p.memLevel, expected.memLevel) << level << " " << mem;
    }
  }
}

TEST(MatchParams, TheHintIsTriedFirst) {
  // Level 3 with memory level 9 is near the end of the fixed order; as the
  // hint it is found, and found with the hint's own settings.
  const Bytes raw = Words(30000, 2);
  const Bytes comp = Zlib(raw, 3, 9, -15);
  DeflateParams p;
  ASSERT_TRUE(MatchParams(raw.data(), raw.size(), comp.data(), comp.size(), false,
                          DeflateParams{3, 9, 15, true}, &p, 15));
  EXPECT_EQ(p.level, 3);
  EXPECT_EQ(p.memLevel, 9);
  EXPECT_FALSE(p.zlib);  // the stream's own wrapper flag wins over the hint's
}

TEST(MatchParams, StreamsZlibDoesNotMakeAreRefused) {
  const Bytes raw = Words(20000, 3);
  struct Case {
    const char* name;
    Bytes comp;
  } cases[] = {
      {"literals only", LiteralsOnly(raw)},
      {"huffman-only strategy", Zlib(raw, 6, 8, -15, Z_HUFFMAN_ONLY)},
      {"memory level 4", Zlib(raw, 9, 4, -15)},
      {"one byte short", [&] { Bytes c = Zlib(raw, 6, 8, -15); c.pop_back(); return c; }()},
      {"one byte more", [&] { Bytes c = Zlib(raw, 6, 8, -15); c.push_back(0); return c; }()},
  };
  for (const Case& c : cases) {
    DeflateParams p{1, 1, 9, true};
    EXPECT_FALSE(MatchParams(raw.data(), raw.size(), c.comp.data(), c.comp.size(), false,
                             DeflateParams{}, &p, 15))
        << c.name;
    EXPECT_EQ(p.level, 1) << c.name << ": out is untouched";
  }
  // More than 1 GiB of raw data is refused before anything is read.
  DeflateParams p;
  EXPECT_FALSE(MatchParams(raw.data(), kMaxInflated + 1, raw.data(), 10, false, p, &p, 15));
}

TEST(Redeflate, StopsWhenTheSinkRefuses) {
  const Bytes raw = Words(200000, 4);
  int calls = 0;
  EXPECT_FALSE(Redeflate(raw.data(), raw.size(), DeflateParams{}, [&](const u8*, u64) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  // Empty input still makes a (tiny) valid stream.
  EXPECT_EQ(Remade({}, DeflateParams{}), Zlib({}, 6, 8, -15));
  // Settings zlib refuses fail cleanly.
  EXPECT_FALSE(Redeflate(raw.data(), raw.size(), DeflateParams{6, 8, 8, false},
                         [](const u8*, u64) { return true; }));
}

TEST(ZlibRelease, ThisBuildRunsTheReleaseArchivesAreDefinedAgainst) {
  EXPECT_TRUE(ZlibReleaseSupported()) << zlibVersion();
}

// ------------------------------------------------------------ zip

TEST(FindZip, MembersAreFoundInflatedAndRemadeExactly) {
  const Bytes a = Words(5000, 5), b = Words(70000, 6), c = Words(3000, 7);
  const Bytes zip = Zip({{"stored.txt", Words(2000, 8), 0},
                         {"dir/a.txt", a, 8, Zlib(a, 1, 8, -15)},
                         {"tiny.txt", Words(100, 9)},
                         {"b.txt", b, 8, Zlib(b, 9, 9, -15)},
                         {"c.txt", c, 8, {}, 8, true},
                         {"d.txt", c, 8, {}, 8, false}});
  const auto found = Find(zip);
  ASSERT_EQ(found.size(), 4u);
  const char* names[] = {"dir/a.txt", "b.txt", "c.txt", "d.txt"};
  const Bytes* raws[] = {&a, &b, &c, &c};
  u64 end = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    const DeflateStream& s = found[i];
    EXPECT_EQ(s.name, names[i]);
    EXPECT_EQ(s.inflated, *raws[i]);
    EXPECT_FALSE(s.zlib);
    EXPECT_EQ(s.windowBits, 15);
    EXPECT_GE(s.offset, end);  // in file order, never overlapping
    end = s.offset + s.length;
    DeflateParams p;
    ASSERT_TRUE(MatchParams(s.inflated.data(), s.inflated.size(), zip.data() + s.offset,
                            s.length, false, DeflateParams{}, &p, 15));
    EXPECT_EQ(Remade(s.inflated, p), CompressedOf(zip, s));
  }
}

TEST(FindZip, ScanStopsAtWhatItCannotStepOver) {
  const Bytes a = Words(5000, 10);
  struct Case {
    const char* name;
    ZipMember stopper;
  } cases[] = {
      {"encrypted", {"x", a, 8, {}, 1}},
      {"wrong compressed size", {"x", a, 8, {}, 0, true, 17}},
      {"stored with a descriptor", {"x", a, 0, {}, 8}},
      {"another method", {"x", a, 12}},
      {"truncated deflate data", {"x", a, 8, [&] { Bytes c = Zlib(a, 6, 8, -15); c.resize(40); return c; }(), 0, true, 40}},
  };
  for (const Case& c : cases) {
    const Bytes zip = Zip({{"first", a}, c.stopper, {"after", a}});
    const auto found = Find(zip);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].name, "first") << c.name;
  }
  // The size FFFFFFFF (zip64) does not stop a deflated member.
  const Bytes zip = Zip({{"first", a, 8, {}, 0, true, 0xFFFFFFFF}, {"after", a}});
  EXPECT_EQ(Find(zip).size(), 2u);
}

TEST(FindDeflateStreams, ShortFilesAndUnknownKindsYieldNothing) {
  const Bytes cases[] = {{}, {'P', 'K', 3}, {'P', 'K', 3, 4}, {'P', 'A', 'C', 'K'},
                         Words(5000, 11)};
  for (const Bytes& b : cases) {
    std::vector<DeflateStream> out(2);
    EXPECT_FALSE(FindDeflateStreams(b.data(), b.size(), 1024, &out, true));
    EXPECT_TRUE(out.empty());
  }
}

// ------------------------------------------------------------ git pack

TEST(FindPack, ObjectsCarryTheirZlibWrapper) {
  const Bytes a = Words(3000, 12), b = Words(500, 13), c = Words(90000, 14);
  const Bytes pack = Pack(2, {a, b, c});
  const auto found = Find(pack);
  ASSERT_EQ(found.size(), 2u);  // b is below the minimum
  EXPECT_EQ(found[0].inflated, a);
  EXPECT_EQ(found[1].inflated, c);
  for (const DeflateStream& s : found) {
    EXPECT_TRUE(s.zlib);
    EXPECT_TRUE(s.name.empty());
    DeflateParams p;
    ASSERT_TRUE(MatchParams(s.inflated.data(), s.inflated.size(), pack.data() + s.offset,
                            s.length, true, DeflateParams{}, &p, 15));
    EXPECT_EQ(Remade(s.inflated, p), CompressedOf(pack, s));
  }
  EXPECT_TRUE(Find(Pack(4, {a})).empty());
  EXPECT_TRUE(Find(Pack(2, {})).empty());
  // A declared size that differs from the inflated size ends the scan.
  EXPECT_EQ(Find(Pack(3, {a, c, a}, {-1, 90001, -1})).size(), 1u);
}

// ------------------------------------------------------------ PDF

TEST(FindPdf, StreamsWithAValidZlibHeaderAreFound) {
  const Bytes a = Words(4000, 15), b = Words(6000, 16);
  Bytes preset = Zlib(b, 6, 8, 15);
  preset[1] = 0xA0;  // asks for a preset dictionary; then the check bits
  preset[1] = static_cast<u8>(preset[1] + (31 - LoadBe16(preset.data()) % 31) % 31);
  ASSERT_EQ(LoadBe16(preset.data()) % 31, 0);
  ASSERT_NE(preset[1] & 0x20, 0);
  const Bytes pdf = Pdf({Zlib(a, 6, 8, 15), Zlib(b, 9, 8, 12), preset});
  const auto found = Find(pdf);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].inflated, a);
  EXPECT_EQ(found[1].inflated, b);
  EXPECT_EQ(found[0].windowBits, 15);
  EXPECT_EQ(found[1].windowBits, 12);
  EXPECT_EQ(found[0].name, kPdfStreamName);
  for (const DeflateStream& s : found) {
    DeflateParams p;
    ASSERT_TRUE(MatchParams(s.inflated.data(), s.inflated.size(), pdf.data() + s.offset,
                            s.length, false, DeflateParams{}, &p, s.windowBits));
    EXPECT_EQ(Remade(s.inflated, p), CompressedOf(pdf, s));
  }
  EXPECT_EQ(Find(Pdf({Zlib(a, 6, 8, 15)}, "\r\n")).size(), 1u);
  EXPECT_EQ(Find(Pdf({Zlib(a, 6, 8, 15)}, "\r")).size(), 1u);
  EXPECT_TRUE(Find(Pdf({Zlib(a, 6, 8, 15)}, " ")).empty());
}

TEST(FindPdf, TheMarkerMustEndWithinTheFirstKiB) {
  const Bytes body = Pdf({Zlib(Words(4000, 17), 6, 8, 15)});
  for (u64 at : {u64{1019}, u64{1020}}) {
    Bytes file(at, ' ');
    Append(file, body);
    EXPECT_EQ(Find(file).size(), at == 1019 ? 1u : 0u) << at;
  }
}

TEST(FindPdf, OverlappingBrokenStreamsCostBoundedWork) {
  // Thousands of stream starts whose data decodes for a long way and then
  // breaks: the scan gives up instead of decoding the file again per start.
  const Bytes head = {'%', 'P', 'D', 'F', '-', '\n'};
  Bytes stored_start = {'s', 't', 'r', 'e', 'a', 'm', '\n', 0x78, 0x9C};
  Bytes file = head;
  for (int i = 0; i < 20000; ++i) {
    Append(file, stored_start);
    // A non-final stored block that spans the rest of every later start.
    file.push_back(0x00);
    const u16 len = 0xFFFF;
    AppendLe16(file, len);
    AppendLe16(file, static_cast<u16>(~len));
  }
  file.resize(file.size() + 70000, 'x');
  const auto found = Find(file);
  EXPECT_TRUE(found.empty());
}

// ------------------------------------------------------------ PNG

TEST(FindPng, ImageDataOverSeveralChunksIsJoined) {
  const Bytes raw = Words(20000, 18);
  const Bytes zdata = Zlib(raw, 9, 8, 13);
  const Bytes png = Png(zdata, 1000);
  EXPECT_TRUE(Find(png, false).empty());
  const auto found = Find(png, true);
  ASSERT_EQ(found.size(), 1u);
  const DeflateStream& s = found[0];
  EXPECT_EQ(s.inflated, raw);
  EXPECT_EQ(s.name, kPngDataName);
  EXPECT_EQ(s.windowBits, 13);
  // The parts cover the data without its 2-byte header and 4-byte trailer.
  const Bytes inner(zdata.begin() + 2, zdata.end() - 4);
  EXPECT_EQ(s.joined, inner);
  Bytes from_parts;
  for (const auto& p : s.parts) Append(from_parts, png.data() + p.offset, p.length);
  EXPECT_EQ(from_parts, inner);
  EXPECT_EQ(s.offset, s.parts.front().offset);
  DeflateParams p;
  ASSERT_TRUE(MatchParams(raw.data(), raw.size(), s.joined.data(), s.length, false,
                          DeflateParams{}, &p, 13));
  EXPECT_EQ(Remade(raw, p), inner);

  // In one chunk: no parts, the file's bytes at offset.
  const Bytes one = Png(zdata, zdata.size());
  const auto single = Find(one, true);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_TRUE(single[0].parts.empty());
  EXPECT_TRUE(single[0].joined.empty());
  EXPECT_EQ(CompressedOf(one, single[0]), inner);

  EXPECT_TRUE(Find(Png(zdata, 1000, true), true).empty());  // IEND before IDAT
}

// ------------------------------------------------------------ real files

TEST(FindDeflateStreams, RealFilesAreMatchedStreamByStream) {
  // Made by Python's zipfile and zlib, and by git (make_samples.py).
  struct Case {
    const char* file;
    size_t streams;
  } cases[] = {{"python-level1.zip", 3}, {"python-level6.zip", 3}, {"python-level9.zip", 3},
               {"document.pdf", 2},      {"image.png", 1},          {"repository.pack", 4}};
  for (const Case& c : cases) {
    const Bytes file = Sample(c.file);
    ASSERT_FALSE(file.empty()) << c.file;
    const auto found = Find(file, true);
    ASSERT_EQ(found.size(), c.streams) << c.file;
    DeflateParams hint;
    for (const DeflateStream& s : found) {
      const Bytes comp = CompressedOf(file, s);
      DeflateParams p;
      ASSERT_TRUE(MatchParams(s.inflated.data(), s.inflated.size(), comp.data(), comp.size(),
                              s.zlib, hint, &p, s.windowBits))
          << c.file << " " << s.name;
      EXPECT_EQ(Remade(s.inflated, p), comp) << c.file << " " << s.name;
      hint = p;
    }
  }
}

// ------------------------------------------------------------ hostile input

TEST(FindDeflateStreams, StreamsPastTheInflateCapAreLeftWhole) {
  const Bytes zeros(300000, 0);
  const Bytes bomb = Zlib(zeros, 9, 9, -15);
  ASSERT_LT(bomb.size(), 1000u);
  const Bytes a = Words(5000, 19);
  const Bytes zip = Zip({{"a", a}, {"bomb", zeros, 8, bomb}, {"b", a}});
  // The cap counts all streams of the file together.
  EXPECT_EQ(Find(zip, false, 310000).size(), 3u);  // exactly at the cap
  EXPECT_EQ(Find(zip, false, 309999).size(), 2u);
  const auto capped = Find(zip, false, 304999);
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_EQ(capped[0].name, "a");

  Bytes out;
  u64 consumed = 0;
  EXPECT_FALSE(Inflate(bomb.data(), bomb.size(), false, 0, 1000, &out, &consumed));
  EXPECT_LE(out.size(), 1000u);
  // A header claiming 4 GiB does not make the buffer that large up front.
  EXPECT_TRUE(Inflate(bomb.data(), bomb.size(), false, 0xFFFFFFFF, kMaxInflated, &out, &consumed));
  EXPECT_EQ(out, zeros);
  EXPECT_EQ(consumed, bomb.size());
}

TEST(FindDeflateStreams, DamagedContainersFailCleanly) {
  // Random bytes flipped, cut short or zeroed in every kind of container:
  // whatever is found must still be a stream that inflates to its bytes.
  const Bytes a = Words(8000, 20), b = Words(12000, 21);
  const Bytes zdata = Zlib(b, 6, 8, 15);
  const Bytes samples[] = {Zip({{"a", a}, {"b", b}, {"c", a, 8, {}, 8}}), Pack(2, {a, b}),
                           Pdf({Zlib(a, 6, 8, 15), zdata}), Png(zdata, 777)};
  std::mt19937 rng(22);
  for (const Bytes& sample : samples) {
    for (int round = 0; round < 150; ++round) {
      Bytes damaged = sample;
      const int kind = round % 3;
      if (kind == 0) {
        for (int k = 0; k < 4; ++k) damaged[rng() % damaged.size()] ^= static_cast<u8>(1 + rng() % 255);
      } else if (kind == 1) {
        damaged.resize(rng() % damaged.size());
      } else {
        const u64 at = rng() % damaged.size();
        std::fill(damaged.begin() + at, damaged.begin() + std::min<u64>(damaged.size(), at + 64), 0);
      }
      std::vector<DeflateStream> found;
      FindDeflateStreams(damaged.data(), damaged.size(), 1024, &found, true);
      for (const DeflateStream& s : found) {
        const Bytes comp = CompressedOf(damaged, s);
        ASSERT_LE(s.offset + (s.parts.empty() ? s.length : s.parts.front().length),
                  damaged.size());
        Bytes again;
        u64 consumed = 0;
        ASSERT_TRUE(Inflate(comp.data(), comp.size(), s.zlib, 0, kMaxInflated, &again, &consumed));
        EXPECT_EQ(consumed, comp.size());
        EXPECT_EQ(again, s.inflated);
      }
    }
  }
}

}  // namespace
}  // namespace vorn
