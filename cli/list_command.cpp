// l: what a native archive holds, from its header and tables alone.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/io_api.h"
#include "engine/engine.h"
#include "filters/classify.h"

namespace vorn::cli {

// A native magic is checked first, so only a non-native file that the foreign reader recognizes
// takes the foreign listing.
int ListCommand(const Args& args) {
  const std::string& path = args.positionals[0];
  if (!IsQelArchive(path) && IsForeignArchive(path)) return ForeignCommand(args, 'l');

  FileArchiveSource source(path);
  if (!ArchiveOpened(source, path)) return 2;
  ArchiveInfo info;
  std::string message;
  if (!List(source, &info, &message)) {
    std::fprintf(stderr, "%s: %s\n", Printable(path).c_str(), Printable(message).c_str());
    return 3;
  }

  std::printf("%s:\n", Printable(path).c_str());
  PrintInfo(info, args.verbose);
  for (const Entry& entry : info.entries) {
    // Entries marked part get no line of their own.
    if (entry.part) continue;
    const char* class_name = ClassName(entry.file_class);
    const auto size = static_cast<unsigned long long>(entry.size);
    // Each row shows the size right-aligned in 12 columns, the class name left-aligned in 10, then
    // the escaped name.
    if (entry.folder) {
      std::printf("  %12s  %-10s  %s/\n", "", "", Printable(entry.name).c_str());
    } else if (entry.rebuilt) {
      std::printf("  %12llu  %-10s  %s  (rebuilt from deflate streams)\n", size, class_name,
                  Printable(entry.name).c_str());
    } else if (entry.duplicate_of == kNotDuplicate) {
      std::printf("  %12llu  %-10s  %s\n", size, class_name, Printable(entry.name).c_str());
    } else {
      // The engine checks that duplicate_of points at an earlier entry.
      const std::string& original = entry.duplicate_of < info.entries.size()
                                        ? info.entries[entry.duplicate_of].name
                                        : std::string("?");
      std::printf("  %12llu  %-10s  %s  (same as %s)\n", size, class_name,
                  Printable(entry.name).c_str(), Printable(original).c_str());
    }
  }
  return 0;
}

}  // namespace vorn::cli
