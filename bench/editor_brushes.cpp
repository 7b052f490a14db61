// The editor's largest brushes: one application of every brush mode at
// Zoom -3, Radius 128, Strength 5 (the brush covers the whole field) on a
// 4097-sample field, flat and noisy, in seconds. The application repeats
// every 32 ticks while the button is held, so past a quarter second the
// editor stalls. A digest of what each application left (heights, light,
// height range, dirty bits) is printed beside the figure, so that runs
// with other thread counts or builds can be compared for the same result.
//
// Usage: bench_editor_brushes [RUNS [MODE]]   (default 3 runs, the best
// shown, and every mode; GRAVELRUN_THREADS sets the worker threads)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bike/world_step.h"
#include "core/shared_state.h"
#include "core/util.h"
#include "editor/editor.h"
#include "editor/editor_session.h"
#include "editor/editor_state.h"
#include "track/lighting.h"
#include "track/shell_calls.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

const int SIZE_EXP = 11;  // 4097 x 4097 vertices
const float SPACING = 3.0f;

// The field, flat or rolling with a little noise on it.
terrain* make_field(bool noisy) {
  uint32_t seed = 2024;
  return bench_field(SIZE_EXP, SPACING, [&](int i, int j) {
    if (!noisy) return 10.0f;
    seed = seed * 1664525u + 1013904223u;
    return 20 * sinf((float)i * 0.01f) * cosf((float)j * 0.013f) + (float)(seed >> 8) / 16777216.0f * 3;
  });
}

unsigned long long digest(const terrain* t) {
  unsigned long long h = 1469598103934665603ull;
  auto mix = [&](const void* p, size_t n) {
    const unsigned char* b = (const unsigned char*)p;
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  };
  const size_t count = (size_t)t->side * t->side;
  mix(t->heights, count * sizeof(float));
  mix(t->light, count * 3);
  mix(&t->min_height, sizeof(float));
  mix(&t->max_height, sizeof(float));
  mix(&t->heights_changed, sizeof t->heights_changed);
  mix(t->base_tile_dirty, (size_t)((1 << (2 * (SIZE_EXP - 6))) + 7) / 8);
  mix(t->ring_stamp, sizeof t->ring_stamp);
  return h;
}

// A ramp across the middle of the field with a few lines and curves.
void lay_ramp(float world) {
  const int k = editor_new_gradient();
  if (k < 0) return;
  gradient* g = editor_selected_gradient();
  g->x0 = world * 0.3f;
  g->z0 = world * 0.45f;
  g->x1 = world * 0.7f;
  g->z1 = world * 0.55f;
  g->points.count = g->types.count = 0;
  const float len = hypotf(g->x1 - g->x0, g->z1 - g->z0);
  const float heights[] = {0, 12, 30, 24, 40, 8, 0};
  const int n = (int)(sizeof heights / sizeof heights[0]);
  for (int p = 0; p < n; p++) editor_gradient_append_point(g, len * (float)p / (float)(n - 1), heights[p], p & 1);
}

struct mode_row {
  const char* name;
  int mode;
  int submode;
};

const mode_row MODES[] = {
    {"raise", MODE_RAISE, SUBMODE_ASSIGN},
    {"lower", MODE_LOWER, SUBMODE_ASSIGN},
    {"smooth", MODE_SMOOTH, SUBMODE_ASSIGN},
    {"smudge", MODE_SMUDGE, SUBMODE_ASSIGN},
    {"snap", MODE_SNAP, SUBMODE_ASSIGN},
    {"gradient_linear_paint", MODE_GRADIENT_LINEAR_PAINT, SUBMODE_ASSIGN},
    {"gradient_linear_add", MODE_GRADIENT_LINEAR_ADD, SUBMODE_ASSIGN},
    {"gradient_radial_paint", MODE_GRADIENT_RADIAL_PAINT, SUBMODE_ASSIGN},
    {"gradient_radial_add", MODE_GRADIENT_RADIAL_ADD, SUBMODE_ASSIGN},
    {"raise_only_smooth", MODE_SMOOTH, SUBMODE_RAISE_ONLY},
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const char* only = argc > 2 ? argv[2] : nullptr;
  window_width = window_height = 1024;
  cursor_x = window_width / 2;
  cursor_y = window_height / 2;
  current_track = nullptr;
  printf("# %d worker threads, field %d x %d, spacing %.1f ft\n", bike_world_threads(), (1 << (SIZE_EXP + 1)) + 1,
         (1 << (SIZE_EXP + 1)) + 1, SPACING);
  double worst = 0;
  for (int noisy = 0; noisy < 2; noisy++) {
    terrain* t = make_field(noisy != 0);
    const size_t count = (size_t)t->side * t->side;
    std::vector<float> heights(t->heights, t->heights + count);
    std::vector<uint8_t> light(t->light, t->light + count * 3);
    const float lo = t->min_height, hi = t->max_height;
    editor_begin(nullptr, t);
    lay_ramp(t->world_size);
    editor_panel.zoom.value = -3;
    editor_panel.radius.value = 128;
    editor_panel.strength.value = 5;
    editor_panel.focus.value = 0.5;
    for (const mode_row& m : MODES) {
      if (only && strcmp(only, m.name) != 0) continue;
      double best = 1e30;
      unsigned long long sum = 0;
      for (int r = 0; r < runs; r++) {
        // Every run from the same field, so that each writes what the first
        // application of a stroke writes.
        memcpy(t->heights, heights.data(), count * sizeof(float));
        memcpy(t->light, light.data(), count * 3);
        t->min_height = lo;
        t->max_height = hi;
        t->heights_changed = 0;
        editor_state.mode = m.mode;
        editor_panel.submode.current = m.submode;
        editor_state.tool_ticks = 0;
        // Smudge trails the cursor by a few feet, across the field.
        editor_state.smudge_point[0] = t->world_size / 2 + 4;
        editor_state.smudge_point[1] = t->world_size / 2 + 3;
        const double start = bench_seconds();
        if (m.mode == MODE_SNAP)
          editor_snap_step();
        else
          editor_brush_step();
        const double took = bench_seconds() - start;
        if (took < best) best = took;
        sum = digest(t);
      }
      if (best > worst) worst = best;
      printf("figure: brush_s[%s,%s] %.3f s\n", m.name, noisy ? "noisy" : "flat", best);
      printf("# digest[%s,%s] %016llx\n", m.name, noisy ? "noisy" : "flat", sum);
      fflush(stdout);
    }
    editor_end();
    terrain_free(t);
    free(t);
  }
  printf("figure: brush_s_worst %.3f s\n", worst);
  // Against the budget of one application (0.5 s).
  printf("figure: brush_worst_per_budget %.2f ratio\n", worst / 0.5);
  return 0;
}
