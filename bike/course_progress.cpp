// Course progress and the hooks of line learning.
#include "bike/course_progress.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/race_calls.h"
#include "bike/riding_line.h"
#include "bike/robot_guide.h"
#include "core/shared_state.h"
#include "track/track.h"

namespace {

// The learning half: path recordings offered to the riding-line table and
// the robots' line statistics.
void record_path(bike* b) { robot_learn_record_path(b); }
void charge_mishap(bike* b) { robot_learn_charge_mishap(b); }
void learn_at_counted_gate(bike* b, int gate, int offset) { robot_learn_at_counted_gate(b, gate, offset); }

float frame_speed(const bike* b) {
  const dReal* v = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
  return (float)std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// A robot that finished slows to a quarter of its path's speeds by the end
// of the path.
void slow_down_after_finish(bike* b) {
  const int n = b->robot_path.count;
  // From where the bike is along its path, not the next point to reach.
  const int p = (int)robot_path_position(b);
  if (p < 0 || p >= n) return;
  for (int i = p; i < n; i++) {
    line_point* point = (line_point*)((char*)b->robot_path.data + (size_t)i * b->robot_path.element_size);
    point->speed *= 0.25f + 0.75f * (float)(n - i) / (float)(n - p);
  }
}

void take_gate(bike* b, int g, int offset) {
  const int segment_parity = race_segments_for_gates(b->gates_passed) & 1;
  if (b->mishap_state != 0) b->recording_invalid |= 1 << segment_parity;
  b->gates_passed = g;
  race_set_gate_time(b, g, current_tick);
  int entry = track_sequence_entry(g);
  if (entry >= 0 && entry < TRACK_GATE_MARK) learn_at_counted_gate(b, g, offset);
  b->gates_passed = g + 1;
  if (race_gate_ends_lap(g) && !b->finished) {
    bike* leader = race_leader();
    int last = final_lap == 0 ? 0 : race_lap_end_gate(final_lap);
    if ((leader && leader->gates_passed > last) || race_laps_for_gates(b->gates_passed) >= final_lap) {
      b->finished = 1;
      if (b->robot_personality != 0) slow_down_after_finish(b);
    }
  }
  race_update_classification();
  b->mishap_state = 0;
}

}  // namespace

int bike_passing_gate(const bike* b, int g) {
  int entry = track_sequence_entry(g);
  if (entry < 0) return 0;
  if (entry >= TRACK_GATE_MARK) entry -= TRACK_GATE_MARK;
  if (entry >= checkpoint_count) return 0;
  const checkpoint& c = checkpoints[entry];
  const dReal* p = dBodyGetPosition(b->bodies[BIKE_FRONT_WHEEL]);
  double dx = p[0] - c.position[0], dz = p[2] - c.position[2];
  return dx * dx + dz * dz <= (double)c.radius * c.radius && dx * c.direction[0] + dz * c.direction[2] >= 0;
}

void bike_course_step(bike* b) {
  if (!checkpoints || checkpoint_count <= 0 || !gate_sequence || b->finished) return;

  if (b->robot_personality == 0 && (current_tick & 31) == 0) record_path(b);
  if (b->mishap_state == 0 && current_tick * TICK_SECONDS > gate_drop_tick * TICK_SECONDS + 2.0 &&
      frame_speed(b) < 5.0f)
    b->mishap_state = 1;
  if (b->mishap_state == 1) {
    b->mishap_state = 2;
    if (b->robot_personality != 0) charge_mishap(b);
  }

  static const int OFFSETS[5] = {-3, -2, 0, 1, 2};
  int missed = 0;
  for (int k : OFFSETS) {
    int g = b->gates_passed + k;
    if (g < 0) continue;
    int has_time = race_gate_time(b, g) >= 0;
    if (!has_time) missed = 1;
    int passing = bike_passing_gate(b, g);
    // No gate beyond an unpassed lap end can be taken.
    if (!passing && race_gate_ends_lap(g) && !has_time) return;
    if (!passing) continue;
    // A gate behind is retaken only when it or one before it was missed.
    if (k < 0 && !missed) continue;
    take_gate(b, g, k);
    return;
  }
}
