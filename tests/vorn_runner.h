// Runs the built `vorn` (found by VornProgram in vorn_program.h) as a user
// would, in a scratch folder of the test's own, and captures its
// exit code, standard output and standard error. Small helpers make and
// compare files under that folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vorn_program.h"

namespace vorn::testing {

namespace fs = std::filesystem;

// The option that makes a run quick where the codec does not matter.
inline const std::string kStore = "-codec=store";

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder per test: `work` is where vorn runs.
class VornTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = VornProgram();
    ASSERT_FALSE(bin_.empty()) << "no vorn program: set VORN_BIN, or build vorn beside the tests";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("vorn-cli-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
             std::to_string(std::random_device{}()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    work_ = root_ / "work";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Runs vorn with `args` in `work_`; `env` entries are set for the run.
  RunResult Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) {
    std::string command = "cd " + ShellQuote(work_.string()) + " && ";
    for (const auto& [name, value] : env) command += name + "=" + ShellQuote(value) + " ";
    command += ShellQuote(bin_);
    for (const std::string& arg : args) command += " " + ShellQuote(arg);
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    command += " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string());
    int status = std::system(command.c_str());
    RunResult result;
    // A wait status: the exit code sits in bits 8..15 of a normal exit.
    result.code = (status & 0x7f) == 0 ? (status >> 8) & 0xff : -1;
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
  }

  fs::path Path(const std::string& relative) const { return work_ / relative; }
  void Write(const std::string& relative, const std::string& bytes) {
    WriteText(work_ / relative, bytes);
  }
  std::string Read(const std::string& relative) const { return ReadText(work_ / relative); }

  std::string bin_;
  fs::path root_;
  fs::path work_;
};

// Every file and folder under `dir`, by relative name, with the bytes of the
// files ("/" for a folder).
inline std::map<std::string, std::string> TreeOf(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(item.path(), dir).generic_string();
    tree[name] = item.is_directory() ? std::string("/") : ReadText(item.path());
  }
  return tree;
}

// Whether `text` has the shape of `pattern`, in which "^" stands for one
// digit, "~" for one or more digits and "|" for any characters short of a
// line break; every other character stands for itself.
inline bool MatchesShape(const std::string& text, const std::string& pattern, size_t t = 0,
                         size_t p = 0) {
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  for (; p < pattern.size(); ++p) {
    const char c = pattern[p];
    if (c == '^') {
      if (!digit(t)) return false;
      ++t;
    } else if (c == '~') {
      if (!digit(t)) return false;
      while (digit(t)) ++t;
    } else if (c == '|') {
      for (size_t end = t;; ++end) {
        if (MatchesShape(text, pattern, end, p + 1)) return true;
        if (end >= text.size() || text[end] == '\n') return false;
      }
    } else {
      if (t >= text.size() || text[t] != c) return false;
      ++t;
    }
  }
  return t == text.size();
}

inline bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace vorn::testing
