#include "gui/association.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

extern char** environ;

namespace vorn::gui {

namespace {

// Every file we write carries this text, so that unregistering (and a
// second registration) can tell it from one the user or another program
// put there. It sits inside XML comments, where "--" is forbidden (a
// parser rejects the whole file), so it names no option.
constexpr const char* kMark = "Written by vorn_gui for its archive types";
// The mark of earlier versions, whose MIME package no parser accepted:
// their files are still ours, to replace or to remove.
constexpr const char* kOldMark = "Written by vorn_gui --register";
// The whole comment line of every file we write.
constexpr const char* kMarkNote =
    "Written by vorn_gui for its archive types; its unregister option removes it.";
static_assert(std::string_view(kMarkNote).starts_with(kMark));

std::string MimePackagePath(const AssociationPaths& p) {
  return p.data_home + "/mime/packages/ondrel-archive.xml";
}
std::string DesktopPath(const AssociationPaths& p) {
  return p.data_home + "/applications/" + kDesktopId;
}
std::string IconPath(const AssociationPaths& p) {
  return p.data_home + "/icons/hicolor/scalable/apps/ondrel.svg";
}
std::string MimeAppsPath(const AssociationPaths& p) { return p.config_home + "/mimeapps.list"; }

std::string MimePackage() {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!-- ") +
         kMarkNote +
         " -->\n"
         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
         "  <mime-type type=\"" +
         kMimeType +
         "\">\n"
         "    <comment>Ondrel archive</comment>\n"
         "    <icon name=\"ondrel\"/>\n"
         "    <generic-icon name=\"package-x-generic\"/>\n"
         "    <magic priority=\"50\">\n"
         "      <match type=\"string\" offset=\"0\" value=\"VORN\"/>\n"
         "    </magic>\n"
         "    <glob pattern=\"*.qel\"/>\n"
         "    <glob pattern=\"*.vorn\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

std::string DesktopEntry(const std::string& program) {
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Ondrel\n"
             "GenericName=Archiver\n"
             "Comment=Compress files and folders; preview and extract archives\n"
             "Exec=") +
         DesktopExecLine(program) +
         "\n"
         "Icon=ondrel\n"
         "Terminal=false\n"
         "Categories=Utility;Archiving;Compression;\n"
         "MimeType=" +
         kMimeType + ";\n" + "# " + kMarkNote + "\n";
}

// The program's emblem: six arms with side branches, on a dark square.
std::string IconSvg() {
  std::string arms;
  for (int i = 0; i < 6; ++i) {
    arms += "<g transform=\"rotate(" + std::to_string(i * 60) +
            " 32 32)\"><line x1=\"32\" y1=\"32\" x2=\"32\" y2=\"10\"/>"
            "<line x1=\"32\" y1=\"18\" x2=\"26\" y2=\"12\"/>"
            "<line x1=\"32\" y1=\"18\" x2=\"38\" y2=\"12\"/></g>";
  }
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- ") + kMarkNote +
         " -->\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
         "<rect x=\"2\" y=\"2\" width=\"60\" height=\"60\" rx=\"12\" fill=\"#07142a\"/>\n"
         "<g stroke=\"#5cdbf6\" stroke-width=\"3.5\" stroke-linecap=\"round\">" +
         arms + "</g>\n</svg>\n";
}

std::string SystemError(int code) { return std::strerror(code); }

enum class Found { kMissing, kOurs, kForeign, kLink, kError };

// What is at `path`, reading it (never through a link) into *content.
Found Inspect(const std::string& path, std::string* content, std::string* error) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Found::kMissing;
    *error = "cannot examine " + path + ": " + SystemError(errno);
    return Found::kError;
  }
  if (S_ISLNK(info.st_mode)) return Found::kLink;
  if (!S_ISREG(info.st_mode)) return Found::kForeign;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + SystemError(errno);
    return Found::kError;
  }
  content->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + SystemError(errno);
      ::close(fd);
      return Found::kError;
    }
    if (n == 0) break;
    content->append(buffer, static_cast<size_t>(n));
    // Ours are small; a large file is someone else's.
    if (content->size() > (1u << 20)) break;
  }
  ::close(fd);
  const bool ours = content->find(kMark) != std::string::npos ||
                    content->find(kOldMark) != std::string::npos;
  return ours ? Found::kOurs : Found::kForeign;
}

