// Line learning: the paths of riders without a robot personality become
// riding lines at the end of each course segment, and the robots' runs
// give the lines their statistics.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "bike/race_calls.h"
#include "bike/riding_line.h"
#include "bike/robot_guide.h"
#include "core/caps.h"
#include "core/shared_state.h"
#include "core/util.h"
#include "platform/norl.h"
#include "track/track.h"

namespace {

// Index into the four slots of recent_lines; the extra + 4 keeps negative segments valid, so -1
// gives 3.
int mod4(int s) { return ((s % 4) + 4) % 4; }

int counted_gate(int g) {
  int e = track_sequence_entry(g);
  return e >= 0 && e < TRACK_GATE_MARK;
}

// A gate of -1 stands for the start, at tick 0.
int gate_tick(const bike* b, int g) { return g < 0 ? 0 : race_gate_time(b, g); }

// 1 when every gate from first (or 0) to last has a time.
int gates_timed(const bike* b, int first, int last) {
  for (int g = first < 0 ? 0 : first; g <= last; g++)
    if (race_gate_time(b, g) < 0) return 0;
  return 1;
}

void add_capped(int32_t* v, long long add) {
  // The sum is made in 64 bits and held within 0..INT_MAX, so long-running statistics stop at the
  // limit instead of wrapping.
  long long s = (long long)*v + add;
  *v = (int32_t)(s > INT_MAX ? INT_MAX : (s < 0 ? 0 : s));
}

// Counts a crash against the line the bike remembers for this segment, if that line is still
// found. With clear_slot the memory is wiped too, so the same pick is not charged twice.
void charge(bike* b, int segment, int clear_slot) {
  if (segment < 0) return;
  riding_line* l = riding_line_find(riding_line_row(segment), b->recent_lines[mod4(segment)]);
  if (l) add_capped(&l->crashes, 1);
  if (clear_slot) b->recent_lines[mod4(segment)] = 0;
}

void clear_recent(bike* b) { memset(b->recent_lines, 0, sizeof b->recent_lines); }

// Recordings alternate by the parity of the segment number. Emptying one also lifts its invalid
// mark, so the next segment of that parity starts fresh.
void empty_recording(bike* b, int parity) {
  b->recordings[parity].count = 0;
  b->recording_invalid &= ~(1 << parity);
}

// Two paths are the same when they have equal point counts and every pair lies within 1/16 in
// speed and 1/16 in distance (0.00390625 is its square). Roll is not compared.
int is_duplicate(const riding_line& l, const line_point* points, int count) {
  if (l.point_count != count || !l.points) return 0;
  for (int i = 0; i < count; i++) {
    const line_point &a = l.points[i], &p = points[i];
    const float dx = a.x - p.x, dy = a.y - p.y, dz = a.z - p.z;
    if (std::fabs(a.speed - p.speed) > 0.0625f || dx * dx + dy * dy + dz * dz > 0.00390625f) return 0;
  }
  return 1;
}

// Offers the recording of segment s - 1 as a riding line. T1 is the time from c0 to the next
// counted gate, T2 the time from c0 to c2, so a line is also judged by how the following segment
// went.
void learn_human(bike* b, int s, int c0, int c2, int T1, int T2) {
  if (!gates_timed(b, c0, c2)) return;
  const int row = riding_line_row(s - 1);
  if (row < 0) return;
  // This is the recording of the segment before s; the other parity holds s itself.
  const int parity = (s - 1) & 1;
  const growable_array& rec = b->recordings[parity];
  if (rec.count <= 0 || (b->recording_invalid & (1 << parity))) {
    if (debug_level) norl_log("auto pilot: %d canceled\n", row);
    return;
  }
  const line_point* points = (const line_point*)rec.data;
  riding_line* lines = &riding_line_table[row * RIDING_LINE_SLOTS];
  for (int k = 0; k < RIDING_LINE_SLOTS; k++)
    if (is_duplicate(lines[k], points, rec.count)) {
      if (debug_level) norl_log("auto pilot: %d rejected (duplicate)\n", row);
      return;
    }
  // A free slot is preferred; only a full row asks for a line to evict.
  int slot = -1;
  for (int k = 0; k < RIDING_LINE_SLOTS && slot < 0; k++)
    if (lines[k].point_count <= 0) slot = k;
  if (slot < 0) slot = robot_line_to_evict(row);
  // The slot's line gives way only if its score is at least 1.25 times T2: for T2 = 800 a score of
  // 999 keeps its place and 1000 loses it. The product is made in 64 bits so it cannot overflow.
  if (slot < 0 || riding_line_score(&lines[slot]) < (int)((long long)T2 * 5 / 4)) {
    if (debug_level) norl_log("auto pilot: %d rejected (too slow)\n", row);
    return;
  }
  riding_line& l = lines[slot];
  if (debug_level) {
    const double runs = l.times_driven;
    norl_log("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", row,
             l.recorded_segment_ticks * TICK_SECONDS, l.recorded_following_ticks * TICK_SECONDS, l.times_driven,
             l.crashes, runs > 0 ? l.total_segment_ticks / runs * TICK_SECONDS : 0.0,
             runs > 0 ? l.total_following_ticks / runs * TICK_SECONDS : 0.0, T1 * TICK_SECONDS, T2 * TICK_SECONDS);
  }
  // The line needs its own copy, since the recording's buffer is filled again by later segments.
  line_point* copy = (line_point*)mem_alloc(sizeof(line_point) * (size_t)rec.count);
  memcpy(copy, points, sizeof(line_point) * (size_t)rec.count);
  free(l.points);
  // The pick time belongs to the slot and is carried over the clear to the new line.
  const int32_t picked = l.tick_last_picked;
  riding_line_clear(&l);
  l.points = copy;
  l.point_count = rec.count;
  l.recorded_segment_ticks = T1;
  l.recorded_following_ticks = T2;
  l.tick_last_picked = picked;
  // A new id keeps bikes that still remember the evicted line from crediting their runs to this
  // one.
  l.id = ++riding_line_last_id;
  riding_line_change_count++;
}

// Updates the statistics of the line driven in segment s - 1. Leaving the path or missing a gate
// is charged first and clears recent_lines, so such a run is not looked up under the remembered
// line afterwards.
void learn_robot(bike* b, int s, int c0, int c1, int c2, int T1, int T2) {
  // On its path: near the line through points p - 1 and p, and not faster
  // than the path allowed.
  const int n = b->robot_path.count;
  int on_path = 0;
  if (n > 0) {
    const int p = (int)robot_path_position(b);
    const line_point *a = robot_path_point(b, p - 1), *e = robot_path_point(b, p);
    const dReal* f = dBodyGetPosition(b->bodies[BIKE_FRAME]);
    const dReal* v = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
    const double ux = e->x - a->x, uy = e->y - a->y, uz = e->z - a->z;
    const double wx = f[0] - a->x, wy = f[1] - a->y, wz = f[2] - a->z;
    double len2 = ux * ux + uy * uy + uz * uz;
    // t is not limited to 0..1, so the distance is to the endless line through both points; if
    // they coincide it is the distance to a.
    double t = len2 > 0 ? (wx * ux + wy * uy + wz * uz) / len2 : 0;
    const double dx = wx - ux * t, dy = wy - uy * t, dz = wz - uz * t;
    const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // On the path means within 4 units (squared: 16) and at most 1/15 faster than one of the two
    // points. Speed 16 needs a point of at least 15. The sign is dropped because recorded airborne
    // points have negative speed.
    on_path = dx * dx + dy * dy + dz * dz <= 16 &&
              (speed * 0.9375 <= std::fabs(e->speed) || speed * 0.9375 <= std::fabs(a->speed));
  }
  if (!on_path) {
    charge(b, s, 1);
    clear_recent(b);
  }
  // Only the first missed gate is charged, to the segment it lies in.
  for (int g = c0 + 1; g <= c1; g++)
    if (g >= 0 && race_gate_time(b, g) < 0) {
      charge(b, race_segments_for_gates(g), 0);
      clear_recent(b);
      break;
    }
  if (!gates_timed(b, c0, c2)) return;
  riding_line* l = riding_line_find(riding_line_row(s - 1), b->recent_lines[mod4(s - 1)]);
  if (!l) return;
  add_capped(&l->times_driven, 1);
  l->best_segment_ticks = std::min(l->best_segment_ticks, (int32_t)T1);
  l->best_following_ticks = std::min(l->best_following_ticks, (int32_t)T2);
  // Totals grow together with times_driven, so dividing the two gives the averages logged at
  // eviction.
  add_capped(&l->total_segment_ticks, T1);
  add_capped(&l->total_following_ticks, T2);
}

}  // namespace

