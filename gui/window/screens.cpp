/*
 * Draws the program's screens as immediate-mode Dear ImGui code called once per frame: the home
 * cards, the compress form and the extract form, plus the backdrop, title buttons and About box.
 * DrawScreen picks the screen from g_screen. GoCompress and GoDecompress fill the form fields, set
 * the screen and set g_wantW and g_wantH to the window size wanted for it. The forms read the
 * shared QelApp g_app for busy state, progress, log lines and the archive preview, and start work
 * through StartCompress and StartDecompress. Paths come from the picker: a form opens it with a
 * purpose and takes the result through TakePicked on a later frame.
 */
#include "gui/window/screens.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gui/open_target.h"
#include "gui/path_helpers.h"
#include "gui/preview_tree.h"
#include "gui/window/picker.h"
#include "gui/window/widgets.h"
#include "io/foreign.h"
#include "io/paths.h"

namespace vorn::gui {

// Shared application state: the background work's busy and progress flags, the log and the archive
// preview.
QelApp g_app;
// Selects the screen in DrawScreen: 0 home, 1 compress, 2 extract; any other value draws nothing.
int g_screen = 0;
// Window size wanted for the current screen; set whenever the screen changes here.
int g_wantW = 0;
int g_wantH = 0;
// Set by the help title button; DrawAbout turns it into a single OpenPopup call and clears it.
bool g_show_about = false;

namespace {

using ui::Face;
using ui::Rgba;

constexpr float kPi = 3.14159265358979f;
// Capacity of every path field, including the terminating NUL; CopyField and PathRow rely on each
// field having this size.
constexpr size_t kFieldBytes = 2048;

// Compress screen.
char g_comp_in[kFieldBytes] = "";
char g_comp_out[kFieldBytes] = "";
// Index into kTierCards (0 to 2), passed to StartCompress; GoCompress resets it to 0.
int g_tier = 0;
const char* const kTierCards[] = {"Fast", "Balanced", "Max"};
bool g_ask_replace = false;  // the replace question is showing

// Extract screen.
char g_dec_in[kFieldBytes] = "";
char g_dec_out[kFieldBytes] = "";
// The path last handed to LoadArchive. DrawExtract compares it with g_dec_in each frame, so a new
// preview is requested only when the field changes.
std::string g_dec_loaded;
// Whether the preview panels are expanded; the log moves up when they are collapsed.
bool g_preview_open = true;
bool g_dec_replace = false;  // the user's consent to replace existing files

// Tree view and statistics of the adopted preview.
std::vector<Row> g_rows;
// Compared by address with the current preview to detect a new one; null when no preview has been
// adopted.
const ArchivePreview* g_rows_for = nullptr;
std::shared_ptr<ArchivePreview> g_rows_keep;  // keeps g_rows' nodes alive
// When true, DrawTree flattens the tree again before drawing; set on adoption of a preview and
// when a folder row is toggled.
bool g_rows_dirty = true;
// Facts read from the archive file when an ok preview is adopted; DrawStats passes them to
// StatsRows.
ArchiveFacts g_facts;

void CopyField(char* field, const std::string& text) {
  // Truncates text longer than kFieldBytes - 1 bytes; the field must have kFieldBytes of room.
  std::snprintf(field, kFieldBytes, "%s", text.c_str());
}

ImVec2 Add(ImVec2 a, float x, float y) { return ImVec2(a.x + x, a.y + y); }

void LoadArchive(const std::string& path) {
  // Recorded before loading so DrawExtract's per-frame check sees the field as loaded; only a
  // non-empty path is logged.
  g_dec_loaded = path;
  g_app.LoadPreview(path);
  g_app.ClearStatus();
  if (!path.empty()) g_app.Log("Found archive: " + FileName(path));
}

// The panel look shared by the log, the tree and the statistics.
void Panel(ImDrawList* list, ImVec2 a, ImVec2 b) {
  ui::GradientFill(list, a, b, 8, Rgba(10, 34, 68), Rgba(4, 18, 40), 225);
  list->AddRect(a, b, ui::ScaleAlpha(ui::kEdge, 0.42f), 8, 0, 1);
}

// ------------------------------------------------------------ log panel

void DrawLog(ImVec2 origin, float width, float top, float height) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 a(origin.x + 22, origin.y + top);
  const ImVec2 b(origin.x + width - 22, origin.y + top + height);
  Panel(list, a, b);
  // Insets the scrolling child 4 px inside the panel on every side, hence the width and height
  // minus 8.
  ImGui::SetCursorScreenPos(Add(a, 4, 4));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Rgba(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 6));
  ImGui::BeginChild("##log", ImVec2(b.x - a.x - 8, height - 8), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImFont* mono = ui::FontFor(Face::kMono, 13);
  ImGui::PushFont(mono);
  ImDrawList* inner = ImGui::GetWindowDrawList();
  // The callback gets the log lines and whether lines were added; when they were, the view scrolls
  // to the bottom so the newest line is visible.
  g_app.ReadLog([&](const std::deque<std::string>& lines, bool added) {
    for (const std::string& line : lines) {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      const char* message = line.c_str();
      float x = p.x;
      // A line starting with '[' and longer than 11 characters has its first 10 drawn in blue as a
      // time stamp, and the message starts at index 11. For "[12:00:01] Done" the stamp is
      // "[12:00:01]" and the message is "Done".
      if (line.size() > 11 && line[0] == '[') {
        const std::string time = line.substr(0, 10);
        inner->AddText(mono, 13, p, Rgba(110, 190, 255), time.c_str());
        x += mono->CalcTextSizeA(13, FLT_MAX, 0, time.c_str()).x + 12;
        message = line.c_str() + 11;
      }
      // Messages starting with "Error" are drawn red and those starting with "Done" green;
      // everything else is light blue.
      ImU32 colour = Rgba(150, 215, 255);
      if (std::strncmp(message, "Error", 5) == 0) colour = Rgba(255, 120, 120);
      if (std::strncmp(message, "Done", 4) == 0) colour = Rgba(110, 230, 160);
      inner->AddText(mono, 13, ImVec2(x, p.y), colour, message);
      const float end = x + mono->CalcTextSizeA(13, FLT_MAX, 0, message).x;
      // AddText does not move the layout cursor, so a Dummy reserves each line's height and width;
      // the width drives the horizontal scroll bar and is at least 1 px.
      ImGui::Dummy(ImVec2(std::max(end - p.x, 1.0f), ImGui::GetTextLineHeight()));
    }
    if (added) ImGui::SetScrollHereY(1.0f);
  });
  ImGui::PopFont();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

// ------------------------------------------------------------ form pieces

void DrawDropZoneBorder(ImDrawList* list, ImVec2 z0, ImVec2 z1, ImU32 colour) {
  // Dashes 4 px long every 7 px, starting 8 px in from each corner; `e` shortens the last dash so
  // it stops 8 px short of the far corner, where the corner arcs take over.
  for (float x = z0.x + 8; x < z1.x - 8; x += 7) {
    const float e = std::min(x + 4, z1.x - 8);
    list->AddLine(ImVec2(x, z0.y), ImVec2(e, z0.y), colour);
    list->AddLine(ImVec2(x, z1.y), ImVec2(e, z1.y), colour);
  }
  for (float y = z0.y + 8; y < z1.y - 8; y += 7) {
    const float e = std::min(y + 4, z1.y - 8);
    list->AddLine(ImVec2(z0.x, y), ImVec2(z0.x, e), colour);
    list->AddLine(ImVec2(z1.x, y), ImVec2(z1.x, e), colour);
  }
  const ImVec2 centres[4] = {Add(z0, 8, 8), ImVec2(z1.x - 8, z0.y + 8), Add(z1, -8, -8),
                             ImVec2(z0.x + 8, z1.y - 8)};
  // Each corner is a quarter arc of radius 8 centred 8 px inside it. The arcs start at π top-left,
  // 1.5π top-right, 0 bottom-right and 0.5π bottom-left, and each sweeps a quarter turn.
  const float starts[4] = {kPi, 1.5f * kPi, 0, 0.5f * kPi};
  for (int i = 0; i < 4; ++i) {
    list->PathArcTo(centres[i], 8, starts[i], starts[i] + 0.5f * kPi);
    list->PathStroke(colour, 0, 1);
  }
}

void DrawCard(ImVec2 origin, float x, float width, float height, bool compress) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p0 = Add(origin, x, 76);
  const ImVec2 p1 = Add(p0, width, height);
  const float cx = p0.x + width / 2;
  // Hovering lights a card fully; otherwise the compress card glows at 0.55 and the decompress
  // card at 0.25.
  const float intensity = ImGui::IsMouseHoveringRect(p0, p1) ? 1.0f : compress ? 0.55f : 0.25f;
  ui::GlowRings(list, p0, p1, 14, 15, intensity, 10, ui::kEdge);
  ui::GradientFill(list, p0, p1, 10, Rgba(24, 72, 130), Rgba(8, 30, 64), 240);
  list->AddRect(p0, p1, ui::ScaleAlpha(ui::kEdge, 0.6f * intensity + 0.35f), 10, 0, 1.2f);
  list->AddLine(Add(p0, 10, 1), ImVec2(p1.x - 10, p0.y + 1),
                Rgba(160, 220, 255, static_cast<int>(40 + 50 * intensity)));
  if (compress) {
    ui::ArchiveHero(list, ImVec2(cx, p0.y + 74), 84);
  } else {
    ui::FolderHero(list, ImVec2(cx, p0.y + 81), 78);
  }
  ui::TextCentered(list, Face::kBold, 26, ImVec2(cx, p0.y + 150), ui::kText,
                   compress ? "COMPRESS" : "DECOMPRESS (THAW)");
  ui::TextCentered(list, Face::kRegular, 19, ImVec2(cx, p0.y + 176), ui::kCyan,
                   compress ? "Create new archive" : "Extract files from archive");
  ui::TextCentered(list, Face::kRegular, 14, ImVec2(cx, p0.y + 198),
                   ui::ScaleAlpha(ui::kCyan, 0.75f),
                   compress ? "(.qel)" : "(.qel, .zip, .7z, .tar.gz and more)");

  // The drop zone sits 26 px in from the card's sides, from 224 px below its top to 22 px above
  // its bottom.
  const ImVec2 z0 = Add(p0, 26, 224);
  const ImVec2 z1(p1.x - 26, p1.y - 22);
  ImGui::SetCursorScreenPos(z0);
  // Dear ImGui rejects a zero-sized button, hence the 1 px minimum on a very small card.
  const bool zone_clicked = ImGui::InvisibleButton(compress ? "##zone_c" : "##zone_d",
                                                   ImVec2(std::max(z1.x - z0.x, 1.f),
                                                          std::max(z1.y - z0.y, 1.f)));
  const bool hovered = ImGui::IsItemHovered();
  ui::GradientFill(list, z0, z1, 8, Rgba(6, 22, 46), Rgba(10, 34, 66), hovered ? 150 : 100);
  DrawDropZoneBorder(list, z0, z1, ui::ScaleAlpha(ui::kAccent, hovered ? 0.9f : 0.5f));
  // The upload glyph: a cloud and an arrow.
  const float y = z0.y + 30;
  list->PathArcTo(ImVec2(cx - 11.4f, y + 2.28f), 8.36f, 0.5f * kPi, 4.5711f);
  list->PathArcTo(ImVec2(cx, y - 3.04f), 12.92f, 3.3725f, 5.9225f);
  list->PathArcTo(ImVec2(cx + 12.16f, y + 1.52f), 9.12f, 4.7046f, 2.5f * kPi);
  list->PathStroke(ui::kCyan, ImDrawFlags_Closed, 1.6f);
  list->AddLine(ImVec2(cx, y + 9.88f), ImVec2(cx, y - 3.8f), ui::kCyan, 1.6f);
  list->AddLine(ImVec2(cx - 4.18f, y), ImVec2(cx, y - 4.56f), ui::kCyan, 1.6f);
  list->AddLine(ImVec2(cx + 4.18f, y), ImVec2(cx, y - 4.56f), ui::kCyan, 1.6f);
  ui::TextCentered(list, Face::kRegular, 18, ImVec2(cx, z0.y + 68), ui::kCyan,
                   compress ? "Drag & drop files or folders" : "Drag & drop an archive file");
  ui::TextCentered(list, Face::kRegular, 14, ImVec2(cx, z0.y + 92),
                   ui::ScaleAlpha(ui::kCyan, 0.75f), "\xE2\x80\x94  or  \xE2\x80\x94");
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const bool button = ui::Button(compress ? "##browse_c" : "##browse_d", "Browse...",
                                 ImVec2(cx - 75, z0.y + 108), ImVec2(150, 34), ui::kSecondary,
                                 ui::IconFolder, true);
  // Compress first asks file or folder through the "##pick" menu, placed under the Browse button
  // and drawn by PickPopup in DrawHome. Decompress opens the archive picker directly. DrawHome
  // takes both results.
  if (zone_clicked || button) {
    if (compress) {
      ImGui::SetNextWindowPos(ImVec2(cx - 80, z0.y + 146));
      ImGui::OpenPopup("##pick");
    } else {
      OpenPicker(PickPurpose::kHomeArchive, PickMode::kOpenFile, "Open an archive", "",
                 ArchiveFilters());
    }
  }
}

void DrawFormHeader(ImVec2 origin, float width, const char* title, const char* subtitle,
                    bool compress) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p0 = Add(origin, 22, 76);
  const ImVec2 p1(origin.x + width - 22, origin.y + 142);
  ui::GlowRings(list, p0, p1, 14, 15, 0.35f, 8, ui::kEdge);
  ui::GradientFill(list, p0, p1, 8, Rgba(24, 72, 130), Rgba(8, 30, 64), 240);
  list->AddRect(p0, p1, ui::ScaleAlpha(ui::kEdge, 0.56f), 8, 0, 1.2f);
  list->AddLine(Add(p0, 8, 1), ImVec2(p1.x - 8, p0.y + 1), Rgba(160, 220, 255, 57));
  list->AddRect(p0, p1, Rgba(30, 113, 184, 235), 8, 0, 1);
  const ImVec2 b0 = Add(p0, 12, 11);
  const ImVec2 b1 = Add(b0, 44, 44);
  ui::GlowRings(list, b0, b1, 6, 7, 0.5f, 8, ui::kAccent);
  ui::GradientFill(list, b0, b1, 8, Rgba(40, 150, 245), Rgba(18, 90, 190), 255);
  list->AddRect(b0, b1, Rgba(140, 215, 255, 200), 8, 0, 1);
  const ImVec2 bc = Add(b0, 22, 22);
  if (compress) {
    ui::IconCompress(list, bc, 26, Rgba(255, 255, 255));
  } else {
    ui::IconExtract(list, bc, 26, Rgba(255, 255, 255));
  }
  ui::Text(list, Face::kBold, 22, ImVec2(b1.x + 16, p0.y + 10), ui::kText, title);
  ui::Text(list, Face::kRegular, 16.5f, ImVec2(b1.x + 16, p0.y + 36), ui::kCyan, subtitle);
  const bool busy = g_app.busy.load();
  // Disabled while work runs, and the click is checked against busy again. Home returns to screen
  // 0 and asks for a 900 by 520 window.
  if (ui::Button("##home", "Home", ImVec2(p1.x - 106, p0.y + 16), ImVec2(92, 34), ui::kPrimary,
                 ui::IconBack, !busy) &&
      !busy) {
    g_screen = 0;
    g_wantW = 900;
    g_wantH = 520;
  }
}

