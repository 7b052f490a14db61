// Pruning a crowded first-lap segment of riding lines at race start (the
// "Analyzing lines..." stage): 45 side-by-side lines that cross nothing,
// so every pair of lines has to be looked at in full.
//   bench_lines [POINTS...]    default 1200 and 16384 points a line
// Prints the seconds one pruning takes for each count of points.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_util.h"
#include "bike/riding_line.h"
#include "core/util.h"
#include "game/race.h"
#include "track/track.h"

enum row_kind { SIDE_BY_SIDE, CLOSE, PILED };
static const char* const row_names[] = {"", ",close", ",piled"};

// Line k of 45: a gentle S-bend 2 ft beside its neighbours (CLOSE: 0.05 ft)
// with a small wobble of its own, points 0.5 ft apart; or (PILED) all of
// them going back and forth over the same 100 ft, side by side.
static void fill_row(int points, row_kind kind) {
  for (int k = 0; k < 45; k++) {
    riding_line& l = riding_line_table[k];
    free(l.points);
    l.points = (line_point*)mem_alloc(sizeof(line_point) * (size_t)points);
    for (int i = 0; i < points; i++) {
      float x = 0.5f * (float)i;
      float z = (kind == CLOSE ? 0.05f : 2.0f) * (float)k + 12.0f * sinf(x / 60.0f) +
                (kind == CLOSE ? 0.01f : 0.3f) * sinf(x / 3.0f);
      if (kind == PILED) l.points[i] = i % 2 ? line_point{100, 0, 0.5f + 0.01f * (float)k, 30, 0} : line_point{0, 0, 0.01f * (float)k, 30, 0};
      else l.points[i] = {x, 0, z, 30, 0};
    }
    l.point_count = points;
    l.recorded_following_ticks = 1000 + k;
    l.id = k + 1;
  }
}

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; i++) counts.push_back(std::max(2, std::min(atoi(argv[i]), 16384)));
  if (counts.empty()) counts = {1200, 16384};
  first_lap_counted = 1;
  normal_lap_counted = 1;
  for (int kind = SIDE_BY_SIDE; kind <= PILED; kind++)
  for (int points : counts) {
    robot_lines_allocate(2);
    fill_row(points, (row_kind)kind);
    double t0 = bench_seconds();
    race_prune_crowded_segments();
    double t = bench_seconds() - t0;
    int left = 0;
    for (int k = 0; k < RIDING_LINE_SLOTS; k++) left += riding_line_table[k].point_count > 0;
    printf("# %d points a line%s: %d of 45 lines left\n", points, row_names[kind], left);
    printf("figure: prune_seconds[lines=45,points=%d%s] %.4f s\n", points, row_names[kind], t);
    robot_lines_free();
  }
  return 0;
}
