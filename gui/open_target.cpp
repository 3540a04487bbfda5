/*
 * Picks how a given path is opened. A negative drop_x means start-up, decided by the folder test
 * and the archive checks; otherwise the screen and the side of the drop decide.
 */
#include "gui/open_target.h"

#include "gui/path_helpers.h"
#include "io/foreign.h"
#include "io/paths.h"

namespace vorn::gui {

OpenTarget TargetOf(const std::string& path, int screen, float drop_x, float width) {
  const bool folder = IsFolder(path);
  if (drop_x < 0) {
    if (!folder && (HasArchiveExtension(path) || IsForeignArchive(path))) return OpenTarget::kExtract;
    return OpenTarget::kCompress;
  }
  // For example, with width 900, x 100 lies left of 450, so it compresses.
  if (screen == 1 || (screen == 0 && width * 0.5f > drop_x)) return OpenTarget::kCompress;
  return folder ? OpenTarget::kNothing : OpenTarget::kExtract;
}

}  // namespace vorn::gui