bool PathRow(ImVec2 origin, float width, float y, const char* id, char* buffer, const char* hint,
             ui::IconFn icon, bool* active) {
  // Draws a path field with a Browse button and returns true on the frame Browse is clicked. The
  // field is disabled while busy, and the button ID is built from `id` so rows do not clash.
  const bool busy = g_app.busy.load();
  ImGui::BeginDisabled(busy);
  // `active` goes to ui::Field; DrawExtract uses it to hold off loading a preview while the
  // archive path is being edited.
  ui::Field(id, buffer, static_cast<int>(kFieldBytes), Add(origin, 22, y), width - 158, hint, icon,
            active, false);
  ImGui::EndDisabled();
  char button_id[48];
  std::snprintf(button_id, sizeof button_id, "##browse_%s", id);
  return ui::Button(button_id, "Browse...", ImVec2(origin.x + width - 126, origin.y + y),
                    ImVec2(104, 34), ui::kPrimary, ui::IconFolder, !busy);
}

bool DrawActionRow(ImVec2 origin, float width, float height, const char* label, ui::IconFn icon,
                   bool enabled) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float cy = origin.y + height - 44;
  const bool busy = g_app.busy.load();
  const bool finished = g_app.finished.load();
  const u64 total = g_app.total.load();
  // Progress is done / total in double precision, capped at 1, and 0 when total is 0. Example:
  // done 3e9 of 4e9 gives 0.75, shown as "75%".
  float frac = total == 0 ? 0.0f
                          : std::min(1.0f, static_cast<float>(static_cast<double>(g_app.done.load()) /
                                                              static_cast<double>(total)));
  if (finished) frac = 1.0f;
  ImU32 colour = ui::kAccent;
  char status[24];
  bool percent = true;
  // After finished work a cancel shows "Cancelled" with an empty ring even if success is also set;
  // failure shows "Error" in red.
  if (!busy && finished) {
    if (g_app.cancelled.load()) {
      frac = 0;
      std::snprintf(status, sizeof status, "Cancelled");
      percent = false;
    } else if (g_app.success.load()) {
      colour = ui::kGreen;
    } else {
      colour = ui::kRed;
      std::snprintf(status, sizeof status, "Error");
      percent = false;
    }
  }
  // Rounds to the nearest percent: 0.996 gives 99.6 + 0.5 = 100.1, shown as "100%".
  if (percent) std::snprintf(status, sizeof status, "%d%%", static_cast<int>(frac * 100 + 0.5f));

  const ImVec2 ring(origin.x + 40, cy);
  list->AddCircle(ring, 12.6f, Rgba(53, 92, 141), 48, 4.6f);
  if (frac > 0) {
    // The arc starts at the top (-π/2) and sweeps frac of a full turn.
    list->PathArcTo(ring, 12.6f, -0.5f * kPi, frac * 2 * kPi - 0.5f * kPi, 48);
    list->PathStroke(colour, 0, 4.6f);
  }
  const ImVec2 text = ui::Measure(Face::kSemibold, 17, status);
  ui::Text(list, Face::kSemibold, 17, ImVec2(origin.x + 66, cy - text.y / 2), Rgba(169, 231, 252),
           status);
  // The bar starts after the wider of the status text and "100%", so it does not shift as the
  // percentage changes; it is skipped when it would be 4 px wide or less.
  const float bx0 = origin.x + 66 + std::max(text.x, ui::Measure(Face::kSemibold, 17, "100%").x) + 10;
  const float bx1 = origin.x + width - 22 - 172 - 80;
  if (bx1 > bx0 + 4) {
    ui::GradientFill(list, ImVec2(bx0, cy - 5), ImVec2(bx1, cy + 5), 5, Rgba(13, 48, 86),
                     Rgba(17, 58, 100), 255);
    list->AddRect(ImVec2(bx0, cy - 5), ImVec2(bx1, cy + 5), Rgba(24, 84, 136, 150), 5, 0, 1);
    const float fill = (bx1 - bx0 - 3) * frac;
    // A fill under 2 px is not drawn.
    if (fill >= 2) {
      const ImVec2 f0(bx0 + 1.5f, cy - 3.5f);
      const ImVec2 f1(bx0 + 1.5f + fill, cy + 3.5f);
      ui::GlowRings(list, f0, f1, 6, 7, 0.7f, 3.5f, colour);
      list->AddRectFilled(f0, f1, colour, 3.5f);
      list->AddRectFilled(f0, ImVec2(f1.x, f0.y + 0.45f * (f1.y - f0.y)), Rgba(255, 255, 255, 40),
                          3.5f);
    }
  }
  const ImVec2 pos(origin.x + width - 194, cy - 20);
  // While idle the button starts the action and its click is returned. While busy it becomes
  // Cancel and this function returns false.
  if (!busy) return ui::Button("##action", label, pos, ImVec2(172, 40), ui::kPrimary, icon, enabled);
  const bool asked = g_app.cancel.load();
  if (ui::Button("##action", asked ? "Cancelling..." : "Cancel", pos, ImVec2(172, 40), ui::kDanger,
                 ui::IconCancel, !asked) &&
      g_app.busy.load()) {
    // exchange returns the previous flag, so "Cancelling..." is logged only by the first request.
    if (!g_app.cancel.exchange(true)) g_app.Log("Cancelling...");
  }
  return false;
}

