// "quarry": Red Rock Quarry, a tight sand track on the floor of a worked-out
// quarry under terraced rock walls: a start straight into a hairpin, whoops,
// a step-up, a rhythm chicane over rollers, an off-camber turn and a
// table-top on the back straight. Its course, objects and lines are made
// by the pieces every track shares (datagen.h, gen_ground_tiles.h,
// gen_objects.h, gen_lines.h).
//
// The centre line is a chain of straights and arcs (turning right is a
// positive angle) from the start straight along +x; two straights are
// sized when the chain is built so that it closes on itself.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/datagen.h"
#include "tools/gen_ground_tiles.h"
#include "tools/gen_lines.h"
#include "tools/gen_objects.h"

namespace {

const char* const FOLDER = "quarry";
const int Q_EXP = 7;
const float Q_SPACING = 3.0f;
const float Q_WORLD = (float)(2 << Q_EXP) * Q_SPACING;
const float HALF_WIDTH = gen_lines::HALF_WIDTH;
const float PI = gen_lines::PI;
const float START_X = 213, START_Z = 218;
// The lines from the gate draw in toward the lanes until here: over most
// of the start straight, so that the riders of a gate row file in behind
// one another gently instead of jamming where they meet.
const float MERGE_TO = 260;

enum feature { PLAIN, BERM, WHOOPS, STEP_UP, ROLLERS, OFF_CAMBER, TABLE_TOP };

struct piece {
  float length;   // straights; arcs take theirs from radius and angle
  float radius;   // 0 for a straight
  float degrees;  // arcs: positive turns right
  feature kind;
};

// The lap. The straights of length 0 are sized to close the loop.
const piece LAYOUT[] = {
    {380, 0, 0, PLAIN},       // start straight: the gate at 20 ft, the finish at 170
    {0, 55, 180, BERM},       // the hairpin
    {120, 0, 0, WHOOPS},      //
    {0, 45, -90, BERM},       //
    {110, 0, 0, STEP_UP},     //
    {0, 50, 90, BERM},        //
    {0, 0, 0, PLAIN},         // sized along -x
    {0, 75, -25, ROLLERS},    // the rhythm chicane
    {0, 75, 50, ROLLERS},     //
    {0, 75, -25, ROLLERS},    //
    {45, 0, 0, PLAIN},        //
    {0, 55, 90, OFF_CAMBER},  // falls away to the outside
    {0, 0, 0, TABLE_TOP},     // the back straight, sized along -z
    {0, 60, 90, BERM},        //
    {30, 0, 0, PLAIN},        // into the start straight
};
const int PIECES = sizeof LAYOUT / sizeof LAYOUT[0];
const int SIZED_X = 6, SIZED_Z = 12;

struct placed {
  piece p;
  float s0, length;
  float x, z, heading;  // at the start; heading 0 is +x, turning right raises it
};

std::vector<placed> chain(const float sized_x, const float sized_z, float* end_x, float* end_z) {
  std::vector<placed> out;
  double x = START_X, z = START_Z, h = 0, s = 0;
  for (int k = 0; k < PIECES; k++) {
    placed q = {LAYOUT[k], (float)s, 0, (float)x, (float)z, (float)h};
    if (k == SIZED_X) q.p.length = sized_x;
    if (k == SIZED_Z) q.p.length = sized_z;
    if (q.p.radius > 0) {
      const double a = q.p.degrees * M_PI / 180, r = q.p.radius, side = a > 0 ? 1 : -1;
      q.length = (float)(r * std::fabs(a));
      // The centre lies to the right of the travel for a right turn.
      const double cx = x - side * r * std::sin(h), cz = z + side * r * std::cos(h);
      h += a;
      x = cx + side * r * std::sin(h);
      z = cz - side * r * std::cos(h);
    } else {
      q.length = q.p.length;
      x += std::cos(h) * q.length;
      z += std::sin(h) * q.length;
    }
    s += q.length;
    out.push_back(q);
  }
  *end_x = (float)x;
  *end_z = (float)z;
  return out;
}

const std::vector<placed>& pieces() {
  static std::vector<placed> table;
  if (table.empty()) {
    float ex, ez;
    chain(0, 0, &ex, &ez);
    // The sized straights run along -x and -z: each takes up what is left.
    table = chain(ex - START_X, ez - START_Z, &ex, &ez);
  }
  return table;
}

float lap_length() { return pieces().back().s0 + pieces().back().length; }

// The piece at arc length s (wrapped) and the distance into it.
const placed& piece_at(float s, float* into) {
  const float L = lap_length();
  s = std::fmod(s, L);
  if (s < 0) s += L;
  const std::vector<placed>& t = pieces();
  size_t k = 0;
  while (k + 1 < t.size() && s >= t[k + 1].s0) k++;
  *into = s - t[k].s0;
  return t[k];
}

void centre_point(float s, float* x, float* z, float* dx, float* dz, float* curvature) {
  float d;
  const placed& q = piece_at(s, &d);
  if (q.p.radius > 0) {
    const float side = q.p.degrees > 0 ? 1.0f : -1.0f, r = q.p.radius;
    const float cx = q.x - side * r * std::sin(q.heading), cz = q.z + side * r * std::cos(q.heading);
    const float h = q.heading + side * d / r;
    *x = cx + side * r * std::sin(h);
    *z = cz - side * r * std::cos(h);
    *dx = std::cos(h);
    *dz = std::sin(h);
    *curvature = side / r;
  } else {
    *x = q.x + std::cos(q.heading) * d;
    *z = q.z + std::sin(q.heading) * d;
    *dx = std::cos(q.heading);
    *dz = std::sin(q.heading);
    *curvature = 0;
  }
}

// ---- the features along the centre line

// Where the table-top's face begins along the back straight: far enough
// from the off-camber turn that riders reach it upright. Its ramps are
// long enough to be ridden at an expert's pace without leaving the lip; a
// short face threw riders onto the flat top, where they landed crossed up.
const float TABLE_FACE = 50;

// Height of the track surface above its bed at distance d into a piece.
float profile(const placed& q, float d) {
  switch (q.p.kind) {
    case WHOOPS: {
      // Six whoops 0.7 ft deep, 13 ft apart.
      if (d < 25 || d > 103) return 0;
      const float c = std::sin(PI * (d - 25) / 13);
      return 0.7f * c * c;
    }
    case STEP_UP:
      // A face rising 3 ft over 16 ft onto a plateau, then a long gentle
      // way down.
      if (d < 20) return 0;
      if (d < 36) {
        const float u = (d - 20) / 16;
        return 3.0f * u * u;
      }
      return 3.0f * (1 - gen_smoothstep(72, 108, d));
    case ROLLERS: {
      // A roller where one bend of the chicane turns into the next, so
      // that riders cross it upright; half of it lies in each bend.
      float into;
      const bool before = piece_at(q.s0 - 1, &into).p.kind == ROLLERS;
      const bool after = piece_at(q.s0 + q.length + 1, &into).p.kind == ROLLERS;
      const float e = std::fmin(before ? d : 1e9f, after ? q.length - d : 1e9f);
      const float c = std::cos(PI * e / 24);
      return e < 12 ? 1.1f * c * c : 0;
    }
    case TABLE_TOP: {
      const float a = d - TABLE_FACE;
      return 3.5f * gen_smoothstep(0, 36, a) * (1 - gen_smoothstep(66, 106, a));
    }
    default:
      return 0;
  }
}

// Extra height across the track at offset out (feet to the outside of the
// turn) in a piece: berms rise, the off-camber turn falls away.
float camber(const placed& q, float d, float out) {
  if (q.p.radius <= 0) return 0;
  const float ramp = gen_smoothstep(0, 30, d) * (1 - gen_smoothstep(q.length - 30, q.length, d));
  const float t = out / HALF_WIDTH;
  if (q.p.kind == BERM) return t > 0 ? ramp * 4.5f * (t < 1.4f ? t * t : 1.96f) : 0;
  if (q.p.kind == OFF_CAMBER) return -ramp * 1.2f * (t < -1.2f ? -1.2f : (t > 1.4f ? 1.4f : t));
  return 0;
}

// Where a lane is slowed below its pace: its turns (by the lane's own
// radius), the whoops, the step-up's face and the rollers.
float corner_speed(float s, float offset, float pace) {
  float d;
  const placed& q = piece_at(s, &d);
  float x, z, dx, dz, k;
  centre_point(s, &x, &z, &dx, &dz, &k);
  float v = pace;
  const float scale = pace / gen_lines::PACES[1];
  if (k != 0) {
    const float across = 1 + k * offset;
    const float radius = 1 / (std::fabs(k) / (across > 0.2f ? across : 0.2f));
    // Where the ground falls away there is less to lean on.
    v = std::fmin(v, scale * std::sqrt((q.p.kind == OFF_CAMBER ? 9.0f : 11.0f) * radius));
  }
  if (q.p.kind == WHOOPS || q.p.kind == ROLLERS) v = std::fmin(v, 0.8f * pace);
  if (q.p.kind == STEP_UP && d < 40) v = std::fmin(v, 0.8f * pace);
  return v;
}

// Braking at 9 ft/s^2 before a slow place, pulling away at 7 after it.
float lane_speed(float s, float offset, float pace) {
  float v = corner_speed(s, offset, pace);
  for (float t = 2; t <= 90; t += 2) {
    const float ahead = corner_speed(s + t, offset, pace);
    v = std::fmin(v, std::sqrt(ahead * ahead + 2 * 9.0f * t));
    if (s - t < 0) continue;
    const float behind = corner_speed(s - t, offset, pace);
    v = std::fmin(v, std::sqrt(behind * behind + 2 * 7.0f * t));
  }
  return v;
}

gen_lines::course quarry_course() {
  gen_lines::course c;
  c.point = centre_point;
  c.length = lap_length();
  // The finish line lies so that checkpoint 1, 96 ft on, falls just past
  // the start pad's merge, and the first row of lines holds all of it: a
  // row ending mid-merge leaves the outer riders a jump of 10 ft and more
  // onto the next row's lanes, and the gate jams there.
  c.first_checkpoint_s = MERGE_TO - 90;
  c.merge_to = MERGE_TO;
  // Checkpoints reach over the run-off too: a rider who comes back from a
  // crash wide of the track still takes them, where three missed in a row
  // would leave him unable to finish.
  c.checkpoint_radius = 30;
  c.checkpoint_step = std::floor(c.length / (float)c.checkpoints);
  c.speed = lane_speed;
  return c;
}

// ---- the ground

float wall_height(float x, float z) {
  // The quarry's walls stand along the field's edges in benches of 11 ft.
  const float e = std::fmin(std::fmin(x, Q_WORLD - x), std::fmin(z, Q_WORLD - z));
  const float h = 48.0f * (1 - gen_smoothstep(15, 95, e));
  const float bench = std::floor(h / 11.0f), f = h / 11.0f - bench;
  return 11.0f * (bench + gen_smoothstep(0.55f, 1.0f, f));
}

float floor_height(float x, float z) {
  float h = 30.0f + 1.2f * gen_value_noise(x, z, 45.0f, 41) + 0.3f * gen_value_noise(x, z, 11.0f, 43);
  // Spoil heaps of gravel in the infields.
  const float heaps[][3] = {{400, 440, 7}, {300, 300, 5}, {560, 420, 6}};
  for (const auto& m : heaps) {
    const float r2 = ((x - m[0]) * (x - m[0]) + (z - m[1]) * (z - m[1])) / (30.0f * 30.0f);
    h += m[2] * std::exp(-r2);
  }
  const float w = wall_height(x, z);
  return h + w + (w > 0.5f ? 2.5f * gen_value_noise(x, z, 9.0f, 47) * gen_smoothstep(0.5f, 6, w) : 0);
}

struct field {
  int side;
  std::vector<float> heights;
  std::vector<float> distance;  // to the track's edge line, per vertex
  std::vector<float> wall;      // the walls' share of the height
};

float start_pad(float s, float total) {
  static const gen_lines::course c = quarry_course();
  return s > total - 20.0f ? c.pad : c.funnel(s);
}

field build_field() {
  field f;
  f.side = (1 << (Q_EXP + 1)) + 1;
  const int n = f.side;
  f.heights.resize((size_t)n * n);
  f.distance.resize((size_t)n * n);
  f.wall.resize((size_t)n * n);
  struct sample {
    float x, z, dx, dz, s;
  };
  std::vector<sample> line;
  for (float s = 0; s < lap_length(); s += 1.0f) {
    sample p = {0, 0, 0, 0, s};
    float k;
    centre_point(s, &p.x, &p.z, &p.dx, &p.dz, &k);
    line.push_back(p);
  }
  // The bed follows the floor along the loop, smoothed so that the jumps
  // keep their shape.
  std::vector<float> bed(line.size());
  for (size_t k = 0; k < line.size(); k++) {
    float sum = 0;
    int count = 0;
    for (int o = -60; o <= 60; o += 4) {
      const sample& q = line[(k + line.size() + o) % line.size()];
      sum += floor_height(q.x, q.z);
      count++;
    }
    bed[k] = sum / (float)count;
  }
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      const float x = i * Q_SPACING, z = j * Q_SPACING;
      float best = 1e30f;
      size_t at = 0;
      for (size_t k = 0; k < line.size(); k++) {
        const float dx = x - line[k].x, dz = z - line[k].z, d = dx * dx + dz * dz;
        if (d < best) best = d, at = k;
      }
      const sample& p = line[at];
      const float d = std::sqrt(best) - start_pad(p.s, line.back().s);
      float into;
      const placed& q = piece_at(p.s, &into);
      // To the outside of the turn: the right of the travel for a left
      // turn, its left for a right turn.
      const float left = (x - p.x) * p.dz - (z - p.z) * p.dx;
      const float out = q.p.degrees > 0 ? left : -left;
      const float track = bed[at] + profile(q, into) + camber(q, into, out);
      const float w = 1.0f - gen_smoothstep(HALF_WIDTH + 2.0f, HALF_WIDTH + 24.0f, d);
      const float ground = floor_height(x, z);
      f.heights[(size_t)j * n + i] = ground + (track - ground) * w;
      f.distance[(size_t)j * n + i] = d;
      f.wall[(size_t)j * n + i] = wall_height(x, z);
    }
  return f;
}

