/*
 * Tests the per-user file association against a scratch home. Each test builds a Home whose data
 * and config folders sit inside a ScratchDir, then calls RegisterAssociation and
 * UnregisterAssociation on it. Files takes a snapshot of every regular file under the scratch
 * root, and the tests compare those snapshots. Other helpers parse written XML with expat when the
 * build has it, read a MIME database's globs2 file, and find tools on PATH. PathGuard swaps PATH
 * so that a shell script in a scratch folder is the update-mime-database that runs and records its
 * arguments.
 */
#include "gui/association.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#if VORN_HAVE_EXPAT
#include <expat.h>
#endif

#include "io/testing/scratch_dir_test_util.h"

namespace vorn::gui {
namespace {

namespace fs = std::filesystem;

// Every file below `root`, with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Files(const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  std::error_code error;
  // The error_code overload keeps a missing root from throwing. The loop then ends at once and the
  // map comes back empty, which is what the tests expect after unregistering.
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Links and folders are skipped. A symlink left in place is not counted as a file, and folders
    // left behind by unregistering do not count at all.
    if (it->is_symlink() || !it->is_regular_file()) continue;
    // Keys are relative to root, such as "config/mimeapps.list". The modification time is kept
    // too, so two equal snapshots also prove that nothing was rewritten.
    files[fs::relative(it->path(), root).string()] = {ReadText(it->path()),
                                                      fs::last_write_time(it->path())};
  }
  return files;
}

// A fresh home for each test. Both paths point into the scratch folder, and the program path
// contains a space, so the Exec= quoting is exercised.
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
  // Four files: the MIME package, the desktop entry, the icon and mimeapps.list.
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
  // Empty counts only regular files, so folders created along the way may remain.
  EXPECT_TRUE(Files(home.dir.path()).empty());
  // A second unregister, with nothing left to remove, still succeeds.
  ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message)) << message;
}

TEST(Association, KeepsTheUsersOwnDefaults) {
  Home home;
  fs::create_directories(home.dir / "config");
  const std::string theirs =
      "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
      "image/png=viewer.desktop;\n";
  ASSERT_TRUE(WriteText(home.dir / "config/mimeapps.list", theirs));
  // The mode is set to 0600 so the check below can show that the rewritten file keeps the user's
  // permissions.
  fs::permissions(home.dir / "config/mimeapps.list", fs::perms(0600));
  std::string message;
  ASSERT_TRUE(RegisterAssociation(home.paths, home.program, false, &message)) << message;
  const std::string registered = ReadText(home.dir / "config/mimeapps.list");
  EXPECT_NE(registered.find("image/png=viewer.desktop;"), std::string::npos);
  EXPECT_NE(registered.find("application/x-ondrel-archive=ondrel.desktop;"), std::string::npos);
  EXPECT_EQ(fs::status(home.dir / "config/mimeapps.list").permissions(), fs::perms(0600));
  ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message)) << message;
  // Removing our line restores the exact bytes, including the blank line between the two sections.
  EXPECT_EQ(ReadText(home.dir / "config/mimeapps.list"), theirs);

  // A file without the section gets one, and loses it again.
  const std::string plain = "[Added Associations]\ntext/plain=editor.desktop;\n";
  ASSERT_TRUE(WriteText(home.dir / "config/mimeapps.list", plain));
  ASSERT_TRUE(RegisterAssociation(home.paths, home.program, false, &message)) << message;
  ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message)) << message;
  // Unregister drops the section header that only our line filled, so the bytes match again.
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
    // Only the user's own mimeapps.list exists. The conflict is found before any of the other
    // three files is written.
    EXPECT_EQ(Files(home.dir.path()).size(), 1u);
    // Unregister succeeds but leaves the other program's line alone.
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
    // mimeapps.list is a link to a file outside the folders, so register must refuse rather than
    // write through it.
    fs::create_symlink(home.dir / "precious", home.dir / "config/mimeapps.list");
    std::string message;
    EXPECT_FALSE(RegisterAssociation(home.paths, home.program, false, &message));
    EXPECT_NE(message.find("symbolic link"), std::string::npos) << message;
    EXPECT_EQ(ReadText(home.dir / "precious"), "keep me");
    // The link is removed so the next register can go ahead.
    fs::remove(home.dir / "config/mimeapps.list");

    ASSERT_TRUE(RegisterAssociation(home.paths, home.program, false, &message)) << message;
    // After a successful register, the desktop entry is replaced by a link to the outside file.
    // Unregister must leave both the link and its target, and still remove the package.
    fs::remove(home.dir / "data/applications/ondrel.desktop");
    fs::create_symlink(home.dir / "precious", home.dir / "data/applications/ondrel.desktop");
    ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message));
    EXPECT_EQ(ReadText(home.dir / "precious"), "keep me");
    EXPECT_TRUE(fs::is_symlink(home.dir / "data/applications/ondrel.desktop"));
    EXPECT_FALSE(fs::exists(home.dir / "data/mime/packages/ondrel-archive.xml"));
  }
}

