// vorn: the command-line archiver. Reads a command word and its arguments,
// settles the cores and the thread count, runs one command and returns its
// exit code.
#include <clocale>
#include <cstdio>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "io/stop_signals.h"
#include "io/system.h"

int main(int argc, char** argv) {
  // libarchive returns UTF-8 member names only under a UTF-8 locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  using namespace vorn::cli;

  Args args;
  std::string command;
  if (auto code = ParseCommandLine(argc, argv, &args, &command)) return *code;
  // Listing reads tables only: it keeps one thread and the process's cores.
  if (command != "l") {
    std::string cores = vorn::PreferFastCores(!args.all_cores);
    if (!args.threads_given) args.settings.threads = vorn::UsableCores();
    if (args.verbose) {
      std::printf("  %s; %d thread%s\n", cores.c_str(), args.settings.threads,
                  args.settings.threads >= 2 ? "s" : "");
    }
  }

  // Ctrl-C, kill or a closed terminal cancel the command like a failure, so
  // that nothing half-written is left behind; the commands hand this flag on.
  // Until a command says otherwise, a stop removes what is not committed and
  // ends the process at once, without waiting for a codec to finish a block.
  // Installed once the cores are settled, so that its watcher thread (the
  // first thread) keeps to them like every later one.
  args.settings.cancel = vorn::CancelOnStopSignals();
  vorn::EndProcessOnStop("cancelled", 3);

  if (command == "c") return CompressCommand(args);
  if (command == "d") return DecompressCommand(args, false);
  if (command == "t") return DecompressCommand(args, true);
  if (command == "l") return ListCommand(args);
  if (command == "b") return BenchCommand(args);
  if (command == "convert") return ConvertCommand(args);
  return Usage();
}