// ---- tile types

// Fine, smooth sand with few stones; the floor's gravel, grey and stony;
// the walls' red rock.
const gen_tile_look SAND = {{172, 144, 98}, {214, 186, 134}, 128, 0.12f, 0.26f, 6, 61};
const gen_tile_look GRAVEL = {{108, 104, 96}, {150, 144, 132}, 64, 0.35f, 0.3f, 150, 67};
const gen_tile_look ROCK = {{128, 80, 58}, {178, 118, 86}, 128, 0.45f, 0.12f, 24, 71};

// Loose sand: less grip than dirt, more drag, and a deep, light roost with
// a cloud of dust behind it.
const char* SAND_INFO =
    "friction 0.95 1\n"
    "friction 0.85 60\n"
    "roll_resist 8 22 1\n"
    "roll_resist 9 26 60\n"
    "roost count=14 dig=1.5 size=0.3 grow=5 r=205 g=178 b=128 fade_a=-256\n"
    "roost count=4 dig=0 size=0.9 grow=8 slip_threshold=6 r=220 g=200 b=160 a=110 fade_a=-80\n";
// The quarry floor: hard-packed gravel that grips well and throws stones.
const char* GRAVEL_INFO =
    "friction 1.05 1\n"
    "friction 0.95 60\n"
    "roll_resist 5 14 1\n"
    "roost count=6 dig=0.3 size=0.15 grow=1 drag=0.2 r=128 g=122 b=112\n";
