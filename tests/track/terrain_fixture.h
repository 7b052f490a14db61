// Small track folders and in-memory fields for the terrain tests.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/util.h"
#include "platform/norl.h"
#include "track/terrain.h"
#include "tests/test_files.h"

namespace terrain_test {

inline std::string tmp_dir() {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return t ? t : "/tmp";
}

// The data folder of the test (KV_HOME): "@name" finds what is written here.
inline std::string data_dir() {
  const char* k = getenv("KV_HOME");
  return k ? k : tmp_dir();
}

inline int sh(const std::string& cmd) { return system(("cd '" + tmp_dir() + "' && " + cmd).c_str()); }

inline void make_dirs(const std::string& path) {
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

inline void write_file(const std::string& path, const std::string& bytes) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) make_dirs(path.substr(0, slash));
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline std::string raw(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += (char)b;
  return out;
}

inline int side_of(int n) { return (1 << (n + 1)) + 1; }

inline std::string ppm(int side, uint8_t value) {
  char head[64];
  snprintf(head, sizeof head, "P6\n%d %d\n255\n", side, side);
  return head + std::string((size_t)side * side * 3, (char)value);
}

// A track folder: inline samples from fn(i, j) (0..65535), light bytes of
// the given value in "shadingx2.ppm", one ground type, an all-zero tilemap.
inline void make_track(const std::string& folder, int n, float spacing, float min_h, float max_h,
                       const std::function<int(int, int)>& fn) {
  const int side = side_of(n);
  char head[128];
  snprintf(head, sizeof head, "%d %f %f %f:", n, spacing, min_h, max_h);
  std::string hf = head;
  for (int j = 0; j < side; j++)
    for (int i = 0; i < side; i++) {
      int v = fn(i, j);
      hf += (char)(v & 0xff);
      hf += (char)(v >> 8);
    }
  write_file(folder + "/terrain.hf", hf);
  write_file(folder + "/shadingx2.ppm", ppm(side, 100));
  write_file(folder + "/texturelist", "dirt.png\n");
  write_file(folder + "/tilemap", std::string((size_t)1 << (2 * n), '\0'));
}

inline terrain* new_terrain() {
  terrain* t = (terrain*)mem_alloc(sizeof(terrain));
  memset((void*)t, 0, sizeof(terrain));
  terrain_reset(t);
  return t;
}

inline void delete_terrain(terrain* t) {
  terrain_free(t);
  free(t);
}

// An in-memory field of heights fn(i, j), lit and unshadowed, with the
// software texture method's dirty bits.
inline terrain* make_field(int n, float spacing, const std::function<float(int, int)>& fn) {
  terrain* t = new_terrain();
  t->size_exp = n;
  t->side = side_of(n);
  t->spacing = spacing;
  t->world_size = (float)(t->side - 1) * spacing;
  const size_t count = (size_t)t->side * t->side;
  t->heights = (float*)mem_alloc(sizeof(float) * count);
  t->light = (uint8_t*)mem_alloc(count * 3);
  t->shadow = (uint8_t*)mem_alloc(count);
  memset(t->light, 100, count * 3);
  memset(t->shadow, 0, count);
  t->min_height = 1e30f;
  t->max_height = -1e30f;
  for (int j = 0; j < t->side; j++)
    for (int i = 0; i < t->side; i++) {
      float h = fn(i, j);
      t->heights[(size_t)j * t->side + i] = h;
      t->min_height = std::fmin(t->min_height, h);
      t->max_height = std::fmax(t->max_height, h);
    }
  t->texture_method = TERRAIN_METHOD_SOFTWARE;
  const int base_tiles = 1 << (2 * (n - 6));
  t->base_tile_dirty = (uint8_t*)mem_alloc((size_t)(base_tiles + 7) / 8);
  memset(t->base_tile_dirty, 0, (size_t)(base_tiles + 7) / 8);
  t->heights_version = 1;
  return t;
}

inline float H(const terrain* t, int i, int j) { return t->heights[(size_t)j * t->side + i]; }

// From its making on: the lines added to the console ring (what the
// player is shown) and the text added to the log file.
struct told_since {
  // A mark in the log rather than a byte offset: a game process an earlier
  // test started opened the same log anew and left it shorter or longer.
  std::string mark;
  int ring_start;
  told_since() : mark(log_file_mark()), ring_start(msg_log.next) {}
  int ring_lines() const { return (msg_log.next - ring_start + MSG_LOG_LINES) % MSG_LOG_LINES; }
  bool shown(const std::string& text) const {
    for (int k = 0; k < ring_lines(); k++)
      if (strstr(msg_log.lines[(ring_start + k) % MSG_LOG_LINES], text.c_str())) return true;
    return false;
  }
  bool logged(const std::string& text) const { return log_file_after(mark).find(text) != std::string::npos; }
};

}  // namespace terrain_test
