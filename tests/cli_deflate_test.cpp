// Deflate-compressed files through the program: a jar, a PDF, a PNG and a
// git pack made by Python's zipfile and zlib and by git are stored as their
// inflated streams, listed as rebuilt, tested, and extracted bit for bit;
// without the deflate phase the same archive is larger.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/vorn_runner.h"

namespace vorn::testing {
namespace {

class CliDeflateTest : public VornTest {
 protected:
  void CopySample(const std::string& sample, const std::string& as) {
    Write(as, ReadText(fs::path(VORN_SOURCE_DIR) / "deflate/testdata" / sample));
  }
};

TEST_F(CliDeflateTest, ContainersRoundTripAndShrink) {
  CopySample("python-level6.zip", "docs/app.jar");
  CopySample("python-level9.zip", "docs/report.docx");
  CopySample("document.pdf", "docs/manual.pdf");
  CopySample("image.png", "docs/picture.png");
  CopySample("repository.pack", "docs/objects/pack-1.pack");

  // An explicit codec searches PNG images too.
  ASSERT_EQ(Run({"c", "-codec=sorb-e2", "docs", "with.qel"}).code, 0);
  RunResult l = Run({"l", "with.qel"});
  ASSERT_EQ(l.code, 0) << l.err;
  for (const char* name : {"app.jar", "report.docx", "manual.pdf", "picture.png", "pack-1.pack"}) {
    EXPECT_NE(l.out.find(std::string(name) + "  (rebuilt from deflate streams)"), std::string::npos)
        << name << "\n" << l.out;
  }
  RunResult t = Run({"t", "with.qel"});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_NE(t.out.find("all blocks OK"), std::string::npos) << t.out;
  RunResult d = Run({"d", "with.qel", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(TreeOf(Path("out/docs")), TreeOf(Path("docs")));

  ASSERT_EQ(Run({"c", "-codec=sorb-e2", "docs", "without.qel"}, {{"VORN_NO_DEFLATE", "1"}}).code, 0);
  const auto with = fs::file_size(Path("with.qel"));
  const auto without = fs::file_size(Path("without.qel"));
  EXPECT_LT(with * 10, without * 9) << with << " vs " << without;  // at least 10 % smaller
}

// -codec=store stores the files as they are: the archive is about the size
// of its input, where inflating the containers would make it several times
// larger, and nothing is listed as rebuilt.
TEST_F(CliDeflateTest, TheStoreCodecKeepsContainersAsTheyAre) {
  CopySample("python-level9.zip", "docs/app.jar");
  CopySample("image.png", "docs/picture.png");
  CopySample("document.pdf", "docs/manual.pdf");
  std::uintmax_t input_bytes = 0;
  for (const auto& item : fs::recursive_directory_iterator(Path("docs"))) {
    if (item.is_regular_file()) input_bytes += item.file_size();
  }

  RunResult c = Run({"c", "-codec=store", "docs", "stored.qel"});
  ASSERT_EQ(c.code, 0) << c.err;
  const std::uintmax_t stored = fs::file_size(Path("stored.qel"));
  EXPECT_GE(stored, input_bytes);
  EXPECT_LE(stored, input_bytes + 4096) << stored << " for " << input_bytes << " bytes";
  RunResult l = Run({"l", "stored.qel"});
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_EQ(l.out.find("rebuilt from deflate streams"), std::string::npos) << l.out;
  RunResult d = Run({"d", "stored.qel", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(TreeOf(Path("out/docs")), TreeOf(Path("docs")));
}

}  // namespace
}  // namespace vorn::testing