// Adds one point per call, the frame's position, speed and roll, to the recording of the segment
// being ridden.
void robot_learn_record_path(bike* b) {
  const int parity = race_segments_for_gates(b->gates_passed) & 1;
  growable_array& rec = b->recordings[parity];
  // A recording this long is no riding line: the files refuse it too.
  if (rec.count >= CAP_RIDING_LINE_POINTS) {
    // The mark makes learn_human discard the whole recording instead of learning a path cut off at
    // the cap.
    b->recording_invalid |= 1 << parity;
    return;
  }
  const dReal* p = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  const dReal* v = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
  line_point point;
  point.x = (float)p[0];
  point.y = (float)p[1];
  point.z = (float)p[2];
  point.speed = (float)std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A negative speed marks a point where neither wheel touched; readers take the absolute value
  // for the speed itself.
  if (b->front_wheel.report.depth <= 0 && b->rear_wheel.report.depth <= 0) point.speed = -point.speed;
  point.roll = bike_roll_angle(b->bodies[BIKE_FRAME]);
  if (!(std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z) && std::isfinite(point.speed) &&
        std::isfinite(point.roll)))
    return;
  array_append(&rec, &point);
}

// Charges a mishap to the current segment's line and, within a second of the last gate, to the
// previous segment's as well, since the trouble may have begun there.
void robot_learn_charge_mishap(bike* b) {
  const int s = race_segments_for_gates(b->gates_passed);
  charge(b, s, 1);
  // Without a timed gate, -1 makes the elapsed time count from the start of the race.
  const int last = b->gates_passed > 0 ? race_gate_time(b, b->gates_passed - 1) : -1;
  if ((current_tick - (last < 0 ? -1 : last)) * TICK_SECONDS < 1.0) charge(b, s - 1, 0);
  clear_recent(b);
}