// Replaces (or creates) `path` with `content` through a new file in the
// same folder and a rename, which replaces a name and never follows it.
// `mode` is the new file's permission bits (before the umask when it is
// created, exactly when `keep_mode`).
bool WriteReplacing(const std::string& path, const std::string& content, mode_t mode,
                    bool keep_mode, std::string* error) {
  std::error_code code;
  const std::filesystem::path target(path);
  std::filesystem::create_directories(target.parent_path(), code);
  if (code) {
    *error = "cannot create " + target.parent_path().string() + ": " + code.message();
    return false;
  }
  const std::string temp = (target.parent_path() / ("." + target.filename().string() + ".vorn-" +
                                                    std::to_string(::getpid())))
                               .string();
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + SystemError(errno);
    return false;
  }
  bool ok = !keep_mode || ::fchmod(fd, mode) == 0;
  for (size_t written = 0; ok && written < content.size();) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  const int saved = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    *error = "cannot write " + path + ": " + SystemError(errno ? errno : saved);
    ::unlink(temp.c_str());
  }
  return ok;
}

// ------------------------------------------------------------ mimeapps.list

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

constexpr std::string_view kSection = "[Default Applications]";

// The section's header line and the line after its last line.
bool FindSection(const std::vector<std::string>& lines, size_t* header, size_t* end) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Trim(lines[i]) != kSection) continue;
    size_t j = i + 1;
    while (j < lines.size() && !Trim(lines[j]).starts_with("[")) ++j;
    *header = i;
    *end = j;
    return true;
  }
  return false;
}

// The value of our MIME type's line, when `line` is one.
bool OurKey(const std::string& line, std::string* value) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  if (Trim(std::string_view(line).substr(0, equals)) != kMimeType) return false;
  *value = std::string(Trim(std::string_view(line).substr(equals + 1)));
  return true;
}

bool IsOurValue(const std::string& value) {
  return value == kDesktopId || value == std::string(kDesktopId) + ";";
}

// What a helper tool did: whether it ran at all (a missing tool is not
// an error: the desktop then reads the files when it next rebuilds its
// caches), how it ended, and what it printed on either stream.
struct ToolRun {
  bool ran = false;
  bool exited_zero = false;
  std::string how;  // "exited with status 3", "was killed by signal 9"
  std::string output;
};

// Runs `tool` with the one argument `argument`, without a shell: no
// character of the path can change the command. Its output is kept for
// the user's message (up to kMaxToolOutputBytes; the rest is read and
// dropped so that the tool never blocks on a full pipe).
constexpr size_t kMaxToolOutputBytes = 4096;
ToolRun RunTool(const char* tool, const std::string& argument) {
  ToolRun run;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  std::string name = tool;
  std::string argument_copy = argument;
  char* argv[] = {name.data(), argument_copy.data(), nullptr};
  pid_t pid;
  const bool spawned = posix_spawnp(&pid, tool, &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const size_t room = kMaxToolOutputBytes - std::min(run.output.size(), kMaxToolOutputBytes);
      run.output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
  }
  ::close(pipe_ends[0]);
  if (!spawned) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;  // reaped elsewhere: nothing to judge
  }
  run.ran = true;
  if (WIFEXITED(status)) {
    run.exited_zero = WEXITSTATUS(status) == 0;
    run.how = "exited with status " + std::to_string(WEXITSTATUS(status));
  } else {
    run.how = "was stopped by signal " + std::to_string(WTERMSIG(status));
  }
  return run;
}

// The output without the blank lines and spaces around it.
std::string TrimmedOutput(const std::string& output) {
  const size_t start = output.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return output.substr(start, output.find_last_not_of(" \t\r\n") + 1 - start);
}

