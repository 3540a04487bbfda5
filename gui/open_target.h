// Where a path goes when the program is given one: named on the command
// line, or dropped on the window.
#pragma once

#include <string>

namespace vorn::gui {

enum class OpenTarget { kNothing, kCompress, kExtract };

// At start-up (`drop_x` < 0): an archive (".qel" or ".vorn" in any case,
// or a foreign archive or compressed file) opens the extract screen,
// anything else (a folder, a plain file, a missing path) the compress
// screen. Dropped at client x `drop_x` on a window `width` wide showing
// `screen` (0 home, 1 compress, 2 extract): on the compress screen or the
// left half of the home screen it is compressed; elsewhere a file is
// opened as an archive and a folder is ignored.
OpenTarget TargetOf(const std::string& path, int screen, float drop_x, float width);

}  // namespace vorn::gui