const char* ROCK_INFO =
    "friction 0.9 1\n"
    "friction 0.8 60\n"
    "roll_resist 4 12 1\n"
    "roost count=2 dig=0 size=0.12 grow=1 drag=0.1 r=150 g=104 b=80\n";

enum ground_kind { G_SAND, G_GRAVEL, G_ROCK };

void tiles(std::vector<gen_file>& out, const field& f) {
  const std::string at = std::string(FOLDER) + "/";
  std::string tileinfo;
  auto add_type = [&](const std::string& file, const char* info) {
    tileinfo += "texture @" + at + file + "\n" + info + "addtile\n";
  };
  // 0 sand, 1 gravel, 2 rock, 3 and 4 variants, then sand into gravel and
  // gravel into rock, fourteen transitions each.
  out.push_back({at + "sand.png", gen_tiles_ground(SAND, 0)});
  out.push_back({at + "gravel.png", gen_tiles_ground(GRAVEL, 0)});
  out.push_back({at + "rock.png", gen_tiles_ground(ROCK, 0)});
  out.push_back({at + "sand-alt1.png", gen_tiles_ground(SAND, 5)});
  out.push_back({at + "gravel-alt1.png", gen_tiles_ground(GRAVEL, 5)});
  add_type("sand.png", SAND_INFO);
  add_type("gravel.png", GRAVEL_INFO);
  add_type("rock.png", ROCK_INFO);
  add_type("sand-alt1.png", SAND_INFO);
  add_type("gravel-alt1.png", GRAVEL_INFO);
  const char* pairs[2][2] = {{"sand", "gravel"}, {"gravel", "rock"}};
  const gen_tile_look* looks[2][2] = {{&SAND, &GRAVEL}, {&GRAVEL, &ROCK}};
  for (int p = 0; p < 2; p++)
    for (int bits = 1; bits < 15; bits++) {
      char name[64];
      snprintf(name, sizeof name, "%s-%s-%d%d%d%d.png", pairs[p][0], pairs[p][1], bits >> 3 & 1, bits >> 2 & 1,
               bits >> 1 & 1, bits & 1);
      out.push_back({at + name, gen_tiles_ground_blend(*looks[p][0], *looks[p][1], bits)});
      add_type(name, p == 0 ? SAND_INFO : GRAVEL_INFO);
    }
  out.push_back({at + "tileinfo", tileinfo});

  const int n = f.side, count = 1 << Q_EXP;
  auto kind = [&](int i, int j) {
    const size_t v = (size_t)j * n + i;
    if (f.distance[v] <= HALF_WIDTH + 1.0f) return G_SAND;
    return f.wall[v] > 3.0f ? G_ROCK : G_GRAVEL;
  };
  std::string tilemap((size_t)count * count, '\0');
  for (int tz = 0; tz < count; tz++)
    for (int tx = 0; tx < count; tx++) {
      ground_kind c[4] = {kind(2 * tx, 2 * tz), kind(2 * tx + 2, 2 * tz), kind(2 * tx, 2 * tz + 2),
                          kind(2 * tx + 2, 2 * tz + 2)};
      int sand = 0, rock = 0;
      for (ground_kind g : c) sand += g == G_SAND, rock += g == G_ROCK;
      int type;
      if (sand == 4) {
        type = (gen_hash32(tx, tz, 13) & 3) == 0 ? 3 : 0;
      } else if (sand > 0) {
        // Sand into whatever lies beyond it, read as gravel.
        const int bits = (c[0] != G_SAND ? 8 : 0) | (c[1] != G_SAND ? 4 : 0) | (c[2] != G_SAND ? 2 : 0) |
                         (c[3] != G_SAND ? 1 : 0);
        type = 4 + bits;
      } else if (rock == 4) {
        type = 2;
      } else if (rock > 0) {
        const int bits = (c[0] == G_ROCK ? 8 : 0) | (c[1] == G_ROCK ? 4 : 0) | (c[2] == G_ROCK ? 2 : 0) |
                         (c[3] == G_ROCK ? 1 : 0);
        type = 18 + bits;
      } else {
        type = (gen_hash32(tx, tz, 17) & 3) == 0 ? 4 : 1;
      }
      tilemap[(size_t)tz * count + tx] = (char)type;
    }
  out.push_back({at + "tilemap", tilemap});
}