// Whether the text of a MIME database's globs2 file ("weight:type:glob"
// lines) maps both of our patterns to our type.
bool GlobsMapOurPatterns(const std::string& globs2) {
  bool qel = false;
  bool vorn = false;
  for (const std::string& line : SplitLines(globs2)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find(':');
    if (first == std::string::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    if (std::string_view(line).substr(first + 1, second - first - 1) != kMimeType) continue;
    size_t third = line.find(':', second + 1);
    if (third == std::string::npos) third = line.size();
    const std::string_view glob = std::string_view(line).substr(second + 1, third - second - 1);
    if (glob == "*.qel") qel = true;
    if (glob == "*.vorn") vorn = true;
  }
  return qel && vorn;
}

// Rebuilds the user's MIME and desktop caches where the tools exist. With
// `check_mapping`, the rebuilt MIME database must map our patterns (the
// MIME tool reports a package it cannot parse only in its output and still
// exits 0). False with *problem set when a tool refused.
bool Refresh(const AssociationPaths& paths, bool check_mapping, std::string* problem) {
  struct Step {
    const char* tool;
    std::string folder;
    bool builds_globs;
  };
  const Step steps[] = {{"update-mime-database", paths.data_home + "/mime", true},
                        {"update-desktop-database", paths.data_home + "/applications", false}};
  for (const Step& step : steps) {
    std::error_code code;
    if (!std::filesystem::is_directory(step.folder, code)) continue;
    const ToolRun run = RunTool(step.tool, step.folder);
    if (!run.ran) continue;
    std::string failure;
    if (!run.exited_zero) {
      failure = std::string(step.tool) + " " + run.how;
    } else if (check_mapping && step.builds_globs) {
      std::string globs;
      std::string error;
      if (Inspect(step.folder + "/globs2", &globs, &error) == Found::kError ||
          !GlobsMapOurPatterns(globs)) {
        failure = std::string(step.tool) + " did not take the .qel and .vorn types into " +
                  step.folder;
      }
    }
    if (failure.empty()) continue;
    const std::string output = TrimmedOutput(run.output);
    *problem = failure + (output.empty() ? "." : ":\n" + output);
    return false;
  }
  return true;
}

}  // namespace

AssociationPaths AssociationPathsFromEnvironment() {
  AssociationPaths paths;
  const char* home = std::getenv("HOME");
  const std::string home_text = home != nullptr ? home : "";
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (data != nullptr && data[0] == '/') {
    paths.data_home = data;
  } else if (!home_text.empty()) {
    paths.data_home = home_text + "/.local/share";
  }
  if (config != nullptr && config[0] == '/') {
    paths.config_home = config;
  } else if (!home_text.empty()) {
    paths.config_home = home_text + "/.config";
  }
  return paths;
}

std::string DesktopExecLine(const std::string& program) {
  // Inside the quotes '"', '`', '$' and '\' are escaped with '\'; the
  // desktop file's string rules then double every '\'; '%' is doubled
  // because Exec= gives it a meaning of its own.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\" %f";
}

bool RegisterAssociation(const AssociationPaths& paths, const std::string& program,
                         bool refresh, std::string* message) {
  if (paths.data_home.empty() || paths.config_home.empty()) {
    *message = "Cannot find your home folder (HOME is not set).";
    return false;
  }
  if (program.empty() || program[0] != '/') {
    *message = "Cannot find this program's own path.";
    return false;
  }
  for (unsigned char c : program) {
    if (c < 0x20 || c == 0x7F) {
      *message = "Cannot register a program whose path holds a control character.";
      return false;
    }
  }

  struct Planned {
    std::string path;
    std::string content;
  };
  const std::vector<Planned> files = {
      {MimePackagePath(paths), MimePackage()},
      {IconPath(paths), IconSvg()},
      {DesktopPath(paths), DesktopEntry(program)},
  };

  // Everything is checked before anything is written, so a refusal leaves
  // the user's folders as they were.
  std::vector<bool> needed;
  std::string error;
  for (const Planned& file : files) {
    std::string content;
    switch (Inspect(file.path, &content, &error)) {
      case Found::kMissing:
        needed.push_back(true);
        break;
      case Found::kOurs:
        needed.push_back(content != file.content);
        break;
      case Found::kLink:
        *message = file.path + " is a symbolic link; it is left alone. Remove it to register.";
        return false;
      case Found::kForeign:
        *message = file.path + " was not written by this program; it is left alone. Move it "
                               "away to register.";
        return false;
      case Found::kError:
        *message = error;
        return false;
    }
  }

  const std::string apps = MimeAppsPath(paths);
  std::string list_text;
  mode_t list_mode = 0644;
  bool list_exists = false;
  switch (Inspect(apps, &list_text, &error)) {
    case Found::kMissing:
      break;
    case Found::kOurs:
    case Found::kForeign: {
      list_exists = true;
      struct stat info;
      if (::lstat(apps.c_str(), &info) == 0) list_mode = info.st_mode & 07777;
      break;
    }
    case Found::kLink:
      *message = apps + " is a symbolic link; it is left alone. Set the default application "
                        "for " + kMimeType + " by hand, or replace the link by a file.";
      return false;
    case Found::kError:
      *message = error;
      return false;
  }
  std::vector<std::string> lines = SplitLines(list_text);
  size_t header = 0;
  size_t end = 0;
  bool list_needed = true;
  if (FindSection(lines, &header, &end)) {
    for (size_t i = header + 1; i < end; ++i) {
      std::string value;
      if (!OurKey(lines[i], &value)) continue;
      if (IsOurValue(value)) {
        list_needed = false;
      } else if (!value.empty()) {
        *message = std::string("The Ondrel archive type already opens with \"") + value +
                   "\" for this user. Remove that association first (or run --unregister of "
                   "that program).";
        return false;
      }
    }
    if (list_needed) {
      // An empty value of ours is replaced by the line below.
      std::string value;
      for (size_t i = end; i-- > header + 1;) {
        if (OurKey(lines[i], &value)) {
          lines.erase(lines.begin() + static_cast<long>(i));
          --end;
        }
      }
      lines.insert(lines.begin() + static_cast<long>(header) + 1,
                   std::string(kMimeType) + "=" + kDesktopId + ";");
    }
  } else {
    lines.push_back(std::string(kSection));
    lines.push_back(std::string(kMimeType) + "=" + kDesktopId + ";");
  }

  for (size_t i = 0; i < files.size(); ++i) {
    if (needed[i] && !WriteReplacing(files[i].path, files[i].content, 0644, false, &error)) {
      *message = "Could not write the association: " + error;
      return false;
    }
  }
  if (list_needed &&
      !WriteReplacing(apps, JoinLines(lines), list_mode, list_exists, &error)) {
    *message = "Could not write the association: " + error;
    return false;
  }
  std::string problem;
  if (refresh && !Refresh(paths, true, &problem)) {
    *message = "The association was written, but the desktop does not accept it: " + problem +
               "\n\nvorn_gui --unregister removes what was written.";
    return false;
  }
  *message = "Files named .qel (and .vorn) now open in this program for this user, listed as "
             "\"Ondrel archive\":\n\n" +
             program + "\n\nRun --register again if the program moves.";
  return true;
}

