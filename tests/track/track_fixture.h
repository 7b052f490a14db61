// Helpers for the track-folder tests: a found track to save into, the
// message log, clean object arrays, a small course to ride, and the
// track digest worked out with openssl.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/shapes.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "terrain_fixture.h"
#include "track/track.h"

namespace track_test {

// The tracks found before a test made its own the only one.
struct found_tracks {
  char** folders;
  char** long_names;
  int count;
  bool saved;
};
inline found_tracks& tracks_before_test() {
  static found_tracks before = {nullptr, nullptr, 0, false};
  return before;
}

// Makes "name" the one track found at start-up and the current one.
inline void use_found_track(const char* name) {
  static char* folders[1];
  static char* long_names[1];
  found_tracks& before = tracks_before_test();
  if (!before.saved) before = {track_folders, track_long_names, track_count, true};
  folders[0] = (char*)name;
  long_names[0] = (char*)name;
  track_folders = folders;
  track_long_names = long_names;
  track_count = 1;
  current_track = name;
}

// Puts back the tracks found before use_found_track; the test's own track
// is no longer current.
inline void restore_found_tracks() {
  found_tracks& before = tracks_before_test();
  if (!before.saved) return;
  track_folders = before.folders;
  track_long_names = before.long_names;
  track_count = before.count;
  before.saved = false;
  current_track = nullptr;
  current_track_long_name = nullptr;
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

// Checkpoints 0..3 on a line along x, 10 ft apart, facing +x, radius 3.
// First lap: entries 1 2 3 (F = 3); normal lap: 1 2 3 (N = 3); gates 2,
// 5, 8 ... end laps. Frees the course before.
inline void make_line_course() {
  track_free_course();
  checkpoint_count = 4;
  checkpoints = (checkpoint*)calloc(4, sizeof(checkpoint));
  for (int k = 0; k < 4; k++) {
    checkpoints[k].position[0] = 10.0f * k;
    checkpoints[k].direction[0] = 1;
    checkpoints[k].radius = 3;
  }
  first_lap_count = normal_lap_count = first_lap_counted = normal_lap_counted = 3;
  gate_sequence = (int*)malloc(6 * sizeof(int));
  const int seq[6] = {1, 2, 3, 1, 2, 3};
  memcpy(gate_sequence, seq, sizeof seq);
}

const char* const DIGESTED[] = {"terrain.hf", "terrain.png", "texturelist", "tilemap",
                                "tileinfo",   "timing_gates", "statues"};

// openssl over the bytes given, written to a file first.
inline std::string openssl_rmd160(const std::string& bytes) {
  const std::string file = terrain_test::tmp_dir() + "/digested";
  terrain_test::write_file(file, bytes);
  if (terrain_test::sh("openssl dgst -rmd160 -r '" + file + "' > digest.txt") != 0) return "no openssl";
  return read_file(terrain_test::tmp_dir() + "/digest.txt").substr(0, 40);
}

// The loose files of a track folder in the digest's order, then each
// distinct statue shape that loaded, read as the game reads it.
inline std::string digested_bytes(const std::string& folder) {
  std::string all;
  for (const char* f : DIGESTED) all += read_file(folder + "/" + f);
  std::vector<std::string> seen;
  const statue* s = (const statue*)statues.data;
  for (int i = 0; i < statues.count; i++) {
    const char* name = shape_name(s[i].shape);
    if (!name || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    stream* in = vfs_open(name, "rb");
    char buf[4096];
    int n;
    while (in && (n = vfs_read(in, buf, sizeof buf)) > 0) all.append(buf, (size_t)n);
    if (in) vfs_close(in);
  }
  return all;
}

}  // namespace track_test
