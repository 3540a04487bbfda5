// A run stopped by SIGINT, SIGTERM or SIGHUP (Ctrl-C, kill, a closed
// terminal) cancels like any failure: no "<archive>.partial" and no staging
// folder is left behind, and what was committed stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "tests/vorn_runner.h"

namespace vorn::testing {
namespace {

class CliSignalTest : public VornTest {
 protected:
  // 48 members of 1 MiB of random bytes: stored, they take long enough to
  // be caught in the middle.
  void MakeInput() {
    std::mt19937_64 random(7);
    std::string bytes(1 << 20, '\0');
    for (int i = 0; i < 48; ++i) {
      for (char& c : bytes) c = static_cast<char>(random());
      Write("in/f" + std::to_string(i), bytes);
    }
  }

  // Starts vorn in `work_`, sends `signal` as soon as `started` holds, and
  // returns the wait status; -1 when the run ended before it was caught.
  // Watches for as long as the run lasts, however slow the machine.
  int RunAndSignal(const std::vector<std::string>& args, int signal,
                   const std::function<bool()>& started) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // As from a terminal: a test runner started in the background of a
      // script hands on SIGINT ignored, and vorn keeps ignored signals so.
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      if (::chdir(work_.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(bin_.c_str()));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::freopen("/dev/null", "w", stdout);
      ::execv(bin_.c_str(), argv.data());
      ::_exit(127);
    }
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return -1;  // ended first
      if (started()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Held still first, so that a run that ends meanwhile is told apart
    // from one that the signal stopped; the signal lands on SIGCONT.
    ::kill(pid, SIGSTOP);
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED);
    if (!WIFSTOPPED(status)) return -1;  // ended first
    ::kill(pid, signal);
    ::kill(pid, SIGCONT);
    ::waitpid(pid, &status, 0);
    return status;
  }

  // Starts vorn in `work_` with its standard output on a pipe and its
  // standard error in `err_file`; returns its pid and the pipe's read end.
  pid_t Start(const std::vector<std::string>& args, const fs::path& err_file, int* out_fd) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      if (::chdir(work_.c_str()) != 0) ::_exit(127);
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      if (!::freopen(err_file.c_str(), "w", stderr)) ::_exit(127);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(bin_.c_str()));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(bin_.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    *out_fd = fds[0];
    return pid;
  }

  // Reads the pipe until a line holding `text` has come (true) or the
  // writer closed it (false). Blocks: an event, not a deadline.
  static bool WaitForLine(int fd, const std::string& text) {
    std::string seen;
    char buffer[4096];
    for (;;) {
      if (seen.find(text) != std::string::npos) return true;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      seen.append(buffer, static_cast<size_t>(n));
    }
  }

  // 48 MiB of random bytes in one member: -fast takes seconds over it.
  void MakeLargeInput(const std::string& folder) {
    std::mt19937_64 random(9);
    std::string bytes(48 << 20, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    Write(folder + "/big.bin", bytes);
  }

  bool HasStaging(const fs::path& dir) {
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(dir, ignored)) {
      if (StartsWith(item.path().filename().string(), ".vorn-extract-")) return true;
    }
    return false;
  }
};

TEST_F(CliSignalTest, StoppedCompressionLeavesNoPartialArchive) {
  MakeInput();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    int status = RunAndSignal({"c", "-codec=store", "-T1", "in", "out.qel"}, signal,
                              [&] { return fs::exists(Path("out.qel.partial")); });
    if (status == -1) continue;  // finished before the signal: nothing to see
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << signal << " killed the process";
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_FALSE(fs::exists(Path("out.qel.partial"))) << "signal " << signal;
    EXPECT_FALSE(fs::exists(Path("out.qel"))) << "signal " << signal;
  }
}

TEST_F(CliSignalTest, StoppedExtractionLeavesNoStagingFolder) {
  MakeInput();
  ASSERT_EQ(Run({"c", "-codec=store", "in", "in.qel"}).code, 0);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    fs::remove_all(Path("out"));
    fs::create_directories(Path("out"));
    int status = RunAndSignal({"d", "-T1", "in.qel", "out"}, signal,
                              [&] { return HasStaging(Path("out")); });
    if (status == -1) continue;
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << signal << " killed the process";
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_FALSE(HasStaging(Path("out"))) << "signal " << signal;
    // Whatever was committed is whole.
    std::error_code ignored;
    for (const auto& item : fs::recursive_directory_iterator(Path("out"), ignored)) {
      if (item.is_regular_file()) {
        EXPECT_EQ(item.file_size(), 1u << 20) << item.path();
      }
    }
  }
}

TEST_F(CliSignalTest, StopInsideACodecEndsPromptlyAndCleansUpEvenWhenRepeated) {
  // Stopped while a block is in the codec: the run ends with the cancel
  // code after removing its partial archive, and a second signal during
  // the clean-up neither kills it nor skips the clean-up.
  MakeLargeInput("in");
  for (int second : {0, SIGINT, SIGTERM}) {
    int out = -1;
    const pid_t pid = Start({"c", "-fast", "-T2", "in", "out.qel"}, root_ / "err", &out);
    ASSERT_GT(pid, 0);
    const bool started = WaitForLine(out, "Starting compression");
    if (started) {
      ::kill(pid, SIGINT);
      if (second != 0) ::kill(pid, second);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    ASSERT_TRUE(started) << "vorn ended before it started compressing";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;  // finished first
    EXPECT_TRUE(WIFEXITED(status)) << "a signal killed the process";
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(ReadText(root_ / "err").find("cancelled"), std::string::npos)
        << ReadText(root_ / "err");
    EXPECT_FALSE(fs::exists(Path("out.qel.partial"))) << "second signal " << second;
    EXPECT_FALSE(fs::exists(Path("out.qel"))) << "second signal " << second;
  }
}

TEST_F(CliSignalTest, SecondRunOnTheSameArchiveFailsAndLeavesTheFirstAlone) {
  MakeLargeInput("first");
  Write("second/small.txt", "small");
  int out = -1;
  const pid_t pid = Start({"c", "-fast", "-T2", "first", "same.qel"}, root_ / "err", &out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForLine(out, "Starting compression"));
  // The first run is compressing now, its partial archive in place.
  RunResult second = Run({"c", "-fast", "second", "same.qel"});
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(root_ / "err");
  if (second.code == 0) return;  // the first had finished already: no contest
  EXPECT_EQ(second.code, 2);
  EXPECT_EQ(second.err, "same.qel is already being written by another process\n");
  // What is in place is the first run's whole archive.
  RunResult test = Run({"t", "same.qel"});
  EXPECT_EQ(test.code, 0) << test.err;
  RunResult list = Run({"l", "same.qel"});
  EXPECT_NE(list.out.find("big.bin"), std::string::npos) << list.out;
  EXPECT_FALSE(fs::exists(Path("same.qel.partial")));
}

}  // namespace
}  // namespace vorn::testing