// Draws a two-entry menu for popup `id` and sets `*file` or `*folder` only on the frame an entry
// is clicked; callers clear both flags beforehand. Callers place the popup with SetNextWindowPos
// before it begins.
void PickPopup(const char* id, ImVec2 item_size, bool* file, bool* folder) {
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.04f, 0.13f, 0.26f, 0.98f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.20f, 0.55f, 0.90f, 0.80f));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(0.12f, 0.40f, 0.72f, 0.90f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  if (ImGui::BeginPopup(id)) {
    if (ImGui::Selectable("  Choose a file...", false, 0, item_size)) *file = true;
    if (ImGui::Selectable("  Choose a folder...", false, 0, item_size)) *folder = true;
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(3);
}

// ------------------------------------------------------------ home

void DrawHome(ImVec2 origin, float W, float H) {
  // Each card gets the width left after 22 px margins on both sides and a 22 px gap (66 in all),
  // halved: W 900 gives 417. Cards start at y 76 and end 22 px above the bottom, hence H - 98.
  const float w = (W - 66) * 0.5f;
  const float h = H - 98;
  DrawCard(origin, 22, w, h, true);
  DrawCard(origin, 44 + w, w, h, false);
  bool file = false, folder = false;
  PickPopup("##pick", ImVec2(160, 26), &file, &folder);
  if (folder) {
    OpenPicker(PickPurpose::kHomeCompress, PickMode::kFolder, "Select folder to compress", "", {});
  } else if (file) {
    OpenPicker(PickPurpose::kHomeCompress, PickMode::kOpenFile, "Choose a file to compress", "",
               {{"All Files", "*"}, {"Ondrel Archives", "*.qel;*.vorn"}});
  }
  std::string path;
  // Polled every frame; a path chosen from the home cards switches to the matching form.
  if (TakePicked(PickPurpose::kHomeCompress, &path)) GoCompress(path);
  if (TakePicked(PickPurpose::kHomeArchive, &path)) GoDecompress(path);
}

// ------------------------------------------------------------ preview panels

void DrawTree(ArchivePreview& preview, ImVec2 min, ImVec2 max) {
  ImGui::SetCursorScreenPos(Add(min, 4, 4));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Rgba(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 4));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginChild("##tree", ImVec2(max.x - min.x - 8, max.y - min.y - 8), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding);
  // Rebuilt only when marked dirty. Rows point at nodes inside `preview`, which g_rows_keep keeps
  // alive.
  if (g_rows_dirty) {
    g_rows.clear();
    FlattenTree(preview.root, 0, g_rows);
    g_rows_for = &preview;
    g_rows_dirty = false;
  }
  const float w = ImGui::GetContentRegionAvail().x;
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGuiListClipper clipper;
  // The clipper submits only visible rows and assumes each is exactly 24 px high; the 24 px button
  // and zero item spacing keep that true.
  clipper.Begin(static_cast<int>(g_rows.size()), 24);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      const float cy = p.y + 12;
      TreeNode& n = *g_rows[static_cast<size_t>(i)].node;
      const float depth = static_cast<float>(g_rows[static_cast<size_t>(i)].depth);
      ImGui::PushID(i);
      const bool clicked = ImGui::InvisibleButton("##row", ImVec2(std::max(w, 1.f), 24));
      ImGui::PopID();
      if (ImGui::IsItemHovered()) {
        list->AddRectFilled(p, Add(p, w, 24), Rgba(60, 140, 230, 40), 4);
      }
      // Rows are indented 20 px per level of depth.
      const float x = p.x + 4 + depth * 20;
      // Toggling marks the rows dirty; the current frame finishes with the old list and the new
      // rows appear on the next frame.
      if (clicked && n.folder) {
        n.open = !n.open;
        g_rows_dirty = true;
      }
      if (n.folder) {
        const ImVec2 c(x + 5, cy);
        ImVec2 chevron[3];
        if (n.open) {
          chevron[0] = ImVec2(c.x - 3.5f, cy - 1.75f);
          chevron[1] = ImVec2(c.x, cy + 1.75f);
          chevron[2] = ImVec2(c.x + 3.5f, cy - 1.75f);
        } else {
          chevron[0] = ImVec2(c.x - 1.75f, cy - 3.5f);
          chevron[1] = ImVec2(c.x + 1.75f, cy);
          chevron[2] = ImVec2(c.x - 1.75f, cy + 3.5f);
        }
        list->AddPolyline(chevron, 3, ui::kTextDim, 0, 1.6f);
      }
      const float ix = x + 26;
      if (n.folder) {
        list->AddRectFilled(ImVec2(ix - 7.5f, cy - 6.3f), ImVec2(ix - 1.2f, cy - 1.5f),
                            Rgba(120, 205, 255), 1.2f);
        list->AddRectFilled(ImVec2(ix - 7.5f, cy - 4.5f), ImVec2(ix + 7.5f, cy + 5.7f),
                            Rgba(120, 205, 255), 1.5f);
      } else {
        const ImVec2 page[5] = {ImVec2(ix - 5.4f, cy - 7.5f), ImVec2(ix + 1.5f, cy - 7.5f),
                                ImVec2(ix + 5.4f, cy - 3.6f), ImVec2(ix + 5.4f, cy + 7.5f),
                                ImVec2(ix - 5.4f, cy + 7.5f)};
        list->AddPolyline(page, 5, Rgba(140, 190, 235), ImDrawFlags_Closed, 1.3f);
        list->AddLine(ImVec2(ix + 1.5f, cy - 7.5f), ImVec2(ix + 1.5f, cy - 3.6f),
                      Rgba(140, 190, 235), 1.3f);
        list->AddLine(ImVec2(ix + 1.5f, cy - 3.6f), ImVec2(ix + 5.4f, cy - 3.6f),
                      Rgba(140, 190, 235), 1.3f);
      }
      ui::Text(list, Face::kRegular, 14, ImVec2(x + 42, cy - 8), ui::kText, n.name.c_str());
      // Sizes are shown for every file, and for folders only when non-zero.
      if (!n.folder || n.size != 0) {
        const std::string size = SizeText(n.size);
        const float sw = ui::Measure(Face::kRegular, 13, size.c_str()).x;
        ui::Text(list, Face::kRegular, 13, ImVec2(p.x + w - sw - 6, cy - 7), ui::kTextDim,
                 size.c_str());
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

void DrawStats(const ArchivePreview* preview, ImVec2 min, ImVec2 max) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  Panel(list, min, max);
  const float cx = min.x + 28, cy = min.y + 32;
  const ImVec2 page[5] = {ImVec2(cx - 10.8f, cy - 15), ImVec2(cx + 3.0f, cy - 15),
                          ImVec2(cx + 10.8f, cy - 7.2f), ImVec2(cx + 10.8f, cy + 15),
                          ImVec2(cx - 10.8f, cy + 15)};
  list->AddPolyline(page, 5, ui::kTextDim, ImDrawFlags_Closed, 1.5f);
  list->AddLine(ImVec2(cx + 3, cy - 15), ImVec2(cx + 3, cy - 7.2f), ui::kTextDim, 1.5f);
  list->AddLine(ImVec2(cx + 3, cy - 7.2f), ImVec2(cx + 10.8f, cy - 7.2f), ui::kTextDim, 1.5f);
  // Clips labels and values to the panel, 8 px short of its right edge.
  list->PushClipRect(min, ImVec2(max.x - 8, max.y), true);
  ui::Text(list, Face::kRegular, 13, Add(min, 58, 14), ui::kTextDim, "File Type:");
  // With no usable preview, a placeholder kind is shown and no statistics rows.
  ui::Text(list, Face::kBold, 14, Add(min, 58, 32), ui::kText,
           preview != nullptr ? preview->kind.c_str() : "Archive");
  if (preview != nullptr) {
    float y = min.y + 62;
    for (const auto& [label, value] : StatsRows(*preview, g_facts)) {
      ui::Text(list, Face::kRegular, 13, ImVec2(min.x + 16, y), ui::kTextDim, label.c_str());
      ui::Text(list, Face::kRegular, 13, ImVec2(min.x + 92, y), ui::kText, value.c_str());
      y += 19;
    }
  }
  list->PopClipRect();
}

// ------------------------------------------------------------ extract

void DrawExtract(ImVec2 origin, float W, float H) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float x0 = origin.x, y0 = origin.y;
  DrawFormHeader(origin, W, "Decompress", "Extract files from archive", false);

  ui::Text(list, Face::kRegular, 16, ImVec2(x0 + 24, y0 + 159), ui::kText, "Archive File");
  bool active = false;
  if (PathRow(origin, W, 184, "din", g_dec_in, "Path to archive file...", ui::IconDocument,
              &active)) {
    OpenPicker(PickPurpose::kArchive, PickMode::kOpenFile, "Open an archive", g_dec_in,
               ArchiveFilters());
  }
  std::string picked;
  // A picked archive also proposes its own folder as the extraction location.
  if (TakePicked(PickPurpose::kArchive, &picked)) {
    CopyField(g_dec_in, picked);
    CopyField(g_dec_out, DirOf(picked));
  }
  // Loads a preview when the field differs from the last loaded path, but not while it is being
  // edited and not while work runs. Typing therefore does not start a load per keystroke; the load
  // happens once the field is no longer active.
  if (!active && g_dec_loaded != g_dec_in && !g_app.busy.load()) LoadArchive(g_dec_in);

  ui::Text(list, Face::kRegular, 16, ImVec2(x0 + 24, y0 + 233), ui::kText, "Extraction Location");
  // The consent to replace existing files lives in the form, off by default.
  ImGui::BeginDisabled(g_app.busy.load());
  ImGui::SetCursorScreenPos(ImVec2(x0 + W - 226, y0 + 230));
  ui::CheckBox("Replace existing files", &g_dec_replace);
  ImGui::EndDisabled();
  if (PathRow(origin, W, 258, "dout", g_dec_out, "Path to extraction folder...", ui::IconFolder,
              nullptr)) {
    OpenPicker(PickPurpose::kDestination, PickMode::kFolder, "Select folder to extract into",
               g_dec_out, {});
  }
  if (TakePicked(PickPurpose::kDestination, &picked)) CopyField(g_dec_out, picked);

  // Preview header.
  ImGui::SetCursorScreenPos(ImVec2(x0 + 22, y0 + 308));
  // Clicking anywhere on the header row collapses or expands the preview panels.
  if (ImGui::InvisibleButton("##pv", ImVec2(std::max(W - 44, 1.f), 26))) {
    g_preview_open = !g_preview_open;
  }
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const float cx = x0 + 30, cy = y0 + 321;
  ImVec2 chevron[3];
  if (g_preview_open) {
    chevron[0] = ImVec2(cx - 4, cy - 2);
    chevron[1] = ImVec2(cx, cy + 2);
    chevron[2] = ImVec2(cx + 4, cy - 2);
  } else {
    chevron[0] = ImVec2(cx - 2, cy - 4);
    chevron[1] = ImVec2(cx + 2, cy);
    chevron[2] = ImVec2(cx - 2, cy + 4);
  }
  list->AddPolyline(chevron, 3, ui::kTextDim, 0, 1.6f);
  ui::Text(list, Face::kBold, 15, ImVec2(x0 + 46, y0 + 311), ui::kText, "Archive Contents Preview");

  // Preview height is H - 532 but at least 120 px: H 730 gives 198.
  const float listH = std::max(H - 532, 120.f);
  if (g_preview_open) {
    const ImVec2 t0(x0 + 22, y0 + 338), t1(x0 + W - 284, y0 + 338 + listH);
    const ImVec2 s0(x0 + W - 272, y0 + 338), s1(x0 + W - 22, y0 + 338 + listH);
    Panel(list, t0, t1);
    std::shared_ptr<ArchivePreview> preview = g_app.Preview();
    // Adopts a new preview object once. A failed one is logged once and remembered so it is not
    // logged again. An ok one has its root named after the archive file and opened, its facts read
    // and its counts logged. g_rows_keep holds the object so the node pointers in g_rows stay
    // valid.
    if (preview.get() != g_rows_for || (preview == nullptr && g_rows_keep != nullptr)) {
      if (preview == nullptr) {
        g_rows_for = nullptr;
      } else if (!preview->ok) {
        g_app.Log("Error: " + preview->error);
        g_rows_for = preview.get();
      } else {
        preview->root.name = FileName(preview->path);
        preview->root.open = true;
        g_facts = ReadArchiveFacts(preview->path);
        char line[96];
        std::snprintf(line, sizeof line, "Reading archive structure: %llu files, %llu folders",
                      static_cast<unsigned long long>(preview->files),
                      static_cast<unsigned long long>(preview->folders));
        g_app.Log(line);
        g_app.Log("Ready for extraction.");
        g_rows_for = preview.get();
      }
      g_rows_keep = preview;
      g_rows.clear();
      g_rows_dirty = true;
    }
    const ImVec2 centre((t0.x + t1.x) / 2, (t0.y + t1.y) / 2);
    const bool loading = g_app.preview_loading.load();
    // An ok preview shows the tree. No preview shows a reading or hint message. A failed one shows
    // its error, unless a new load is running.
    if (preview != nullptr && preview->ok) {
      DrawTree(*preview, t0, t1);
    } else if (preview == nullptr) {
      ui::TextCentered(list, Face::kRegular, 15, centre, ui::kTextDim,
                       loading || g_dec_in[0] != '\0' ? "Reading archive..."
                                                      : "Choose an archive to see what is in it.");
    } else {
      ui::TextInBox(list, Face::kRegular, 15, t0, t1, 14, Rgba(255, 130, 130),
                    loading ? "Reading archive..." : preview->error.c_str());
    }
    DrawStats(preview != nullptr && preview->ok ? preview.get() : nullptr, s0, s1);
  }

  // The log sits 14 px below the preview, or in its place when it is collapsed; it keeps at least
  // 60 px.
  const float log_top = g_preview_open ? 338 + listH + 14 : 338;
  DrawLog(origin, W, log_top, std::max((H - 84) - log_top, 60.f));

  std::shared_ptr<ArchivePreview> preview = g_app.Preview();
  // Decompress needs an archive path and an ok preview; an empty output field falls back to ".".
  const bool enabled = g_dec_in[0] != '\0' && preview != nullptr && preview->ok;
  if (DrawActionRow(origin, W, H, "Decompress", ui::IconExtract, enabled) && !g_app.busy.load()) {
    g_app.StartDecompress(g_dec_in, g_dec_out[0] != '\0' ? g_dec_out : ".",
                          preview != nullptr ? preview->total : 0, g_dec_replace);
  }
}

