// Malformed command lines: each shows the usage text on standard error,
// after its own message where it has one, and exits with 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/console.h"
#include "engine/codec_registry.h"
#include "tests/vorn_runner.h"

namespace vorn::testing {
namespace {

struct UsageCase {
  std::vector<std::string> args;
  std::string message;  // what stands before the usage text
};

class CliUsageTest : public VornTest {};

// The codec names this build accepts follow an unknown one.
std::string UnknownCodec(const std::string& name) {
  return "unknown codec " + name + " (this build has " + AcceptedCodecNames() + ")\n";
}

TEST(MatchesShape, DigitsAndLineWildcards) {
  EXPECT_TRUE(MatchesShape("x0.988 in 12.34 s", "x^.^^^ in ~.^^ s"));
  EXPECT_FALSE(MatchesShape("x0.98 in 12.34 s", "x^.^^^ in ~.^^ s"));
  EXPECT_FALSE(MatchesShape("x0.988 in .34 s", "x^.^^^ in ~.^^ s"));
  EXPECT_TRUE(MatchesShape("a (tar, gzip) b", "a (|) b"));
  EXPECT_FALSE(MatchesShape("a (tar\n) b", "a (|) b"));
  EXPECT_FALSE(MatchesShape("abc", "ab"));
}

TEST_F(CliUsageTest, MalformedCommandLinesShowTheUsage) {
  // -codec=store keeps the cases independent of which codecs are built.
  const std::string s = "-codec=store";
  const std::vector<UsageCase> cases = {
      {{}, ""},
      {{"c"}, ""},
      {{"convert"}, ""},
      {{"c", s}, ""},                                        // no path
      {{"zz", s, "x"}, ""},                                  // unknown command word
      {{"C", s, "x"}, ""},                                   // command words are case-sensitive
      {{"c", s, "-B", "x"}, "unknown option -B\n"},
      {{"c", s, "-T", "x"}, "unknown option -T\n"},
      {{"c", s, "-M", "x"}, "unknown option -M\n"},
      {{"c", s, "-B0", "x"}, "invalid value -B0\n"},
      {{"c", s, "-Bx", "x"}, "invalid value -Bx\n"},
      {{"c", s, "-B-1", "x"}, "invalid value -B-1\n"},
      // 2^64 bytes once shifted.
      {{"c", s, "-B17592186044416", "x"}, "invalid value -B17592186044416\n"},
      {{"c", s, "-B99999999999999999999999", "x"}, "invalid value -B99999999999999999999999\n"},
      {{"c", s, "-T0", "x"}, "invalid value -T0\n"},
      {{"c", s, "-T-2", "x"}, "invalid value -T-2\n"},
      {{"c", s, "-T100000", "x"}, "invalid value -T100000\n"},
      // Would wrap to 1 in 32 bits.
      {{"c", s, "-T4294967297", "x"}, "invalid value -T4294967297\n"},
      {{"c", s, "-M0", "x"}, "invalid value -M0\n"},
      {{"c", s, "-M18446744073709551615", "x"}, "invalid value -M18446744073709551615\n"},
      {{"c", s, "-maximum", "x"}, "unknown option -maximum\n"},
      {{"c", s, "-Fast", "x"}, "unknown option -Fast\n"},
      {{"c", s, "-Max", "x"}, "invalid value -Max\n"},  // read as -M with no digits
      {{"c", s, "-", "x"}, "unknown option -\n"},
      {{"c", s, "--f", "x"}, "unknown option --f\n"},
      {{"c", s, "-filter=NONE", "x"}, "invalid value -filter=NONE\n"},
      {{"c", s, "-filter=xlsx", "x"}, "invalid value -filter=xlsx\n"},
      {{"c", "-codec=nosuch", "x"}, UnknownCodec("nosuch")},
      {{"c", "-codec=Store", "x"}, UnknownCodec("Store")},
      {{"c", "-codec=sorb", "x"}, UnknownCodec("sorb")},
      {{"c", s, "a", "b", "c"}, ""},                         // more than two paths
      {{"t", s, "a.qel", "out"}, ""},                        // a folder in test mode
      {{"d", s, "a.qel", "b", "c"}, ""},
      {{"b", s}, ""},
      {{"l", s, "-v"}, ""},
  };
  const std::string usage = vorn::cli::UsageText();
  for (const UsageCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, c.message + usage) << shown;
  }
}

TEST_F(CliUsageTest, OptionsThatAreValid) {
  // "-B4x" reads as 4 MiB, "-codec=" leaves the tier in charge, an empty
  // argument is a path: none of these is a usage error.
  Write("in.txt", "hello\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"c", "-codec=store", "-B4x", "in.txt", "a.qel"},
                                             {"c", "-codec=store", "-T3x", "in.txt", "b.qel"},
                                             {"c", "-codec=store", "-M64", "-filter=none",
                                              "in.txt", "c.qel"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << args[2] << "\n" << r.err;
  }
  RunResult empty = Run({"c", "-codec=store", ""});
  EXPECT_NE(empty.code, 1) << empty.err;
}

}  // namespace
}  // namespace vorn::testing