// Finds the two counted gates before this one, c1 the nearer and c0 the earlier, and measures from
// c0. With gates at ticks 1000, 1400 and 2000, T1 is 400 and T2 is 1000.
void robot_learn_at_counted_gate(bike* b, int gate, int offset) {
  const int s = race_segments_for_gates(gate);
  int c1 = -1, c0 = -1;
  for (int g = gate - 1; g >= 0; g--)
    if (counted_gate(g)) {
      if (c1 < 0) {
        c1 = g;
      } else {
        c0 = g;
        break;
      }
    }
  const int t0 = gate_tick(b, c0);
  const int T1 = gate_tick(b, c1) - t0, T2 = gate_tick(b, gate) - t0;
  if (b->robot_personality == 0) {
    // With a non-zero offset nothing is learned and both recordings start over.
    if (offset != 0) {
      empty_recording(b, 0);
      empty_recording(b, 1);
      return;
    }
    if (s > 0 && riding_line_table) learn_human(b, s, c0, gate, T1, T2);
    // s + 1 has the parity of s - 1, whose recording has just been used. The one for s stays,
    // because it can be judged only at the next counted gate.
    empty_recording(b, (s + 1) & 1);
    return;
  }
  if (s > 0 && riding_line_table) learn_robot(b, s, c0, c1, gate, T1, T2);
  empty_recording(b, 0);
  empty_recording(b, 1);
}