// ------------------------------------------------------------ compress

void DrawReplaceQuestion() {
  // The flag is turned into one OpenPopup call, so the question opens once per Compress click that
  // found an existing file.
  if (g_ask_replace) {
    ImGui::OpenPopup("Replace?##ask");
    g_ask_replace = false;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2,
                                 viewport->Pos.y + viewport->Size.y / 2),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(460, 0));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, Rgba(10, 30, 60, 250));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18, 16));
  if (ImGui::BeginPopupModal("Replace?##ask", nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::PushFont(ui::FontFor(Face::kBold, 15));
    ImGui::TextUnformatted("Replace the existing file?");
    ImGui::PopFont();
    ImGui::Spacing();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(g_comp_out);
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 46));
    const ImVec2 p = ImGui::GetWindowPos();
    const float bottom = p.y + ImGui::GetWindowSize().y - 52;
    // Replace starts compression with the fields as they are now; Keep it or Escape only closes
    // the question.
    if (ui::Button("##ask_yes", "Replace", ImVec2(p.x + 460 - 268, bottom), ImVec2(120, 36),
                   ui::kPrimary, nullptr, true)) {
      ImGui::CloseCurrentPopup();
      g_app.StartCompress(g_comp_in, g_comp_out, g_tier);
    }
    if (ui::Button("##ask_no", "Keep it", ImVec2(p.x + 460 - 138, bottom), ImVec2(120, 36),
                   ui::kSecondary, nullptr, true) ||
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void DrawCompress(ImVec2 origin, float W, float H) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float x0 = origin.x, y0 = origin.y;
  const bool busy = g_app.busy.load();
  DrawFormHeader(origin, W, "Compress", "Create new archive (.qel)", true);

  ui::Text(list, Face::kRegular, 16, ImVec2(x0 + 24, y0 + 159), ui::kText, "Input File / Folder");
  if (PathRow(origin, W, 184, "cin", g_comp_in, "Path to file or folder...", ui::IconFolder,
              nullptr)) {
    ImGui::OpenPopup("##pickin");
  }
  // SetNextWindowPos applies to the next window begun, which is the BeginPopup inside PickPopup
  // when the menu is open.
  ImGui::SetNextWindowPos(ImVec2(x0 + W - 172, y0 + 220));
  bool file = false, folder = false;
  PickPopup("##pickin", ImVec2(150, 26), &file, &folder);
  if (file) {
    OpenPicker(PickPurpose::kCompressInput, PickMode::kOpenFile, "Choose a file to compress",
               g_comp_in, {{"All Files", "*"}});
  } else if (folder) {
    OpenPicker(PickPurpose::kCompressInput, PickMode::kFolder, "Select folder to compress",
               g_comp_in, {});
  }
  std::string picked;
  // A picked input also proposes a default archive path for it.
  if (TakePicked(PickPurpose::kCompressInput, &picked)) {
    CopyField(g_comp_in, picked);
    CopyField(g_comp_out, DefaultArchivePath(picked));
  }

  ui::Text(list, Face::kRegular, 16, ImVec2(x0 + 24, y0 + 233), ui::kText,
           "Output Archive File Path");
  if (PathRow(origin, W, 258, "cout", g_comp_out, "Path to output file...", ui::IconDocument,
              nullptr)) {
    OpenPicker(PickPurpose::kCompressOutput, PickMode::kSave, "Save the archive as", g_comp_out,
               {{"Ondrel Archives", "*.qel"}, {"All Files", "*"}});
  }
  if (TakePicked(PickPurpose::kCompressOutput, &picked)) {
    // A name without an extension gets the archive's.
    if (FileName(picked).find('.') == std::string::npos) picked += ".qel";
    CopyField(g_comp_out, picked);
  }

  const ImVec2 p0(x0 + 22, y0 + 308), p1(x0 + W - 22, y0 + 360);
  ui::GradientFill(list, p0, p1, 8, Rgba(10, 34, 68), Rgba(4, 18, 40), 225);
  list->AddRect(p0, p1, ui::ScaleAlpha(ui::kEdge, 0.42f), 8, 0, 1);
  ui::Text(list, Face::kBold, 15, ImVec2(x0 + 38, y0 + 323), ui::kText, "Tier Selection");

  ImGui::BeginDisabled(busy);
  // Three tier slots share the width after 192 px at the left and margins on the right: W 740
  // gives about 168.7 px each.
  const float cw = (W - 234) / 3;
  for (int i = 0; i < 3; ++i) {
    const float cx = x0 + 192 + static_cast<float>(i) * cw, cy = y0 + 322;
    const ImVec2 tsize = ui::Measure(Face::kRegular, 15, kTierCards[i]);
    char id[16];
    std::snprintf(id, sizeof id, "##tier%d", i);
    ImGui::SetCursorScreenPos(ImVec2(cx, cy));
    // Disabled while busy, so the tier cannot change during a run.
    if (ImGui::InvisibleButton(id, ImVec2(tsize.x + 28, 24))) g_tier = i;
    const bool hovered = !busy && ImGui::IsItemHovered();
    const ImVec2 d(cx + 10, cy + 12);
    ImU32 caption = ui::kText;
    if (i == g_tier) {
      ui::GlowRings(list, ImVec2(d.x - 9, d.y - 9), ImVec2(d.x + 9, d.y + 9), 6, 7, 0.9f, 9,
                    ui::kAccent);
      list->AddCircleFilled(d, 9, Rgba(20, 120, 230), 24);
      list->AddCircle(d, 9, Rgba(140, 215, 255), 24, 1.4f);
      list->AddCircleFilled(d, 3.6f, Rgba(255, 255, 255), 16);
    } else {
      list->AddCircleFilled(d, 9, Rgba(8, 28, 56), 24);
      list->AddCircle(d, 9, hovered ? ui::kAccent : Rgba(90, 140, 200), 24, 1.4f);
      if (!hovered) caption = Rgba(190, 214, 238);
    }
    ui::Text(list, Face::kRegular, 15, ImVec2(cx + 28, cy + (24 - tsize.y) / 2), caption,
             kTierCards[i]);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  ImGui::EndDisabled();

  // The log starts below the tier panel at 374 and keeps at least 70 px.
  DrawLog(origin, W, 374, std::max(H - 458, 70.f));

  const bool enabled = g_comp_in[0] != '\0' && g_comp_out[0] != '\0';
  if (DrawActionRow(origin, W, H, "Compress", ui::IconCompress, enabled) && !g_app.busy.load()) {
    // An existing non-folder output file is not overwritten without asking; the flag opens the
    // question in DrawReplaceQuestion, called at the end of this function.
    if (ExistsAsNonFolder(g_comp_out)) {
      g_ask_replace = true;
    } else {
      g_app.StartCompress(g_comp_in, g_comp_out, g_tier);
    }
  }
  // Called every frame so the question stays drawn while it is open.
  DrawReplaceQuestion();
}

// ------------------------------------------------------------ backdrop

u32 NextBubble(u32* x) {
  *x = 1664525u * *x + 1013904223u;
  // One linear congruential step on the state; u32 arithmetic wraps modulo 2^32.
  return *x;
}

}  // namespace

