/*
 * Draws the program's own widgets, icons and large pictures straight onto Dear ImGui draw lists.
 * LoadFonts bakes DejaVu faces at fixed sizes into g_fonts, and every text helper asks FontFor for
 * the nearest baked size, so LoadFonts should run while the font atlas can still take fonts.
 * Buttons and fields place an ImGui item for input, then paint over it. Gradients come from
 * drawing white geometry and recolouring just the vertices added since a recorded buffer size
 * (ShadeVertical). RoundedPath builds the rounded outlines that Gear, the icons and the hero
 * pictures fill or stroke.
 */
#include "gui/window/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vorn::gui::ui {

namespace {

constexpr float kPi = 3.14159265358979f;

// One baked font: the face and the pixel size it was rasterised at.
struct Baked {
  Face face;
  float size;
  ImFont* font;
};
// Filled in load order by LoadFonts and only searched afterwards by FontFor.
std::vector<Baked> g_fonts;

// Vector arithmetic for the drawing code below; in the unnamed namespace, so it does not leak out
// of this file.
ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
ImVec2 operator*(ImVec2 a, float f) { return ImVec2(a.x * f, a.y * f); }

// Multiplies the three low bytes of the colour by f, clamps each at 255 and keeps alpha. The
// lowest byte goes to Rgba as its first argument. Example: 200 × 1.12 = 224, while 240 × 1.12 =
// 268 clamps to 255.
ImU32 Scale(ImU32 colour, float f) {
  auto channel = [&](int shift) {
    return std::min(255, static_cast<int>(static_cast<float>((colour >> shift) & 0xFF) * f));
  };
  return Rgba(channel(0), channel(8), channel(16), static_cast<int>(colour >> 24));
}

// Button colours: gradient top and bottom, edge for the outline and glow, label, and the gradient
// used while disabled.
struct KindLook {
  ImU32 top, bottom, edge, label, off_top, off_bottom;
};
// Indexed directly by the ButtonKind value, so a kind must be 0, 1 or 2.
const KindLook kLooks[3] = {
    {Rgba(52, 182, 254), Rgba(11, 141, 243), Rgba(120, 214, 255), Rgba(2, 36, 92),
     Rgba(23, 81, 114), Rgba(4, 63, 109)},
    {Rgba(176, 62, 70), Rgba(112, 32, 44), Rgba(240, 120, 120), Rgba(255, 255, 255),
     Rgba(79, 27, 31), Rgba(50, 14, 19)},
    {Rgba(24, 70, 120), Rgba(14, 48, 92), Rgba(70, 150, 230), Rgba(255, 255, 255),
     Rgba(10, 31, 54), Rgba(6, 21, 41)},
};

// Glyphs beyond ASCII that names and texts use: Latin, Greek, Cyrillic,
// dashes and quotes.
const ImWchar kRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF,
                           0x2010, 0x2027, 0x2190, 0x2199, 0};

// Appends a closed eight-tooth gear outline to the list's path; the caller strokes or fills it.
// Teeth sit π/4 apart. Each tooth has four points: flanks at 0.76 of the radius and tips at full
// radius, from a−0.19 to a+0.19 rad. A fifth point at a+π/8 lies in the gap, halfway to the next
// tooth.
void GearPath(ImDrawList* list, ImVec2 c, float radius) {
  ImVec2 points[40];
  for (int k = 0; k < 8; ++k) {
    const float a = static_cast<float>(k) * kPi / 4;
    const float angles[5] = {a - 0.28f, a - 0.19f, a + 0.19f, a + 0.28f, a + kPi / 8};
    const float radii[5] = {0.76f, 1.0f, 1.0f, 0.76f, 0.76f};
    for (int j = 0; j < 5; ++j) {
      points[k * 5 + j] = ImVec2(c.x + radius * radii[j] * std::cos(angles[j]),
                                 c.y + radius * radii[j] * std::sin(angles[j]));
    }
  }
  // Forty points, five per tooth; the 0.14 corner radius rounds tips and roots alike.
  RoundedPath(list, points, 40, 0.14f * radius);
}

}  // namespace

// Scales only the top byte and clamps it to 0..255. Example: alpha 255 × 0.85 gives 216; RGB bits
// pass through unchanged.
ImU32 ScaleAlpha(ImU32 colour, float f) {
  const int alpha = std::min(255, static_cast<int>(static_cast<float>(colour >> 24) * f));
  return (colour & 0x00FFFFFFu) | static_cast<ImU32>(std::max(alpha, 0)) << 24;
}