// What an XML parser finds in a written file.
struct XmlFacts {
  std::string error;  // empty when the file is well-formed
  // The name of the first element seen.
  std::string root;
  std::string mime_type;            // the type attribute of <mime-type>
  std::vector<std::string> globs;   // the pattern attributes of <glob>
};

#if VORN_HAVE_EXPAT
// Expat's start handler. Attributes arrive as a null-terminated array of name and value pairs,
// hence the step of two. root is set only from the first element.
void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  XmlFacts& facts = *static_cast<XmlFacts*>(data);
  const std::string element = name;
  if (facts.root.empty()) facts.root = element;
  for (size_t i = 0; attributes[i] != nullptr; i += 2) {
    const std::string key = attributes[i];
    if (element == "mime-type" && key == "type") facts.mime_type = attributes[i + 1];
    if (element == "glob" && key == "pattern") facts.globs.push_back(attributes[i + 1]);
  }
}

// With expat it always returns a value, filled in even on a parse error. Callers test the optional
// only to learn whether a parser exists.
std::optional<XmlFacts> ParseXml(const std::string& text) {
  XmlFacts facts;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &facts);
  XML_SetStartElementHandler(parser, OnStart);
  // The final flag 1 marks the whole text as the last chunk, so an unclosed document is reported
  // here.
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
    facts.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                  std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return facts;
}
#else
// Without expat it returns nullopt, which WritesWellFormedXml takes as the signal to skip.
std::optional<XmlFacts> ParseXml(const std::string&) { return std::nullopt; }
#endif

// The MIME package and the icon as an earlier version wrote them: with a
// mark whose "--" no XML parser accepts.
const char* const kOldPackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- Written by vorn_gui --register; vorn_gui --unregister removes it. -->\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-ondrel-archive\">\n"
    "    <glob pattern=\"*.qel\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";
// The same "--" comment mark as the package, over an empty 64 by 64 SVG.
const char* const kOldIcon =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- Written by vorn_gui --register; vorn_gui --unregister removes it. -->\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"/>\n";

TEST(Association, WritesWellFormedXml) {
  // "<a/>" is a minimal well-formed document, so only a missing parser makes this nullopt.
  if (!ParseXml("<a/>")) GTEST_SKIP() << "built without expat: no XML parser to check with";
  EXPECT_FALSE(ParseXml(kOldPackage)->error.empty());  // the parser does catch the old fault

  Home home;
  std::string message;
  ASSERT_TRUE(RegisterAssociation(home.paths, home.program, false, &message)) << message;
  const auto package = ParseXml(ReadText(home.dir / "data/mime/packages/ondrel-archive.xml"));
  EXPECT_EQ(package->error, "");
  EXPECT_EQ(package->root, "mime-info");
  EXPECT_EQ(package->mime_type, kMimeType);
  // Order matters here: "*.qel" then "*.vorn", as written in the package.
  EXPECT_EQ(package->globs, (std::vector<std::string>{"*.qel", "*.vorn"}));
  const auto icon = ParseXml(ReadText(home.dir / "data/icons/hicolor/scalable/apps/ondrel.svg"));
  EXPECT_EQ(icon->error, "");
  EXPECT_EQ(icon->root, "svg");
}

TEST(Association, ReplacesAndRemovesWhatEarlierVersionsWrote) {
  Home home;
  const fs::path package = home.dir / "data/mime/packages/ondrel-archive.xml";
  const fs::path icon = home.dir / "data/icons/hicolor/scalable/apps/ondrel.svg";
  fs::create_directories(package.parent_path());
  fs::create_directories(icon.parent_path());
  // The package and icon carrying the "--" mark are put in place first. Register must treat them
  // as its own and replace them instead of refusing.
  ASSERT_TRUE(WriteText(package, kOldPackage));
  ASSERT_TRUE(WriteText(icon, kOldIcon));
  std::string message;
  ASSERT_TRUE(RegisterAssociation(home.paths, home.program, false, &message)) << message;
  // The same bytes as a first registration writes.
  Home fresh;
  ASSERT_TRUE(RegisterAssociation(fresh.paths, fresh.program, false, &message)) << message;
  EXPECT_EQ(ReadText(package), ReadText(fresh.dir / "data/mime/packages/ondrel-archive.xml"));
  EXPECT_EQ(ReadText(icon), ReadText(fresh.dir / "data/icons/hicolor/scalable/apps/ondrel.svg"));

  // The "--" package is put back to check that unregister also recognises it and removes it.
  ASSERT_TRUE(WriteText(package, kOldPackage));
  ASSERT_TRUE(UnregisterAssociation(home.paths, false, &message)) << message;
  EXPECT_TRUE(Files(home.dir.path()).empty());
}

// A program found on PATH, or "" when there is none.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  // The <= lets the text after the last colon be tried too. An empty entry is skipped by the end >
  // start check, so it never means the current folder. For example, "/bin::/usr/bin" tries only
  // /bin and /usr/bin.
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

