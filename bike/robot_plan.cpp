// Robot line planning: chains of riding lines that fit together, found by
// dynamic programming over the course segments.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bike/riding_line.h"
#include "core/shared_state.h"
#include "core/util.h"
#include "platform/norl.h"
#include "track/track.h"

namespace {

constexpr int S = RIDING_LINE_SLOTS;

double ground_distance(const double k[2], const line_point& p) {
  double dx = p.x - k[0], dz = p.z - k[1];
  return std::sqrt(dx * dx + dz * dz);
}

const riding_line* row_lines(int segment) {
  int row = riding_line_row(segment);
  return row < 0 ? nullptr : &riding_line_table[row * S];
}

// The end circle of every line of a row, worked out once per row: centre
// and radius, or a radius below 0 when the line is too short to have one.
struct end_circle {
  double centre[2];
  double radius;
};

void end_circles(const riding_line* lines, end_circle out[S]) {
  for (int a = 0; a < S; a++) {
    out[a].radius = -1;
    const riding_line& l = lines[a];
    if (!l.points || l.point_count < 3) continue;
    const line_point* p = &l.points[l.point_count - 3];
    float pa[3] = {p[0].x, p[0].y, p[0].z}, pb[3] = {p[1].x, p[1].y, p[1].z}, pc[3] = {p[2].x, p[2].y, p[2].z};
    float k[3];
    robot_line_join_circle(k, pa, pb, pc);
    out[a].centre[0] = k[0];
    out[a].centre[1] = k[2];
    out[a].radius = ground_distance(out[a].centre, p[2]);
  }
}

int joins(const riding_line& a, const end_circle& circle, const riding_line& b) {
  if (circle.radius < 0 || !b.points || b.point_count < 2) return 0;
  double d0 = ground_distance(circle.centre, b.points[0]), d1 = ground_distance(circle.centre, b.points[1]);
  const double r = circle.radius;
  return std::fabs(a.points[a.point_count - 1].speed) <= std::fabs(b.points[0].speed) + 15.0f &&
         d0 >= std::max(r - 2.5, 0.0) && d0 <= r + 2.5 && std::fabs(d1 - d0) <= 2.0;
}

void join_matrix(const riding_line* row, const riding_line* next, uint8_t out[S][S]) {
  memset(out, 0, S * S);
  if (!row || !next) return;
  end_circle circles[S];
  end_circles(row, circles);
  for (int a = 0; a < S; a++)
    for (int b = 0; b < S; b++) out[a][b] = (uint8_t)joins(row[a], circles[a], next[b]);
}

}  // namespace

void robot_line_join_circle(float out[3], const float a[3], const float b[3], const float c[3]) {
  double ux = b[0] - a[0], uz = b[2] - a[2], vx = c[0] - b[0], vz = c[2] - b[2];
  double m1x = a[0] + ux / 2, m1z = a[2] + uz / 2, m2x = b[0] + vx / 2, m2z = b[2] + vz / 2;
  double nx = uz, nz = -ux;
  double d = nx * (vx / 2) + nz * (vz / 2);
  double t = 1000000;
  if (std::fabs(d) > 1e-6) t = ((m2x - m1x) * (vx / 2) + (m2z - m1z) * (vz / 2)) / d;
  out[0] = (float)(m1x + nx * t);
  out[1] = a[1];
  out[2] = (float)(m1z + nz * t);
}

int robot_lines_join(const riding_line* a, const riding_line* b) {
  end_circle circle = {{0, 0}, -1};
  if (a->points && a->point_count >= 3) {
    const line_point* p = &a->points[a->point_count - 3];
    float pa[3] = {p[0].x, p[0].y, p[0].z}, pb[3] = {p[1].x, p[1].y, p[1].z}, pc[3] = {p[2].x, p[2].y, p[2].z};
    float k[3];
    robot_line_join_circle(k, pa, pb, pc);
    circle.centre[0] = k[0];
    circle.centre[1] = k[2];
    circle.radius = ground_distance(circle.centre, p[2]);
  }
  return joins(*a, circle, *b);
}

int robot_line_cost(const riding_line* l, int skill) {
  const int runs = l->times_driven, crashes = l->crashes;
  if (skill == 3) {
    long long tries = (long long)runs + 4LL * crashes;
    if ((long long)runs + crashes < 6 || crashes <= 4LL * runs) {
      if (tries <= 0) return 0;
      int bits = 0;
      while (tries) bits++, tries >>= 1;
      return 1000 * (bits + 4);
    }
    return 100000;
  }
  const int needed = skill == 2 ? 1 : 5;
  if (runs < needed) return 1000000;
  float share = (float)crashes / (float)(runs + crashes);
  if (skill == 1) share *= 1.1428572f;
  if (skill == 2) share *= 4;
  share = share < 0 ? 0 : (share > 1 ? 1 : share);
  return l->total_segment_ticks / runs + (int)(ROBOT_CRASH_PENALTY * share);
}

