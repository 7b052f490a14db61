// The Video Mode switch of Graphics/Sound Setup, by keyboard in the real
// window under Xvfb: from the full screen the game starts in, "Windowed"
// gives a window of the configured size, a window the user resizes is
// remembered, full screen again ("Default Fullscreen" or a listed mode)
// covers the screen, and the config written at exit holds the window's
// size. At each step the X server is asked for the window's geometry, and
// the game's own size must be that one: SDL reports the size it asked for
// whether or not the window got it. With and without a window manager. The
// game runs whole on the main thread; a second thread types with xdotool,
// resizes the window as another X client would, and watches the game's
// state between frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "game/frame_loop.h"
#include "game/game.h"
#include "game/menu.h"
#include "game/settings.h"
#include "../platform/xvfb.h"
#include "game_keys.h"
#include "game_test_world.h"
#include "../test_files.h"

using namespace xvfb_test;
using namespace game_keys;

namespace {

const int SCREEN_W = 1280, SCREEN_H = 1024;

// The X server's last answer.
x_geometry seen;

#define CHECK(cond, code)                                                                                  \
  do {                                                                                                     \
    if (!(cond)) {                                                                                         \
      fprintf(stderr,                                                                                      \
              "failed at %d: %s (window %dx%d, X window %dx%d at %d,%d, xres %d, yres %d, mode %d, "       \
              "choice %d)\n",                                                                              \
              code, #cond, window_width, window_height, seen.width, seen.height, seen.x, seen.y,           \
              settings.xres, settings.yres, current_video_mode, graphics_settings.video_mode.current);     \
      _exit(code);                                                                                         \
    }                                                                                                      \
  } while (0)

std::string window;

bool window_is(int w, int h) { return window_width == w && window_height == h; }
bool remembered(int w, int h) { return settings.xres == w && settings.yres == h; }
// The X server's window has that size, and the game draws at that size.
bool shown_at(int w, int h) {
  return x_window_geometry(window, &seen) && seen.width == w && seen.height == h && window_is(w, h);
}
// The window covers the screen.
bool full_screen() { return shown_at(SCREEN_W, SCREEN_H) && seen.x == 0 && seen.y == 0; }

struct video_case {
  const char* name;
  std::vector<const char*> options;  // beyond --lock-fps and --nosound
  int width, height;                 // the configured window size
  bool round_trips;                  // resizes, full screen and back
  bool window_manager;
};

video_case current;

// The resize another client (a window manager, say) makes; the game sees
// it as the user's.
void resize(int w, int h) {
  CHECK(xdotool("windowsize --sync " + window + " " + std::to_string(w) + " " + std::to_string(h)) == 0, 30);
  CHECK(wait_for([&] { return shown_at(w, h); }), 31);
  wait_frames(4);
  CHECK(remembered(w, h) && shown_at(w, h), 32);
}

void drive() {
  const int W = current.width, H = current.height;
  CHECK(wait_for([] { return gl_window && menu_current_page == MENU_MAIN_PAGE && game_clock > 0.5; }), 20);
  window = window_id("Gravelrun");
  CHECK(!window.empty() && xdotool("windowfocus --sync " + window) == 0, 21);
  usleep(300000);
  CHECK(current_video_mode == 0 && full_screen() && remembered(W, H), 22);

  // Graphics/Sound Setup, the Video Mode row: "Windowed" chosen and not
  // yet switched to changes neither the window nor the size it will have.
  keys("Down Down Down Down Down Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_GRAPHICS_PAGE; }), 23);
  keys("Down Down Down Down Down Down Right");
  CHECK(wait_for([] { return graphics_settings.video_mode.current == 1; }), 24);
  wait_frames(10);
  CHECK(current_video_mode == 0 && full_screen() && remembered(W, H), 25);

  // Switch To Selected Mode Now: a window of the configured size.
  keys("Down Return");
  CHECK(wait_for([&] { return current_video_mode == 1 && shown_at(W, H); }), 26);
  wait_frames(10);
  CHECK(shown_at(W, H) && remembered(W, H), 27);

  if (current.round_trips) {
    // The user's resize of the window is remembered.
    resize(800, 600);
    // So it is while the menu offers full screen but the window is
    // still a window.
    keys("Up Left");
    CHECK(wait_for([] { return graphics_settings.video_mode.current == 0; }), 33);
    resize(832, 624);
    // Full screen leaves the remembered size alone, and Windowed again
    // gives it back.
    keys("Down Return");
    CHECK(wait_for([] { return current_video_mode == 0 && full_screen(); }), 34);
    wait_frames(10);
    CHECK(full_screen() && remembered(832, 624), 35);
    keys("Up Right");
    CHECK(wait_for([] { return graphics_settings.video_mode.current == 1; }), 36);
    wait_frames(10);
    CHECK(current_video_mode == 0 && full_screen() && remembered(832, 624), 37);
    keys("Down Return");
    CHECK(wait_for([] { return current_video_mode == 1 && shown_at(832, 624); }), 38);
    wait_frames(10);
    CHECK(shown_at(832, 624) && remembered(832, 624), 39);
    // A listed mode, the screen's own (Xvfb lists only that one), from the
    // window, and Windowed once more.
    keys("Up Right");
    CHECK(wait_for([] { return graphics_settings.video_mode.current == 2; }), 42);
    CHECK(video_mode_count > 2 && video_modes[2].width == SCREEN_W && video_modes[2].height == SCREEN_H, 43);
    keys("Down Return");
    CHECK(wait_for([] { return current_video_mode == 2 && full_screen(); }), 44);
    wait_frames(10);
    CHECK(full_screen() && remembered(832, 624), 45);
    keys("Up Left");
    CHECK(wait_for([] { return graphics_settings.video_mode.current == 1; }), 46);
    keys("Down Return");
    CHECK(wait_for([] { return current_video_mode == 1 && shown_at(832, 624); }), 47);
    wait_frames(10);
    CHECK(shown_at(832, 624) && remembered(832, 624), 48);
  }

  // Quit: the menu's last row, then any key on the exit page.
  keys("Escape Escape");
  CHECK(wait_for([] { return menu_current_page == MENU_MAIN_PAGE && menu_row == 0; }), 40);
  keys("Down Down Down Down Down Down Down Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_EXIT_PAGE; }), 41);
  xdotool("key a");
}

// The game in a process of its own, started without a config (so in full
// screen); 0 when the config written at exit holds the window's size.
int game_child(const video_case& c) {
  current = c;
  use_own_home("video_mode");
  xvfb_server x;
  if (!x.start()) return 2;
  window_manager manager;
  if (c.window_manager && !manager.start()) return 6;
  const char* xdg = getenv("XDG_DATA_HOME");
  if (!xdg) return 3;
  const std::string config = std::string(xdg) + "/Gravelrun/config";
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("CI", "true", 1);
  std::vector<const char*> argv = {"gravelrun", "--lock-fps", "60", "--nosound"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back(nullptr);
  std::thread driver(drive);
  const int code = game_main((int)argv.size() - 1, (char**)argv.data());
  driver.join();
  if (code != 0) return 4;
  const int w = c.round_trips ? 832 : c.width, h = c.round_trips ? 624 : c.height;
  const std::string text = read_file(config);
  const std::string size = "xres=" + std::to_string(w) + "\nyres=" + std::to_string(h) + "\n";
  if (text.find(size) != 0 || text.find("\nvideo_mode=Windowed\n") == std::string::npos) {
    fprintf(stderr, "%s: config:\n%s\n", c.name, text.substr(0, 200).c_str());
    return 5;
  }
  return 0;
}

}  // namespace

TEST(VideoMode, WindowedFromFullScreenGivesTheConfiguredSizeAndKeepsTheUsersResize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const video_case cases[] = {
      {"default size, resized and round trips", {}, 640, 480, true, false},
      {"--width and --height", {"--width", "720", "--height", "400"}, 720, 400, false, false},
      {"round trips under a window manager", {}, 640, 480, true, true},
  };
  for (const video_case& c : cases) EXPECT_EXIT(exit(game_child(c)), ::testing::ExitedWithCode(0), "") << c.name;
}