// ---- lighting and objects

// A warm late-afternoon sun low in the west; dust in the air.
const gen_light QUARRY_LIGHT = {{-0.62f, 0.55f, 0.48f}, {1.0f, 0.9f, 0.74f}, {0.46f, 0.43f, 0.4f}, {0.2f, 0.18f, 0.16f}};

void lighting(std::vector<gen_file>& out) {
  const gen_light& l = QUARRY_LIGHT;
  auto triple = [](const char* key, const float* v) {
    char line[128];
    snprintf(line, sizeof line, "%s [ %g %g %g ]\n", key, v[0], v[1], v[2]);
    return std::string(line);
  };
  std::string text = triple("sun_vector", l.sun) + triple("sun_color", l.sun_color) + triple("ambient", l.ambient) +
                     triple("global_ambient", l.global_ambient);
  for (const char* face : {"n", "e", "s", "w", "u", "env"})
    text += std::string("sky_") + face + " @" + FOLDER + "/sky-" + face + ".ppm\n";
  text += gen_sun_flare_lines(l.sun) + "fog [ 0.84 0.76 0.64 ] 0.0022\n";
  out.push_back({std::string(FOLDER) + "/lighting", text});
  gen_sky(out, FOLDER, l.sun);
}

// A point beside the centre line: across to the left of the travel.
void beside(const gen_lines::course& c, float s, float left, float* x, float* z, float* heading) {
  float dx, dz, k;
  c.point(s, x, z, &dx, &dz, &k);
  *x += dz * left;
  *z -= dx * left;
  if (heading) *heading = std::atan2(dx, dz);
}

