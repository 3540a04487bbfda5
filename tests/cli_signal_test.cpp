// A run stopped by SIGINT, SIGTERM or SIGHUP (Ctrl-C, kill, a closed
// terminal) cancels like any failure: no "<archive>.partial" and no staging
// folder is left behind, and what was committed stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
}  // namespace vorn::testing
