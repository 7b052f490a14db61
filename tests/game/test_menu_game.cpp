// A player's way through the menus, by keyboard in the real window under
// Xvfb: a race against robots on each starter track, a time trial, a setup
// change on the ridden bike, a rebound key riding it, a replay from the
// list and a points series event in the riding gear, helmet, graphics kit
// and wheels picked on Bike Setup. The game runs whole on the main thread;
// a second thread types with xdotool and watches the game's state between
// frames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <thread>

#include "bike/bike.h"
#include "core/texture.h"
#include "core/vfs.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/menu.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/settings.h"
#include "track/track.h"
#include "../platform/xvfb.h"
#include "game_keys.h"
#include "game_test_world.h"
#include "../test_files.h"

using namespace xvfb_test;
using namespace game_keys;

namespace {

int robots_with_bikes() {
  int n = 0;
  for (int i = 0; i < RIDER_SLOTS; i++) n += rider_controls[i] == RIDER_ROBOT && rider_bikes[i] != nullptr;
  return n;
}

bike* local_bike() {
  for (int i = 0; i < RIDER_SLOTS; i++)
    if (rider_controls[i] == RIDER_LOCAL && rider_bikes[i]) return rider_bikes[i];
  return nullptr;
}

#define CHECK(cond, code)                                   \
  do {                                                      \
    if (!(cond)) {                                          \
      fprintf(stderr, "failed at %d: %s\n", code, #cond);   \
      _exit(code);                                          \
    }                                                       \
  } while (0)

void drive() {
  CHECK(wait_for([] { return gl_window && menu_current_page == MENU_MAIN_PAGE && game_clock > 0.5; }), 20);
  std::string id = window_id("Gravelrun");
  CHECK(!id.empty() && xdotool("windowfocus --sync " + id) == 0, 21);
  usleep(300000);

  // New Race with the default gates: five robots and the player at gate 20,
  // on each starter track in turn (Right on the Track row steps it).
  for (const char* name : {"quarry", "rabbithill"}) {
    keys("Return");
    CHECK(wait_for([] { return menu_current_page == MENU_NEW_RACE_PAGE; }), 22);
    keys("Down Down");
    for (int i = 0; i < track_count && strcmp(track_folders[selected_track], name) != 0; i++) keys("Right");
    CHECK(strcmp(track_folders[selected_track], name) == 0, 23);
    keys("Up Return");
    bool started = wait_for([] { return menu_current_page == MENU_NO_PAGE && robots_with_bikes() == 5; });
    if (!started)
      fprintf(stderr, "page %d, %d robots, track %s\n", menu_current_page, robots_with_bikes(),
              current_track ? current_track : "none");
    CHECK(started, 24);
    CHECK(current_track && strcmp(current_track, name) == 0, 25);
    CHECK(rider_controls[19] == RIDER_LOCAL && rider_bikes[19] && time_trial_mode == 0, 26);
    keys("Escape");
  }

  // A time trial: one local rider in slot 0.
  keys("Down Down Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_TIME_TRIAL_PAGE; }), 41);
  keys("Down Return");
  CHECK(wait_for([] { return time_trial_mode == 1 && rider_controls[0] == RIDER_LOCAL && rider_bikes[0]; }), 42);

  // Bike Setup: the four looks offer the shipped variants besides
  // "default" (riding gear, helmets, the ridden bike's graphics kits, wheel
  // styles); Right picks the first of each for the next race.
  keys("Escape Down Down Down Down Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_BIKE_SETUP_PAGE; }), 43);
  widget_choice* const looks[4] = {&rider_settings.rider_texture, &rider_settings.head_texture,
                                   &rider_settings.bike_texture, &rider_settings.wheel_texture};
  const int least[4] = {4, 4, 2, 2};
  for (int k = 0; k < 4; k++) CHECK(looks[k]->option_count >= least[k] + 1 && looks[k]->current == 0, 63);
  keys("Down Down Down Down Down Down Right Down Right Down Right Down Right");
  CHECK(wait_for([&] {
          for (widget_choice* c : looks)
            if (c->current != 1) return false;
          return true;
        }),
        64);
  keys("Down Down Down");
  const double before = bike_setup_settings.brake_torque.value;
  keys("Left");
  CHECK(wait_for([&] { return bike_setup_settings.brake_torque.value == before - 10; }), 44);
  CHECK(rider_bikes[0] && rider_bikes[0]->setup.front_brake_torque == (float)(before - 10), 45);

  // Customize Controls: the throttle rebound to "w", which then rides.
  keys("Escape Escape Down Down Down Down Down Down Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_CONTROLS_PAGE; }), 46);
  keys("Down Return");
  CHECK(wait_for([] { return axis_capture.binding == &control_bindings[BIND_THROTTLE]; }), 47);
  keys("w");
  CHECK(wait_for([] {
          return !axis_capture.binding && control_bindings[BIND_THROTTLE].key_name &&
                 strcasecmp(control_bindings[BIND_THROTTLE].key_name, "w") == 0;
        }),
        48);
  keys("Escape");
  CHECK(wait_for([] { return menu_current_page == MENU_NO_PAGE; }), 49);
  CHECK(rider_bikes[0] && bike_throttle(rider_bikes[0]) < 0.1f, 50);
  xdotool("keydown w");
  bool rides = wait_for([] { return rider_bikes[0] && bike_throttle(rider_bikes[0]) > 0.5f; });
  xdotool("keyup w");
  CHECK(rides, 51);

  // Playback Race: the first replay of the list plays.
  keys("Escape Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_PLAYBACK_PAGE; }), 52);
  keys("Down Down Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_NO_PAGE && replay_playing(); }), 53);
  CHECK(rider_bikes[0] && rider_controls[0] == RIDER_REMOTE && !local_bike(), 54);

  // Points Series: the first series, Enter Next Event.
  keys("Escape Down Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_SERIES_LIST_PAGE; }), 55);
  CHECK(series_count > 0, 56);
  keys("Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_SERIES_EVENT_PAGE; }), 57);
  keys("Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_NO_PAGE && current_series == 0 && current_event == 0; }), 58);
  CHECK(robots_with_bikes() == series_list[0].robot_count && local_bike() && !replay_playing(), 59);
  // The rider of the new race wears what was picked, on the picked bike.
  {
    const texture_variants* lists[4] = {&riding_gear_variants, &helmet_variants, &bike_graphics_variants,
                                        &wheel_graphics_variants};
    const int groups[4] = {BIKE_TEX_RIDING_GEAR, BIKE_TEX_HELMET, BIKE_TEX_BIKE_GRAPHICS, BIKE_TEX_WHEEL_GRAPHICS};
    for (int k = 0; k < 4; k++) {
      const char* shown = tex_name_of(local_bike()->part_textures[groups[k]][0]);
      if (!shown || strcmp(shown, lists[k]->values[1]) != 0)
        fprintf(stderr, "look %d: %s, not %s\n", k, shown ? shown : "none", lists[k]->values[1]);
      CHECK(shown && strcmp(shown, lists[k]->values[1]) == 0, 65);
    }
  }

  // Graphics/Sound Setup: Default Fullscreen fills the screen; Windowed
  // again gives the window of the config's size.
  keys("Escape Down Down Down Down Down Down Return");
  CHECK(wait_for([] { return menu_current_page == MENU_GRAPHICS_PAGE; }), 60);
  keys("Down Down Down Down Down Down Left Down Return");
  CHECK(wait_for([] { return current_video_mode == 0 && window_width == 1280 && window_height == 1024; }), 61);
  keys("Up Right Down Return");
  CHECK(wait_for([] { return current_video_mode == 1 && window_width == 640 && window_height == 480; }), 62);
  _exit(0);
}

int game_child() {
  use_own_home("menu_game");
  xvfb_server x;
  if (!x.start()) return 2;
  const char* xdg = getenv("XDG_DATA_HOME");
  if (!xdg) return 3;
  std::string folder = std::string(xdg) + "/Gravelrun/";
  vfs_make_dirs((folder + "demos/").c_str());
  FILE* f = fopen((folder + "config").c_str(), "wb");
  if (!f) return 4;
  fputs("video_mode=Windowed\nxres=640\nyres=480\n", f);
  fclose(f);
  std::string command = "python3 " GRAVELRUN_SOURCE_DIR "/tests/game/make_replay.py " + folder +
                        "demos/python.kvdemo </dev/null";
  if (system(command.c_str()) != 0) return 5;
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("CI", "true", 1);
  std::thread driver(drive);
  driver.detach();
  const char* argv[] = {"gravelrun", "--lock-fps", "60", "--nosound", nullptr};
  game_main(4, (char**)argv);
  fprintf(stderr, "the game ended before the driver\n");
  // The game's own log says why it ended.
  if (const char* log = getenv("NORL_LOGFILE")) {
    std::string text = read_file(log);
    fprintf(stderr, "%s\n", text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str());
  }
  return 6;
}

}  // namespace

TEST(MenuGame, APlayersWayThroughTheRacePagesAndSetup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(game_child()), ::testing::ExitedWithCode(0), "");
}