void GoCompress(const std::string& path) {
  // Ignored while work runs. An empty path leaves both fields empty; otherwise the output gets
  // DefaultArchivePath's proposal. Screen 1 asks for a 740 by 640 window.
  if (g_app.busy.load()) return;
  CopyField(g_comp_in, path);
  CopyField(g_comp_out, path.empty() ? std::string() : DefaultArchivePath(path));
  g_tier = 0;
  g_app.ClearStatus();
  g_app.Log(std::string("Ondrel ") + kVersionText + " ready.");
  g_app.Log("Ready for compression task.");
  g_screen = 1;
  g_wantW = 740;
  g_wantH = 640;
}

void GoDecompress(const std::string& path) {
  if (g_app.busy.load()) return;
  CopyField(g_dec_in, path);
  // The output defaults to the archive's folder. LoadArchive also updates g_dec_loaded, so
  // DrawExtract does not load the same path a second time. Screen 2 asks for 780 by 730.
  CopyField(g_dec_out, DirOf(path));
  g_preview_open = true;
  LoadArchive(g_dec_in);
  g_screen = 2;
  g_wantW = 780;
  g_wantH = 730;
}

void OpenPath(const std::string& path, float drop_x, float width) {
  if (g_app.busy.load()) return;
  // TargetOf picks the form from the path, the current screen and where on the window's width it
  // was dropped; kNothing leaves everything as it is.
  switch (TargetOf(path, g_screen, drop_x, width)) {
    case OpenTarget::kCompress:
      GoCompress(path);
      break;
    case OpenTarget::kExtract:
      GoDecompress(path);
      break;
    case OpenTarget::kNothing:
      break;
  }
}

