// Robot line picking: one riding line of the next segment appended to the
// path, weighed by the chain ahead, the plan, continuity and recency.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "bike/race_calls.h"
#include "bike/riding_line.h"
#include "bike/robot_guide.h"
#include "core/shared_state.h"
#include "core/util.h"
#include "platform/norl.h"

namespace {

constexpr int S = RIDING_LINE_SLOTS;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

float ground_distance(const float k[3], const line_point& p) {
  float dx = p.x - k[0], dz = p.z - k[2];
  return std::sqrt(dx * dx + dz * dz);
}

// The skill type for this pick: the second one while leading by more than
// the personality's threshold.
int pick_skill(const bike* b) {
  const robot_personality& p = robot_personalities[b->robot_personality];
  int lead = 0;
  if (classification_count >= 2 && classification[0].slot == b->slot) {
    const int second_slot = classification[1].slot;
    const bike* second = second_slot >= 0 && second_slot < RIDER_SLOTS ? rider_bikes[second_slot] : nullptr;
    if (second && second->gates_passed > 0) {
      const int g = second->gates_passed - 1;
      const int mine = race_gate_time(b, g), theirs = race_gate_time(second, g);
      if (mine >= 1 && theirs >= 1 && theirs > mine) lead = theirs - mine;
    }
  }
  return lead * TICK_SECONDS <= p.lead_threshold ? p.skill : p.skill_when_leading;
}

line_point* path_at(bike* b, int i) {
  return (line_point*)((char*)b->robot_path.data + (size_t)i * b->robot_path.element_size);
}

// The points before the appended line (at most 5, not before p) follow a
// cubic from the path into the new line.
void smooth_seam(bike* b, int n) {
  const int p = b->path_position;
  const int j0 = std::max(n - 5, p);
  const int count = b->robot_path.count;
  if (j0 >= n || n >= count) return;
  const line_point a = *path_at(b, j0), e = *path_at(b, n);
  if (a.speed < 0 || e.speed < 0) return;
  const float span = (float)(n - j0);
  float P0[3], T0[3], P1[3] = {e.x, e.y, e.z}, T1[3] = {0, 0, 0};
  if (j0 == 0) {
    const dReal* f = dBodyGetPosition(b->bodies[BIKE_FRAME]);
    const dReal* r = dBodyGetRotation(b->bodies[BIKE_FRAME]);
    for (int k = 0; k < 3; k++) {
      P0[k] = (float)f[k];
      T0[k] = -(float)r[k * 4 + 2] * 7.5f * (float)n;
    }
  } else {
    const line_point q = *path_at(b, j0 - 1);
    P0[0] = a.x, P0[1] = a.y, P0[2] = a.z;
    T0[0] = (a.x - q.x) * span, T0[1] = (a.y - q.y) * span, T0[2] = (a.z - q.z) * span;
  }
  // A line of one point has no second point to give the end's direction.
  if (n + 1 < count) {
    const line_point e1 = *path_at(b, n + 1);
    T1[0] = (e1.x - e.x) * span, T1[1] = (e1.y - e.y) * span, T1[2] = (e1.z - e.z) * span;
  }
  for (int j = j0 + 1; j < n; j++) {
    const float t = (float)(j - j0) / span, t2 = t * t, t3 = t2 * t;
    float out[3];
    for (int k = 0; k < 3; k++)
      out[k] = P0[k] + T0[k] * t + (3 * (P1[k] - P0[k]) - 2 * T0[k] - T1[k]) * t2 +
               (2 * (P0[k] - P1[k]) + T0[k] + T1[k]) * t3;
    line_point* q = path_at(b, j);
    if (!(std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]))) continue;
    q->x = out[0], q->y = out[1], q->z = out[2];
    q->speed = std::min(q->speed, a.speed + (e.speed - a.speed) * t);
    q->roll = a.roll + (e.roll - a.roll) * t;
  }
}

}  // namespace

