// Riding lines made from a track's own geometry: lanes along the course's
// centre line at a skill's pace, cut at the counted gates into the rows of
// a riding-lines file ("ct03"). Shared by the generator's tracks and by the
// tests that race robots on lines made the same way.
#pragma once
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace gen_lines {

struct point {
  float x, y, z, speed, roll;
};

// The loop as the course and the ground know it: the start straight along
// +x at z = 254 from x = 204, a right-hand turn of radius 130 about
// (564, 384), the back straight along -x and a turn about (204, 384).
constexpr float CX = 384.0f, CZ = 384.0f, STRAIGHT = 360.0f, RADIUS = 130.0f;
constexpr float PI = 3.14159265358979f;
constexpr float GATE_S = 20.0f, FIRST_CHECKPOINT_S = 60.0f, CHECKPOINT_STEP = 96.0f;
constexpr int CHECKPOINTS = 16;
// The frame rides this high above the ground.
constexpr float FRAME_HEIGHT = 2.0f;
// The start gate: its slots across the start straight at GATE_S.
constexpr int GATE_SLOTS = 40;
constexpr float SLOT_SPACING = 2.5f;
// Eight lanes 4.5 ft apart: wider than the 4 ft box a robot watches for
// the bike ahead, and clear of a neighbour's handlebars; a 40-rider gate
// then funnels into rows of five. With a lane fewer the rows of six jam
// where they draw in, and the field crawls bar to bar there, crashing;
// with more the outer lanes run out to the edge of the checkpoints' reach.
// The track's edges lie 3 ft beyond the outer lanes.
constexpr int LANES = 8;
constexpr float LANE_SPACING = 4.5f;
constexpr float HALF_WIDTH = LANE_SPACING * (float)(LANES - 1) / 2 + 3;
// Riders leave the gate straight ahead: the launch holds the steering
// straight for 2 s, about 45 ft. Only then do the lines from the pad draw
// in toward the lanes, gently, over the rest of the start straight.
constexpr float MERGE_FROM = 65.0f, MERGE_TO = 220.0f;

inline float loop_length() { return 2 * STRAIGHT + 2 * PI * RADIUS; }

// Point, travel direction and curvature (positive turning right) at arc
// length s.
inline void loop_point(float s, float* x, float* z, float* dx, float* dz, float* curvature) {
  const float half = STRAIGHT / 2, turn = PI * RADIUS;
  s = std::fmod(s, loop_length());
  if (s < 0) s += loop_length();
  *curvature = 0;
  if (s < STRAIGHT) {
    *x = CX - half + s, *z = CZ - RADIUS, *dx = 1, *dz = 0;
  } else if (s < STRAIGHT + turn) {
    float a = -PI / 2 + (s - STRAIGHT) / RADIUS;
    *x = CX + half + RADIUS * std::cos(a), *z = CZ + RADIUS * std::sin(a);
    *dx = -std::sin(a), *dz = std::cos(a), *curvature = 1 / RADIUS;
  } else if (s < 2 * STRAIGHT + turn) {
    *x = CX + half - (s - STRAIGHT - turn), *z = CZ + RADIUS, *dx = -1, *dz = 0;
  } else {
    float a = PI / 2 + (s - 2 * STRAIGHT - turn) / RADIUS;
    *x = CX - half + RADIUS * std::cos(a), *z = CZ + RADIUS * std::sin(a);
    *dx = -std::sin(a), *dz = std::cos(a), *curvature = 1 / RADIUS;
  }
}

inline float smooth(float a, float b, float v) {
  float t = (v - a) / (b - a);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return t * t * (3 - 2 * t);
}

// Arc length of Rabbit Hill's checkpoint k, unwrapped past the start.
inline float checkpoint_s(int k) { return FIRST_CHECKPOINT_S + CHECKPOINT_STEP * (float)k; }

// A closed course: its centre line and where its start, gates and flights
// lie. Arc lengths beyond one lap wrap.
struct course {
  // Point, travel direction and curvature (positive turning right).
  std::function<void(float s, float* x, float* z, float* dx, float* dz, float* curvature)> point;
  float length = 0;
  float gate_s = GATE_S, first_checkpoint_s = FIRST_CHECKPOINT_S, checkpoint_step = CHECKPOINT_STEP;
  int checkpoints = CHECKPOINTS;
  // How near a checkpoint's centre a rider must pass, in feet.
  float checkpoint_radius = 20;
  float merge_from = MERGE_FROM, merge_to = MERGE_TO;
  // How much wider than the track each side the start pad is at the gate,
  // in feet: the gate's 40 slots spread about 50 ft each side of the
  // centre line.
  float pad = 40;
  // Stretches of a lap that a rider flies, as (from, to) arc lengths.
  std::vector<std::pair<float, float>> flights;
  // The speed of a line at arc length s and lateral offset for a pace;
  // none: the pace all the way.
  std::function<float(float s, float offset, float pace)> speed;

  // Arc length of checkpoint k, unwrapped past the start.
  float checkpoint_s(int k) const { return first_checkpoint_s + checkpoint_step * (float)k; }
  // The start pad's extra half width at arc length s of the first lap: it
  // narrows into the track until a little past where the lines from the
  // gate have drawn in to the lanes.
  float funnel(float s) const { return pad * (1 - smooth(merge_from, merge_to + 30, s)); }
  bool airborne(float s) const {
    s = std::fmod(s, length);
    for (const auto& f : flights)
      if (s > f.first && s < f.second) return true;
    return false;
  }
};

// Rabbit Hill's loop: the double's gap on the back straight is flown.
inline course rabbithill() {
  course c;
  c.point = loop_point;
  c.length = loop_length();
  // The checkpoints reach over the run-off beside the track: a rider who
  // comes back from a crash in the start's crowd wide of the lanes still
  // takes them.
  c.checkpoint_radius = 30;
  const float back = STRAIGHT + PI * RADIUS;
  c.flights.push_back({back + 71, back + 88});
  return c;
}

struct line {
  std::vector<point> points;
  int segment_ticks = 0;
};

// One lane from arc length a to b. The lateral offset moves from start_offset
// to offset over the first stretch (the riders leave the gate across the
// start pad) and the pace rises from a roll-out when leaving the gate.
inline line lane(const course& c, float a, float b, float start_offset, float offset, float pace, bool from_gate,
                 const std::function<float(float, float)>& height) {
  line l;
  float s = a, seconds = 0;
  while (s < b) {
    float x, z, dx, dz, k;
    c.point(s, &x, &z, &dx, &dz, &k);
    float o = offset;
    float v = c.speed ? c.speed(s, offset, pace) : pace;
    if (from_gate) {
      o = start_offset + (offset - start_offset) * smooth(c.merge_from, c.merge_to, s);
      v = 12 + (v - 12) * smooth(c.gate_s, c.gate_s + 90, s);
    }
    // The offset is to the rider's left.
    const float px = x + dz * o, pz = z - dx * o;
    point p = {px, height(px, pz) + FRAME_HEIGHT, pz, c.airborne(s) ? -v : v, -std::atan(v * v * k / 32)};
    l.points.push_back(p);
    s += v / 4;
    seconds += 0.25f;
  }
  l.segment_ticks = (int)std::lround(seconds * 128);
  return l;
}

// The whole table: a first-lap row per checkpoint (row 0 from the gate to
// checkpoint 1, passing the finish line) and as many normal-lap rows, each
// with one line per lane; row 0 also has lines from across the start pad.
inline std::string file_text(const course& c, float pace, const std::function<float(float, float)>& height) {
  float lanes[LANES];
  for (int n = 0; n < LANES; n++) lanes[n] = LANE_SPACING * ((float)n - (float)(LANES - 1) / 2);
  const int C = c.checkpoints;
  std::vector<std::vector<line>> rows(2 * C);
  for (int r = 0; r < 2 * C; r++) {
    const int k = r % C;
    float a = c.checkpoint_s(k), b = c.checkpoint_s(k + 1);
    if (r == C) a = c.checkpoint_s(0), b = c.checkpoint_s(1);
    if (r >= C) a += c.length, b += c.length;
    if (k == C - 1) b = c.checkpoint_s(0) + c.length * (r >= C ? 2 : 1);
    if (r == 0) {
      // Across the start pad, one line for each of the 40 slots 2.5 ft
      // apart, so that no two riders of a row share a line; the lanes are
      // shared out in order across the pad, so neighbours never cross.
      // Lines that end at one point count as picked together, and then a
      // rider takes a line two slots over, across his neighbour's: so the
      // k-th line into a lane ends k points short of the checkpoint.
      for (int i = 0; i < GATE_SLOTS; i++) {
        const float o = SLOT_SPACING * ((float)i - (float)(GATE_SLOTS - 1) / 2);
        const int n = (i * LANES) / GATE_SLOTS;
        int k = 0;
        while (k < i && ((i - k - 1) * LANES) / GATE_SLOTS == n) k++;
        line l = lane(c, c.gate_s, b, o, lanes[n], pace, true, height);
        l.points.resize(l.points.size() - (size_t)k);
        rows[r].push_back(l);
      }
      continue;
    }
    for (int n = 0; n < LANES; n++) rows[r].push_back(lane(c, a, b, lanes[n], lanes[n], pace, false, height));
  }
  std::string text;
  char buf[256];
  snprintf(buf, sizeof buf, "ct03 %d\n", (int)rows.size());
  text += buf;
  for (size_t r = 0; r < rows.size(); r++) {
    snprintf(buf, sizeof buf, "%d\n", (int)rows[r].size());
    text += buf;
    const std::vector<line>& next = rows[r + 1 < rows.size() ? r + 1 : (size_t)C];
    for (size_t n = 0; n < rows[r].size(); n++) {
      const line& l = rows[r][n];
      const int following = l.segment_ticks + next[n < next.size() ? n : 0].segment_ticks;
      snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d %d\n", (int)l.points.size(), l.segment_ticks, following, 0,
               1000000, 1000000, 0, 0, 0);
      text += buf;
      for (const point& p : l.points) {
        snprintf(buf, sizeof buf, "[%f %f %f] %f %f\n", p.x, p.y, p.z, p.speed, p.roll);
        text += buf;
      }
    }
  }
  return text;
}

// Paces of "lines_novice", "lines_amateur" and "lines_expert", in ft/s.
constexpr float PACES[3] = {28, 31, 34};
constexpr const char* FILE_NAMES[3] = {"lines_novice", "lines_amateur", "lines_expert"};

}  // namespace gen_lines