// A file that fails to load makes AddFontFromFileTTF return null and is skipped, so any subset of
// faces and sizes may end up present.
void LoadFonts() {
  ImGuiIO& io = ImGui::GetIO();
  const char* dir = "/usr/share/fonts/truetype/dejavu/";
  struct Want {
    Face face;
    const char* file;
    std::vector<float> sizes;
  };
  const Want wants[] = {
      {Face::kRegular, "DejaVuSans.ttf", {15, 13, 14, 16, 17, 19}},
      {Face::kBold, "DejaVuSans-Bold.ttf", {14, 15, 18, 22, 26, 28, 34}},
      // Narrower than the bold face, like the semibold labels it stands for.
      {Face::kSemibold, "DejaVuSansCondensed-Bold.ttf", {17, 18}},
      {Face::kMono, "DejaVuSansMono.ttf", {13}},
  };
  for (const Want& want : wants) {
    for (float size : want.sizes) {
      ImFontConfig config;
      // Horizontal oversampling with no pixel snapping lets glyphs sit at fractional x positions,
      // which centred and scaled labels rely on.
      config.OversampleH = 2;
      config.PixelSnapH = false;
      const std::string path = std::string(dir) + want.file;
      ImFont* font = io.Fonts->AddFontFromFileTTF(path.c_str(), size, &config, kRanges);
      if (font != nullptr) g_fonts.push_back({want.face, size, font});
    }
  }
  // Reached only when no DejaVu file loaded at all.
  if (g_fonts.empty()) {
    // Dear ImGui's own font keeps the program usable without DejaVu.
    g_fonts.push_back({Face::kRegular, 13, io.Fonts->AddFontDefault()});
  }
  // The first regular face is the default font of every widget.
  for (const Baked& baked : g_fonts) {
    // Only the regular face baked at 15 becomes the default. If it did not load, FontDefault is
    // left unset and Dear ImGui falls back to the atlas's first font.
    if (baked.face == Face::kRegular && baked.size == 15) io.FontDefault = baked.font;
  }
}

// Searches in up to three passes and stops after the first pass that finds anything. Within a pass
// it takes the smallest size gap. Example: semibold 20 finds 17 and 18 and returns 18. Mono 14
// with no mono loaded goes to pass 1 and gets regular 14. An empty g_fonts yields the current
// ImGui font.
ImFont* FontFor(Face face, float size) {
  ImFont* best = nullptr;
  float best_gap = FLT_MAX;
  for (int pass = 0; pass < 3 && best == nullptr; ++pass) {
    // Wanted face, then bold for semibold and regular for the rest, then anything.
    const Face second = face == Face::kSemibold ? Face::kBold : Face::kRegular;
    for (const Baked& baked : g_fonts) {
      if (pass == 0 && baked.face != face) continue;
      if (pass == 1 && baked.face != second) continue;
      const float gap = std::fabs(baked.size - size);
      if (gap < best_gap) {
        best_gap = gap;
        best = baked.font;
      }
    }
  }
  return best != nullptr ? best : ImGui::GetFont();
}

// Draws at the requested size, so a font baked at a nearby size is scaled to fit.
void Text(ImDrawList* list, Face face, float size, ImVec2 pos, ImU32 colour, const char* text) {
  list->AddText(FontFor(face, size), size, pos, colour, text);
}

// Single-line extent with no wrap width; embedded newlines still add lines.
ImVec2 Measure(Face face, float size, const char* text) {
  return FontFor(face, size)->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
}

void TextCentered(ImDrawList* list, Face face, float size, ImVec2 centre, ImU32 colour,
                  const char* text) {
  const ImVec2 box = Measure(face, size, text);
  Text(list, face, size, ImVec2(centre.x - box.x / 2, centre.y - box.y / 2), colour, text);
}