void robot_pick_line(bike* b) {
  if (!riding_line_table || b->finished) return;
  const int s = b->next_segment;
  const int row = riding_line_row(s);
  if (row < 0) return;
  riding_line* lines = &riding_line_table[row * S];
  int any = 0;
  for (int k = 0; k < S && !any; k++) any = lines[k].point_count > 0 && lines[k].points;
  if (!any) return;

  const int skill = pick_skill(b);
  float w[S];
  int32_t m[S];
  robot_plan_best_chains(m, s, ROBOT_PICK_SEGMENTS, skill);
  int32_t M = ROBOT_NO_CHAIN;
  for (int x = 0; x < S; x++) M = std::min(M, m[x]);
  for (int x = 0; x < S; x++) w[x] = m[x] < 1 ? 1.0f : (float)M / (float)m[x];

  const float clock = (float)(current_tick * TICK_SECONDS);
  if (skill >= 0 && skill < ROBOT_SKILL_TYPES && robot_line_plans) {
    const int planned = robot_line_plans[skill * riding_line_segments + row];
    for (int x = 0; x < S && planned != 0; x++)
      if (lines[x].id == planned) w[x] += (1 - w[x]) * clampf((clock - 40) * 0.05f, 0, 1);
  }
  if (row == 0)
    for (float& v : w) v = 0.8f + 0.2f * v;

  // Continuity with the path the robot is on.
  float c[S];
  const int count = b->robot_path.count;
  if (count < 3) {
    const dReal* f = dBodyGetPosition(b->bodies[BIKE_FRAME]);
    for (int x = 0; x < S; x++) {
      c[x] = 0;
      // An empty slot is near nothing: were it taken as at distance 0, it
      // would outscore every line starting more than 4 ft away, and a robot
      // so placed would pick it tick after tick and never leave the gate.
      if (lines[x].point_count <= 0 || !lines[x].points) continue;
      const line_point& p = lines[x].points[0];
      const double dx = p.x - f[0], dy = p.y - f[1], dz = p.z - f[2];
      const float d = (float)std::sqrt(dx * dx + dy * dy + dz * dz);
      const float v = clampf((100 - d) / 96, 0, 1);
      c[x] = 10 * v * v * v;
    }
  } else {
    const line_point *p0 = path_at(b, count - 3), *p1 = path_at(b, count - 2), *p2 = path_at(b, count - 1);
    const float a3[3] = {p0->x, p0->y, p0->z}, b3[3] = {p1->x, p1->y, p1->z}, c3[3] = {p2->x, p2->y, p2->z};
    float K[3];
    robot_line_join_circle(K, a3, b3, c3);
    const float R = ground_distance(K, *p2), u = std::fabs(p2->speed);
    for (int x = 0; x < S; x++) {
      c[x] = 0;
      if (lines[x].point_count < 2 || !lines[x].points) continue;
      const float d0 = ground_distance(K, lines[x].points[0]), d1 = ground_distance(K, lines[x].points[1]);
      const float a = clampf((15 - (u - std::fabs(lines[x].points[0].speed))) / 5, 0, 1);
      const float bb = clampf((5 - std::fabs(R - d0)) * 2 / 7, 0, 1);
      const float cc = clampf((3 - std::fabs(d1 - d0)) / 2, 0, 1);
      const float v = bb * cc;
      c[x] = a * v * v * v;
      if (!std::isfinite(c[x])) c[x] = 0;
    }
  }

  int pick = -1;
  float best = 0;
  // Empty slots are candidates too: when one wins, the path stays as it is
  // and the pick is tried again next tick, when the lines just picked have
  // gained some recency.
  for (int x = 0; x < S; x++) {
    const float recency = clampf((float)((current_tick - lines[x].tick_last_picked) * TICK_SECONDS) / 3, 0, 1);
    const float score = c[x] + w[x] * recency;
    if (score > best) best = score, pick = x;
  }
  if (pick < 0) pick = 0;
  riding_line& l = lines[pick];
  if (debug_level)
    norl_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", pick, w[pick], c[pick],
             (current_tick - l.tick_last_picked) * TICK_SECONDS);
  l.tick_last_picked = current_tick;
  if (l.point_count <= 0 || !l.points) return;
  // Lines ending where this one ends are spread away from too.
  const line_point& end = l.points[l.point_count - 1];
  for (int x = 0; x < S; x++) {
    const riding_line& o = lines[x];
    if (x == pick || o.point_count <= 0 || !o.points) continue;
    const line_point& oe = o.points[o.point_count - 1];
    const float dx = oe.x - end.x, dy = oe.y - end.y, dz = oe.z - end.z;
    if (dx * dx + dy * dy + dz * dz <= 9) lines[x].tick_last_picked = current_tick;
  }

  b->recent_lines[((s % 4) + 4) % 4] = l.id;
  b->next_segment = s + 1;
  if (b->path_position > 30) {
    const int drop = b->path_position - 30;
    memmove(b->robot_path.data, path_at(b, drop), (size_t)(b->robot_path.count - drop) * b->robot_path.element_size);
    b->robot_path.count -= drop;
    b->path_position = 30;
  }
  if (b->robot_path.count == 0)
    for (int k = 0; k < 5; k++) array_append(&b->robot_path, &l.points[0]);
  const int n = b->robot_path.count;
  for (int k = 0; k < l.point_count; k++) array_append(&b->robot_path, &l.points[k]);
  smooth_seam(b, n);

  if (s == 0) {
    const line_point first = *path_at(b, 0);
    int p = b->robot_path.count;
    for (int k = 1; k < b->robot_path.count; k++) {
      const line_point* q = path_at(b, k);
      const float dx = q->x - first.x, dy = q->y - first.y, dz = q->z - first.z;
      if (dx * dx + dy * dy + dz * dz > 100) {
        p = k;
        break;
      }
    }
    b->path_position = p;
    b->advance_tick = 30 * 128;
  }
}
