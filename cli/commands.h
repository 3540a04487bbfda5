// The commands of `vorn`. Each takes the parsed command line and returns the
// process's exit code: 0 success, 1 usage, 2 an input could not be read or
// an output could not be made, 3 the operation itself failed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/records.h"
#include "cli/args.h"
#include "io/collect_input.h"

namespace vorn {
class FileArchiveSource;
struct ForeignReport;
}

namespace vorn::cli {

// c: one file or folder into a native archive.
int CompressCommand(const Args& args);

// d and t: extract or test a native archive; foreign archives are handed on
// to ForeignCommand.
int DecompressCommand(const Args& args, bool test);

// l, t and d of a foreign archive (mode 'l', 't' or 'd').
int ForeignCommand(const Args& args, char mode);

// l: a native archive's tables; foreign archives go to ForeignCommand.
int ListCommand(const Args& args);

// convert: each foreign archive into a checked native archive beside it.
int ConvertCommand(const Args& args);

// b: compress and check one input in memory per tier or codec.
int BenchCommand(const Args& args);

// What c and b read: the input's entries, the paths beside them and what
// the collection left out (CollectInput).
struct CollectedInput {
  std::vector<Entry> entries;
  std::vector<std::filesystem::path> paths;
  std::vector<SkippedItem> skipped;
};

// Collects `input` for c and b; false after saying why on standard error
// (the command then exits with 2).
bool CollectCommandInput(const std::string& input, CollectedInput* collected);

// Says on standard error what the input collection left out: one line with
// the count of each kind, and with `verbose` one line per item.
void ReportSkipped(const std::vector<SkippedItem>& skipped, bool verbose);

// Whether the archive file `path` opened as `source`; when it did not, says
// why on standard error ("cannot read x.qel: No such file or directory").
bool ArchiveOpened(const FileArchiveSource& source, const std::string& path);

// "tar, gzip": the format, then ", " and the filters when there are any.
std::string FormatOf(const ForeignReport& report);

// " (2 earlier copies replaced by later members of their name)" when a
// foreign archive held repeated names, else "".
std::string ReplacedNote(const ForeignReport& report);

// A codec name as the listing's columns show it ("sorb-e2" -> "b-e2").
std::string ShortCodecName(const std::string& name);

// The summary and stream lines of an archive, and one line per block when
// `blocks` is set.
void PrintInfo(const ArchiveInfo& info, bool blocks);

}  // namespace vorn::cli
