// Input collection: what the user names for compression, one file or one
// folder, as the member list the engine compresses and the paths the disk
// reader reads them from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/records.h"

namespace vorn {

// What kind of item inside an input folder was left out of the archive.
enum class SkippedKind {
  kSymbolicLink,
  kSocket,
  kNamedPipe,
  kBlockDevice,
  kCharacterDevice,
  kOther,
  kUnreadable,  // its status could not be read (removed meanwhile, ...)
};

struct SkippedItem {
  std::filesystem::path path;  // absolute
  SkippedKind kind;
};

// Collects `input` (UTF-8, relative to the working folder or absolute,
// trailing separators allowed). A folder is walked recursively without
// following symbolic links; it and every folder below it become folder
// entries, regular files become file entries, anything else (links,
// devices, pipes, sockets) is skipped and, when `skipped` is given, listed
// there in path order. Names are relative to the folder holding the input,
// so each starts with the input's own name; both lists come out sorted by
// name in byte order, path i beside entry i (absolute paths).
//
// On success replaces the contents of *entries and *paths (and *skipped).
// On failure leaves them alone and puts one message in *error: "cannot
// archive X (give a file or a folder)", "cannot find X", "X is neither a
// file nor a folder", "cannot list X: REASON", "cannot read PATH: REASON"
// (REASON the system's, "Permission denied"), or "unsupported name PATH:
// REASON" for a name an archive cannot hold (not UTF-8, control bytes; see
// ArchiveNameProblem), which extraction would refuse later.
// Paths in messages are raw bytes: printing them safely is the caller's.
bool CollectInput(const std::string& input, std::vector<Entry>* entries,
                  std::vector<std::filesystem::path>* paths, std::string* error,
                  std::vector<SkippedItem>* skipped = nullptr);

// Entry `name` of the input the user gave as `input`, spelt from `input`
// the way the user would find it: "in/a.txt" for entry "in/a.txt" of input
// "in", and for entry "a.txt" of input "in/a.txt".
std::string PathAsGiven(const std::string& input, const std::string& name);

// "symbolic link", or "symbolic links" when `plural`.
const char* SkippedKindName(SkippedKind kind, bool plural);

// "skipped 3 symbolic links, 1 socket": the count of each kind; empty when
// nothing was skipped.
std::string SkippedSummary(const std::vector<SkippedItem>& skipped);

// The index of the path among `paths` that `target` (UTF-8) names: the
// same file or folder however it is spelt (links followed, device and
// inode compared, so a hard link counts too); -1 when none, or when
// `target` does not exist.
long InputNamedBy(const std::string& target, const std::vector<std::filesystem::path>& paths);

}  // namespace vorn