// Breaks text into lines, centres each line across the box and the whole block down it, and clips
// to the box. Width is held at 1 px or more so a box narrower than its margins still advances
// through the text.
void TextInBox(ImDrawList* list, Face face, float size, ImVec2 min, ImVec2 max, float margin,
               ImU32 colour, const char* text) {
  ImFont* font = FontFor(face, size);
  const float width = std::max(max.x - min.x - 2 * margin, 1.0f);
  // Lines as Dear ImGui wraps them: at spaces, and anywhere inside a word
  // (a long path) that is wider than the box.
  std::vector<std::pair<const char*, const char*>> lines;
  const char* end = text + std::strlen(text);
  for (const char* s = text; s < end;) {
    if (*s == '\n') {  // an empty line of its own
      lines.emplace_back(s, s);
      ++s;
      continue;
    }
    // CalcWordWrapPositionA takes a scale against the font's baked size, hence size / FontSize.
    const char* stop = font->CalcWordWrapPositionA(size / font->FontSize, s, end, width);
    if (stop == s) ++stop;  // not even one character fits: show it anyway
    // True only when the break falls mid-word: the stop is neither a space nor a newline, and no
    // space precedes it.
    if (stop < end && *stop != ' ' && *stop != '\n' && stop[-1] != ' ') {
      // Cut inside a word: a path reads better cut after one of its '/'.
      const char* slash = stop - 1;
      while (slash > s && *slash != '/') --slash;
      // Example: "/home/user/longname" that fits only up to "/home/user/lon" is cut after "user/".
      // A word with no '/' past its first character keeps the cut.
      if (slash > s) stop = slash + 1;
    }
    // Every space and newline after a break is consumed before the next line starts.
    const char* next = stop;
    while (next < end && (*next == ' ' || *next == '\n')) ++next;
    lines.emplace_back(s, stop);
    s = next;
  }
  // Example: size 14 gives 17.5 px lines. Three lines make 52.5 px, so an 80 px box starts the
  // block 13.75 px down. A block taller than the box starts at the margin and its overflow is
  // clipped.
  const float line_height = size * 1.25f;
  const float block = line_height * static_cast<float>(lines.size());
  float y = min.y + std::max(margin, (max.y - min.y - block) / 2);
  list->PushClipRect(min, max, true);
  for (const auto& [first, last] : lines) {
    const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, first, last).x;
    list->AddText(font, size, ImVec2(min.x + std::max(margin, (max.x - min.x - w) / 2), y), colour,
                  first, last);
    y += line_height;
  }
  list->PopClipRect();
}

// Draws n outlines, each 1 px further out than the last, from the outermost ring inward. A ring's
// alpha factor is 0.55·strength·(1−i/divisor)². Example with hover values n 9, divisor 10,
// strength 0.7: ring 1 gets about 0.31 and ring 9 about 0.004. Callers keep divisor above n so the
// glow fades to nearly nothing. Rounding grows with each ring so corners stay concentric.
void GlowRings(ImDrawList* list, ImVec2 a, ImVec2 b, int n, float divisor, float strength,
               float rounding, ImU32 colour) {
  for (int i = n; i >= 1; --i) {
    const float t = 1.0f - static_cast<float>(i) / divisor;
    const float f = t * strength * t * 0.55f;
    const float grow = static_cast<float>(i);
    list->AddRect(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                  ScaleAlpha(colour, f), rounding + grow, 0, 1.5f);
  }
}

// Replaces the RGB of every vertex from `first` to the end of the buffer with a vertical gradient
// between y0 and y1, keeping each vertex's alpha. Geometry drawn white with some alpha thus takes
// the gradient at that opacity. `first` must be read from VtxBuffer.Size before the geometry is
// added.
void ShadeVertical(ImDrawList* list, int first, float y0, float y1, ImU32 top, ImU32 bottom) {
  ImGui::ShadeVertsLinearColorGradientKeepAlpha(list, first, list->VtxBuffer.Size, ImVec2(0, y0),
                                                ImVec2(0, y1), top, bottom);
}

void GradientFill(ImDrawList* list, ImVec2 a, ImVec2 b, float rounding, ImU32 top, ImU32 bottom,
                  int alpha) {
  const int first = list->VtxBuffer.Size;
  list->AddRectFilled(a, b, Rgba(255, 255, 255, alpha), rounding);
  ShadeVertical(list, first, a.y, b.y, top, bottom);
}

