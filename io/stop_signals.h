// Ctrl-C, kill and a closed terminal as a cancellation: the process keeps
// running until the operation in hand stops on the flag, so that its
// writers and sinks remove what they had not committed (staging folders,
// "<archive>.partial") instead of leaving them behind.
#pragma once

#include <atomic>

namespace vorn {

// Installs handlers for SIGINT, SIGTERM and SIGHUP (once per process) and
// returns the flag they set. The first signal sets the flag and restores
// the default action, so a second one ends the process at once.
const std::atomic<bool>* CancelOnStopSignals();

}  // namespace vorn
