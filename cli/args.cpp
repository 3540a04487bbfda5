/*
 * Turns argv into Args. ParseCommandLine walks the arguments after the command word and tries each
 * as a tier name, then as a prefixed option or flag, and otherwise keeps it as a positional.
 * Numeric values go through MebibytesToBytes or ThreadCount, and filter names through
 * FilterFromName. An unusable value or unknown option is named on standard error and parsing ends
 * with Usage()'s result. After the loop, an unknown codec or a missing positional also ends it.
 */
#include "cli/args.h"

#include <cstdio>
#include <limits>

#include "cli/console.h"
#include "engine/codec_registry.h"
#include "engine/plan/tiers.h"

namespace vorn::cli {

namespace {

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Matches the characters std::isspace accepts in the C locale, whatever locale is set.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Exact, case-sensitive linear search; no trimming is done.
std::optional<int> FilterFromName(const std::string& name) {
  static const struct {
    const char* name;
    int id;
  } kFilters[] = {
      {"auto", -1}, {"none", 0}, {"x86", 1},  {"x64", 2},    {"arm64", 4}, {"armt", 5},
      {"arm", 6},   {"wav", 7},  {"bmp", 8},  {"float", 9},  {"utf16", 10}, {"riscv", 11},
  };
  for (const auto& filter : kFilters) {
    if (name == filter.name) return filter.id;
  }
  return std::nullopt;
}

std::optional<u64> MebibytesToBytes(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  // A minus sign would wrap around in strtoull: refuse it.
  constexpr u64 kMaxMebibytes = std::numeric_limits<u64>::max() >> 20;
  u64 value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    u64 digit = static_cast<u64>(text[i] - '0');
    // Refuses before multiplying: value * 10 + digit <= max exactly when value <= (max - digit) /
    // 10. With value 1759218604441, digit 5 passes, giving max itself; digit 6 gives (max - 6) /
    // 10 = 1759218604440, which is less than value, so it is refused.
    if (value > (kMaxMebibytes - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    digits = true;
  }
  // Reading stops at the first non-digit, so "4x" gives 4 MiB. A '-' leaves no digits, and "0x10"
  // reads only 0; both are refused.
  if (!digits || value == 0) return std::nullopt;
  return value << 20;
}

std::optional<int> ThreadCount(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  // A sign is accepted so atoi-like text parses, but a negative value is refused below, "-0"
  // included.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Checking after every digit keeps value at most 10249, so arbitrarily long digit strings
    // never overflow long long.
    if (value > kMaxThreads) return std::nullopt;
  }
  if (negative || value < 1) return std::nullopt;
  return static_cast<int>(value);
}

std::string UnknownCodecMessage(const std::string& name) {
  return "unknown codec " + Printable(name) + " (this build has " + AcceptedCodecNames() + ")\n";
}

std::optional<int> ParseCommandLine(int argc, const char* const* argv, Args* args,
                                    std::string* command) {
  // A command word alone is as malformed as nothing at all.
  if (argc < 3) return Usage();
  *command = argv[1];
  // Set before the loop so any later level option replaces it; the last one given wins.
  args->settings.tier = FindTier("balanced");
  const bool bench = *command == "b";

  for (int a = 2; a < argc; ++a) {
    const std::string s = argv[a];
    const size_t n = s.size();
    // An option whose value cannot be used: named, then the usage.
    auto invalid = [&s] {
      std::fprintf(stderr, "invalid value %s\n", Printable(s).c_str());
      return Usage();
    };
    // Once b has its input path, every later argument, even one beginning with '-', becomes a
    // bench item unparsed. This is how "-fast" reaches BenchCommand as an item.
    if (bench && !args->positionals.empty()) {
      args->bench_items.push_back(s);
      continue;
    }
    // Tiers are tried before every other option, so a tier whose name matched another option's
    // text would take precedence.
    if (n > 1 && s[0] == '-' && FindTier(s.substr(1)) != nullptr) {
      args->settings.tier = FindTier(s.substr(1));
    } else if (StartsWith(s, "-codec=")) {
      args->settings.codec = s.substr(7);
    } else if (StartsWith(s, "-B") && n > 2) {
      auto bytes = MebibytesToBytes(s.substr(2));
      if (!bytes) return invalid();
      args->settings.block = *bytes;
    } else if (StartsWith(s, "-T") && n > 2) {
      auto threads = ThreadCount(s.substr(2));
      if (!threads) return invalid();
      args->settings.threads = *threads;
      args->threads_given = true;
    } else if (StartsWith(s, "-M") && n > 2) {
      auto bytes = MebibytesToBytes(s.substr(2));
      if (!bytes) return invalid();
      args->settings.memory = *bytes;
    } else if (StartsWith(s, "-filter=")) {
      auto filter = FilterFromName(s.substr(8));
      if (!filter) return invalid();
      args->settings.filter = *filter;
    } else if (s == "-v") {
      args->verbose = true;
    } else if (s == "-f") {
      args->force = true;
    } else if (s == "-allcores") {
      args->all_cores = true;
    } else if (n > 0 && s[0] == '-') {
      std::fprintf(stderr, "unknown option %s\n", Printable(s).c_str());
      return Usage();
    } else {
      args->positionals.push_back(s);
    }
  }

  // A misspelt -codec= is reported by every command.
  const std::string unknown = UnknownCodec(args->settings);
  // Runs after the loop, so a bad codec is reported wherever -codec= appeared. An invalid value
  // met earlier still returns first.
  if (!unknown.empty()) {
    std::fputs(UnknownCodecMessage(unknown).c_str(), stderr);
    return Usage();
  }
  // Valid options alone are not enough; at least one positional is required.
  if (args->positionals.empty()) return Usage();
  return std::nullopt;
}

}  // namespace vorn::cli
