/*
 * Turns SIGINT, SIGTERM and SIGHUP into a shared flag plus a semaphore post, and a detached
 * watcher thread waits on that semaphore. Under the recursive mutex of a never-destroyed state,
 * the watcher runs the registered clean-ups and exits when the front-end asked for that.
 * EndProcessOnStop, OnlyFlagOnStop, StopCleanup and HoldStops take the same mutex, so a stop never
 * lands inside their steps.
 */
#include "io/stop_signals.h"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

namespace vorn {

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a signal handler");
// Posted by the handler (sem_post is async-signal-safe); the watcher waits on it.
sem_t g_wake;

// Never destroyed: the watcher may use it while the process exits.
struct StopState {
  std::recursive_mutex mutex;
  // Addresses of the remove_ members of live StopCleanup objects; each destructor erases its own
  // entry.
  std::vector<const std::function<void()>*> cleanups;
  bool end_process = false;
  std::string message;
  int exit_code = 3;
};

StopState& State() {
  static StopState* state = new StopState;
  return *state;
}

extern "C" void OnStopSignal(int) {
  // sem_post may change errno, which the interrupted code could be reading.
  const int saved = errno;
  g_stop.store(true);
  ::sem_post(&g_wake);
  errno = saved;
}

// Runs with the state's mutex held and never returns: no owner can start
// a step of its own after the clean-up.
[[noreturn]] void EndNow(StopState& state) {
  for (const std::function<void()>* remove : state.cleanups) (*remove)();
  std::fflush(stdout);
  const std::string line = state.message + "\n";
  // Retries on EINTR and continues after partial writes; any other failure gives up on the line.
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::_exit(state.exit_code);
}

void Watch() {
  for (;;) {
    // sem_wait returns early when interrupted, so it is retried until a post is taken.
    while (::sem_wait(&g_wake) != 0 && errno == EINTR) {
    }
    StopState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    // With end_process false the wake is dropped and only the flag remains set.
    if (state.end_process) EndNow(state);
  }
}

}  // namespace

const std::atomic<bool>* CancelOnStopSignals() {
  static const bool installed = [] {
    // Creates the state before the watcher or any handler can need it.
    State();
    ::sem_init(&g_wake, 0, 0);
    std::thread(Watch).detach();
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction action = {};
      if (::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        continue;
      }
      action = {};
      action.sa_handler = OnStopSignal;
      sigemptyset(&action.sa_mask);
      // SA_RESTART lets system calls interrupted by the signal resume.
      action.sa_flags = SA_RESTART;
      ::sigaction(signal_number, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
  return &g_stop;
}

void EndProcessOnStop(std::string message, int exit_code) {
  StopState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  state.end_process = true;
  state.message = std::move(message);
  state.exit_code = exit_code;
  // The watcher already consumed the earlier wake while end_process was false, so the stop is
  // acted on here.
  if (g_stop.load()) EndNow(state);
}

void OnlyFlagOnStop() {
  StopState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  // Taking the mutex waits out an EndNow already running, which never releases it.
  state.end_process = false;
}

StopCleanup::StopCleanup(std::function<void()> remove) : remove_(std::move(remove)) {
  StopState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  state.cleanups.push_back(&remove_);
}

StopCleanup::~StopCleanup() {
  StopState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  std::erase(state.cleanups, &remove_);
}

std::unique_lock<std::recursive_mutex> HoldStops() {
  return std::unique_lock<std::recursive_mutex>(State().mutex);
}

}  // namespace vorn