void robot_plan_segments(uint8_t* back, int32_t* cost, int first, int count, int skill) {
  static uint8_t join[S][S];
  int32_t c[S];
  int32_t next[S * S];
  for (int seg = first; seg < first + count; seg++) {
    const riding_line* row = row_lines(seg);
    join_matrix(row, row_lines(seg + 1), join);
    for (int y = 0; y < S; y++) c[y] = row ? robot_line_cost(&row[y], skill) : 1000000;
    if (seg == first) {
      for (int x = 0; x < S; x++)
        for (int b = 0; b < S; b++) cost[x * S + b] = join[x][b] ? c[x] : ROBOT_NO_CHAIN;
      continue;
    }
    // The lines that join each line b, in ascending order: few lines join
    // one another, so the search tries only those (the same ties win).
    uint8_t joining[S][S];
    int joining_count[S];
    for (int b = 0; b < S; b++) {
      joining_count[b] = 0;
      for (int y = 0; y < S; y++)
        if (join[y][b]) joining[b][joining_count[b]++] = (uint8_t)y;
    }
    uint8_t* step = back + (size_t)(seg - first - 1) * S * S;
    for (int x = 0; x < S; x++)
      for (int b = 0; b < S; b++) {
        long long best = ROBOT_NO_CHAIN;
        int via = S;
        for (int k = 0; k < joining_count[b]; k++) {
          const int y = joining[b][k];
          long long v = (long long)cost[x * S + y] + c[y];
          if (v < best) best = v, via = y;
        }
        next[x * S + b] = (int32_t)best;
        step[x * S + b] = (uint8_t)via;
      }
    memcpy(cost, next, sizeof next);
  }
}

void robot_plan_best_chains(int32_t best[S], int first, int count, int skill) {
  // Costs are never negative, so a chain the forward search keeps (every
  // partial sum after the first line below ROBOT_NO_CHAIN) is one whose
  // whole sum is below it: the exact sums are compared at the end alone.
  long long to_end[S], here[S];
  for (int z = 0; z < S; z++) to_end[z] = 0;
  for (int seg = first + count - 1; seg >= first; seg--) {
    const riding_line *row = row_lines(seg), *next = row_lines(seg + 1);
    for (int y = 0; y < S; y++) here[y] = -1;
    if (row && next) {
      // The lines of the next segment cheapest first: the first that a line
      // joins is its best way on, and most joins need not be tried.
      int order[S], reachable = 0;
      for (int z = 0; z < S; z++)
        if (to_end[z] >= 0) order[reachable++] = z;
      std::stable_sort(order, order + reachable, [&](int a, int b) { return to_end[a] < to_end[b]; });
      end_circle circles[S];
      end_circles(row, circles);
      for (int y = 0; y < S; y++)
        for (int k = 0; k < reachable; k++)
          if (joins(row[y], circles[y], next[order[k]])) {
            here[y] = to_end[order[k]] + robot_line_cost(&row[y], skill);
            break;
          }
    }
    memcpy(to_end, here, sizeof here);
  }
  for (int x = 0; x < S; x++)
    best[x] = to_end[x] < 0 || (count > 1 && to_end[x] >= ROBOT_NO_CHAIN) ? ROBOT_NO_CHAIN : (int32_t)to_end[x];
}

void robot_plan_skill(int plan_row, int skill) {
  const int cf = first_lap_counted, cn = normal_lap_counted;
  if (!riding_line_table || !robot_line_plans || cf + cn <= 0 || cf + cn > riding_line_segments) return;
  // Room for the longest search: a lap of either kind, or the pick's look-ahead.
  int steps = std::max(std::max(cf, cn), (int)ROBOT_PICK_SEGMENTS);
  uint8_t* back = (uint8_t*)mem_alloc((size_t)steps * S * S);
  memset(back, S, (size_t)steps * S * S);
  int32_t cost[S * S];
  int slot[CAP_LAP_ENTRIES * 2];
  const int segments = cf + cn;
  int32_t* plan = &robot_line_plans[plan_row * riding_line_segments];
  for (int r = 0; r < segments; r++) slot[r] = S;

  int f = 0;
  long long normal_cost = ROBOT_NO_CHAIN;
  if (cn > 0) {
    robot_plan_segments(back, cost, cf, cn, skill);
    for (int x = 0; x < S; x++)
      if (cost[x * S + x] < cost[f * S + f]) f = x;
    normal_cost = cost[f * S + f];
    // The walk back goes on without a closed lap too; a step without a
    // slot (45) has no back-pointers, so the rows before it get none.
    slot[cf] = f;
    int b = f;
    for (int i = cn - 1; i >= 1 && b < S; i--) {
      int y = back[(size_t)(i - 1) * S * S + f * S + b];
      slot[cf + i] = y;
      b = y;
    }
  }
  long long first_cost = ROBOT_NO_CHAIN;
  if (cf > 0) {
    memset(back, S, (size_t)steps * S * S);
    robot_plan_segments(back, cost, 0, cf, skill);
    int w = 0;
    for (int x = 0; x < S; x++)
      if (cost[x * S + f] < cost[w * S + f]) w = x;
    first_cost = cost[w * S + f];
    slot[0] = w;
    int b = f;
    for (int i = cf - 1; i >= 1 && b < S; i--) {
      int y = back[(size_t)(i - 1) * S * S + w * S + b];
      slot[i] = y;
      b = y;
    }
  }
  for (int r = 0; r < segments; r++) {
    const riding_line* l = slot[r] < S ? &riding_line_table[r * S + slot[r]] : nullptr;
    plan[r] = l && l->times_driven >= 5 ? l->id : 0;
  }
  free(back);
  if (debug_level) {
    norl_log("First lap: %f\n", first_cost * TICK_SECONDS);
    norl_log("Normal lap: %f\n", normal_cost * TICK_SECONDS);
  }
}

void robot_plan_lines() {
  if (first_lap_counted + normal_lap_counted <= 0) return;
  for (int skill = 0; skill < ROBOT_SKILL_TYPES; skill++) robot_plan_skill(skill, skill);
}