void objects(std::vector<gen_file>& out, const field& f, const gen_lines::course& c) {
  const std::string at = std::string(FOLDER) + "/";
  // Scrub and trees on the benches of the walls, where nothing is dug.
  auto on_bench = [&f](float x, float z) {
    const int i = (int)(x / Q_SPACING), j = (int)(z / Q_SPACING);
    return i >= 0 && j >= 0 && i < f.side && j < f.side && f.wall[(size_t)j * f.side + i] > 8.0f;
  };
  std::string bb = gen_tree_belt(10, 10, Q_WORLD - 10, Q_WORLD - 10, 70, 3301, on_bench);
  // Banners along the outside of the start straight past the merge, and
  // of the back straight.
  for (const placed& q : pieces()) {
    if (q.p.kind != TABLE_TOP && q.s0 != 0) continue;
    float x0, z0, x1, z1;
    const float from = q.s0 == 0 ? MERGE_TO + 20 : q.s0 + 20;
    beside(c, from, -(HALF_WIDTH + 9), &x0, &z0, nullptr);
    beside(c, q.s0 + q.length - 30, -(HALF_WIDTH + 9), &x1, &z1, nullptr);
    bb += gen_banner_row(x0, z0, x1, z1, 22, q.s0 == 0 ? 0 : 2);
  }
  out.push_back({at + "billboards", bb});

  // Hay bales on the outside of the hairpin and of the off-camber turn,
  // just beyond the berm's top, or beyond the run-off where a rider who
  // runs wide down the off-camber slows.
  std::string st;
  for (const placed& q : pieces()) {
    if (q.p.kind != OFF_CAMBER && !(q.p.kind == BERM && q.p.degrees >= 180)) continue;
    const float gap = q.p.kind == BERM ? 1.45f * HALF_WIDTH : HALF_WIDTH + 12;
    for (float d = 20; d < q.length - 10; d += 20) {
      float x, z, heading;
      // Outside a right turn is its left.
      beside(c, q.s0 + d, gap, &x, &z, &heading);
      st += gen_hay_bale_line(x, z, heading);
    }
  }
  out.push_back({at + "statues", st});

  // Gate flaggers before the step-up and the table-top.
  std::vector<int> gates;
  for (const placed& q : pieces()) {
    if (q.p.kind != STEP_UP && q.p.kind != TABLE_TOP) continue;
    int g = 1;
    while (g < c.checkpoints - 1 && c.checkpoint_s(g) < q.s0 + 10) g++;
    gates.push_back(g);
  }
  out.push_back({at + "flaggers", gen_course_flaggers(c, gates)});
  out.push_back({at + "map.png", gen_map_picture(out, FOLDER, c, Q_WORLD)});
}