// The invisible button always takes its place and ID, but while disabled no state is read from it,
// so it never hovers and never returns true. IsItemClicked reports the left-button press, not the
// release.
bool Button(const char* id, const char* label, ImVec2 pos, ImVec2 size, ButtonKind kind,
            IconFn icon, bool enabled) {
  ImGui::SetCursorScreenPos(pos);
  ImGui::InvisibleButton(id, size);
  bool hovered = false, pressed = false, clicked = false;
  if (enabled) {
    hovered = ImGui::IsItemHovered();
    pressed = hovered && ImGui::IsItemActive();
    clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  const KindLook& look = kLooks[kind];
  const ImVec2 end = pos + size;
  if (!enabled) {
    GradientFill(list, pos, end, 8, look.off_top, look.off_bottom, 255);
    // Outline alpha 76 while disabled against 204 when enabled. The highlight line is inset by the
    // corner rounding of 8.
    list->AddRect(pos, end, (look.edge & 0x00FFFFFFu) | 76u << 24, 8, 0, 1);
    list->AddLine(ImVec2(pos.x + 8, pos.y + 1), ImVec2(end.x - 8, pos.y + 1),
                  Rgba(255, 255, 255, 20));
  } else {
    const int n = hovered ? 9 : 5;
    const float divisor = hovered ? 10.f : 6.f;
    const float strength = hovered ? 0.70f : 0.22f;
    // Pressed darkens both gradient ends to 0.82; hover brightens them to 1.12, with Scale
    // clamping at 255.
    const float bright = pressed ? 0.82f : hovered ? 1.12f : 1.0f;
    GlowRings(list, pos, end, n, divisor, strength, 8, look.edge);
    GradientFill(list, pos, end, 8, Scale(look.top, bright), Scale(look.bottom, bright), 255);
    list->AddRect(pos, end, (look.edge & 0x00FFFFFFu) | 204u << 24, 8, 0, 1);
    list->AddLine(ImVec2(pos.x + 8, pos.y + 1), ImVec2(end.x - 8, pos.y + 1),
                  Rgba(255, 255, 255, 60));
  }
  const ImU32 label_colour = enabled ? look.label : Rgba(190, 205, 225, 160);
  // DejaVu runs wider than the face the sizes were made for: a label that
  // would leave its button is drawn a little smaller.
  float text_size = 17;
  ImVec2 text = Measure(Face::kSemibold, text_size, label);
  // An icon takes 26 px: the glyph centred 8 px in, the text starting at 26.
  const float room = size.x - 10 - (icon != nullptr ? 26 : 0);
  if (text.x > room && text.x > 0) {
    // Example: a 150 px label in 110 px of room drops to 17 × 110 / 150 ≈ 12.5. Labels are never
    // set below 12 even if they still overflow.
    text_size = std::max(12.0f, text_size * room / text.x);
    text = Measure(Face::kSemibold, text_size, label);
  }
  const float ty = pos.y + (size.y - text.y) / 2;
  if (icon != nullptr) {
    const float x = pos.x + (size.x - text.x - 26) / 2;
    icon(list, ImVec2(x + 8, pos.y + size.y / 2), 16, label_colour);
    Text(list, Face::kSemibold, text_size, ImVec2(x + 26, ty), label_colour, label);
  } else {
    Text(list, Face::kSemibold, text_size, ImVec2(pos.x + (size.x - text.x) / 2, ty),
         label_colour, label);
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

// A fixed 34 px tall box. The leftmost 42 px hold the icon, the input spans the rest less 10 px on
// the right, and a transparent frame lets the painted gradient show through.
bool Field(const char* id, char* buffer, int buffer_size, ImVec2 pos, float width,
           const char* hint, IconFn icon, bool* active, bool read_only) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + width, pos.y + 34);
  GradientFill(list, pos, end, 10, Rgba(2, 33, 65), Rgba(4, 40, 77), 255);
  if (icon != nullptr) icon(list, ImVec2(pos.x + 21, pos.y + 17), 16, ScaleAlpha(kCyan, 0.85f));
  ImGui::SetCursorScreenPos(ImVec2(pos.x + 42, pos.y));
  ImGui::SetNextItemWidth(width - 52);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Rgba(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, kText);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, Rgba(112, 172, 218));
  // Vertical padding centres the current font's line within the 34 px height.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, (34 - ImGui::GetFontSize()) / 2));
  // Scopes the shared "##field" label so several fields on one window get distinct IDs.
  ImGui::PushID(id);
  const bool changed = ImGui::InputTextWithHint("##field", hint, buffer,
                                                static_cast<size_t>(buffer_size),
                                                read_only ? ImGuiInputTextFlags_ReadOnly : 0);
  const bool editing = ImGui::IsItemActive();
  ImGui::PopID();
  ImGui::PopStyleVar();
  // Three colours and one variable were pushed above; these pops must match those pushes.
  ImGui::PopStyleColor(3);
  if (active != nullptr) *active = editing;
  if (editing) {
    // The border and glow are drawn after the input text, so they appear above it.
    list->AddRect(pos, end, ScaleAlpha(kCyan, 0.9f), 10, 0, 1);
    GlowRings(list, pos, end, 5, 6, 0.4f, 10, kCyan);
  } else {
    list->AddRect(pos, end, kFieldEdge, 10, 0, 1);
  }
  // A read-only field never reports a change.
  return changed && !read_only;
}

