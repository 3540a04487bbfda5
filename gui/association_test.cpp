#include "gui/association.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "io/scratch_dir.h"

namespace vorn::gui {
namespace {

namespace fs = std::filesystem;

// Every file below `root`, with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Files(const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    files[fs::relative(it->path(), root).string()] = {ReadText(it->path()),
                                                      fs::last_write_time(it->path())};
  }
  return files;
}

struct Home {
  ScratchDir dir;
  AssociationPaths paths{(dir / "data").string(), (dir / "config").string()};
  const std::string program = "/opt/with space/vorn_gui";
};

TEST(Association, RegisterTwiceChangesNothingAndUnregisterRemovesAll) {
  Home home;
  std::string message;
  ASSERT_TRUE(RegisterAssociation(home.paths, home.program, false, &message)) << message;
  EXPECT_NE(message.find(home.program), std::string::npos);
  const auto first = Files(home.dir.path());
  ASSERT_EQ(first.size(), 4u);
  const std::string desktop = first.at("data/applications/ondrel.desktop").first;
  EXPECT_NE(desktop.find("Exec=\"/opt/with space/vorn_gui\" %f\n"), std::string::npos);
  EXPECT_NE(desktop.find("MimeType=application/x-ondrel-archive;\n"), std::string::npos);
  const std::string mime = first.at("data/mime/packages/ondrel-archive.xml").first;
  EXPECT_NE(mime.find("<glob pattern=\"*.qel\"/>"), std::string::npos);
  EXPECT_NE(mime.find("<glob pattern=\"*.vorn\"/>"), std::string::npos);
  EXPECT_EQ(first.at("config/mimeapps.list").first,
            "[Default Applications]\napplication/x-ondrel-archive=ondrel.desktop;\n");

  ASSERT_TRUE(RegisterAssociation(home.paths, home.program, false, &message)) << message;
  EXPECT_EQ(Files(home.dir.path()), first);  // same bytes, not even rewritten

  ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message)) << message;
  EXPECT_TRUE(Files(home.dir.path()).empty());
  ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message)) << message;
}

TEST(Association, KeepsTheUsersOwnDefaults) {
  Home home;
  fs::create_directories(home.dir / "config");
  const std::string theirs =
      "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
      "image/png=viewer.desktop;\n";
  ASSERT_TRUE(WriteText(home.dir / "config/mimeapps.list", theirs));
  fs::permissions(home.dir / "config/mimeapps.list", fs::perms(0600));
  std::string message;
  ASSERT_TRUE(RegisterAssociation(home.paths, home.program, false, &message)) << message;
  const std::string registered = ReadText(home.dir / "config/mimeapps.list");
  EXPECT_NE(registered.find("image/png=viewer.desktop;"), std::string::npos);
  EXPECT_NE(registered.find("application/x-ondrel-archive=ondrel.desktop;"), std::string::npos);
  EXPECT_EQ(fs::status(home.dir / "config/mimeapps.list").permissions(), fs::perms(0600));
  ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message)) << message;
  EXPECT_EQ(ReadText(home.dir / "config/mimeapps.list"), theirs);

  // A file without the section gets one, and loses it again.
  const std::string plain = "[Added Associations]\ntext/plain=editor.desktop;\n";
  ASSERT_TRUE(WriteText(home.dir / "config/mimeapps.list", plain));
  ASSERT_TRUE(RegisterAssociation(home.paths, home.program, false, &message)) << message;
  ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message)) << message;
  EXPECT_EQ(ReadText(home.dir / "config/mimeapps.list"), plain);
}

TEST(Association, RefusesWhatItDidNotWrite) {
  {
    // Another program is the default for our type: nothing is written.
    Home home;
    fs::create_directories(home.dir / "config");
    const std::string theirs =
        "[Default Applications]\napplication/x-ondrel-archive=other.desktop;\n";
    ASSERT_TRUE(WriteText(home.dir / "config/mimeapps.list", theirs));
    std::string message;
    EXPECT_FALSE(RegisterAssociation(home.paths, home.program, false, &message));
    EXPECT_NE(message.find("other.desktop"), std::string::npos) << message;
    EXPECT_EQ(Files(home.dir.path()).size(), 1u);
    ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message));
    EXPECT_EQ(ReadText(home.dir / "config/mimeapps.list"), theirs);
  }
  {
    // A desktop file of that name that is not ours is neither replaced
    // nor removed.
    Home home;
    fs::create_directories(home.dir / "data/applications");
    ASSERT_TRUE(WriteText(home.dir / "data/applications/ondrel.desktop", "[Desktop Entry]\n"));
    std::string message;
    EXPECT_FALSE(RegisterAssociation(home.paths, home.program, false, &message));
    EXPECT_EQ(Files(home.dir.path()).size(), 1u);
    ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message));
    EXPECT_EQ(ReadText(home.dir / "data/applications/ondrel.desktop"), "[Desktop Entry]\n");
  }
  {
    // Links are never followed onto another file, not even to remove them.
    Home home;
    ASSERT_TRUE(WriteText(home.dir / "precious", "keep me"));
    fs::create_directories(home.dir / "config");
    fs::create_symlink(home.dir / "precious", home.dir / "config/mimeapps.list");
    std::string message;
    EXPECT_FALSE(RegisterAssociation(home.paths, home.program, false, &message));
    EXPECT_NE(message.find("symbolic link"), std::string::npos) << message;
    EXPECT_EQ(ReadText(home.dir / "precious"), "keep me");
    fs::remove(home.dir / "config/mimeapps.list");

    ASSERT_TRUE(RegisterAssociation(home.paths, home.program, false, &message)) << message;
    fs::remove(home.dir / "data/applications/ondrel.desktop");
    fs::create_symlink(home.dir / "precious", home.dir / "data/applications/ondrel.desktop");
    ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message));
    EXPECT_EQ(ReadText(home.dir / "precious"), "keep me");
    EXPECT_TRUE(fs::is_symlink(home.dir / "data/applications/ondrel.desktop"));
    EXPECT_FALSE(fs::exists(home.dir / "data/mime/packages/ondrel-archive.xml"));
  }
}

TEST(Association, ExecLineQuotesThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/vorn_gui", "\"/usr/bin/vorn_gui\" %f"},
      {"/a b/$x`y\"z", "\"/a b/\\\\$x\\\\`y\\\\\"z\" %f"},
      {"/a\\b", "\"/a\\\\\\\\b\" %f"},
      {"/100%/g", "\"/100%%/g\" %f"},
  };
  for (const auto& [program, line] : cases) EXPECT_EQ(DesktopExecLine(program), line) << program;
  Home home;
  std::string message;
  EXPECT_FALSE(RegisterAssociation(home.paths, "relative/vorn_gui", false, &message));
  EXPECT_FALSE(RegisterAssociation(home.paths, "/bad\nname", false, &message));
  EXPECT_TRUE(Files(home.dir.path()).empty());
}

}  // namespace
}  // namespace vorn::gui
