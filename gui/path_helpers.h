// Small questions about paths that the screens ask, and what the in-window
// file picker needs to show a folder. Paths are UTF-8 strings, as
// everywhere in the engine; '/' separates, and '\\' is an ordinary byte of
// a Linux name (FileName and DirOf treat it as a separator as well, so a
// pasted path of another system still gives a sensible name).
#pragma once

#include <string>
#include <vector>

#include "base/types.h"

namespace vorn::gui {

// The last component: trailing separators are dropped first. "" for "" or
// a path of separators only; a bare name comes back unchanged.
std::string FileName(const std::string& path);

// The folder part with its trailing separator ("/a/b.qel" gives "/a/"),
// or "." for a bare name. The default destination of an extraction.
std::string DirOf(const std::string& path);

// True for an existing folder (links followed); false for a file, a
// missing path or "".
bool IsFolder(const std::string& path);

// True when something that is not a folder has this name: a file, a link
// (even a dangling one) or a special file. Writing an archive there
// replaces it, so the compress form asks first.
bool ExistsAsNonFolder(const std::string& path);

// One item of a folder listing.
struct FolderItem {
  std::string name;
  bool folder = false;  // a folder, or a link to one
  u64 size = 0;
};

// The folder's items, folders first, then by name (ASCII case folded).
// Names starting with '.' are left out unless `hidden`. False with a
// message when the folder cannot be listed.
bool ListFolder(const std::string& folder, bool hidden, std::vector<FolderItem>* items,
                std::string* error);

// Whether `name` matches one of the ';'-separated patterns: "*" matches
// everything, "*.ext" a name ending in ".ext" (ASCII case ignored).
bool MatchesPatterns(const std::string& name, const std::string& patterns);

// The folder above `folder` ("/a/b" and "/a/b/" give "/a"; "/" stays).
std::string ParentFolder(const std::string& folder);

// `name` inside `folder`, with exactly one '/' between them.
std::string JoinPath(const std::string& folder, const std::string& name);

// The absolute form of the path against the working folder; "" gives the
// working folder.
std::string AbsolutePath(const std::string& path);

// Where a file picker opens, as desktop file choosers do: `wanted` (the
// folder of what the form holds) when it is an existing folder, else the
// folder last used when it still exists, else `home`; the working folder
// only when none of them is a folder.
std::string PickerStartFolder(const std::string& wanted, const std::string& last_used,
                              const std::string& home);

}  // namespace vorn::gui
