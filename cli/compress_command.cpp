// c: packs one file or folder into a native archive, written under a
// temporary name and put in place only once it is complete.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/io_api.h"
#include "engine/engine.h"
#include "engine/plan/tiers.h"

namespace vorn::cli {

namespace {

// Shown before compressing: a frame line of 56 characters, the title, a
// line of our own and the frame again.
constexpr const char* kBannerLines[] = {
    "(*)=------------------------------------------------=(*)",
    "\tOndrel v0.8 - Archival Compressor",
    "\tthe smallest archive at a chosen cost",
    "(*)=------------------------------------------------=(*)",
};

}  // namespace

void ReportSkipped(const std::vector<SkippedItem>& skipped, bool verbose) {
  if (skipped.empty()) return;
  std::fprintf(stderr, "%s%s\n", SkippedSummary(skipped).c_str(),
               verbose ? ":" : " (not kept in archives; -v lists them)");
  if (!verbose) return;
  for (const SkippedItem& item : skipped) {
    std::fprintf(stderr, "  %s %s\n", SkippedKindName(item.kind, false),
                 Printable(Utf8Name(item.path)).c_str());
  }
}

int CompressCommand(const Args& args) {
  if (args.positionals.size() > 2) return Usage();
  std::string input = args.positionals[0];
  // '\\' is an ordinary character of a name here, not a separator.
  while (input.size() > 1 && input.back() == '/') input.pop_back();
  const bool named = args.positionals.size() == 2;
  const std::string archive = named ? args.positionals[1] : DefaultArchivePath(input);

  // A default archive is never replaced without -f; anything of that name,
  // a dangling link included, counts as existing.
  if (!named && !args.force && PathExists(archive)) {
    std::fprintf(stderr, "%s already exists: name the archive, or use -f to replace it\n",
                 Printable(archive).c_str());
    return 2;
  }

  // Refused before the input is read: a large folder at a strong level
  // takes hours, and the sink would find this only once they are spent.
  if (const std::string problem = ArchivePathProblem(archive); !problem.empty()) {
    std::fprintf(stderr, "%s\n", Printable(problem).c_str());
    return 2;
  }

  CollectedInput collected;
  if (!CollectCommandInput(input, &collected)) return 2;
  std::vector<Entry>& entries = collected.entries;
  const std::vector<std::filesystem::path>& paths = collected.paths;
  std::string message;

  // The archive must not replace one of its own inputs, however its name
  // is spelt; nor may "<archive>.partial", which it is built as.
  for (const std::string& name : {archive, archive + ".partial"}) {
    const long input_index = InputNamedBy(name, paths);
    if (input_index < 0) continue;
    std::fprintf(stderr, "cannot write %s: %s is %s being compressed; name another archive\n",
                 Printable(archive).c_str(), Printable(name).c_str(),
                 entries[input_index].folder ? "a folder" : "a file");
    return 2;
  }
  ReportSkipped(collected.skipped, args.verbose);
  DiskReader reader(paths, input);
  // Without -f, an archive that appears while this one is written is
  // not replaced.
  FileArchiveSink sink(archive, args.force);
  if (!SinkIsOpen(sink)) {
    std::fprintf(stderr, "%s\n", Printable(sink.failure()).c_str());
    return 2;
  }

  for (const char* line : kBannerLines) std::printf("%s\n", line);
  std::printf("\n");
  Stamped("Compressing " + input);
  Stamped("Level : -" + (args.settings.tier ? args.settings.tier->name : std::string()));
  Stamped("Starting compression...");

  ArchiveInfo info;
  const double start = Now();
  EndProcessOnStop("compression failed: cancelled", 3);
  // A -M bounds every block too: only archives that t and d take at that
  // -M are written, and a level whose blocks need more is refused first.
  Settings settings = args.settings;
  settings.memory_limit = settings.memory != 0;
  const bool compressed = Compress(entries, reader, settings, sink, &info, &message);
  // A finished archive is moved into place even when a stop comes now.
  OnlyFlagOnStop();
  if (!compressed) {
    // The engine says the archive could not be written; the sink knows why.
    if (!sink.reason.empty()) message += ": " + sink.reason;
    std::fprintf(stderr, "compression failed: %s\n", Printable(message).c_str());
    return 3;
  }
  const unsigned long long out = sink.Tell();
  if (!sink.Commit(&message)) {
    std::fprintf(stderr, "%s\n", Printable(message).c_str());
    return 2;
  }
  const double seconds = Now() - start;
  const unsigned long long in = info.total;

  if (args.verbose) {
    PrintInfo(info, true);
    std::printf(
        "  planning %.2f s (duplicates %.2f, deflate %.2f, classes %.2f, groups %.2f, probes "
        "%.2f), reading blocks %.2f s (on the reading thread)\n",
        info.planning_seconds, info.duplicates_seconds, info.deflate_seconds,
        info.classes_seconds, info.groups_seconds, info.probes_seconds, info.reading_seconds);
  }
  char done[256];
  std::snprintf(done, sizeof done, "Done: %llu -> %llu bytes (x%.3f, %.3f bpb) in %.2f s (%.2f MB/s)",
                in, out, out == 0 ? 0.0 : static_cast<double>(in) / static_cast<double>(out),
                in == 0 ? 0.0 : static_cast<double>(out) * 8 / static_cast<double>(in), seconds,
                MegabytesPerSecond(static_cast<double>(in), seconds));
  Stamped(done);
  Stamped("Wrote " + archive);
  if (args.verbose) {
    std::printf("  peak memory %.0f MB, cpu %.1f s\n", PeakMemoryMB(), CpuSeconds());
  }
  return 0;
}

}  // namespace vorn::cli
