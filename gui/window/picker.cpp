/*
 * Keeps one modal file and folder picker in a single file-scope state record: OpenPicker fills it,
 * DrawPicker renders it each frame and TakePicked drains its result. OpenPicker only sets
 * `opening`. The next DrawPicker call then issues OpenPopup and lists the folder through Relist
 * whenever `listed` is false. It also lets the user move between folders, filter entries and
 * select one. A choice goes through Finish, which stores the path under the purpose the picker was
 * opened with and remembers the folder; cancelling clears any result not yet taken.
 */
#include "gui/window/picker.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/path_helpers.h"
#include "gui/preview_tree.h"
#include "gui/window/widgets.h"

namespace vorn::gui {

namespace {

// All picker state that lives across frames; there is one instance, so a new OpenPicker call
// overwrites the request of the one before it.
struct PickerState {
  bool open = false;
  bool opening = false;  // OpenPopup on the next frame
  PickPurpose purpose = PickPurpose::kNone;
  PickMode mode = PickMode::kOpenFile;
  std::string title;
  PickFilters filters;
  // Index into `filters`; reset to 0 by OpenPicker and set only from the combo's own entries, so
  // it stays in range whenever `filters` is non-empty.
  int filter = 0;
  // Absolute folder being listed; `folder_field` is the editable copy in the text box and is
  // overwritten every time Enter runs.
  std::string folder;
  char folder_field[2048] = "";
  // Used only in kSave mode: the name typed by the user or copied from a clicked file.
  char name_field[512] = "";
  // Passed to ListFolder; toggling the check box marks the listing stale so the next frame lists
  // again.
  bool hidden = false;
  std::vector<FolderItem> items;
  std::string error;
  // Index into `items`, -1 for none; Enter and a filter change reset it, and Choice checks it
  // against the size of `items` before use.
  int selected = -1;
  // False means `items` is stale; DrawPicker calls Relist before drawing the list on the next
  // frame it is shown.
  bool listed = false;
  // The result waiting to be taken.
  PickPurpose done_purpose = PickPurpose::kNone;
  // Meaningful only while `done_purpose` is not kNone; TakePicked clears both together.
  std::string done_path;
  // The folder shown when the user last chose something: where the next
  // picker opens when its form names no folder.
  std::string last_folder;
};

PickerState g_picker;

// snprintf writes at most size - 1 characters plus the terminating NUL, so a path longer than the
// buffer is cut short rather than overflowing it.
void Copy(char* field, size_t size, const std::string& text) {
  std::snprintf(field, size, "%s", text.c_str());
}

// Moves the picker to `folder`: stores it in absolute form and mirrors it into the text field. It
// also drops the selection, because indexes into the old listing mean nothing in the new one, and
// marks the listing stale.
void Enter(const std::string& folder) {
  g_picker.folder = AbsolutePath(folder);
  Copy(g_picker.folder_field, sizeof g_picker.folder_field, g_picker.folder);
  g_picker.selected = -1;
  g_picker.listed = false;
}

// Clears the error and items first. A failing ListFolder therefore leaves an empty list and its
// error text, and `listed` stays false, so the listing is tried again on each frame drawn until it
// succeeds.
void Relist() {
  g_picker.error.clear();
  g_picker.items.clear();
  std::vector<FolderItem> all;
  if (!ListFolder(g_picker.folder, g_picker.hidden, &all, &g_picker.error)) return;
  // With no filters every name matches "*"; otherwise the pattern string of the selected pair is
  // used, e.g. "*.qel;*.vorn".
  const std::string patterns =
      g_picker.filters.empty() ? "*" : g_picker.filters[static_cast<size_t>(g_picker.filter)].second;
  for (FolderItem& item : all) {
    // Folders are always kept so the user can navigate into them. Files are kept only outside
    // kFolder mode and only when a pattern matches, so a folder picker shows folders alone.
    if (item.folder || (g_picker.mode != PickMode::kFolder && MatchesPatterns(item.name, patterns))) {
      g_picker.items.push_back(std::move(item));
    }
  }
  g_picker.listed = true;
}

// Must run between BeginPopupModal and EndPopup, since CloseCurrentPopup acts on the popup being
// drawn; remembering the folder lets the next picker open there.
void Finish(const std::string& path) {
  g_picker.last_folder = g_picker.folder;
  g_picker.done_purpose = g_picker.purpose;
  g_picker.done_path = path;
  g_picker.open = false;
  ImGui::CloseCurrentPopup();
}

// The path the OK button would choose now, or "" when none.
std::string Choice() {
  const bool has_item = g_picker.selected >= 0 &&
                        g_picker.selected < static_cast<int>(g_picker.items.size());
  // Open-file mode needs a selected entry that is not a folder. Folder mode takes the selected
  // subfolder or, with none, the shown folder itself. Save mode joins the typed name to the shown
  // folder, but only when the name is non-empty and holds no '/', so it names an entry in the
  // shown folder.
  switch (g_picker.mode) {
    case PickMode::kOpenFile:
      if (has_item && !g_picker.items[static_cast<size_t>(g_picker.selected)].folder) {
        return JoinPath(g_picker.folder, g_picker.items[static_cast<size_t>(g_picker.selected)].name);
      }
      return "";
    case PickMode::kFolder:
      if (has_item) {
        return JoinPath(g_picker.folder, g_picker.items[static_cast<size_t>(g_picker.selected)].name);
      }
      return g_picker.folder;
    case PickMode::kSave:
      if (g_picker.name_field[0] == '\0' || std::strchr(g_picker.name_field, '/') != nullptr) {
        return "";
      }
      return JoinPath(g_picker.folder, g_picker.name_field);
  }
  // Reached only when `mode` holds a value outside the three enumerators.
  return "";
}

}  // namespace

const PickFilters& ArchiveFilters() {
  // Function-local static, built on the first call; the returned reference stays valid for the
  // rest of the program.
  static const PickFilters filters = {
      {"All Supported Types",
       "*.qel;*.vorn;*.zip;*.jar;*.nupkg;*.7z;*.rar;*.tar;*.tgz;*.tbz2;*.txz;*.tzst;*.gz;*.bz2;"
       "*.xz;*.lzma;*.zst;*.Z;*.cab;*.iso"},
      {"Ondrel Archives", "*.qel;*.vorn"},
      {"All Files", "*"},
  };
  return filters;
}

void OpenPicker(PickPurpose purpose, PickMode mode, const std::string& title,
                const std::string& start, const PickFilters& filters) {
  g_picker.open = true;
  // OpenPopup has to be issued in the frame where DrawPicker draws the modal, so it is deferred to
  // the next DrawPicker call.
  g_picker.opening = true;
  g_picker.purpose = purpose;
  g_picker.mode = mode;
  g_picker.title = title;
  g_picker.filters = filters;
  g_picker.filter = 0;
  // Cleared so a name from an earlier save picker does not carry over.
  g_picker.name_field[0] = '\0';
  std::string folder = start;
  // A start that is not a folder (a file, or a path IsFolder rejects) gives way to its directory.
  // In kSave its last component proposes the name: start "/d/out.qel" fills the name with
  // FileName's result and lists DirOf's folder.
  if (!start.empty() && !IsFolder(start)) {
    if (mode == PickMode::kSave) Copy(g_picker.name_field, sizeof g_picker.name_field, FileName(start));
    folder = DirOf(start);
  }
  // With HOME unset, an empty string is passed as the home folder.
  const char* home = std::getenv("HOME");
  Enter(PickerStartFolder(folder, g_picker.last_folder, home != nullptr ? home : ""));
}

bool PickerOpen() { return g_picker.open; }

bool TakePicked(PickPurpose purpose, std::string* path) {
  // Only a caller asking with the purpose the picker was opened for gets the result, and kNone
  // never matches. Clearing after the copy makes this return true once per choice.
  if (g_picker.done_purpose != purpose || purpose == PickPurpose::kNone) return false;
  *path = g_picker.done_path;
  g_picker.done_purpose = PickPurpose::kNone;
  g_picker.done_path.clear();
  return true;
}

void DrawPicker() {
  if (!g_picker.open) return;
  if (g_picker.opening) {
    ImGui::OpenPopup("##picker");
    g_picker.opening = false;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Caps the dialog at 660 by 470 but keeps 20 px clear on each side of a smaller viewport: a
  // viewport 600 wide gives a dialog 560 wide.
  const ImVec2 size(std::min(660.f, viewport->Size.x - 40), std::min(470.f, viewport->Size.y - 40));
  ImGui::SetNextWindowSize(size);
  // Re-centred every frame (ImGuiCond_Always) with a 0.5 pivot, so the dialog follows viewport
  // resizes.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2,
                                 viewport->Pos.y + viewport->Size.y / 2),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ui::Rgba(10, 30, 60, 250));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 7));
  const bool shown = ImGui::BeginPopupModal(
      "##picker", nullptr,
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  if (!shown) {
    // Closed by Dear ImGui itself (never expected): treat as cancelled.
    g_picker.open = false;
    return;
  }
  // Lists lazily here, after Enter, a filter change or the Hidden box marked the listing stale.
  if (!g_picker.listed) Relist();

  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetWindowPos();
  ui::Text(list, ui::Face::kBold, 18, ImVec2(p.x + 14, p.y + 12), ui::kText, g_picker.title.c_str());
  // Starts the controls below the title text drawn at y 12 with size 18.
  ImGui::SetCursorPosY(42);

  if (ImGui::Button("Up")) Enter(ParentFolder(g_picker.folder));
  ImGui::SameLine();
  // Leaves the text box the dialog width minus the padding on both sides and fixed room for the
  // button and check box on the same line.
  ImGui::SetNextItemWidth(size.x - 28 - 44 - 130);
  // EnterReturnsTrue makes this fire only on Enter, so a half-typed path does not move the picker
  // on each keystroke.
  if (ImGui::InputText("##folder", g_picker.folder_field, sizeof g_picker.folder_field,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    Enter(g_picker.folder_field);
  }
  ImGui::SameLine();
  if (ui::CheckBox("Hidden", &g_picker.hidden)) g_picker.listed = false;

  // Dialog height minus the title, the controls row, the Name row in save mode and the button
  // area: a 470-high dialog leaves 330 px for the list, or 290 in save mode.
  const float list_height = size.y - 42 - 34 - (g_picker.mode == PickMode::kSave ? 40 : 0) - 64;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::Rgba(4, 18, 40, 230));
  ImGui::BeginChild("##items", ImVec2(0, list_height), true);
  if (!g_picker.error.empty()) {
    ImGui::TextColored(ImVec4(1.0f, 0.5f, 0.5f, 1.0f), "%s", g_picker.error.c_str());
  }
  // Collected during the loop and acted on after the list child ends, so the whole list is drawn
  // against one folder and one selection.
  std::string enter;
  std::string chosen;
  for (size_t i = 0; i < g_picker.items.size(); ++i) {
    const FolderItem& item = g_picker.items[i];
    ImGui::PushID(static_cast<int>(i));
    const std::string label = (item.folder ? "[dir]  " : "       ") + item.name;
    const bool selected = static_cast<int>(i) == g_picker.selected;
    // A single click selects; in save mode clicking a file copies its name into the Name field. A
    // double click enters a folder, or chooses a file in open-file mode only.
    if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
      g_picker.selected = static_cast<int>(i);
      if (g_picker.mode == PickMode::kSave && !item.folder) {
        Copy(g_picker.name_field, sizeof g_picker.name_field, item.name);
      }
      if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        if (item.folder) {
          enter = JoinPath(g_picker.folder, item.name);
        } else if (g_picker.mode == PickMode::kOpenFile) {
          chosen = JoinPath(g_picker.folder, item.name);
        }
      }
    }
    if (!item.folder) {
      const std::string size_text = SizeText(item.size);
      // Right-aligns the size text to the content region's right edge.
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x -
                      ImGui::CalcTextSize(size_text.c_str()).x);
      ImGui::TextDisabled("%s", size_text.c_str());
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  if (!enter.empty()) Enter(enter);

  if (g_picker.mode == PickMode::kSave) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(size.x - 28 - 52);
    if (ImGui::InputText("##name", g_picker.name_field, sizeof g_picker.name_field,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
      // Enter in the Name field tries the same path as Save; an invalid name gives "" and nothing
      // happens.
      chosen = Choice();
    }
  }

  // The combo appears only when there is a choice; picking an entry relists and drops the
  // selection, since item indexes change with the filter.
  if (g_picker.filters.size() > 1) {
    ImGui::SetNextItemWidth(220);
    const char* current = g_picker.filters[static_cast<size_t>(g_picker.filter)].first.c_str();
    if (ImGui::BeginCombo("##filter", current)) {
      for (size_t i = 0; i < g_picker.filters.size(); ++i) {
        if (ImGui::Selectable(g_picker.filters[i].first.c_str(),
                              static_cast<int>(i) == g_picker.filter)) {
          g_picker.filter = static_cast<int>(i);
          g_picker.listed = false;
          g_picker.selected = -1;
        }
      }
      ImGui::EndCombo();
    }
  }

  const ImVec2 window = ImGui::GetWindowPos();
  const float by = window.y + size.y - 50;
  // Recomputed every frame; the OK button is disabled while it is empty.
  const std::string choice = Choice();
  const char* ok_label = g_picker.mode == PickMode::kFolder ? "Choose" :
                         g_picker.mode == PickMode::kSave ? "Save" : "Open";
  if (ui::Button("##pick_ok", ok_label, ImVec2(window.x + size.x - 264, by), ImVec2(120, 36),
                 ui::kPrimary, nullptr, !choice.empty())) {
    chosen = choice;
  }
  bool cancel = ui::Button("##pick_cancel", "Cancel", ImVec2(window.x + size.x - 134, by),
                           ImVec2(120, 36), ui::kSecondary, nullptr, true);
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) cancel = true;

  // A choice made in the same frame as Cancel or Escape wins.
  if (!chosen.empty()) {
    Finish(chosen);
  } else if (cancel) {
    g_picker.open = false;
    // Drops any result not yet taken, so no screen can take a path after the user cancelled.
    g_picker.done_purpose = PickPurpose::kNone;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace vorn::gui