// ---- decals

float unit_noise(uint32_t k, uint32_t what) { return (float)(gen_hash32(k, what, 83) & 0xffff) / 65535.0f; }

// Tyre marks on three lines through every turn (up the berms' faces, on
// the inside of the off-camber turn where the grip is, across the middle
// of the chicane), the start line before the gate, the finish line, oil
// where the riders wait and wet sand where they land.
std::vector<gen_decal> decals(const gen_lines::course& c) {
  std::vector<gen_decal> out;
  for (const placed& q : pieces()) {
    if (q.p.radius <= 0) continue;
    // Offsets to the outside of the turn, in half widths.
    const float berm[] = {0.3f, 0.55f, 0.8f}, off_camber[] = {-0.75f, -0.5f, -0.2f}, chicane[] = {-0.3f, 0.0f, 0.3f};
    const float* offsets = q.p.kind == BERM ? berm : q.p.kind == OFF_CAMBER ? off_camber : chicane;
    // Outside a right turn is the left of the travel.
    const float to_left = q.p.degrees > 0 ? HALF_WIDTH : -HALF_WIDTH;
    for (int o = 0; o < 3; o++) {
      std::vector<float> path;
      for (float d = 0; d <= q.length; d += 4) {
        float x, z;
        beside(c, q.s0 + d, offsets[o] * to_left, &x, &z, nullptr);
        path.push_back(x);
        path.push_back(z);
      }
      gen_decal_tyre_marks(out, path, 10.0f, 90 + (uint32_t)out.size());
    }
  }
  const float gate_half = gen_lines::SLOT_SPACING * (float)gen_lines::GATE_SLOTS / 2 + 1;
  float x0, z0, x1, z1;
  beside(c, c.gate_s + 3, -gate_half, &x0, &z0, nullptr);
  beside(c, c.gate_s + 3, gate_half, &x1, &z1, nullptr);
  gen_decal_line(out, x0, z0, x1, z1, 0.5f);
  const float finish_half = HALF_WIDTH + start_pad(c.first_checkpoint_s, lap_length());
  beside(c, c.first_checkpoint_s, -finish_half, &x0, &z0, nullptr);
  beside(c, c.first_checkpoint_s, finish_half, &x1, &z1, nullptr);
  gen_decal_line(out, x0, z0, x1, z1, 1.0f);
  for (uint32_t k = 0; k < 5; k++) {
    float x, z;
    beside(c, c.gate_s - 4 - 3 * unit_noise(k, 1), (unit_noise(k, 2) - 0.5f) * 2 * gate_half, &x, &z, nullptr);
    gen_decal_stain(out, x, z, 2.5f + 2 * unit_noise(k, 3), 6.283f * unit_noise(k, 4), 0);
  }
  // The landings of the step-up and the table-top, and the whoops' end.
  std::vector<float> splashes;
  for (const placed& q : pieces()) {
    if (q.p.kind == STEP_UP) splashes.push_back(q.s0 + 44);
    if (q.p.kind == TABLE_TOP) splashes.push_back(q.s0 + TABLE_FACE + 80), splashes.push_back(q.s0 + TABLE_FACE + 90);
    if (q.p.kind == WHOOPS) splashes.push_back(q.s0 + 106);
  }
  for (uint32_t k = 0; k < splashes.size(); k++) {
    float x, z;
    beside(c, splashes[k], (unit_noise(k, 5) - 0.5f) * HALF_WIDTH, &x, &z, nullptr);
    gen_decal_stain(out, x, z, 3 + 3 * unit_noise(k, 6), 6.283f * unit_noise(k, 7), 1);
  }
  return out;
}

}  // namespace

