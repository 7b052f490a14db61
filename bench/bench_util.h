// What every benchmark program needs: the game data folder beside the
// program, opened, a monotonic clock in seconds, and an in-memory field.
#pragma once
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "track/terrain.h"

// The "game" folder beside the running program (or "game" when the
// program's own path cannot be read).
inline std::string bench_game_dir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "game";
  path[n] = '\0';
  std::string s(path);
  return s.substr(0, s.rfind('/')) + "/game";
}

// Makes dir the game's data folder and indexes it; false, said on stderr,
// when it holds no game data.
inline bool bench_open_game_data(const std::string& dir) {
  setenv("KV_HOME", dir.c_str(), 1);
  if (!vfs_find_game_data() || !vfs_build_index()) {
    fprintf(stderr, "no game data in %s\n", dir.c_str());
    return false;
  }
  return true;
}

// A home folder of the program's own, made the game's home: what it saves
// (riding lines, settings) goes there, and nothing saved before counts.
// The caller removes it; "" when it can't be made.
inline std::string bench_own_home(const char* program) {
  std::string pattern = std::string("/tmp/gravelrun-bench-") + program + ".XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  setenv("XDG_DATA_HOME", pattern.c_str(), 1);
  setenv("HOME", pattern.c_str(), 1);
  return pattern;
}

// Removes a folder (a home of bench_own_home) however the program ends
// after it is made.
struct bench_folder_remover {
  std::string path;
  ~bench_folder_remover() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// The game data beside the program (unless KV_HOME names other data) and
// its tracks, found as start-up finds them, with Rabbit Hill selected;
// false, said on stderr, when any of it is missing.
inline bool bench_select_starter_track(const char* program) {
  if (!getenv("KV_HOME")) setenv("KV_HOME", bench_game_dir().c_str(), 1);
  if (!vfs_find_game_data()) {
    fprintf(stderr, "bench_%s: no game data\n", program);
    return false;
  }
  game_find_tracks();
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], "rabbithill") == 0) selected_track = i;
  if (selected_track < 0) {
    fprintf(stderr, "bench_%s: no rabbithill\n", program);
    return false;
  }
  return true;
}

inline double bench_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The calling thread's processor time.
inline double bench_thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A field of 2^(n+1)+1 samples a side with heights height(i, j) (called
// row by row), as the loader leaves it for the software method: lit, no
// shadow, the base tiles' dirty bits.
inline terrain* bench_field(int n, float spacing, const std::function<float(int, int)>& height) {
  terrain* t = (terrain*)mem_alloc(sizeof(terrain));
  memset((void*)t, 0, sizeof(terrain));
  terrain_reset(t);
  t->size_exp = n;
  t->side = (1 << (n + 1)) + 1;
  t->spacing = spacing;
  t->world_size = (float)(t->side - 1) * spacing;
  const size_t count = (size_t)t->side * t->side;
  t->heights = (float*)mem_alloc(sizeof(float) * count);
  t->light = (uint8_t*)mem_alloc(count * 3);
  t->shadow = (uint8_t*)mem_alloc(count);
  memset(t->shadow, 0, count);
  t->min_height = 1e30f;
  t->max_height = -1e30f;
  for (int j = 0; j < t->side; j++)
    for (int i = 0; i < t->side; i++) {
      const float h = height(i, j);
      t->heights[(size_t)j * t->side + i] = h;
      if (h < t->min_height) t->min_height = h;
      if (h > t->max_height) t->max_height = h;
    }
  t->texture_method = TERRAIN_METHOD_SOFTWARE;
  const int base_tiles = 1 << (2 * (n - 6));
  t->base_tile_dirty = (uint8_t*)mem_alloc((size_t)(base_tiles + 7) / 8);
  memset(t->base_tile_dirty, 0, (size_t)(base_tiles + 7) / 8);
  terrain_relight_area(t, 0, 0, t->side - 1, t->side - 1);
  t->heights_version = 1;
  return t;
}