TitleAction DrawBackdropAndTitle(ImVec2 p0, float W, float H, bool maximized,
                                 float* caption_right) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilledMultiColor(p0, Add(p0, W, H), ui::kBgTop, ui::kBgTop, ui::kBgBottom,
                                ui::kBgBottom);
  struct Glow {
    float x, y, r;
    ImU32 colour;
  };
  // Each glow is 24 concentric discs of alpha 1 or 2 with radii shrinking from r to 0.08 r; the
  // overlaps build a soft gradient toward the centre.
  const Glow glows[3] = {{0.10f * W, 0.02f * H, 0.45f * W, Rgba(30, 110, 210, 2)},
                         {0.98f * W, 0.98f * H, 0.40f * W, Rgba(24, 90, 190, 2)},
                         {0.72f * W, 0.18f * H, 0.22f * W, Rgba(70, 180, 255, 1)}};
  for (const Glow& glow : glows) {
    for (int i = 0; i < 24; ++i) {
      list->AddCircleFilled(Add(p0, glow.x, glow.y),
                            glow.r * (1 - 0.92f * static_cast<float>(i) / 23), glow.colour, 40);
    }
  }
  // A fixed seed gives the same 46 bubbles every frame, so the backdrop does not flicker.
  u32 seed = 12345;
  for (int i = 0; i < 46; ++i) {
    float u[4];
    // The top 24 bits of the state divided by 2^24 give a value in [0, 1).
    for (float& value : u) value = static_cast<float>(NextBubble(&seed) >> 8) / 16777216.0f;
    // Alpha is 5 × (0.5 + u), truncated, giving 2 to 7; the radius runs from 14 to 66 px.
    const int alpha = static_cast<int>(5 * (0.5f + u[3]));
    const ImVec2 c = Add(p0, u[0] * W, u[1] * H);
    const float r = 14 + 52 * u[2];
    list->AddCircleFilled(c, r, Rgba(60, 150, 240, alpha), 32);
    list->AddCircle(c, r, Rgba(120, 200, 255, alpha), 32, 1.5f);
  }
  // Darkens the top and bottom 18% of the window, fading out toward the middle.
  const float band = 0.18f * H;
  list->AddRectFilledMultiColor(p0, Add(p0, W, band), Rgba(0, 4, 14, 70), Rgba(0, 4, 14, 70),
                                Rgba(0, 4, 14, 0), Rgba(0, 4, 14, 0));
  list->AddRectFilledMultiColor(Add(p0, 0, H - band), Add(p0, W, H), Rgba(0, 4, 14, 0),
                                Rgba(0, 4, 14, 0), Rgba(0, 4, 14, 70), Rgba(0, 4, 14, 70));

  const ImVec2 logo = Add(p0, 44, 34);
  for (int i = 0; i < 10; ++i) {
    list->AddCircleFilled(logo, 30 - 2.5f * static_cast<float>(i), Rgba(92, 219, 246, 7), 32);
  }
  ui::Snowflake(list, logo, 17, ui::ScaleAlpha(ui::kCyan, 0.32f), 5);
  ui::Snowflake(list, logo, 17, ui::kCyan, 2.2f);
  ui::Text(list, Face::kBold, 28, Add(p0, 76, 12), ui::kText, "Ondrel");
  ui::Text(list, Face::kRegular, 17, Add(p0, 76, 42), ui::kCyan,
           "BWT + context mixing + online neural network");

  TitleAction action = TitleAction::kNone;
  // Each title button is checked in turn; if several report a click in one frame, the last
  // assignment wins. The help button opens About instead of returning an action.
  if (ui::TitleButton("##close", Add(p0, W - 48, 14), 34, 2, false)) action = TitleAction::kClose;
  if (ui::TitleButton("##max", Add(p0, W - 84, 14), 34, 1, maximized)) action = TitleAction::kMaximise;
  if (ui::TitleButton("##min", Add(p0, W - 120, 14), 34, 0, false)) action = TitleAction::kMinimise;
  if (ui::TitleButton("##help", Add(p0, W - 162, 14), 34, 3, false)) g_show_about = true;
  *caption_right = (W - 162) - 4;
  return action;
}

