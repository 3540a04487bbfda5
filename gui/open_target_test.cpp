/*
 * Checks TargetOf against a scratch folder holding a folder, a plain text file, a file named
 * old.QEL whose bytes are not an archive, a small gzip file, and a path that does not exist. Each
 * case gives a path, a screen and a drop x, always on a window 900 wide. Home drops at x 100
 * therefore fall left of the 450 midpoint, and drops at 800 fall right of it.
 */
#include "gui/open_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "io/testing/scratch_dir_test_util.h"

namespace vorn::gui {
namespace {

TEST(OpenTarget, StartUpPathsAndDrops) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "photos");
  ASSERT_TRUE(WriteText(dir / "notes.txt", "plain text, not an archive"));
  // The upper-case extension checks that the name test ignores case and never reads the content.
  ASSERT_TRUE(WriteText(dir / "old.QEL", "any bytes: the name decides"));
  {
    // A gzip member holding "x": a single compressed file.
    const unsigned char gz[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xff,
                                0xab, 0x00, 0x00, 0x83, 0x16, 0xdc, 0x8c, 0x01, 0x00, 0x00,
                                0x00};
    // Written in binary so the bytes land unchanged. Since .gz is neither .qel nor .vorn, its
    // extract result must come from IsForeignArchive.
    std::ofstream(dir / "x.gz", std::ios::binary).write(reinterpret_cast<const char*>(gz), sizeof gz);
  }
  const std::string folder = (dir / "photos").string();
  const std::string text = (dir / "notes.txt").string();
  const std::string archive = (dir / "old.QEL").string();
  const std::string gz = (dir / "x.gz").string();

  struct Case {
    std::string path;
    int screen;
    float x;
    OpenTarget want;
  };
  const Case cases[] = {
      // Start-up.
      {folder, 0, -1, OpenTarget::kCompress},
      {text, 0, -1, OpenTarget::kCompress},
      {archive, 0, -1, OpenTarget::kExtract},
      {gz, 0, -1, OpenTarget::kExtract},
      {(dir / "missing").string(), 0, -1, OpenTarget::kCompress},
      // Home: the left half compresses, the right half opens archives.
      {archive, 0, 100, OpenTarget::kCompress},
      {text, 0, 800, OpenTarget::kExtract},
      {folder, 0, 800, OpenTarget::kNothing},
      // Compress screen takes anything; extract screen no folder.
      {folder, 1, 800, OpenTarget::kCompress},
      {archive, 2, 100, OpenTarget::kExtract},
      {folder, 2, 100, OpenTarget::kNothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TargetOf(c.path, c.screen, c.x, 900), c.want) << c.path << " " << c.screen << " " << c.x;
  }
}

}  // namespace
}  // namespace vorn::gui
