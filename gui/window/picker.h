// The in-window file and folder picker: a modal drawn with Dear ImGui that
// stands in for the system's Open, Save and folder dialogs. A screen opens
// it for a purpose and, on a later frame, takes the chosen path for that
// purpose; a cancelled picker yields nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vorn::gui {

enum class PickMode { kOpenFile, kFolder, kSave };

// What a choice is for; each screen takes only its own.
enum class PickPurpose { kNone, kHomeCompress, kHomeArchive, kCompressInput, kCompressOutput,
                         kArchive, kDestination };

// (label, ";"-separated patterns such as "*.qel;*.vorn"); the first is
// selected when the picker opens.
using PickFilters = std::vector<std::pair<std::string, std::string>>;

// The archive types the program opens, and the program's own.
const PickFilters& ArchiveFilters();

// Opens the picker in `start` (a folder, or a file whose folder is used);
// when that is empty or missing, in the folder of the last choice, else in
// the user's home. For kSave, `start` may name the proposed file.
void OpenPicker(PickPurpose purpose, PickMode mode, const std::string& title,
                const std::string& start, const PickFilters& filters);
// Draws the picker while it is open; call once per frame after the screen.
void DrawPicker();
bool PickerOpen();
// True once, with the path, after the user chose for `purpose`.
bool TakePicked(PickPurpose purpose, std::string* path);

}  // namespace vorn::gui
