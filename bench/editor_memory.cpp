// What the editor holds on a large field: a flat 4097 x 4097 field (2 ft
// apart) in memory, the editor begun on it, then Raise strokes of the
// default radius at Zoom 1, each at a spot of its own. After 1, 2, 9 and
// 20 strokes it prints the bytes the undo ring holds and the process's
// resident memory (and its peak), so the cost can be followed stroke by
// stroke and compared with the field's own size; then the time a stroke
// takes (its snapshot included), the time of an undo, and the stroke again
// with the caps' statues and billboards standing on the field.
//
// Usage: bench_editor_memory [SIZE_EXP]   (default 11: 4097 samples a side)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/caps.h"
#include "core/shared_state.h"
#include "core/util.h"
#include "editor/editor.h"
#include "editor/editor_session.h"
#include "editor/editor_state.h"
#include "game/menu.h"
#include "platform/norl.h"
#include "track/terrain.h"
#include "track/track.h"

#include "bench/bench_util.h"

namespace {

// A /proc/self/status figure in kB ("VmRSS", "VmHWM"); -1 when unknown.
long status_kb(const char* key) {
  FILE* f = fopen("/proc/self/status", "rb");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = strlen(key);
  while (fgets(line, sizeof line, f))
    if (!strncmp(line, key, n) && line[n] == ':') kb = atol(line + n + 1);
  fclose(f);
  return kb;
}

terrain* flat_field(int n, float spacing) {
  return bench_field(n, spacing, [](int, int) { return 10.0f; });
}

void print_memory(int strokes) {
  printf("figure: undo_ring_bytes[strokes=%d] %lld bytes\n", strokes, (long long)editor_undo_bytes());
  printf("figure: rss[strokes=%d] %.1f MB\n", strokes, (double)status_kb("VmRSS") / 1024);
  printf("figure: rss_peak[strokes=%d] %.1f MB\n", strokes, (double)status_kb("VmHWM") / 1024);
}

// Stroke k of a grid of spots over the field; its seconds.
double stroke_at(const terrain* t, int k) {
  const int gx = k % 5, gz = k / 5 % 5;
  const float x = t->world_size * (0.1f + 0.18f * (float)gx), z = t->world_size * (0.1f + 0.18f * (float)gz);
  const float per_pixel = editor_units_per_pixel();
  cursor_x = (int)((x - editor_state.view_x) / per_pixel) + window_width / 2;
  cursor_y = (int)((z - editor_state.view_z) / per_pixel) + window_height / 2;
  const double start = bench_seconds();
  editor_input(NORL_MOUSE_LEFT, 1);
  editor_update();
  editor_input(NORL_MOUSE_LEFT, 0);
  return bench_seconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 11;
  if (n < 6 || n > 12) {
    fprintf(stderr, "SIZE_EXP from 6 to 12\n");
    return 1;
  }
  printf("figure: rss[no_field] %.1f MB\n", (double)status_kb("VmRSS") / 1024);
  terrain* t = flat_field(n, 2.0f);
  printf("figure: field_bytes %lld bytes\n", (long long)((size_t)t->side * t->side * 8));
  printf("figure: rss[field] %.1f MB\n", (double)status_kb("VmRSS") / 1024);
  window_width = 1280;
  window_height = 1024;
  menu_keys.cursor_left = NORL_MOUSE_LEFT;
  editor_begin(nullptr, t);
  editor_panel.zoom.value = 1;
  print_memory(0);
  // Default radius (64 pixels) at Zoom 1: a brush 2 x 64 x world / 2 / 1024
  // across; each stroke lands on a spot of its own on a grid over the field.
  const int marks[] = {1, 2, 9, 20};
  int done = 0;
  double stroke_seconds = 0;
  for (int m : marks) {
    for (; done < m; done++) {
      stroke_seconds += stroke_at(t, done);
    }
    print_memory(m);
  }
  // A stroke's cost includes the snapshot at its release.
  printf("figure: stroke_mean %.2f ms\n", stroke_seconds / done * 1e3);
  const double start = bench_seconds();
  editor_input(8, 1);
  printf("figure: undo %.2f ms\n", (bench_seconds() - start) * 1e3);
  // The same strokes with the caps' statues and billboards spread over the
  // field, each stroke seating again those on its ground.
  terrain* before = current_terrain;
  current_terrain = t;
  track_create_object_arrays();
  for (int k = 0; k < CAP_STATUES; k++)
    track_add_statue(t->world_size * (float)(k % 64) / 64, 1, t->world_size * (float)(k / 64) / 72, 0.5f, nullptr,
                     nullptr, nullptr);
  for (int k = 0; k < CAP_BILLBOARDS; k++)
    track_add_billboard(t->world_size * (float)(k % 128) / 128, 2, t->world_size * (float)(k / 128) / 64, 4, 1,
                        nullptr);
  stroke_seconds = 0;
  for (int k = 0; k < 10; k++) stroke_seconds += stroke_at(t, k);
  printf("figure: stroke_mean[objects=%d] %.2f ms\n", (int)(CAP_STATUES + CAP_BILLBOARDS), stroke_seconds / 10 * 1e3);
  track_free_objects();
  current_terrain = before;
  editor_end();
  terrain_free(t);
  free(t);
  return 0;
}
