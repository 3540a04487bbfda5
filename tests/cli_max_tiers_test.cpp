// The two strongest tiers through the program on a small mixed folder:
// text, source code, an executable, an image, a JPEG, already-compressed
// bytes and binary records. Each archive is listed, tested and extracted
// bit for bit. A tier whose codecs this build lacks is skipped, naming
// the codec.
//
// `-supermax` codes every short block with the max model at memory level
// 11, whose tables the kernel zeroes page by page (gigabytes a block), so
// it gets the text and the compressed file only: one block of each of its
// two codecs.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "engine/plan/tiers.h"
#include "filters/testing/jpeg_maker.h"
#include "tests/vorn_runner.h"

namespace vorn::testing {
namespace {

class CliMaxTiersTest : public VornTest {
 protected:
  void MakeMixedFolder() {
    const fs::path source(VORN_SOURCE_DIR);
    Write("mixed/notes/readme.txt", ReadText(source / "README.md"));
    Write("mixed/src/model.h", ReadText(source / "codecs/tcm/cm/cm_model_impl.h"));
    Write("mixed/src/empty.c", "");
    std::string exe = ReadText(bin_);
    exe.resize(std::min<size_t>(exe.size(), 300000));
    Write("mixed/bin/tool", exe);
    Write("mixed/img/picture.png", ReadText(source / "deflate/testdata/image.png"));
    JpegSpec picture;
    picture.width = 96;
    picture.height = 64;
    const std::vector<std::uint8_t> jpeg = MakeJpeg(picture);
    Write("mixed/img/photo.jpg", std::string(jpeg.begin(), jpeg.end()));
    std::mt19937 rng(7);
    std::string noise(60000, '\0');
    for (char& c : noise) c = static_cast<char>(rng() >> 24);
    Write("mixed/data/archive.xz", "\xFD" "7zXZ" + noise);
    std::string records;
    for (int i = 0; i < 8000; ++i) {
      const unsigned v = static_cast<unsigned>(i * 37 + (i >> 4));
      records.append(reinterpret_cast<const char*>(&v), 4);
      records.push_back(static_cast<char>(i % 7));
    }
    Write("mixed/data/records.bin", records);
  }
};

TEST_F(CliMaxTiersTest, MixedFolderRoundTrips) {
  MakeMixedFolder();
  fs::create_directories(Path("small"));
  fs::copy(Path("mixed/notes"), Path("small/notes"));
  fs::copy(Path("mixed/data/archive.xz"), Path("small/archive.xz"));
  for (const char* name : {"max", "supermax"}) {
    SCOPED_TRACE(name);
    const std::string folder = std::string(name) == "max" ? "mixed" : "small";
    ASSERT_NE(FindTier(name), nullptr);
    const std::string archive = std::string(name) + ".qel";
    RunResult c = Run({"c", "-" + std::string(name), folder, archive});
    ASSERT_EQ(c.code, 0) << c.err;
    RunResult l = Run({"l", archive});
    ASSERT_EQ(l.code, 0) << l.err;
    EXPECT_NE(l.out.find(", tier " + std::string(name) + "\n"), std::string::npos) << l.out;
    for (const auto& [file, content] : TreeOf(Path(folder))) {
      if (content != "/") {
        EXPECT_NE(l.out.find(fs::path(file).filename().string()), std::string::npos) << file;
      }
    }
    RunResult t = Run({"t", archive});
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_NE(t.out.find("all blocks OK"), std::string::npos) << t.out;
    const std::string out = std::string(name) + "-out";
    RunResult d = Run({"d", archive, out});
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(TreeOf(Path(out + "/" + folder)), TreeOf(Path(folder)));
  }
}

}  // namespace
}  // namespace vorn::testing
