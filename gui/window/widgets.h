// The windowed program's look: one fixed palette, the baked fonts, and the
// small drawing functions every screen is made of (buttons, text fields,
// caption buttons, outline icons, the emblem and the two card pictures).
// Each draws with Dear ImGui draw-list primitives on the frame it is
// called and keeps no state of its own; interface thread only.
#pragma once

#include <imgui.h>

namespace vorn::gui::ui {

// Colours packed as Dear ImGui packs them (red in the lowest byte).
constexpr ImU32 Rgba(int r, int g, int b, int a = 255) {
  return static_cast<ImU32>(r) | static_cast<ImU32>(g) << 8 | static_cast<ImU32>(b) << 16 |
         static_cast<ImU32>(a) << 24;
}

inline constexpr ImU32 kBgTop = Rgba(7, 20, 42);
inline constexpr ImU32 kBgBottom = Rgba(4, 13, 31);
inline constexpr ImU32 kEdge = Rgba(52, 140, 230);
inline constexpr ImU32 kAccent = Rgba(70, 190, 255);
inline constexpr ImU32 kText = Rgba(232, 242, 255);
inline constexpr ImU32 kTextDim = Rgba(140, 176, 214);
inline constexpr ImU32 kCyan = Rgba(92, 219, 246);
inline constexpr ImU32 kFieldEdge = Rgba(33, 100, 154);
inline constexpr ImU32 kGreen = Rgba(38, 190, 110);
inline constexpr ImU32 kRed = Rgba(224, 72, 72);

// The colour with its alpha times f (truncated, at most 255).
ImU32 ScaleAlpha(ImU32 colour, float f);

// Faces. DejaVu has no semibold; DejaVu Sans Condensed Bold stands in.
enum class Face { kRegular, kBold, kSemibold, kMono };

// Loads DejaVu Sans, Sans Bold, Sans Condensed Bold and Sans Mono from
// fonts-dejavu-core, each baked at the sizes the screens draw (Dear ImGui
// 1.86 scales one baked size only, blurrily); a face that fails falls back
// to the regular one, and that to Dear ImGui's own font. Call once before
// the first frame.
void LoadFonts();
// The baked font nearest to `size` for the face.
ImFont* FontFor(Face face, float size);
// Text at an explicit pixel size, and its measured box.
void Text(ImDrawList* list, Face face, float size, ImVec2 pos, ImU32 colour, const char* text);
ImVec2 Measure(Face face, float size, const char* text);
void TextCentered(ImDrawList* list, Face face, float size, ImVec2 centre, ImU32 colour,
                  const char* text);
// Text wrapped to fit [min, max] less `margin` on each side, each line
// centred and the block centred upright; what does not fit is cut at the
// box's edges, never drawn over its neighbours.
void TextInBox(ImDrawList* list, Face face, float size, ImVec2 min, ImVec2 max, float margin,
               ImU32 colour, const char* text);

// A soft halo: n outlines grown by i = n..1 pixels around [a, b].
void GlowRings(ImDrawList* list, ImVec2 a, ImVec2 b, int n, float divisor, float strength,
               float rounding, ImU32 colour);
// A rounded rectangle filled with a vertical gradient at alpha `alpha`.
void GradientFill(ImDrawList* list, ImVec2 a, ImVec2 b, float rounding, ImU32 top, ImU32 bottom,
                  int alpha);
// Recolours the vertices [first, end) with a vertical gradient over [y0, y1].
void ShadeVertical(ImDrawList* list, int first, float y0, float y1, ImU32 top, ImU32 bottom);

enum ButtonKind { kPrimary = 0, kDanger = 1, kSecondary = 2 };
using IconFn = void (*)(ImDrawList*, ImVec2 centre, float size, ImU32 colour);

// A push button that acts on the frame the mouse goes down over it.
bool Button(const char* id, const char* label, ImVec2 pos, ImVec2 size, ButtonKind kind,
            IconFn icon, bool enabled);
// A one-line text field 34 pixels high over the caller's buffer; true when
// the text changed this frame. *active tells whether it is being edited.
bool Field(const char* id, char* buffer, int buffer_size, ImVec2 pos, float width,
           const char* hint, IconFn icon, bool* active, bool read_only);
// A check box at the cursor, framed so that it shows on the dark panels
// and boxes; true when it was toggled this frame.
bool CheckBox(const char* label, bool* value);
// A square caption button (0 minimise, 1 maximise/restore, 2 close, other
// help); acts on release.
bool TitleButton(const char* id, ImVec2 pos, float size, int kind, bool maximized);

// Appends a closed polygon through the points with rounded corners to the
// current path.
void RoundedPath(ImDrawList* list, const ImVec2* points, int count, float radius);

void IconCancel(ImDrawList* list, ImVec2 c, float s, ImU32 colour);
void IconFolder(ImDrawList* list, ImVec2 c, float s, ImU32 colour);
void IconExtract(ImDrawList* list, ImVec2 c, float s, ImU32 colour);
void IconCompress(ImDrawList* list, ImVec2 c, float s, ImU32 colour);
void IconDocument(ImDrawList* list, ImVec2 c, float s, ImU32 colour);
void IconGear(ImDrawList* list, ImVec2 c, float s, ImU32 colour);
void IconBack(ImDrawList* list, ImVec2 c, float s, ImU32 colour);

void Gear(ImDrawList* list, ImVec2 c, float radius, ImU32 colour, float thickness);
void Snowflake(ImDrawList* list, ImVec2 c, float radius, ImU32 colour, float thickness);
void FolderHero(ImDrawList* list, ImVec2 c, float s);
void ArchiveHero(ImDrawList* list, ImVec2 c, float s);

}  // namespace vorn::gui::ui
