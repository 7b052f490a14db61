// The starter data, the physics world and one offline race on the starter
// track, for the targets whose readers work on a loaded track.
#pragma once
#include <ode/ode.h>

#include <cstdlib>
#include <cstring>

#include "bike/physics_guard.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/race.h"
#include "tests/fuzz/fuzz_support.h"
#include "track/track.h"

namespace fuzz {

inline void start_world(int robots = 0) {
  static int started = 0;
  if (started) return;
  started = 1;
  scratch();
  if (!vfs_find_game_data()) abort();
  game_find_tracks();
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], "rabbithill") == 0) selected_track = i;
  if (selected_track < 0) abort();
  physics_open_world();
  int lineup[160] = {};
  lineup[0] = LINEUP_LOCAL;
  for (int i = 1; i <= robots && i < 160; i++) lineup[i] = LINEUP_ROBOT;
  if (race_start(lineup, 0, 0, 0, 2, 1) != 1) abort();
}

// A file of the starter track in the home folder, where the track's own
// files are looked for first.
inline std::string track_file(const char* name) { return home() + "rabbithill/" + name; }

}  // namespace fuzz
