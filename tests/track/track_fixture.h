// Helpers for the track-folder tests: a found track to save into, the
// message log, and clean object arrays.
#pragma once
#include <cstring>
#include <string>

#include "core/util.h"
#include "game/game.h"
#include "terrain_fixture.h"
#include "track/track.h"

namespace track_test {

// Makes "name" the one track found at start-up and the current one.
inline void use_found_track(const char* name) {
  static char* folders[1];
  static char* long_names[1];
  folders[0] = (char*)name;
  long_names[0] = (char*)name;
  track_folders = folders;
  track_long_names = long_names;
  track_count = 1;
  current_track = name;
}

inline bool log_has(const char* text) {
  for (int k = 0; k < MSG_LOG_LINES; k++)
    if (strstr(msg_log.lines[k], text)) return true;
  return false;
}

// Where files saved for the current track land.
inline std::string home_dir() {
  const char* x = getenv("XDG_DATA_HOME");
  return std::string(x ? x : "/tmp") + "/Gravelrun/";
}

// Empty object arrays, as a load starts them.
inline void fresh_objects() {
  track_free_objects();
  track_free_course();
  track_create_object_arrays();
}

}  // namespace track_test
