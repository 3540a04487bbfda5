/*
 * Tests the VRolz coder through its byte-buffer calls. They check fixed coded forms of short
 * texts, round trips over generated and corpus inputs, and that successive calls give the same
 * result for the same input. They also check that too little output room is refused without
 * writing, that malformed forms are rejected, and the match-length helper. Encode sizes its buffer
 * with GetMaxExpansion and trims it to the returned count, so tests compare whole coded forms.
 * Each test reuses one coder object across its cases.
 */
#include "codecs/tcm/dormant/rolz/vrolz.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codecs/tcm/dormant/testing/dormant_test_data.h"

namespace tcm {
namespace {

using dormant_test::Bytes;

// Allocates the worst-case size, compresses, then shrinks to the reported length; a refused call
// records a failure and, through value_or(0), yields an empty result.
Bytes Encode(VRolz& coder, const Bytes& in) {
  Bytes out(VRolz::GetMaxExpansion(in.size()));
  const std::optional<u64> n = coder.CompressBytes(in.data(), in.size(), out.data(), out.size());
  EXPECT_TRUE(n);
  out.resize(n.value_or(0));
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(VRolz, CodedFormsOfShortTexts) {
  auto coder = std::make_unique<VRolz>();
  struct Case {
    const char* text;
    Bytes coded;
  };
  const std::vector<Case> cases = {
      {"", {0x00}},
      {"abc", {0x00, 0x61, 0x62, 0x63}},
      {"abcdefgh", {0x00, 0x61, 0x62, 0x63, 0x64, 0x00, 0x65, 0x66, 0x67, 0x68}},
      // Literals d, e, a, then an order-1 match of length 3 in slot 1.
      {"abcdxabcdeabcd",
       {0x00, 0x61, 0x62, 0x63, 0x64, 0x00, 0x78, 0x61, 0x62, 0x63, 0x01, 0x64, 0x65, 0x61, 0x11}},
      // An order-1 match of length 12 in slot 1, then X, Y, Z.
      {"0123456789abcdef0123456789abcdefXYZ",
       {0x00, 0x30, 0x31, 0x32, 0x33, 0x00, 0x34, 0x35, 0x36, 0x37, 0x00, 0x38, 0x39, 0x61, 0x62,
        0x00, 0x63, 0x64, 0x65, 0x66, 0x00, 0x30, 0x31, 0x32, 0x33, 0x40, 0xA1, 0x58, 0x59, 0x5A}},
      // An open group: its items, its missing kinds 0.
      {"abcdef", {0x00, 0x61, 0x62, 0x63, 0x64, 0x00, 0x65, 0x66}},
  };
  // The same coder codes every case in turn, so each expected form also depends on no state
  // carried over from the case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Encode(*coder, Text(c.text)), c.coded);
  }
}

TEST(VRolz, RoundTrips) {
  auto coder = std::make_unique<VRolz>();
  std::vector<std::pair<const char*, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {0x7F}},
      {"two bytes", {1, 2}},
      {"five bytes", {1, 2, 3, 4, 5}},
      {"overlapping run", Bytes(1000, 'a')},
      {"repetitive", dormant_test::Repetitive(200000)},
      {"text", dormant_test::TextBytes(300000, 3)},
      {"random", dormant_test::RandomBytes(100000, 4)},
  };
  // Adds eight short text inputs of 5 to 12 bytes, each from seed 9.
  for (size_t n = 5; n < 13; ++n) inputs.emplace_back("short", dormant_test::TextBytes(n, 9));
  const Bytes book = dormant_test::CorpusMember("calgary.tar.gz", "book2");
  const Bytes obj = dormant_test::CorpusMember("calgary.tar.gz", "obj2");
  // A corpus member that could not be loaded comes back empty and is skipped rather than failing
  // the test.
  if (!book.empty()) inputs.emplace_back("book2", book);
  if (!obj.empty()) inputs.emplace_back("obj2", obj);
  // Decoding uses a second object, so a round trip cannot lean on state the encoding object kept.
  auto decoder = std::make_unique<VRolz>();
  for (const auto& [name, in] : inputs) {
    SCOPED_TRACE(name);
    const Bytes coded = Encode(*coder, in);
    EXPECT_LE(coded.size(), VRolz::GetMaxExpansion(in.size()));
    // One guard byte 0xEE sits past in.size() while the decoder is told only in.size() bytes of
    // room, so the last check proves nothing was written beyond it.
    Bytes back(in.size() + 1, 0xEE);
    const std::optional<u64> n = decoder->DecompressBytes(coded.data(), coded.size(), back.data(),
                                                          in.size());
    ASSERT_TRUE(n);
    ASSERT_EQ(*n, in.size());
    EXPECT_TRUE(Bytes(back.begin(), back.end() - 1) == in);
    EXPECT_EQ(back.back(), 0xEE);
  }
  if (!book.empty()) {
    // Integer arithmetic: a 1000-byte member would have to code to at most 799 bytes, since the
    // bound 1000 * 8 / 10 = 800 is strict.
    EXPECT_LT(Encode(*coder, book).size(), book.size() * 8 / 10);
  }
}

