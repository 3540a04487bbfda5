#include "io/stop_signals.h"

#include <signal.h>

namespace vorn {

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a signal handler");

extern "C" void OnStopSignal(int signal_number) {
  g_stop.store(true);
  ::signal(signal_number, SIG_DFL);
}

}  // namespace

const std::atomic<bool>* CancelOnStopSignals() {
  static const bool installed = [] {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction action = {};
      // A signal ignored at start (nohup, a background job of a script)
      // stays ignored.
      if (::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        continue;
      }
      action = {};
      action.sa_handler = OnStopSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      ::sigaction(signal_number, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
  return &g_stop;
}

}  // namespace vorn
