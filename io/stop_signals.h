// Ctrl-C, kill and a closed terminal as a cancellation that ends promptly
// and leaves nothing half-written behind.
//
// A stop signal (SIGINT, SIGTERM, SIGHUP) only sets the cancel flag and
// wakes a watcher thread; the handler stays installed, so a second signal
// during the clean-up changes nothing. What the watcher does depends on the
// front-end's setting:
//  - EndProcessOnStop: it removes every registered output (staging folders,
//    "<archive>.partial", ...), prints the front-end's message and ends the
//    process with its exit code at once, whatever the coding threads are
//    doing (a block in a codec may otherwise run for seconds).
//  - OnlyFlagOnStop (the default): it does nothing more; the operation in
//    hand sees the flag and stops, or runs a step that must finish (moving
//    a finished archive into place) to its end.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace vorn {

// Installs the handlers and starts the watcher (once per process) and
// returns the flag the handlers set. A signal ignored at start (nohup, a
// background job of a script) stays ignored.
const std::atomic<bool>* CancelOnStopSignals();

// From now on a stop signal ends the process: every registered output is
// removed, `message` is printed as a line on standard error (standard
// output is flushed first) and the process exits with `exit_code`. When a
// stop came earlier, that happens here, on the calling thread.
void EndProcessOnStop(std::string message, int exit_code);
// From now on a stop signal only sets the flag. Returns once a stop that
// is already ending the process has finished (it never returns then).
void OnlyFlagOnStop();

// Registers the removal of an output that is not committed yet, for as
// long as the object lives. `remove` runs on the watcher thread while the
// owner's threads may still be running, and must not block: removing files
// by name or through descriptors the owner keeps open is the intent.
class StopCleanup {
 public:
  explicit StopCleanup(std::function<void()> remove);
  ~StopCleanup();
  StopCleanup(const StopCleanup&) = delete;
  StopCleanup& operator=(const StopCleanup&) = delete;

 private:
  std::function<void()> remove_;
};

// Held by an owner while it creates, moves or removes what its clean-up
// removes, so that a stop never runs in the middle of such a step (and no
// step runs after the clean-up). Recursive; hold it only for such steps.
std::unique_lock<std::recursive_mutex> HoldStops();

}  // namespace vorn
