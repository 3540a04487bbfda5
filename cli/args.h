// The parsed command line of `vorn` and the parser that fills it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/records.h"

namespace vorn::cli {

// The largest -T accepted: more coding threads than this is a typing slip,
// not a machine, and would only exhaust the process's thread limit.
inline constexpr int kMaxThreads = 1024;

// Everything the commands need from the command line. Owned by main and
// passed by reference to the commands.
struct Args {
  Settings settings;  // tier "balanced" unless a level option names another
  bool verbose = false;             // -v
  bool force = false;               // -f
  bool all_cores = false;           // -allcores
  bool threads_given = false;       // a valid -T
  std::vector<std::string> positionals;  // arguments that are not options
  std::vector<std::string> bench_items;  // b: everything after its path
};

// The filter id of a -filter= name ("auto" is -1); none for an unknown name
// (names are case-sensitive; .NET, xlsx and JPEG cannot be forced).
std::optional<int> FilterFromName(const std::string& name);

// Reads a -B or -M value: leading decimal digits (after optional blanks and
// "+"), in MiB, turned into bytes. None when there are no digits, when the
// value is 0, negative, or does not fit in 64 bits once shifted.
std::optional<u64> MebibytesToBytes(const std::string& text);

// Reads a -T value like atoi (blanks, sign, leading digits); none below 1,
// above kMaxThreads or on overflow.
std::optional<int> ThreadCount(const std::string& text);

// "unknown codec NAME (this build has store, sorb-e2, …)\n": the message
// for a codec name this build cannot make, with the names it can.
std::string UnknownCodecMessage(const std::string& name);

// Parses argv[1..argc) into *args and *command. Returns an exit code when
// the command line is finished (the usage text or a message was written to
// standard error); none when the command should run.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, Args* args,
                                    std::string* command);

}  // namespace vorn::cli
