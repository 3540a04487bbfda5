/*
 * Turns the flat entry list of an archive listing into a sorted folder tree, and formats the texts
 * shown by the statistics panel. BuildTree walks each entry name one component at a time, finding
 * or creating child nodes through the parent's index map while the children vector owns them. Only
 * after every entry is inserted are the levels ordered with NodeBefore and the folder sizes filled
 * from the bottom up, because any later entry may add children to any node. FlattenTree then turns
 * the open part of the tree into display rows. SizeText, ReadArchiveFacts and StatsRows produce
 * the label and value pairs of the panel.
 */
#include "gui/preview_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "gui/path_helpers.h"
#include "io/paths.h"

namespace vorn::gui {

void BuildTree(ArchivePreview& preview, const std::vector<Entry>& entries) {
  TreeNode& root = preview.root;
  root.folder = true;
  for (const Entry& entry : entries) {
    if (entry.part) continue;
    TreeNode* node = &root;
    const std::string& name = entry.name;
    size_t position = 0;
    // The loop runs while position <= size, so a name ending in '/' still gets a final pass. For
    // "a/b/" the passes give "a", then "b", then an empty component at position 4, which is
    // skipped before the loop breaks.
    while (position <= name.size()) {
      size_t slash = name.find('/', position);
      const bool last = slash == std::string::npos;
      if (last) slash = name.size();
      // Empty components are skipped, so "/a//b" builds the same nodes as "a/b".
      if (slash > position) {
        std::string component = name.substr(position, slash - position);
        auto found = node->index.find(component);
        TreeNode* next;
        // A node that already exists is reused and keeps its folder flag. An explicit folder entry
        // that arrives after its contents therefore finds the node they implied.
        if (found != node->index.end()) {
          next = found->second;
        } else {
          auto made = std::make_unique<TreeNode>();
          made->name = component;
          // Every component before the last one is made a folder; only the last follows the
          // entry's own flag.
          made->folder = last ? entry.folder != 0 : true;
          next = made.get();
          // The index holds a raw pointer to the node owned by children. The unique_ptr keeps that
          // address fixed when the vector grows or when sorting moves the pointers.
          node->index.emplace(std::move(component), next);
          node->children.push_back(std::move(made));
        }
        node = next;
        // A file's size is stored only on its leaf. A name with a trailing '/' never reaches this
        // line for its last real component, so its size is dropped.
        if (last && !entry.folder) node->size = entry.size;
      }
      if (last) break;
      position = slash + 1;
    }
    // Each non-part entry is counted once, whatever its name. Folders that are only implied by
    // deeper names are never counted.
    if (entry.folder) {
      ++preview.folders;
    } else {
      ++preview.files;
    }
  }
  SortTree(root);
  SumTree(root);
}

bool NodeBefore(const TreeNode& a, const TreeNode& b) {
  // Folders sort before files; after that, names are compared byte by byte. For example, "abc"
  // sorts before "abcd" because their common bytes are equal and the shorter name wins, and
  // "a.txt" sorts before "B.txt" because 'B' folds to 'b'.
  if (a.folder != b.folder) return a.folder;
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    // Only ASCII letters fold: the comparison must not depend on a locale.
    unsigned char x = static_cast<unsigned char>(a.name[i]);
    unsigned char y = static_cast<unsigned char>(b.name[i]);
    // Bytes of 0x80 and above, such as those in UTF-8 sequences, are compared by their raw value.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y;
  }
  return a.name.size() < b.name.size();
}

void SortTree(TreeNode& node) {
  std::sort(node.children.begin(), node.children.end(),
            [](const std::unique_ptr<TreeNode>& a, const std::unique_ptr<TreeNode>& b) {
              return NodeBefore(*a, *b);
            });
  for (auto& child : node.children) SortTree(*child);
}

u64 SumTree(TreeNode& node) {
  // A folder's stored size is always recomputed from its children. For example, sub holding files
  // of 4 and 5 bytes becomes 9.
  if (!node.folder) return node.size;
  u64 sum = 0;
  for (auto& child : node.children) sum += SumTree(*child);
  node.size = sum;
  return sum;
}

void FlattenTree(TreeNode& node, int depth, std::vector<Row>& rows) {
  rows.push_back(Row{&node, depth});
  // The node's own row is always added, but a closed folder hides all its descendants, even those
  // that are marked open.
  if (!node.folder || !node.open) return;
  for (auto& child : node.children) FlattenTree(*child, depth + 1, rows);
}

std::string SizeText(u64 bytes) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1);
  // 0xFFFFF is 1048575, so exactly 1 MiB is the first size shown in MB. The value
  // 10*1048576+104858 is about 10.0999 MiB and prints as "10.1 MB".
  if (bytes > 0xFFFFF) {
    out << static_cast<double>(bytes) / 1048576.0 << " MB";
  } else if (bytes > 10239) {
    out << static_cast<double>(bytes) / 1024.0 << " KB";
  } else {
    out << bytes << " bytes";
  }
  return out.str();
}

std::string SpeedText(u64 bytes, double seconds) {
  std::ostringstream out;
  // For example, 3 MiB over 2.0 seconds gives "1.50 MB/s".
  out << std::fixed << std::setprecision(2) << (static_cast<double>(bytes) / 1048576.0) / seconds
      << " MB/s";
  return out.str();
}

ArchiveFacts ReadArchiveFacts(const std::string& path) {
  ArchiveFacts facts;
  std::error_code error;
  const std::filesystem::path file = PathFromUtf8(path);
  const auto size = std::filesystem::file_size(file, error);
  // If the size cannot be read, both facts stay empty; if only the time fails, the size is kept
  // and modified stays empty.
  if (error) return facts;
  facts.size = size;
  const auto written = std::filesystem::last_write_time(file, error);
  if (error) return facts;
  // The file clock is converted to the system clock and cast to its duration, so that to_time_t
  // can accept it.
  const auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm local{};
  // localtime_r fills the local struct rather than a shared static one.
  if (localtime_r(&seconds, &local) == nullptr) return facts;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  facts.modified = text;
  return facts;
}

std::vector<std::pair<std::string, std::string>> StatsRows(const ArchivePreview& preview,
                                                           const ArchiveFacts& facts) {
  std::vector<std::pair<std::string, std::string>> rows;
  // The first four rows are always present. The folder count is appended to the file count only
  // when it is nonzero, giving for example "12  (3 folders)".
  rows.emplace_back("Selected:", FileName(preview.path));
  rows.emplace_back("Size:", SizeText(facts.size));
  rows.emplace_back("Unpacked:", SizeText(preview.total));
  std::string files = std::to_string(preview.files);
  if (preview.folders != 0) files += "  (" + std::to_string(preview.folders) + " folders)";
  rows.emplace_back("Files:", files);
  if (!preview.tier.empty()) rows.emplace_back("Tier:", preview.tier);
  if (!facts.modified.empty()) rows.emplace_back("Modified:", facts.modified);
  return rows;
}

}  // namespace vorn::gui
