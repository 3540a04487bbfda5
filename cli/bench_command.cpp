// b: measures tiers and codecs on one input without writing anything: each
// item compresses the input into an archive in memory and decodes it again
// while comparing every member with the input.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/io_api.h"
#include "cli/writers.h"
#include "engine/engine.h"
#include "engine/plan/tiers.h"

namespace vorn::cli {

int BenchCommand(const Args& args) {
  if (args.positionals.size() != 1) return Usage();
  const std::string& input = args.positionals[0];

  CollectedInput collected;
  if (!CollectCommandInput(input, &collected)) return 2;
  ReportSkipped(collected.skipped, args.verbose);
  const std::vector<Entry>& entries = collected.entries;
  DiskReader reader(collected.paths, input);
  std::string message;
  u64 total = 0;
  for (const Entry& entry : entries) total += entry.size;
  const int threads = args.settings.threads;
  std::printf("%s (%llu bytes in %zu entries), %d thread%s\n", Printable(input).c_str(),
              static_cast<unsigned long long>(total), entries.size(), threads,
              threads >= 2 ? "s" : "");

  std::vector<std::string> items = args.bench_items;
  if (items.empty()) items = {"-fast", "-balanced"};
  int failures = 0;
  for (const std::string& item : items) {
    Settings settings = args.settings;
    settings.codec.clear();
    if (!item.empty() && item[0] == '-') {
      settings.tier = FindTier(item.substr(1));
      if (settings.tier == nullptr) {
        std::fprintf(stderr, "unknown tier %s\n", Printable(item).c_str());
        return 1;
      }
    } else {
      settings.codec = item;
      if (!UnknownCodec(settings).empty()) {
        std::fputs(UnknownCodecMessage(item).c_str(), stderr);
        return 1;
      }
    }

    // Compress spoils the list it is given on failure: every run gets a
    // fresh copy of the list as collected.
    std::vector<Entry> run_entries = entries;
    MemoryArchive archive;
    CompareWriter compare(&reader);
    ArchiveInfo info;
    const double t0 = Now();
    const bool compressed = Compress(run_entries, reader, settings, archive, &info, &message);
    const double t1 = Now();
    bool ok = compressed;
    if (compressed) {
      ok = Decompress(archive, settings.threads, compare, nullptr, &message, nullptr,
                      settings.cancel, settings.memory);
    }
    const double t2 = Now();
    const std::string outcome = ok ? "ok" : message;
    if (!ok) ++failures;

    const u64 packed = archive.Size();
    if (ok) {
      std::printf("  %-16s %12zu  x%.3f  %8.2f MB/s  %8.2f MB/s  %s\n",
                  Printable(item).c_str(), static_cast<size_t>(packed),
                  packed == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(packed),
                  MegabytesPerSecond(static_cast<double>(total), t1 - t0),
                  MegabytesPerSecond(static_cast<double>(total), t2 - t1), outcome.c_str());
    } else {
      // A failed run measured nothing worth showing: its size and speeds
      // are those of a broken or missing archive.
      std::printf("  %-16s failed: %s\n", Printable(item).c_str(), Printable(outcome).c_str());
    }
    if (args.verbose && compressed) PrintInfo(info, false);
    std::fflush(stdout);
  }
  std::printf("  peak memory %.0f MB\n", PeakMemoryMB());
  return failures == 0 ? 0 : 3;
}

}  // namespace vorn::cli
