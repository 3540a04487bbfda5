// The three screens of the windowed program (home, compress, extract), the
// pieces they are built of (cards, form headers, path rows, the progress
// and action row, the log panel, the preview tree and statistics panel)
// and the About box. The frame loop calls DrawScreen and DrawAbout every
// frame; the screens change only through GoCompress, GoDecompress and the
// Home button, each of which also asks for the screen's window size.
// Interface thread only.
#pragma once

#include <imgui.h>

#include <string>

#include "gui/app_state.h"

namespace vorn::gui {

extern QelApp g_app;

// 0 home, 1 compress, 2 extract.
extern int g_screen;
// A window size asked for by a screen change (0 = none); the frame loop
// applies it on its next frame.
extern int g_wantW;
extern int g_wantH;
// Set by the help button; DrawAbout opens the box and clears it.
extern bool g_show_about;

// Compress screen with `path` as input and its default archive as output.
// Does nothing while a job runs.
void GoCompress(const std::string& path);
// Extract screen with `path` as archive, its folder as destination, and
// its preview loading. Does nothing while a job runs.
void GoDecompress(const std::string& path);

// What to do with a path named on the command line or dropped on the
// window at client x `drop_x` (negative for a start-up argument).
void OpenPath(const std::string& path, float drop_x, float width);

// The smallest window the screen is laid out for: every panel, field and
// button of it fits without overlapping (the frame loop holds the window
// to it while the screen shows).
ImVec2 MinimumWindowSize(int screen);

// The backdrop and title bar shared by all screens. Returns what the
// caption buttons asked for.
enum class TitleAction { kNone, kMinimise, kMaximise, kClose };
TitleAction DrawBackdropAndTitle(ImVec2 origin, float W, float H, bool maximized,
                                 float* caption_right);
void DrawScreen(ImVec2 origin, float W, float H);
void DrawAbout();

}  // namespace vorn::gui
