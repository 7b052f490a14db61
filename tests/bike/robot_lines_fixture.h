// Hand-built riding-line tables for the robot tests.
#pragma once
#include <cstdlib>
#include <cstring>

#include "bike/riding_line.h"
#include "core/util.h"
#include "track/track.h"
#include "../track/track_fixture.h"

namespace robot_test {

// A table of cf first-lap and cn normal-lap rows, every slot empty.
inline void table(int cf, int cn) {
  first_lap_counted = cf;
  normal_lap_counted = cn;
  robot_lines_allocate(cf + cn);
}

inline riding_line& slot(int row, int k) { return riding_line_table[row * RIDING_LINE_SLOTS + k]; }

// n points along +x from x0, 3 ft apart, at lateral z.
inline void straight(riding_line& l, float x0, float z, int n, float speed = 30) {
  free(l.points);
  l.points = (line_point*)mem_alloc(sizeof(line_point) * (size_t)n);
  for (int i = 0; i < n; i++) l.points[i] = {x0 + 3.0f * (float)i, 0, z, speed, 0};
  l.point_count = n;
  if (!l.id) l.id = ++riding_line_last_id;
}

inline int lines_in_row(int row) {
  int n = 0;
  for (int k = 0; k < RIDING_LINE_SLOTS; k++) n += slot(row, k).point_count > 0;
  return n;
}

inline void driven(riding_line& l, int runs, int total_segment, int crashes = 0) {
  l.times_driven = runs;
  l.total_segment_ticks = total_segment;
  l.total_following_ticks = 2 * total_segment;
  l.crashes = crashes;
}

// A straight course of three gates 50 ft apart along +x, for the first
// and the normal laps alike.
inline void load_straight_course() {
  const std::string path = terrain_test::tmp_dir() + "/timing_gates";
  terrain_test::write_file(path,
                           "checkpoints:\n10 [ 0 0 0 ] [ 1 0 0 ]\n10 [ 50 0 0 ] [ 1 0 0 ]\n10 [ 100 0 0 ] [ 1 0 0 ]\n"
                           "firstlap: 0 1 2\nnormallap: 0 1 2\n");
  track_test::fresh_objects();
  track_load_timing_gates(path.c_str());
}

}  // namespace robot_test
