#include "cli/console.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::cli {
namespace {

TEST(Printable, EscapesWhatCouldSteerATerminal) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"d\xc3\xa9j\xc3\xa0 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "d\xc3\xa9j\xc3\xa0 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"a:b\\c", "a:b\\c"},
      // C0 controls and DEL: a title-setting sequence stays inert.
      {"esc\x1b]0;PWNED\x07", "esc\\x1b]0;PWNED\\x07"},
      {"a\rb\nc\td\x7f", "a\\x0db\\x0ac\\x09d\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      // C1 controls: raw bytes are not UTF-8; encoded they are code points.
      {"raw\x9b" "31m", "raw\\x9b31m"},
      {"csi\xc2\x9b" "31m", "csi\\u009b31m"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
      // Bidirectional controls and line separators.
      {"evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
      {"\xe2\x80\x8d", "\xe2\x80\x8d"},  // a joiner steers nothing
      // Bytes that are not strict UTF-8 never reach the terminal raw.
      {"bad\xff", "bad\\xff"},
      {"\xc0\xaf", "\\xc0\\xaf"},                 // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},        // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"cut\xe2\x80", "cut\\xe2\\x80"},
      {"\xe2\x1b", "\\xe2\\x1b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace vorn::cli