void gen_quarry(std::vector<gen_file>& out) {
  const std::string at = std::string(FOLDER) + "/";
  const field f = build_field();
  float min_h, max_h;
  const std::string hf = gen_terrain_hf(Q_EXP, Q_SPACING, f.heights, &min_h, &max_h);
  out.push_back({at + "terrain.hf", hf});
  gen_ground_light(out, FOLDER, f.side,
                   gen_bake(Q_EXP, Q_SPACING, gen_quantised(hf, f.side, min_h, max_h), true, QUARRY_LIGHT));
  tiles(out, f);

  const gen_lines::course c = quarry_course();
  const gen_field ground = gen_read_field(out, at + "terrain.hf");
  gen_timing_gates(out, FOLDER, c, ground);
  lighting(out);
  objects(out, f, c);
  out.push_back(gen_decals_file(FOLDER, decals(c)));
  auto height = [&ground](float x, float z) { return ground.height(x, z); };
  for (int k = 0; k < 3; k++)
    out.push_back({at + gen_lines::FILE_NAMES[k], gen_lines::file_text(c, gen_lines::PACES[k], height)});
  out.push_back({at + "desc",
                 "Red Rock Quarry\nTight sand on a quarry floor: a hairpin, whoops, a step-up, a rhythm chicane, an "
                 "off-camber turn and a table-top.\n"});
}