bool UnregisterAssociation(const AssociationPaths& paths, bool refresh, std::string* message) {
  if (paths.data_home.empty() || paths.config_home.empty()) {
    *message = "Cannot find your home folder (HOME is not set).";
    return false;
  }
  std::string error;
  std::string left;
  bool ok = true;
  for (const std::string& path : {MimePackagePath(paths), IconPath(paths), DesktopPath(paths)}) {
    std::string content;
    switch (Inspect(path, &content, &error)) {
      case Found::kOurs:
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
          error = "cannot remove " + path + ": " + SystemError(errno);
          ok = false;
        }
        break;
      case Found::kLink:
      case Found::kForeign:
        left += "\n" + path + " (not written by this program) is left alone.";
        break;
      case Found::kMissing:
        break;
      case Found::kError:
        ok = false;
        break;
    }
  }

  const std::string apps = MimeAppsPath(paths);
  std::string text;
  switch (Inspect(apps, &text, &error)) {
    case Found::kOurs:
    case Found::kForeign: {
      std::vector<std::string> lines = SplitLines(text);
      size_t header = 0;
      size_t end = 0;
      if (!FindSection(lines, &header, &end)) break;
      bool changed = false;
      for (size_t i = end; i-- > header + 1;) {
        std::string value;
        if (OurKey(lines[i], &value) && IsOurValue(value)) {
          lines.erase(lines.begin() + static_cast<long>(i));
          --end;
          changed = true;
        }
      }
      if (!changed) break;
      bool empty_section = true;
      for (size_t i = header + 1; i < end; ++i) {
        if (!Trim(lines[i]).empty()) empty_section = false;
      }
      if (empty_section) lines.erase(lines.begin() + static_cast<long>(header));
      bool empty_file = true;
      for (const std::string& line : lines) {
        if (!Trim(line).empty()) empty_file = false;
      }
      struct stat info;
      const mode_t mode = ::lstat(apps.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
      if (empty_file) {
        if (::unlink(apps.c_str()) != 0) {
          error = "cannot remove " + apps + ": " + SystemError(errno);
          ok = false;
        }
      } else if (!WriteReplacing(apps, JoinLines(lines), mode, true, &error)) {
        ok = false;
      }
      break;
    }
    case Found::kLink:
      left += "\n" + apps + " is a symbolic link and is left alone.";
      break;
    case Found::kMissing:
      break;
    case Found::kError:
      ok = false;
      break;
  }
  std::string problem;
  if (refresh && !Refresh(paths, false, &problem) && ok) {
    *message = "The association was removed, but the desktop's caches were not rebuilt: " +
               problem;
    return false;
  }
  if (!ok) {
    *message = "Could not remove the whole association: " + error;
    return false;
  }
  *message = "The .qel and .vorn file types are no longer registered for this user." + left;
  return true;
}

}  // namespace vorn::gui
