// Input collection: what the user names for compression, one file or one
// folder, as the member list the engine compresses and the paths the disk
// reader reads them from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/records.h"

namespace vorn {

// Collects `input` (UTF-8, relative to the working folder or absolute,
// trailing separators allowed). A folder is walked recursively without
// following symbolic links; it and every folder below it become folder
// entries, regular files become file entries, anything else (links,
// devices, pipes) is skipped. Names are relative to the folder holding the
// input, so each starts with the input's own name; both lists come out
// sorted by name in byte order, path i beside entry i (absolute paths).
//
// On success replaces the contents of *entries and *paths. On failure
// leaves them alone and puts one message in *error: "cannot archive X (give
// a file or a folder)", "cannot find X", "X is neither a file nor a
// folder", "cannot list X", "cannot read PATH", or "unsupported name PATH"
// for a name an archive cannot hold (not UTF-8, control bytes, '\\' or ':'),
// which extraction would refuse later.
bool CollectInput(const std::string& input, std::vector<Entry>* entries,
                  std::vector<std::filesystem::path>* paths, std::string* error);

}  // namespace vorn