void DrawScreen(ImVec2 origin, float W, float H) {
  switch (g_screen) {
    case 0:
      DrawHome(origin, W, H);
      break;
    case 1:
      DrawCompress(origin, W, H);
      break;
    case 2:
      DrawExtract(origin, W, H);
      break;
    default:
      break;
  }
}

// Heights are sums of the fixed offsets the draw functions use: 528 for compress, 616 for extract
// and 498 for home; the width is 640 in every case.
ImVec2 MinimumWindowSize(int screen) {
  switch (screen) {
    case 1:
      // The form down to the tiers (374), a log of three lines (70) and
      // the action row below it (84).
      return ImVec2(640, 374 + 70 + 84);
    case 2:
      // The form down to the preview (338), a preview of five rows (120),
      // the gap (14), a log of two lines (60) and the action row (84).
      return ImVec2(640, 338 + 120 + 14 + 60 + 84);
    default:
      // Cards from 76 to 22 above the bottom; inside each, the drop zone
      // from 224 down to 22 above the card's bottom must hold the Browse
      // button (108 to 142 into it) with room below.
      return ImVec2(640, 76 + 224 + 142 + 12 + 22 + 22);
  }
}

void DrawAbout() {
  // The flag becomes one OpenPopup call; the popup stays open until one of its close buttons is
  // clicked.
  if (g_show_about) {
    ImGui::OpenPopup("About Ondrel");
    g_show_about = false;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowSize(ImVec2(520, 464));
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2,
                                 viewport->Pos.y + viewport->Size.y / 2),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The popup's own background and border are transparent, so only the frame drawn 12 px inside it
  // shows.
  ImGui::PushStyleColor(ImGuiCol_PopupBg, Rgba(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, Rgba(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  if (ImGui::BeginPopupModal("About Ondrel", nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoSavedSettings)) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 P = ImGui::GetWindowPos();
    const ImVec2 F0 = Add(P, 12, 12), F1 = Add(P, 520 - 12, 464 - 12);
    ui::GlowRings(list, F0, F1, 10, 11, 0.6f, 12, ui::kEdge);
    ui::GradientFill(list, F0, F1, 12, Rgba(16, 50, 98), Rgba(6, 24, 52), 250);
    list->AddRect(F0, F1, ui::ScaleAlpha(ui::kEdge, 0.8f), 12, 0, 1.2f);
    ui::Snowflake(list, Add(F0, 30, 26), 12, ui::kCyan, 2.2f);
    ui::Text(list, Face::kSemibold, 18, Add(F0, 56, 15), ui::kText, "About Ondrel");
    if (ui::TitleButton("##aboutclose", ImVec2(F1.x - 44, F0.y + 12), 30, 2, false)) {
      ImGui::CloseCurrentPopup();
    }
    list->AddLine(Add(F0, 12, 52), ImVec2(F1.x - 12, F0.y + 52), Rgba(30, 113, 184, 235), 1);
    ui::Snowflake(list, Add(F0, 64, 124), 40, ui::kCyan, 5);
    ui::Text(list, Face::kBold, 34, Add(F0, 124, 84), ui::kText, "Ondrel");
    char version[16];
    std::snprintf(version, sizeof version, "v%s", kVersionText);
    ui::Text(list, Face::kRegular, 16, Add(F0, 124, 128), ui::kTextDim, version);
    ui::Text(list, Face::kRegular, 15, Add(F0, 124, 152), ui::kTextDim,
             "BWT + context mixing + online neural network");
    list->AddLine(Add(F0, 24, 190), ImVec2(F1.x - 24, F0.y + 190), Rgba(30, 113, 184, 235), 1);
    ui::IconGear(list, Add(F0, 40, 214), 18, ui::kCyan);
    ui::Text(list, Face::kRegular, 15, Add(F0, 64, 205), ui::kTextDim, "Build");
    ui::Text(list, Face::kRegular, 15, Add(F0, 200, 205), ui::kText, "0.8.0.0");
    if (ui::Button("##aboutdone", "Close", ImVec2(F1.x - 154, F0.y + 376), ImVec2(130, 40),
                   ui::kSecondary, nullptr, true)) {
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
}

}  // namespace vorn::gui