TEST(VRolz, TablesDoNotCarryOverBetweenCalls) {
  auto coder = std::make_unique<VRolz>();
  const Bytes text = dormant_test::TextBytes(20000, 5);
  const Bytes first = Encode(*coder, text);
  Encode(*coder, dormant_test::TextBytes(50000, 6));
  // A larger, different input coded in between must not change the bytes for the same text; this
  // holds only if every CompressBytes call starts from fresh tables.
  EXPECT_EQ(Encode(*coder, text), first);
}

TEST(VRolz, OutputBoundIsRefusedRatherThanOverrun) {
  auto coder = std::make_unique<VRolz>();
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{5}, size_t{9}, size_t{1001}}) {
    SCOPED_TRACE(n);
    // Random bytes are all literals, the largest coded form.
    const Bytes in = dormant_test::RandomBytes(n, static_cast<u32>(n));
    const u64 need = VRolz::GetMaxExpansion(n);
    Bytes out(need + 1, 0xEE);
    // need is unsigned, so need - 1 would wrap to the largest u64 when need is 0; the too-small
    // case is skipped then.
    if (need > 0) {
      EXPECT_FALSE(coder->CompressBytes(in.data(), n, out.data(), need - 1));
    }
    // A refused call must leave every byte of the buffer unchanged, not only the tail.
    EXPECT_EQ(out, Bytes(need + 1, 0xEE));
    const std::optional<u64> coded = coder->CompressBytes(in.data(), n, out.data(), need);
    ASSERT_TRUE(coded);
    EXPECT_LE(*coded, need);
    // out[need] is the one byte outside the room given, so it must still hold the guard value.
    EXPECT_EQ(out[need], 0xEE);
    // Decoding into one byte too few is refused without writing past it.
    if (n > 0) {
      Bytes back(n, 0xEE);
      // Room of n - 1 bytes leaves back[n - 1] outside the room, so it must keep 0xEE.
      EXPECT_FALSE(coder->DecompressBytes(out.data(), *coded, back.data(), n - 1));
      EXPECT_EQ(back[n - 1], 0xEE);
    }
  }
}

TEST(VRolz, MalformedFormsFail) {
  auto coder = std::make_unique<VRolz>();
  Bytes room(64);
  struct Case {
    const char* name;
    Bytes coded;
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"bad head", {0x01, 0x61}},
      {"kind byte alone", {0x00, 0x61, 0x62, 0x63, 0x64, 0x00}},
      {"kind 3", {0x00, 0x61, 0x62, 0x63, 0x64, 0xC0, 0x00}},
      {"empty slot", {0x00, 0x61, 0x62, 0x63, 0x64, 0x40, 0x03}},
      {"missing item with a kind", {0x00, 0x61, 0x62, 0x63, 0x64, 0x01, 0x65}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case must be refused, with 64 bytes of room.
    EXPECT_FALSE(coder->DecompressBytes(c.coded.data(), c.coded.size(), room.data(), room.size()));
  }
  // Flipped bytes of a real coded form fail or stay within the room given.
  const Bytes text = dormant_test::TextBytes(4000, 8);
  const Bytes coded = Encode(*coder, text);
  // Damages every seventh byte in turn. XOR with 0x33 always changes the byte.
  for (size_t at = 0; at < coded.size(); at += 7) {
    Bytes flipped = coded;
    flipped[at] ^= 0x33;
    Bytes back(text.size() + 1, 0xEE);
    const std::optional<u64> n =
        coder->DecompressBytes(flipped.data(), flipped.size(), back.data(), text.size());
    // A damaged form may still decode; only the count and the guard byte are checked.
    if (n) {
      EXPECT_LE(*n, text.size());
    }
    EXPECT_EQ(back.back(), 0xEE);
  }
}

TEST(VRolz, MatchLengthStopsAtTheLimit) {
  const Bytes a = Text("abcdefgh");
  const Bytes b = Text("abcdxfgh");
  // The inputs first differ at index 4, so the result is 4 though the limit is 8. Identical
  // buffers stop at the limit 6, and limit 0 gives 0.
  EXPECT_EQ(VRolz::GetMatchLen(a.data(), b.data(), 8), 4u);
  EXPECT_EQ(VRolz::GetMatchLen(a.data(), a.data(), 6), 6u);
  EXPECT_EQ(VRolz::GetMatchLen(a.data(), b.data(), 0), 0u);
}

}  // namespace
}  // namespace tcm