// The type the globs2 file of a MIME database gives `pattern`, or "".
std::string GlobType(const fs::path& globs2, const std::string& pattern) {
  const std::string text = ReadText(globs2);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // weight:type:pattern[:flags]
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    // Blank lines, comment lines and lines with fewer than two colons are skipped.
    if (line.empty() || line[0] == '#' || b == std::string::npos) continue;
    const size_t c = line.find(':', b + 1);
    // With no third colon, c is npos and substr takes the rest of the line.
    if (line.substr(b + 1, c == std::string::npos ? c : c - b - 1) == pattern) {
      return line.substr(a + 1, b - a - 1);
    }
  }
  return "";
}

TEST(Association, TheMimeDatabaseRecognisesBothPatterns) {
  // The test needs the real tool to build globs2, so it is skipped where the tool is missing.
  if (OnPath("update-mime-database").empty()) {
    GTEST_SKIP() << "update-mime-database (shared-mime-info) is not installed";
  }
  Home home;
  std::string message;
  ASSERT_TRUE(RegisterAssociation(home.paths, home.program, true, &message)) << message;
  // The refresh ran update-mime-database on data/mime, which writes globs2 there.
  const fs::path globs2 = home.dir / "data/mime/globs2";
  EXPECT_EQ(GlobType(globs2, "*.qel"), kMimeType) << ReadText(globs2);
  EXPECT_EQ(GlobType(globs2, "*.vorn"), kMimeType) << ReadText(globs2);

  ASSERT_TRUE(UnregisterAssociation(home.paths, true, &message)) << message;
  // After unregistering with refresh, the rebuilt database no longer maps *.qel.
  EXPECT_EQ(GlobType(globs2, "*.qel"), "") << ReadText(globs2);
}

// Puts PATH back as it was.
class PathGuard {
 public:
  // Records whether PATH was set at all, so the destructor can unset it rather than set it to
  // empty.
  explicit PathGuard(const std::string& path) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() {
    if (had_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(Association, AHelperToolsRefusalIsReportedWithItsOutput) {
  // Stand-ins for update-mime-database; each records its arguments.
  struct Case {
    const char* script;
    bool ok;
    const char* in_message;
  };
  // A tool that exits 0 but reports a parse failure must still fail registration, because the
  // globs are then missing from the database. A nonzero exit is reported with its status and
  // output. A tool that writes both globs into globs2 lets registration succeed.
  const Case cases[] = {
      // Parses nothing, says so, and still exits 0, as the real one does.
      {"echo \"Failed to parse '$1/packages/ondrel-archive.xml'\" >&2\nexit 0\n", false,
       "Failed to parse '"},
      {"echo 'out of space' >&2\nexit 3\n", false, "exited with status 3:\nout of space"},
      {"printf '50:application/x-ondrel-archive:*.qel\\n"
       "50:application/x-ondrel-archive:*.vorn\\n' >\"$1/globs2\"\n",
       true, "now open in this program"},
  };
  for (const Case& c : cases) {
    Home home;
    // A folder name that a shell would split and run.
    home.paths.data_home = (home.dir / "da ta; touch pwned").string();
    const fs::path tools = home.dir / "tools";
    fs::create_directories(tools);
    const std::string record = (home.dir / "arguments").string();
    const fs::path tool = tools / "update-mime-database";
    // The script first writes its argument count and each argument, each followed by '|', into the
    // record file. It then runs the case's body.
    ASSERT_TRUE(WriteText(tool, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >'" + record + "'\n" +
                                    c.script));
    // owner_all makes the script executable.
    fs::permissions(tool, fs::perms::owner_all);
    std::string message;
    {
      // PATH holds only the tools folder during the call. The guard restores it before the checks
      // below.
      PathGuard guard(tools.string());
      EXPECT_EQ(RegisterAssociation(home.paths, home.program, true, &message), c.ok) << message;
    }
    EXPECT_NE(message.find(c.in_message), std::string::npos) << message;
    // "1|" shows exactly one argument: the data folder with /mime appended, not split.
    EXPECT_EQ(ReadText(record), "1|" + home.paths.data_home + "/mime|");
    // Neither the scratch folder nor the working folder gains the file that the folder name's
    // command would create.
    EXPECT_FALSE(fs::exists(home.dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
  }
}

TEST(Association, ExecLineQuotesThePath) {
  // Each expected value is the C++ literal of the Exec= text. In the escaped forms, each of $, `
  // and " gets two backslashes before it, one backslash becomes four, and % doubles to %%.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/vorn_gui", "\"/usr/bin/vorn_gui\" %f"},
      {"/a b/$x`y\"z", "\"/a b/\\\\$x\\\\`y\\\\\"z\" %f"},
      {"/a\\b", "\"/a\\\\\\\\b\" %f"},
      {"/100%/g", "\"/100%%/g\" %f"},
  };
  for (const auto& [program, line] : cases) EXPECT_EQ(DesktopExecLine(program), line) << program;
  Home home;
  std::string message;
  // A relative program path and one containing a newline are refused before anything is written.
  EXPECT_FALSE(RegisterAssociation(home.paths, "relative/vorn_gui", false, &message));
  EXPECT_FALSE(RegisterAssociation(home.paths, "/bad\nname", false, &message));
  EXPECT_TRUE(Files(home.dir.path()).empty());
}

}  // namespace
}  // namespace vorn::gui
