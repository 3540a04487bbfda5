// vorn_gui: the windowed program. Handles --register / --unregister without
// a window; otherwise opens one borderless SDL2 window with an OpenGL 3
// context, draws every frame with Dear ImGui, and on closing stops its
// workers (waiting at most three seconds) before it exits.
#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "gui/association.h"
#include "gui/window/picker.h"
#include "gui/window/screens.h"
#include "gui/window/widgets.h"
#include "io/paths.h"
#include "io/stop_signals.h"
#include "io/system.h"

namespace {

using namespace vorn::gui;

// The right end of the draggable caption, from the last drawn title bar.
float g_captionRight = 0;

// A path dropped on the window (only the first of a drop), for the frame loop.
bool g_drop_pending = false;
bool g_drop_taken = false;  // the first file of the current drop was taken
std::string g_drop_path;
float g_drop_x = 0;

int Associate(bool do_register, bool quiet) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const AssociationPaths paths = AssociationPathsFromEnvironment();
  std::string message;
  const bool ok = do_register
                      ? RegisterAssociation(paths, error ? std::string() : self.string(), true,
                                            &message)
                      : UnregisterAssociation(paths, true, &message);
  if (!quiet) std::fprintf(ok ? stdout : stderr, "%s\n", message.c_str());
  return ok ? 0 : 1;
}

// True when SDL drew on a real display: through X11 or Wayland, or
// through whatever driver the user named in SDL_VIDEODRIVER.
bool ReachedADisplay(const char* current, const char* chosen) {
  if (chosen != nullptr && chosen[0] != '\0') return true;
  if (current == nullptr) return false;
  return std::strcmp(current, "x11") == 0 || std::strcmp(current, "wayland") == 0;
}

// "cannot open DISPLAY=:97" (and the Wayland name, when one is set).
std::string UnreachableDisplayText(const char* x11, const char* wayland) {
  std::string text = "cannot open ";
  const bool has_x11 = x11 != nullptr && x11[0] != '\0';
  const bool has_wayland = wayland != nullptr && wayland[0] != '\0';
  if (has_x11) text += std::string("DISPLAY=") + x11;
  if (has_x11 && has_wayland) text += " or ";
  if (has_wayland) text += std::string("WAYLAND_DISPLAY=") + wayland;
  return text;
}

// Borderless, yet moved by its title area and resized at its edges.
SDL_HitTestResult HitTest(SDL_Window* window, const SDL_Point* area, void*) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  const bool maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
  if (!maximized) {
    const bool left = area->x <= 6, right = area->x >= w - 7;
    const bool top = area->y <= 6, bottom = area->y >= h - 7;
    if (top && left) return SDL_HITTEST_RESIZE_TOPLEFT;
    if (top && right) return SDL_HITTEST_RESIZE_TOPRIGHT;
    if (bottom && left) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    if (bottom && right) return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    if (left) return SDL_HITTEST_RESIZE_LEFT;
    if (right) return SDL_HITTEST_RESIZE_RIGHT;
    if (top) return SDL_HITTEST_RESIZE_TOP;
    if (bottom) return SDL_HITTEST_RESIZE_BOTTOM;
  }
  // Modal boxes cover the title bar: nothing under them drags the window.
  if (area->y < 64 && static_cast<float>(area->x) < g_captionRight && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
    return SDL_HITTEST_DRAGGABLE;
  }
  return SDL_HITTEST_NORMAL;
}

void ApplyStyle() {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 8;
  style.PopupRounding = 6;
  style.FrameRounding = 4;
  style.ScrollbarSize = 9;
  style.ScrollbarRounding = 4;
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = ImVec4(0.91f, 0.95f, 1.00f, 1.00f);
  c[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.69f, 0.84f, 1.00f);
  c[ImGuiCol_PopupBg] = ImVec4(0.04f, 0.12f, 0.24f, 0.98f);
  c[ImGuiCol_Border] = ImVec4(0.20f, 0.55f, 0.90f, 0.60f);
  c[ImGuiCol_FrameBg] = ImVec4(0.03f, 0.10f, 0.20f, 1.00f);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = ImVec4(0.20f, 0.45f, 0.75f, 0.70f);
  c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.28f, 0.58f, 0.90f, 0.90f);
  c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.36f, 0.70f, 1.00f, 1.00f);
  c[ImGuiCol_Button] = ImVec4(0.10f, 0.40f, 0.75f, 1.00f);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.16f, 0.52f, 0.90f, 1.00f);
  c[ImGuiCol_ButtonActive] = ImVec4(0.08f, 0.30f, 0.58f, 1.00f);
  c[ImGuiCol_TextSelectedBg] = ImVec4(0.20f, 0.55f, 0.95f, 0.45f);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.00f, 0.02f, 0.06f, 0.55f);
}

