// d and t: extract or test an archive. Native archives go through the
// engine; foreign ones (zip, 7z, tar, ...) through the foreign import, which
// also serves `l` for them.
#include <cstdio>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/io_api.h"
#include "cli/writers.h"
#include "engine/engine.h"

namespace vorn::cli {

// A format F with filters G reads "F, G"; without filters, only F.
std::string FormatOf(const ForeignReport& report) {
  if (report.filters.empty()) return report.format;
  return report.format + ", " + report.filters;
}

// The leading space lets callers append the note straight after a summary. A count of 1 takes the
// singular wording, and any larger count takes the plural.
std::string ReplacedNote(const ForeignReport& report) {
  if (report.replaced == 0) return "";
  const unsigned long long n = report.replaced;
  return " (" + std::to_string(n) +
         (n == 1 ? " earlier copy replaced by a later member of its name)"
                 : " earlier copies replaced by later members of their name)");
}

// On failure it prints the source's reason, with the path and the reason both escaped, and the
// caller chooses the exit code.
bool ArchiveOpened(const FileArchiveSource& source, const std::string& path) {
  if (SourceIsOpen(source)) return true;
  std::fprintf(stderr, "cannot read %s: %s\n", Printable(path).c_str(),
               Printable(source.reason).c_str());
  return false;
}

int DecompressCommand(const Args& args, bool test) {
  const std::string& path = args.positionals[0];
  // A native magic wins. Only a file that is not native and that the foreign reader recognizes
  // goes to ForeignCommand, which checks the argument count itself.
  if (!IsQelArchive(path) && IsForeignArchive(path)) return ForeignCommand(args, test ? 't' : 'd');
  // t takes only the archive; d also takes an optional destination folder.
  if (args.positionals.size() > (test ? 1u : 2u)) return Usage();

  FileArchiveSource source(path);
  // Exit codes: 2 when the archive does not open, 3 when decoding fails, and 1 (through Usage) for
  // extra arguments.
  if (!ArchiveOpened(source, path)) return 2;
  const std::string destination = args.positionals.size() == 2 ? args.positionals[1] : ".";
  // Made in both modes; it creates nothing until a first member is opened.
  DiskWriter disk_writer(destination, args.force);
  NullWriter null_writer;

  ArchiveInfo info;
  std::string message;
  const double start = Now();
  // Test decodes everything but discards the bytes through the null writer.
  EntryWriter& writer = test ? static_cast<EntryWriter&>(null_writer) : disk_writer;
  // From here until OnlyFlagOnStop, a stop ends the process with exit code 3 and this message.
  EndProcessOnStop(Printable(path) + ": cancelled", 3);
  const bool decompressed = Decompress(source, args.settings.threads, writer, &info, &message,
                                       nullptr, args.settings.cancel, args.settings.memory);
  // Everything is committed: a stop from now on lets the summary be printed.
  OnlyFlagOnStop();
  if (!decompressed) {
    std::fprintf(stderr, "%s: %s\n", Printable(path).c_str(), Printable(message).c_str());
    return 3;
  }
  const double seconds = Now() - start;
  if (args.verbose) PrintInfo(info, true);
  // Archive size on disk, then decoded total. For example, 1,000,000 decoded bytes in 0.5 s print
  // as 2.00 MB/s.
  std::printf("%s: %llu -> %llu bytes in %.2f s (%.2f MB/s)%s\n", Printable(path).c_str(),
              static_cast<unsigned long long>(source.Size()),
              static_cast<unsigned long long>(info.total), seconds,
              MegabytesPerSecond(static_cast<double>(info.total), seconds),
              test ? ", all blocks OK" : "");
  if (args.verbose) {
    std::printf("  peak memory %.0f MB, cpu %.1f s\n", PeakMemoryMB(), CpuSeconds());
  }
  return 0;
}

int ForeignCommand(const Args& args, char mode) {
  // d accepts an archive and a folder; t and l accept the archive alone.
  if (args.positionals.size() > (mode == 'd' ? 2u : 1u)) return Usage();
  const std::string& path = args.positionals[0];
  // The destination matters only for d. Other modes fall back to ".".
  const std::string destination =
      mode == 'd' && args.positionals.size() == 2 ? args.positionals[1] : ".";
  DiskWriter disk_writer(destination, args.force);
  NullWriter null_writer;
  const double start = Now();

  std::vector<Entry> entries;
  ForeignReport report;
  std::string message;
  // l reads the tables only. d writes to disk, while t reads every member's data through the null
  // writer and drops it.
  bool ok = mode == 'l'
                ? ListForeign(path, &entries, &report, &message, args.settings.cancel)
                : ReadForeign(path,
                              mode == 'd' ? static_cast<EntryWriter&>(disk_writer) : null_writer,
                              &entries, &report, &message, args.settings.cancel);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", Printable(path).c_str(), Printable(message).c_str());
    return 3;
  }

  if (mode == 'l') {
    std::printf("%s: %s, %llu files, %llu folders, %llu bytes%s\n", Printable(path).c_str(),
                FormatOf(report).c_str(), static_cast<unsigned long long>(report.files),
                static_cast<unsigned long long>(report.folders),
                static_cast<unsigned long long>(report.bytes), ReplacedNote(report).c_str());
    for (const Entry& entry : entries) {
      if (entry.folder) {
        // Folders get a blank size column and a trailing slash.
        std::printf("  %12s  %s/\n", "", Printable(entry.name).c_str());
      } else {
        std::printf("  %12llu  %s\n", static_cast<unsigned long long>(entry.size),
                    Printable(entry.name).c_str());
      }
    }
  } else {
    // d reports "extracted"; t reports "read, all OK".
    std::printf("%s (%s): %llu files, %llu bytes %s in %.2f s%s\n", Printable(path).c_str(),
                FormatOf(report).c_str(), static_cast<unsigned long long>(report.files),
                static_cast<unsigned long long>(report.bytes),
                mode == 'd' ? "extracted" : "read, all OK", Now() - start,
                ReplacedNote(report).c_str());
  }
  std::fflush(stdout);
  // Skipped members are listed on standard error after the summary, and the command still returns
  // 0.
  for (const std::string& skipped : report.skipped) {
    std::fprintf(stderr, "  skipped %s\n", Printable(skipped).c_str());
  }
  return 0;
}

}  // namespace vorn::cli
