// The guide point: the robot's path point, or for any other rider a point
// on the fastest recorded riding line of its segment.
#include "bike/robot_guide.h"

#include <cfloat>

#include "bike/bike.h"
#include "bike/race_calls.h"
#include "bike/riding_line.h"
#include "track/track.h"

namespace {

// Looks up the checkpoint the rider must pass next. It returns 0 and leaves out untouched when the
// sequence has no entry or the index lies outside the checkpoint array.
int next_gate_point(const bike* b, float out[3]) {
  int entry = track_sequence_entry(b->gates_passed);
  if (entry < 0 || !checkpoints) return 0;
  // A marked entry holds its checkpoint index plus TRACK_GATE_MARK, so the mark has to come off
  // before the index is compared with checkpoint_count.
  if (entry >= TRACK_GATE_MARK) entry -= TRACK_GATE_MARK;
  if (entry >= checkpoint_count) return 0;
  for (int k = 0; k < 3; k++) out[k] = checkpoints[entry].position[k];
  return 1;
}

// The line with points and the smallest recorded time of that segment.
const riding_line* fastest_line(int segment) {
  int row = riding_line_row(segment);
  if (row < 0) return nullptr;
  const riding_line* best = nullptr;
  for (int k = 0; k < RIDING_LINE_SLOTS; k++) {
    const riding_line* l = &riding_line_table[row * RIDING_LINE_SLOTS + k];
    if (l->point_count <= 0 || !l->points) continue;
    if (!best || l->recorded_segment_ticks < best->recorded_segment_ticks) best = l;
  }
  return best;
}

void copy_point(const line_point& p, float out[3]) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

}  // namespace

// Other riders are matched to the nearest recorded point by straight distance and sent four points
// further on. The gate is the fallback when no line is usable.
int robot_guide_point(const bike* b, float out[3], int segment_offset) {
  if (b->robot_personality != 0) {
    if (b->path_position >= 0 && b->path_position < b->robot_path.count) {
      copy_point(*robot_path_point(b, b->path_position), out);
      return 1;
    }
    return next_gate_point(b, out);
  }
  const dReal* f = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  // Each repeat moves one segment on, and no further than one.
  for (int offset = segment_offset;; offset++) {
    const int segment = race_segments_for_gates(b->gates_passed) + offset;
    const riding_line* l = fastest_line(segment);
    // With segment_offset 0 the loop can try offsets 0 and 1; reaching 2 ends it at the gate.
    if (!l || l->point_count < 2 || offset > 1) return next_gate_point(b, out);
    int nearest = 0;
    double best = DBL_MAX;
    for (int i = 0; i < l->point_count; i++) {
      double dx = l->points[i].x - f[0], dy = l->points[i].y - f[1], dz = l->points[i].z - f[2];
      double d = dx * dx + dy * dy + dz * dz;
      if (d < best) best = d, nearest = i;
    }
    // Nearest to the last point means this line is ridden out, so the next segment's line is
    // searched instead.
    if (nearest == l->point_count - 1) continue;
    const int ahead = nearest + 4;
    if (ahead < l->point_count) {
      copy_point(l->points[ahead], out);
      return 1;
    }
    const riding_line* next = fastest_line(segment + 1);
    if (!next) {
      copy_point(l->points[nearest], out);
      return 1;
    }
    // The steps left over carry into the next line: with 50 points and nearest 48, ahead is 52 and
    // k is 2. A shorter next line gives its last point.
    int k = ahead - l->point_count;
    if (k > next->point_count - 1) k = next->point_count - 1;
    copy_point(next->points[k], out);
    return 1;
  }
}
