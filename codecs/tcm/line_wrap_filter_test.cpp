#include "codecs/tcm/line_wrap_filter.h"

#include <gtest/gtest.h>

#include "codecs/tcm/testing/tcm_test_util.h"

namespace tcm {
namespace {

using tcm_test::Bytes;

struct Encoded {
  Bytes filtered;
  Notes notes;
};

Encoded Encode(const Bytes& data, u64 limit = 33554432) {
  Encoded r;
  r.filtered = tcm_test::Forward(
      [&](Stream* s) { return std::make_unique<LineWrapFilter>(s, limit, &r.notes); }, data);
  return r;
}

Bytes Decode(const Bytes& filtered) {
  return tcm_test::Reverse([](Stream* s) { return std::make_unique<LineWrapFilter>(s, 33554432, nullptr); },
                           filtered);
}

TEST(TcmLineWrap, EmptyBlockIsOneModeByte) {
  const Encoded r = Encode({});
  EXPECT_EQ(r.filtered, Bytes{0});
  EXPECT_EQ(r.notes, Notes{"line wrap: off (0 candidate line breaks)"});
  EXPECT_EQ(Decode(r.filtered), Bytes{});
}

TEST(TcmLineWrap, WrappedTextIsFoldedAndRestored) {
  for (const std::string eol : {"\n", "\r\n"}) {
    const Bytes text = tcm_test::WrappedText(200000, 72, eol, 5);
    const Encoded r = Encode(text);
    ASSERT_EQ(r.filtered[0], 1) << r.notes[0];
    // Lines of greedy wrapping at 72 columns never run over 72 with the next
    // word and always do with a break; the first width whose 17 contexts
    // keep the two apart is 72 - 7.
    EXPECT_EQ(r.filtered[1], 65);
    EXPECT_EQ(r.filtered[2], eol.size() == 2 ? 1 : 0);
    EXPECT_LT(r.filtered[3], 32) << "a few flag bytes for thousands of breaks";
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].rfind("line wrap: on, width 65, ", 0), 0u) << r.notes[0];
    EXPECT_EQ(Decode(r.filtered), text);
  }
}

TEST(TcmLineWrap, RoundTripsTablesOfInputs) {
  std::vector<Bytes> inputs = {
      tcm_test::FromString("a"),
      tcm_test::FromString(" lead and trail "),
      tcm_test::FromString("double  spaces\tand\n\ttabs\r\nmixed\rcr\n"),
      tcm_test::RandomBytes(100000, 1),
      tcm_test::WrappedText(3000, 40, "\n", 2),        // too few breaks to wrap
      tcm_test::WrappedText(1200000, 66, "\n", 3),     // decided on the first 1 MiB
      tcm_test::CorpusMember("calgary.tar.gz", "book1"),
      tcm_test::CorpusMember("calgary.tar.gz", "paper1"),
      tcm_test::CorpusMember("cantrbry.tar.gz", "alice29.txt"),
      tcm_test::CorpusMember("calgary.tar.gz", "geo"),
  };
  Bytes mixed = tcm_test::WrappedText(100000, 60, "\r\n", 4);  // CR LF text with lone LFs
  for (size_t i = 500; i < mixed.size(); i += 997) mixed[i] = '\n';
  inputs.push_back(mixed);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Encoded r = Encode(inputs[i]);
    EXPECT_EQ(Decode(r.filtered), inputs[i]) << i;
  }
}

TEST(TcmLineWrap, BookOneWrapsAndLongBlocksPass) {
  const Bytes book = tcm_test::CorpusMember("calgary.tar.gz", "book1");
  if (book.empty()) GTEST_SKIP() << tcm_test::kNeedsCorpus;
  EXPECT_EQ(Encode(book).filtered[0], 1);
  // Over the segment limit the block passes unchanged behind the byte 0.
  const Bytes text = tcm_test::WrappedText(1200000, 66, "\n", 3);
  const Encoded r = Encode(text, 1100000);
  EXPECT_EQ(r.notes, Notes{"line wrap: off (segment over 1100000 B)"});
  ASSERT_EQ(r.filtered.size(), text.size() + 1);
  EXPECT_EQ(Bytes(r.filtered.begin() + 1, r.filtered.end()), text);
  // Random data over 1 MiB is refused on its first part.
  const Encoded noise = Encode(tcm_test::RandomBytes(1100000, 8));
  EXPECT_EQ(noise.notes, Notes{"line wrap: off (0 candidate line breaks in the first 1048576 B)"});
}

TEST(TcmLineWrap, SixtyFourBreaksAreTheLeast) {
  auto lines = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk\n";
    return tcm_test::FromString(s);
  };
  EXPECT_EQ(Encode(lines(64)).filtered[0], 0);  // the last line break is no separator: 63
  EXPECT_EQ(Encode(lines(65)).filtered[0], 1);
}

TEST(TcmLineWrap, MalformedStreamsFail) {
  EXPECT_THROW(Decode({1, 72, 0}), Failure);                   // fewer than 4 bytes
  EXPECT_THROW(Decode({1, 72, 0, 0x80}), Failure);             // flag length runs out
  EXPECT_THROW(Decode({1, 72, 0, 5, 1, 2}), Failure);          // flags run past the end
  EXPECT_EQ(Decode({1, 72, 0, 0, 'a', ' ', 'b'}).size(), 3u);  // no flags: spaces decide anyway
  EXPECT_EQ(Decode({0, 'x', 'y'}), tcm_test::FromString("xy"));
}

TEST(TcmLineWrap, FlushTwiceRestoresOnce) {
  Bytes out;
  WriteVectorStream sink(&out);
  LineWrapFilter f(&sink, 33554432, nullptr);
  const Bytes filtered = {0, 'a', 'b'};
  f.write(filtered.data(), 1);
  f.write(filtered.data() + 1, 2);
  f.flush();
  f.flush();
  EXPECT_EQ(out, tcm_test::FromString("ab"));
}

}  // namespace
}  // namespace tcm