bool CheckBox(const char* label, bool* value) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Rgba(2, 33, 65));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Rgba(8, 52, 96));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Rgba(12, 64, 116));
  ImGui::PushStyleColor(ImGuiCol_Border, Rgba(70, 150, 220));
  ImGui::PushStyleColor(ImGuiCol_CheckMark, kCyan);
  const bool toggled = ImGui::Checkbox(label, value);
  // Matches the five colours and two variables pushed before the checkbox.
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(2);
  return toggled;
}

// kind 0 draws a dash and 1 a square, or two offset squares when maximized. 2 draws a cross on a
// red hover, and any other value a circled "?". The glyph spans 0.4 of size, so a 30 px button
// gets a 12 px glyph.
bool TitleButton(const char* id, ImVec2 pos, float size, int kind, bool maximized) {
  ImGui::SetCursorScreenPos(pos);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(size, size));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 c(pos.x + size / 2, pos.y + size / 2);
  const float h = 0.2f * size;
  if (hovered) {
    list->AddRectFilled(pos, ImVec2(pos.x + size, pos.y + size),
                        kind == 2 ? Rgba(200, 50, 60, 200) : Rgba(80, 150, 230, 70), 6);
  }
  const ImU32 glyph = hovered ? Rgba(255, 255, 255) : kText;
  if (kind == 0) {
    list->AddLine(ImVec2(c.x - h, c.y), ImVec2(c.x + h, c.y), glyph, 1.5f);
  } else if (kind == 1 && !maximized) {
    list->AddRect(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), glyph, 0, 0, 1.4f);
  } else if (kind == 1) {
    list->AddRect(ImVec2(c.x - h, c.y - h + 3), ImVec2(c.x + h - 3, c.y + h), glyph, 0, 0, 1.4f);
    list->AddLine(ImVec2(c.x - h + 3, c.y - h), ImVec2(c.x + h, c.y - h), glyph, 1.4f);
    list->AddLine(ImVec2(c.x + h, c.y - h), ImVec2(c.x + h, c.y + h - 3), glyph, 1.4f);
  } else if (kind == 2) {
    list->AddLine(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), glyph, 1.5f);
    list->AddLine(ImVec2(c.x - h, c.y + h), ImVec2(c.x + h, c.y - h), glyph, 1.5f);
  } else {
    list->AddCircle(c, 0.3f * size, glyph, 24, 1.4f);
    TextCentered(list, Face::kBold, 0.46f * size, c, glyph, "?");
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

// Appends a closed outline with every corner rounded; nothing is drawn until the caller fills or
// strokes the path. Each corner is cut at r along both edges and the cut points are joined by a
// cubic curve. Control points 0.55 of the way toward the corner approximate a round arc. r is
// capped at half the shorter edge so neighbouring cuts never cross. Example: radius 10 with edges
// 12 and 40 gives r = 6.
void RoundedPath(ImDrawList* list, const ImVec2* points, int count, float radius) {
  for (int k = 0; k < count; ++k) {
    const ImVec2 p = points[k];
    const ImVec2 prev = points[(k + count - 1) % count];
    const ImVec2 next = points[(k + 1) % count];
    const ImVec2 to_prev = prev - p;
    const ImVec2 to_next = next - p;
    const float dp = std::sqrt(to_prev.x * to_prev.x + to_prev.y * to_prev.y);
    const float dn = std::sqrt(to_next.x * to_next.x + to_next.y * to_next.y);
    // A repeated point has no direction to cut along, so it is kept as a sharp vertex.
    if (dp < 0.001f || dn < 0.001f) {
      list->PathLineTo(p);
      continue;
    }
    const float r = std::min(std::min(dp, dn) / 2, radius);
    const ImVec2 a = p + to_prev * (r / dp);
    const ImVec2 b = p + to_next * (r / dn);
    list->PathLineTo(a);
    list->PathBezierCubicCurveTo(a + (p - a) * 0.55f, b + (p - b) * 0.55f, b);
  }
}

// ------------------------------------------------------------ icons

namespace {

// Coordinates are in units of s about c, and n may be at most 8 to fit the local buffer.
void Outline(ImDrawList* list, ImVec2 c, float s, const float (*xy)[2], int n, ImU32 colour,
             bool closed, float thickness = 1.5f) {
  ImVec2 points[8];
  for (int i = 0; i < n; ++i) points[i] = ImVec2(c.x + xy[i][0] * s, c.y + xy[i][1] * s);
  list->AddPolyline(points, n, colour, closed ? ImDrawFlags_Closed : 0, thickness);
}

void Line(ImDrawList* list, ImVec2 c, float s, float x0, float y0, float x1, float y1,
          ImU32 colour, float thickness = 1.5f) {
  list->AddLine(ImVec2(c.x + x0 * s, c.y + y0 * s), ImVec2(c.x + x1 * s, c.y + y1 * s), colour,
                thickness);
}

}  // namespace

// The icons below share one scale: s is the icon size in pixels and ±0.5 spans it.
void IconCancel(ImDrawList* list, ImVec2 c, float s, ImU32 colour) {
  Line(list, c, s, -0.28f, -0.28f, 0.28f, 0.28f, colour, 1.8f);
  Line(list, c, s, -0.28f, 0.28f, 0.28f, -0.28f, colour, 1.8f);
}

void IconFolder(ImDrawList* list, ImVec2 c, float s, ImU32 colour) {
  static const float kXY[6][2] = {{-0.5f, 0.38f}, {-0.5f, -0.42f}, {-0.08f, -0.42f},
                                  {0.02f, -0.30f}, {0.5f, -0.30f},  {0.5f, 0.38f}};
  Outline(list, c, s, kXY, 6, colour, true);
}

// A folder outline with a downward arrow through its middle.
void IconExtract(ImDrawList* list, ImVec2 c, float s, ImU32 colour) {
  IconFolder(list, c, s, colour);
  Line(list, c, s, 0, -0.12f, 0, 0.26f, colour);
  Line(list, c, s, -0.15f, 0.10f, 0, 0.26f, colour);
  Line(list, c, s, 0.15f, 0.10f, 0, 0.26f, colour);
}

void IconDocument(ImDrawList* list, ImVec2 c, float s, ImU32 colour) {
  static const float kXY[5][2] = {
      {-0.36f, -0.5f}, {0.10f, -0.5f}, {0.36f, -0.24f}, {0.36f, 0.5f}, {-0.36f, 0.5f}};
  Outline(list, c, s, kXY, 5, colour, true);
  static const float kFold[3][2] = {{0.10f, -0.5f}, {0.10f, -0.24f}, {0.36f, -0.24f}};
  Outline(list, c, s, kFold, 3, colour, false);
}

// A page outline with a downward arrow from near its top to near its bottom.
void IconCompress(ImDrawList* list, ImVec2 c, float s, ImU32 colour) {
  IconDocument(list, c, s, colour);
  Line(list, c, s, 0, -0.3f, 0, 0.3f, colour);
  Line(list, c, s, -0.15f, 0.10f, 0, 0.3f, colour);
  Line(list, c, s, 0.15f, 0.10f, 0, 0.3f, colour);
}

void IconGear(ImDrawList* list, ImVec2 c, float s, ImU32 colour) {
  Gear(list, c, 0.46f * s, colour, 1.4f);
}

void IconBack(ImDrawList* list, ImVec2 c, float s, ImU32 colour) {
  Line(list, c, s, -0.25f, 0, 0.3f, 0, colour, 1.6f);
  Line(list, c, s, -0.25f, 0, 0, -0.25f, colour, 1.6f);
  Line(list, c, s, -0.25f, 0, 0, 0.25f, colour, 1.6f);
}

// PathStroke clears the path, so each stroke needs the outline rebuilt. The hub circle is 0.34 of
// the radius.
void Gear(ImDrawList* list, ImVec2 c, float radius, ImU32 colour, float thickness) {
  GearPath(list, c, radius);
  list->PathStroke(colour, ImDrawFlags_Closed, thickness);
  list->AddCircle(c, 0.34f * radius, colour, 24, thickness);
}

// Six arms 60° apart, the first pointing up on screen. Each arm has two 45° branches at 0.62 of
// its length and a dot at 0.88.
void Snowflake(ImDrawList* list, ImVec2 c, float radius, ImU32 colour, float thickness) {
  for (int i = 0; i < 6; ++i) {
    const float theta = static_cast<float>(i) * kPi / 3 - kPi / 2;
    const ImVec2 u(std::cos(theta), std::sin(theta));
    list->AddLine(c, c + u * radius, colour, thickness);
    const ImVec2 b = c + u * (0.62f * radius);
    for (float side : {-kPi / 4, kPi / 4}) {
      const ImVec2 d(std::cos(theta + side), std::sin(theta + side));
      list->AddLine(b, b + d * (0.34f * radius), colour, thickness);
    }
    list->AddCircleFilled(c + u * (0.88f * radius), 0.6f * thickness, colour, 8);
  }
}

// Every length is a fraction of s measured from o, set 0.55 s left of and 0.29 s above c. Ten
// translucent rectangles, each larger than the last, build a soft shadow under the folder.
void FolderHero(ImDrawList* list, ImVec2 c, float s) {
  const ImVec2 o(c.x - 0.55f * s, c.y - 0.29f * s);
  auto at = [&](float x, float y) { return ImVec2(o.x + x * s, o.y + y * s); };
  for (int k = 0; k < 10; ++k) {
    const float fk = static_cast<float>(k);
    list->AddRectFilled(at(0.08f, 0.66f) - ImVec2(fk, 0.3f * fk), at(1.05f, 0.72f) + ImVec2(fk, fk),
                        Rgba(0, 8, 26, 7), fk + 7);
  }
  // The back panel is concave at its tab; it is filled as two convex
  // parts and stroked as one outline.
  const ImVec2 back[6] = {at(0, 0),       at(0.29f, 0),    at(0.40f, 0.105f),
                          at(0.93f, 0.105f), at(0.93f, 0.68f), at(0, 0.68f)};
  int first = list->VtxBuffer.Size;
  list->AddRectFilled(at(0, 0.09f), at(0.93f, 0.68f), Rgba(255, 255, 255), 0.055f * s);
  const ImVec2 tab[4] = {at(0, 0), at(0.29f, 0), at(0.40f, 0.105f), at(0, 0.105f)};
  RoundedPath(list, tab, 4, 0.04f * s);
  list->PathFillConvex(Rgba(255, 255, 255));
  // `first` was taken before both the body rectangle and the tab, so one gradient covers the whole
  // back panel.
  ShadeVertical(list, first, o.y, at(0, 0.68f).y, Rgba(108, 116, 132), Rgba(40, 66, 94));
  // The outline is built twice because each PathStroke or PathFillConvex consumes the path. The
  // wide faint stroke is a glow; the thin one is the shaded edge.
  RoundedPath(list, back, 6, 0.055f * s);
  list->PathStroke(Rgba(250, 214, 170, 22), ImDrawFlags_Closed, 7);
  first = list->VtxBuffer.Size;
  RoundedPath(list, back, 6, 0.055f * s);
  list->PathStroke(Rgba(255, 255, 255), ImDrawFlags_Closed, 2.6f);
  ShadeVertical(list, first, o.y, at(0, 0.68f).y, Rgba(248, 228, 204), Rgba(240, 204, 168));

  const ImVec2 flap[4] = {at(0.05f, 0.68f), at(0.26f, 0.25f), at(1.115f, 0.25f), at(1.06f, 0.68f)};
  // Three wide, very faint strokes of decreasing width stack into a glow behind the front flap.
  for (float thickness : {11.f, 8.f, 5.f}) {
    RoundedPath(list, flap, 4, 0.07f * s);
    list->PathStroke(Rgba(255, 196, 140, 16), ImDrawFlags_Closed, thickness);
  }
  const float fy0 = at(0, 0.25f).y, fy1 = at(0, 0.68f).y;
  first = list->VtxBuffer.Size;
  RoundedPath(list, flap, 4, 0.07f * s);
  list->PathFillConvex(Rgba(255, 255, 255));
  ShadeVertical(list, first, fy0, fy1, Rgba(238, 202, 172), Rgba(196, 154, 124));
  // A translucent quad over the right part of the flap adds a lighter sheen on top of its fill.
  const ImVec2 sheen[4] = {at(0.55f, 0.25f), at(1.115f, 0.25f), at(1.06f, 0.68f), at(0.8f, 0.68f)};
  first = list->VtxBuffer.Size;
  RoundedPath(list, sheen, 4, 0.07f * s);
  list->PathFillConvex(Rgba(255, 255, 255, 96));
  ShadeVertical(list, first, fy0, fy1, Rgba(255, 238, 220), Rgba(255, 214, 178));
  first = list->VtxBuffer.Size;
  RoundedPath(list, flap, 4, 0.07f * s);
  list->PathStroke(Rgba(255, 255, 255), ImDrawFlags_Closed, 2.8f);
  ShadeVertical(list, first, fy0, fy1, Rgba(253, 233, 210), Rgba(241, 192, 146));

  struct Wisp {
    float x0, a, h, rho, phi;
  };
  // Three rising sine trails: x start, sway amplitude, height, dot radius and phase, all in units
  // of s except the phase.
  const Wisp wisps[3] = {{c.x - 0.145f * s, 0.03f * s, 0.24f * s, 0.03f * s, 0},
                         {c.x + 0.005f * s, 0.032f * s, 0.33f * s, 0.032f * s, 3.14f},
                         {c.x + 0.16f * s, 0.03f * s, 0.24f * s, 0.03f * s, 0.6f}};
  for (const Wisp& w : wisps) {
    // Pass 0 lays every wide faint halo before pass 1 lays the cores, so no halo covers a core.
    // Radius tapers toward both ends of the 31 dots, from 0.3 of rho up to rho at mid-height.
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k <= 30; ++k) {
        const float t = static_cast<float>(k) / 30;
        const ImVec2 p(w.x0 + w.a * std::sin(1.1f * t * 2 * kPi + w.phi),
                       (c.y - 0.30f * s) - w.h * t);
        const float r = w.rho * (0.3f + 0.7f * std::pow(std::sin(t * kPi), 0.7f));
        if (pass == 0) {
          list->AddCircleFilled(p, 2.6f * r, Rgba(255, 245, 232, 7), 14);
        } else {
          list->AddCircleFilled(p, r, Rgba(250, 247, 240, 238), 10);
        }
      }
    }
  }
}