// Applies a size request around the window's centre, kept on screen.
void ApplyWantedSize(SDL_Window* window) {
  if (g_wantW <= 0) return;
  if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) == 0) {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    const int cx = x + w / 2, cy = y + h / 2;
    SDL_SetWindowSize(window, g_wantW, g_wantH);
    SDL_SetWindowPosition(window, std::max(0, cx - g_wantW / 2), std::max(0, cy - g_wantH / 2));
  }
  g_wantW = 0;
  g_wantH = 0;
}

}  // namespace

int main(int argc, char** argv) {
  // libarchive returns UTF-8 member names only under a UTF-8 locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  if (argc > 1 && (std::strcmp(argv[1], "--register") == 0 ||
                   std::strcmp(argv[1], "--unregister") == 0)) {
    const bool quiet = argc > 2 && std::strcmp(argv[2], "--quiet") == 0;
    return Associate(std::strcmp(argv[1], "--register") == 0, quiet);
  }

  const char* driver = std::getenv("SDL_VIDEODRIVER");
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((driver == nullptr || driver[0] == '\0') && (x11 == nullptr || x11[0] == '\0') &&
      (wayland == nullptr || wayland[0] == '\0')) {
    std::fprintf(stderr, "vorn_gui: no display (DISPLAY and WAYLAND_DISPLAY are not set); "
                         "use vorn on the command line\n");
    return 1;
  }

  vorn::PreferFastCores(true);
  // A stop signal removes what the running job has not committed (the
  // partial archive, the staging folder) and ends the process.
  vorn::CancelOnStopSignals();
  vorn::EndProcessOnStop("vorn_gui: stopped", 1);

  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  const bool driver_chosen = driver != nullptr && driver[0] != '\0';
  const bool has_x11 = x11 != nullptr && x11[0] != '\0';
  const bool has_wayland = wayland != nullptr && wayland[0] != '\0';
  // Only the kind of display the environment names is tried: SDL would
  // otherwise probe the others (which complain on standard error).
  if (!driver_chosen && has_x11 != has_wayland) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, has_x11 ? "x11" : "wayland");
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
    if (driver_chosen) {
      std::fprintf(stderr, "vorn_gui: cannot open the display: %s\n", SDL_GetError());
    } else {
      std::fprintf(stderr, "vorn_gui: no display (%s); use vorn on the command line\n",
                   UnreachableDisplayText(x11, wayland).c_str());
    }
    return 1;
  }
  // When the named display cannot be reached SDL may fall back to a
  // driver that draws nowhere: no window would ever appear, and the
  // process would run on unseen. Only a user who asked for such a driver
  // gets one.
  if (!ReachedADisplay(SDL_GetCurrentVideoDriver(), driver)) {
    std::fprintf(stderr, "vorn_gui: no display (%s); use vorn on the command line\n",
                 UnreachableDisplayText(x11, wayland).c_str());
    SDL_Quit();
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_Window* window = SDL_CreateWindow(
      "Ondrel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 900, 520,
      SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE);
  SDL_GLContext gl = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
  if (gl == nullptr) {
    std::fprintf(stderr, "vorn_gui: cannot open an OpenGL 3 window: %s\n", SDL_GetError());
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
    return 1;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ApplyStyle();
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");
  ui::LoadFonts();
  // The hit test asks Dear ImGui whether a modal is open: not before now.
  SDL_SetWindowHitTest(window, HitTest, nullptr);

  g_app.echo_log = std::getenv("VORN_GUI_ECHO_LOG") != nullptr;
  if (argc > 1) OpenPath(argv[1], -1, 0);

  // Frames are drawn while something moves (a job, a preview, recent
  // input); otherwise the loop sleeps in the event queue, waking a few
  // times a second to notice a worker's news. Vsync paces the busy frames,
  // and a floor of 16 ms keeps a driver without vsync from spinning.
  bool running = true;
  int frames_to_draw = 3;
  bool first_frame = true;
  int reported_w = 0, reported_h = 0, reported_screen = -1;
  int minimum_for = -1;  // the screen whose minimum size the window has
  // Mouse releases seen, and frames drawn since the last one: a click has
  // taken effect once two frames ran after its release (the press in one,
  // the release in the next), which scripted runs wait for.
  int clicks_seen = 0, clicks_reported = 0, frames_since_click = 0;
  auto last = std::chrono::steady_clock::now();
  while (running) {
    SDL_Event event;
    const bool hidden = (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
    const bool active = g_app.busy.load() || g_app.preview_loading.load();
    bool got = false;
    if ((frames_to_draw <= 0 && !active) || hidden) {
      got = SDL_WaitEventTimeout(&event, 250) != 0;
    } else {
      got = SDL_PollEvent(&event) != 0;
    }
    while (got) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      switch (event.type) {
        case SDL_QUIT:
          running = false;
          break;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) running = false;
          break;
        case SDL_DROPBEGIN:
          g_drop_taken = false;
          break;
        case SDL_DROPFILE: {
          // Only the first item of a drop counts.
          if (!g_drop_taken && event.drop.file != nullptr) {
            int gx = 0, gy = 0, wx = 0, wy = 0;
            SDL_GetGlobalMouseState(&gx, &gy);
            SDL_GetWindowPosition(window, &wx, &wy);
            g_drop_path = event.drop.file;
            g_drop_x = static_cast<float>(gx - wx);
            g_drop_pending = true;
            g_drop_taken = true;
          }
          SDL_free(event.drop.file);
          break;
        }
        case SDL_DROPCOMPLETE:
          g_drop_taken = false;
          break;
        case SDL_MOUSEBUTTONUP:
          ++clicks_seen;
          frames_since_click = 0;
          break;
        default:
          break;
      }
      frames_to_draw = 3;
      got = SDL_PollEvent(&event) != 0;
    }
    if (!running) break;
    g_app.ReapPreviews();
    // A job or preview that just ended still has its outcome to show.
    if (active) frames_to_draw = 3;
    if (hidden) continue;
    if (frames_to_draw <= 0 && !active) continue;
    if (frames_to_draw > 0) --frames_to_draw;

    if (g_screen != minimum_for) {
      // Before a wanted size: a smaller screen's size must be allowed first.
      const ImVec2 minimum = MinimumWindowSize(g_screen);
      SDL_SetWindowMinimumSize(window, static_cast<int>(minimum.x), static_cast<int>(minimum.y));
      minimum_for = g_screen;
    }
    ApplyWantedSize(window);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    const float W = io.DisplaySize.x, H = io.DisplaySize.y;
    if (g_drop_pending) {
      g_drop_pending = false;
      // While a job runs a drop is discarded, not kept for later.
      if (!g_app.busy.load() && !PickerOpen()) OpenPath(g_drop_path, g_drop_x, W);
    }

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, H));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(2);
    const ImVec2 origin = ImGui::GetWindowPos();
    const bool maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    const TitleAction action = DrawBackdropAndTitle(origin, W, H, maximized, &g_captionRight);
    DrawScreen(origin, W, H);
    DrawPicker();
    DrawAbout();
    if (!maximized) {
      ImDrawList* front = ImGui::GetForegroundDrawList();
      front->AddRect(ImVec2(origin.x + 1, origin.y + 1), ImVec2(origin.x + W - 1, origin.y + H - 1),
                     ui::Rgba(86, 196, 242), 7, 0, 1);
      front->AddRect(ImVec2(origin.x + 2, origin.y + 2), ImVec2(origin.x + W - 2, origin.y + H - 2),
                     ui::Rgba(40, 128, 186), 6, 0, 1);
    }
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x), static_cast<int>(io.DisplaySize.y));
    glClearColor(0.02f, 0.06f, 0.13f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);

    if (action == TitleAction::kClose) running = false;
    if (action == TitleAction::kMinimise) SDL_MinimizeWindow(window);
    if (action == TitleAction::kMaximise) {
      if (maximized) {
        SDL_RestoreWindow(window);
      } else {
        SDL_MaximizeWindow(window);
      }
    }
    if (g_app.echo_log) {
      // Scripted runs wait on these lines instead of on a clock.
      int w = 0, h = 0;
      SDL_GetWindowSize(window, &w, &h);
      if (first_frame || w != reported_w || h != reported_h || g_screen != reported_screen) {
        std::printf("(frame) screen %d, %dx%d\n", g_screen, w, h);
        std::fflush(stdout);
        reported_w = w;
        reported_h = h;
        reported_screen = g_screen;
      }
      if (clicks_seen != clicks_reported && ++frames_since_click >= 2) {
        std::printf("(click %d)\n", clicks_seen);
        std::fflush(stdout);
        clicks_reported = clicks_seen;
      }
    }
    first_frame = false;
    const auto now = std::chrono::steady_clock::now();
    const auto spent = now - last;
    if (spent < std::chrono::milliseconds(16)) std::this_thread::sleep_for(std::chrono::milliseconds(16) - spent);
    last = std::chrono::steady_clock::now();
  }

  // Quit: ask the workers to stop and give them three seconds.
  SDL_HideWindow(window);
  g_app.RequestStop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (g_app.WorkersRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (g_app.WorkersRunning()) {
    // Abandon the job: remove only the partial archive this job made.
    const std::string partial = g_app.OwnedPartial();
    if (!partial.empty()) {
      std::error_code error;
      std::filesystem::remove(vorn::PathFromUtf8(partial), error);
    }
    std::fflush(stdout);
    std::_Exit(1);
  }
  g_app.JoinWorkers();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
