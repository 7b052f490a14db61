// The game world for tests: the starter game opened as start-up opens it,
// a home folder of the test's own, and what a test's race leaves behind
// (the network client, the bikes, the loaded track, the riding lines, the
// physics world, the clocks) put back as a fresh process has it, so the
// next test starts from nothing.
#pragma once
#include <ode/ode.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "bike/riding_line.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/net.h"
#include "game/race.h"
#include "game/snapshot_history.h"
#include "track/track.h"

inline void end_test_race() {
  net_reset();
  net_password = nullptr;
  fake_lag = 0;
  fake_loss = 0;
  for (int i = 0; i < RIDER_SLOTS; i++) {
    if (rider_bikes[i]) bike_destroy(rider_bikes[i]);
    rider_bikes[i] = nullptr;
    rider_controls[i] = RIDER_REMOTE;
  }
  classification_count = final_classification_count = 0;
  robot_lines_free();
  track_free();
  current_track = nullptr;
  physics_close_world();
  snapshot_history_reset();
  lines_skill = -1;
  current_tick = 0;
  game_clock = 0;
  viewed_rider = 0;
}

// A home folder of this process's own, so nothing the game saves reaches
// the other tests of the process.
inline void use_own_home(const char* name) {
  const char* tmp = getenv("GRAVELRUN_TEST_TMP");
  std::string base = std::string(tmp ? tmp : "/tmp") + "/" + name + "_" + std::to_string(getpid());
  std::string home = base + "/home", xdg = base + "/xdg";
  vfs_make_dirs((home + "/").c_str());
  vfs_make_dirs((xdg + "/").c_str());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
}

// The starter data, its tracks and a physics world, as start-up has them,
// with the starter track selected; 0 when any of it is missing.
inline int open_starter_game() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data()) return 0;
  game_find_tracks();
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], "rabbithill") == 0) selected_track = i;
  if (selected_track < 0) return 0;
  physics_open_world();
  return 1;
}
