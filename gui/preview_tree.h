// What an archive holds, as the extract screen shows it: the flat entry list
// of a listing turned into a folder tree (split on '/', folders first, names
// compared without regard to ASCII case, folder sizes summed from their
// contents), the rows of its expanded part, and the lines of the statistics
// panel beside it. Plain data, no window: built on the preview thread,
// then read and toggled only by the interface thread.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/records.h"
#include "base/types.h"

namespace vorn::gui {

struct TreeNode {
  std::string name;    // one path component; the root holds the archive's file name
  bool folder = false;
  u64 size = 0;        // a file's size; for a folder the sum of its children
  bool open = false;   // expanded in the tree view
  std::vector<std::unique_ptr<TreeNode>> children;  // in display order
  std::unordered_map<std::string, TreeNode*> index;  // children by exact name
};

// A listing as the extract screen shows it. Never changed once published,
// apart from the open flags and the root's name.
struct ArchivePreview {
  std::string path;   // the archive's UTF-8 path
  bool ok = false;    // the listing succeeded; the tree and counts are valid
  std::string error;  // why it failed
  std::string kind;   // "Ondrel Archive", or the foreign format (", " filters)
  std::string tier;   // the stored tier name; empty for foreign archives
  u64 total = 0;      // unpacked bytes
  u64 files = 0;      // entries counted as files
  u64 folders = 0;    // entries counted as folders
  TreeNode root;
};

// Fills root, files and folders from the entries (part entries skipped),
// sorts every level and sums the folder sizes. Empty name components (a
// leading, doubled or trailing '/') are skipped; a component that is not
// the last one is always a folder. Every non-part entry is counted, as a
// folder or as a file, even one whose name has no component.
void BuildTree(ArchivePreview& preview, const std::vector<Entry>& entries);

// Folders first, then names byte by byte with ASCII A-Z folded; a prefix
// sorts first.
bool NodeBefore(const TreeNode& a, const TreeNode& b);
void SortTree(TreeNode& node);
// Sets each folder's size to the sum of its children's; returns the node's size.
u64 SumTree(TreeNode& node);

// One visible line of the tree view.
struct Row {
  TreeNode* node = nullptr;
  int depth = 0;
};

// The node, then (for an open folder) its children's rows, depth first.
void FlattenTree(TreeNode& node, int depth, std::vector<Row>& rows);

// "10239 bytes", "10.0 KB", "1.0 MB": KB from 10240 bytes on, MB above
// 1048575 bytes, one decimal.
std::string SizeText(u64 bytes);
// "12.34 MB/s". REQUIRES: seconds > 0.
std::string SpeedText(u64 bytes, double seconds);

// What the statistics panel knows about the archive file itself.
struct ArchiveFacts {
  u64 size = 0;          // 0 when the file could not be read
  std::string modified;  // "YYYY-MM-DD HH:MM" local time; empty when unknown
};

// The file's size and local modification time; zero and empty when
// they cannot be read.
ArchiveFacts ReadArchiveFacts(const std::string& path);

// The label and value rows of the statistics panel for a successful
// preview: Selected, Size, Unpacked, Files, then Tier and Modified when
// known.
std::vector<std::pair<std::string, std::string>> StatsRows(const ArchivePreview& preview,
                                                           const ArchiveFacts& facts);

}  // namespace vorn::gui
