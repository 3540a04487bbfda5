// convert: each foreign archive into a native archive next to it, kept only
// once decoding it gives back every member of the original byte for byte.
//
// The foreign archive is unpacked once, into memory when it fits within a
// limit, else into a folder of our own beside the target; that copy is the
// input of the compression and the reference of the check. The new archive
// is checked while it is still "<target>.partial", so a failed check never
// costs the user an existing file of the target's name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "base/memory_reader.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/io_api.h"
#include "cli/writers.h"
#include "engine/engine.h"
#include "io/system.h"

namespace vorn::cli {

namespace {

// Bytes of members the memory route may hold: VORN_CONVERT_MEMORY when set,
// else a quarter of the free memory.
u64 MemoryLimit() {
  if (const char* value = std::getenv("VORN_CONVERT_MEMORY")) {
    return std::strtoull(value, nullptr, 10);
  }
  return AvailableMemory() / 4;
}

// Removes the disk route's folder when the conversion ends, however it
// ends, but only when this run created it.
class OwnedFolder {
 public:
  ~OwnedFolder() {
    auto hold = HoldStops();
    if (created_) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
    stop_cleanup_.reset();
  }
  // Creates the folder; false when it cannot, or when something of that
  // name is already there (it is not ours to delete).
  bool Create(const std::filesystem::path& path) {
    auto hold = HoldStops();
    std::error_code error;
    if (!std::filesystem::create_directory(path, error) || error) return false;
    path_ = path;
    created_ = true;
    // A stop that ends the process removes it too.
    stop_cleanup_ = std::make_unique<StopCleanup>([path] {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    });
    return true;
  }

 private:
  std::filesystem::path path_;
  bool created_ = false;
  std::unique_ptr<StopCleanup> stop_cleanup_;
};

bool ConvertOne(const Args& args, const std::string& path) {
  auto report_error = [&](const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", Printable(path).c_str(), Printable(message).c_str());
  };
  const std::string target = ConvertedArchivePath(path);
  EndProcessOnStop(Printable(path) + ": cancelled", 3);
  if (!args.force && PathExists(target)) {
    report_error(target + " already exists (use -f to replace it)");
    return false;
  }
  {
    const FileArchiveSource input(path);
    if (!ArchiveOpened(input, path)) return false;
  }
  // Refused before the archive is unpacked and compressed, which the sink
  // would otherwise find only at the end.
  if (const std::string problem = ArchivePathProblem(target); !problem.empty()) {
    report_error(problem);
    return false;
  }
  if (IsQelArchive(path)) {
    report_error("already an Ondrel archive");
    return false;
  }

  std::vector<Entry> entries;
  ForeignReport report;
  std::string message;
  if (!IsForeignArchive(path)) {
    NullWriter null_writer;
    ReadForeign(path, null_writer, &entries, &report, &message, args.settings.cancel);
    std::string text = "cannot read it (damaged, or not an archive Ondrel reads)";
    if (!message.empty()) text += ": " + message;
    report_error(text);
    return false;
  }

  // Declared before the readers, so that the folder outlives them.
  OwnedFolder folder;
  std::unique_ptr<MemoryCollector> collector;
  std::vector<std::filesystem::path> paths;
  std::unique_ptr<EntryReader> reader;

  const double start = Now();
  collector = std::make_unique<MemoryCollector>(MemoryLimit());
  if (ReadForeign(path, *collector, &entries, &report, &message, args.settings.cancel)) {
    reader = std::make_unique<MemoryReader>(&collector->buffers());
  } else if (!collector->too_large()) {
    report_error(message);
    return false;
  } else {
    // Too large for memory: unpack into a folder of our own beside the
    // target. A folder of that name that we did not make is left alone.
    collector.reset();
    const std::string temp = target + ".vorn-convert";
    if (!folder.Create(PathFromUtf8(temp))) {
      report_error("cannot unpack into " + temp +
                   (PathExists(temp) ? " (it already exists; remove it and try again)" : ""));
      return false;
    }
    {
      DiskWriter writer(temp, false);
      if (!ReadForeign(path, writer, &entries, &report, &message, args.settings.cancel)) {
        report_error(message);
        return false;
      }
    }
    paths.reserve(entries.size());
    for (const Entry& entry : entries) {
      paths.push_back(entry.folder ? std::filesystem::path()
                                   : PathFromUtf8(temp) / PathFromUtf8(entry.name));
    }
    reader = std::make_unique<DiskReader>(paths);
  }

  const std::string partial = target + ".partial";
  FileArchiveSink sink(target, args.force);
  if (!SinkIsOpen(sink)) {
    report_error(sink.failure());
    return false;
  }
  ArchiveInfo info;
  // As with c: a -M bounds every block, so the check below, which decodes
  // at that -M, never refuses what was just written.
  Settings settings = args.settings;
  settings.memory_limit = settings.memory != 0;
  if (!Compress(entries, *reader, settings, sink, &info, &message)) {
    report_error("compression failed: " + message +
                 (sink.reason.empty() ? "" : ": " + sink.reason));
    return false;
  }
  // Check the partial file before it replaces anything; an uncommitted sink
  // removes it on every way out.
  if (!sink.file.Flush()) {
    report_error("cannot write " + target + ": " + std::strerror(errno));
    return false;
  }
  {
    FileArchiveSource source(partial);
    CompareWriter compare(reader.get());
    message.clear();
    if (!SourceIsOpen(source) ||
        !Decompress(source, args.settings.threads, compare, nullptr, &message, nullptr,
                    args.settings.cancel, args.settings.memory)) {
      report_error("the check of " + target + " failed, so it was removed: " + message);
      return false;
    }
  }
  // The checked archive is moved into place even when a stop comes now.
  OnlyFlagOnStop();
  if (!sink.Commit(&message)) {
    report_error(message);
    return false;
  }

  const double seconds = Now() - start;
  const unsigned long long in = FileSizeOr0(path);
  const unsigned long long out = FileSizeOr0(target);
  std::printf("%s (%s, %llu files, %llu bytes) -> %s: %llu -> %llu bytes (%.1f%%) in %.2f s, "
              "checked%s\n",
              Printable(path).c_str(), FormatOf(report).c_str(),
              static_cast<unsigned long long>(report.files),
              static_cast<unsigned long long>(report.bytes), Printable(target).c_str(), in, out,
              in == 0 ? 0.0 : static_cast<double>(out) * 100 / static_cast<double>(in), seconds,
              ReplacedNote(report).c_str());
  if (args.verbose) PrintInfo(info, false);
  std::fflush(stdout);
  for (const std::string& skipped : report.skipped) {
    std::fprintf(stderr, "  skipped %s\n", Printable(skipped).c_str());
  }
  return true;
}

}  // namespace

int ConvertCommand(const Args& args) {
  size_t failures = 0;
  for (const std::string& path : args.positionals) {
    if (!ConvertOne(args, path)) ++failures;
    std::fflush(stdout);
  }
  const size_t count = args.positionals.size();
  if (count > 1) {
    std::printf("%zu of %zu archives converted%s\n", count - failures, count,
                failures == 0 ? ", all checked" : "");
  }
  return failures == 0 ? 0 : 3;
}

}  // namespace vorn::cli