// A page with a folded top-right corner of size f = 0.27 s. Its translucent white fill is shaded
// blue, followed by a glow, a shaded outline and the fold line.
void ArchiveHero(ImDrawList* list, ImVec2 c, float s) {
  const float L = c.x - 0.4f * s, R = c.x + 0.4f * s, T = c.y - 0.5f * s, B = c.y + 0.5f * s;
  const float f = 0.27f * s;
  const ImVec2 page[5] = {ImVec2(L, T), ImVec2(R - f, T), ImVec2(R, T + f), ImVec2(R, B),
                          ImVec2(L, B)};
  int first = list->VtxBuffer.Size;
  RoundedPath(list, page, 5, 0.1f * s);
  list->PathFillConvex(Rgba(255, 255, 255, 60));
  ShadeVertical(list, first, T, B, Rgba(120, 200, 255), Rgba(40, 110, 200));
  for (float thickness : {10.f, 7.5f, 5.f}) {
    RoundedPath(list, page, 5, 0.1f * s);
    list->PathStroke(Rgba(110, 205, 255, 26), ImDrawFlags_Closed, thickness);
  }
  first = list->VtxBuffer.Size;
  RoundedPath(list, page, 5, 0.1f * s);
  list->PathStroke(Rgba(255, 255, 255), ImDrawFlags_Closed, 3.4f);
  ShadeVertical(list, first, T, B, Rgba(176, 240, 252), Rgba(112, 206, 250));

  // The fold's inner corner is rounded over g = 0.34 f, using the same 0.55 control spacing as
  // RoundedPath.
  const float g = 0.34f * f;
  list->PathLineTo(ImVec2(R - f, T));
  list->PathLineTo(ImVec2(R - f, T + f - g));
  list->PathBezierCubicCurveTo(ImVec2(R - f, T + f - 0.45f * g), ImVec2(R - f + 0.45f * g, T + f),
                               ImVec2(R - f + g, T + f));
  list->PathLineTo(ImVec2(R, T + f));
  list->PathStroke(Rgba(150, 224, 252), 0, 3);

  Gear(list, ImVec2(L + 0.264f * s, T + 0.28f * s), 0.2f * s, Rgba(176, 236, 255), 2.8f);
  // Five bars down the right side, with alternate bars drawn translucent.
  for (int l = 0; l < 5; ++l) {
    const float y = T + 0.33f * s + 0.07f * s * static_cast<float>(l);
    list->AddRectFilled(ImVec2(R - f + 0.07f * s, y), ImVec2(R - 0.07f * s, y + 0.044f * s),
                        l % 2 == 0 ? Rgba(176, 236, 255) : Rgba(176, 236, 255, 150), 1.8f);
  }
  TextCentered(list, Face::kBold, 0.22f * s, ImVec2(c.x + 0.016f * s, c.y + 0.33f * s),
               Rgba(190, 236, 255), ".qel");
}

}  // namespace vorn::gui::ui
