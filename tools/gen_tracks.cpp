// The starter track "rabbithill", a motocross loop with a wide start
// straight, two bermed turns, a double and a table-top, in a bowl of
// cliffs that keeps its riders in; and the ground pieces every track shares:
// noise, the height-field writer and the baked light.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/datagen.h"
#include "tools/gen_ground_tiles.h"
#include "tools/gen_image.h"
#include "tools/gen_lines.h"
#include "track/lighting.h"
#include "track/terrain.h"

namespace {

// ---- deterministic noise

uint32_t hash32(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

float noise01(uint32_t x, uint32_t y, uint32_t seed) { return (float)(hash32(x, y, seed) & 0xffff) / 65535.0f; }

// Smooth value noise with a period of cell pixels.
float value_noise(float x, float y, float cell, uint32_t seed) {
  float u = x / cell, v = y / cell;
  int i = (int)std::floor(u), j = (int)std::floor(v);
  float fu = u - (float)i, fv = v - (float)j;
  fu = fu * fu * (3 - 2 * fu);
  fv = fv * fv * (3 - 2 * fv);
  float a = noise01(i, j, seed), b = noise01(i + 1, j, seed), c = noise01(i, j + 1, seed),
        d = noise01(i + 1, j + 1, seed);
  return (a + (b - a) * fu) + ((c + (d - c) * fu) - (a + (b - a) * fu)) * fv;
}

float smoothstep(float a, float b, float x) {
  if (x <= a) return 0;
  if (x >= b) return 1;
  float t = (x - a) / (b - a);
  return t * t * (3 - 2 * t);
}

// ---- the layout of Rabbit Hill

const int RH_EXP = 7;
const float RH_SPACING = 3.0f;
const float RH_HALF_WIDTH = gen_lines::HALF_WIDTH;
// The loop's geometry is the riding lines' own.
const float RH_CX = gen_lines::CX, RH_CZ = gen_lines::CZ;
const float RH_STRAIGHT = gen_lines::STRAIGHT, RH_RADIUS = gen_lines::RADIUS;

struct centre_point {
  float x, z;
  float s;     // arc length from the start gate
  float bank;    // berm weight, 0 on the straights
  float ox, oz;  // outward unit vector in turns
};

// Berms build up over the first 50 ft of a turn and fall away over its last.
float berm_weight(float into, float length) {
  return smoothstep(0, 50, into) * (1 - smoothstep(length - 50, length, into));
}

// The loop: the start straight along +x, a right-hand semicircle, the back
// straight along -x, and a second semicircle back to the gate.
std::vector<centre_point> rh_centre_line() {
  std::vector<centre_point> out;
  const float turn = gen_lines::PI * RH_RADIUS;
  for (float s = 0; s < gen_lines::loop_length(); s += 1.0f) {
    centre_point p = {0, 0, s, 0, 0, 0};
    float dx, dz, curvature;
    gen_lines::loop_point(s, &p.x, &p.z, &dx, &dz, &curvature);
    if (curvature > 0) {
      // Outward from the turn's centre: the travel direction turned left.
      p.ox = dz;
      p.oz = -dx;
      p.bank = berm_weight(s < RH_STRAIGHT + turn ? s - RH_STRAIGHT : s - 2 * RH_STRAIGHT - turn, turn);
    }
    out.push_back(p);
  }
  return out;
}

// The double at distance d along the back straight: a take-off ramp that
// steepens to about 20 degrees at its lip, so that a rider at 28 to 34
// ft/s lands on the downslope; a shallow gap, so that coming up short is
// a hard landing rather than a wall; a knuckle and a long, gentle
// downslope.
float rh_double(float d) {
  if (d <= 46) return 0;
  if (d < 70) {
    const float u = (d - 46) / 24;
    return 4.5f * u * u;
  }
  if (d < 74) return 4.5f - 2.5f * smoothstep(70, 74, d);
  if (d < 80) return 2;
  if (d < 84) return 2 + 2 * smoothstep(80, 84, d);
  if (d < 125) return 4 * (1 - smoothstep(84, 125, d));
  return 0;
}

// Height of the track surface above its bed along the centre line.
float rh_profile(float s) {
  const float back = RH_STRAIGHT + (float)M_PI * RH_RADIUS;
  float h = 0;
  // The start straight stays smooth: the whole gate funnels into the
  // lanes along it.
  // The double.
  float d = s - back;
  h += rh_double(d);
  // The table-top.
  h += 5.0f * smoothstep(190, 215, d) * (1 - smoothstep(255, 285, d));
  return h;
}

float rh_ground(float x, float z) {
  return 20.0f + 6.0f * std::sin(x / 97.0f) * std::cos(z / 131.0f) + 3.0f * std::sin((x + 2 * z) / 71.0f) +
         2.0f * value_noise(x, z, 40.0f, 7) +
         // A hill in the infield and a bank beyond the back straight.
         10.0f * std::exp(-((x - RH_CX) * (x - RH_CX) + (z - RH_CZ) * (z - RH_CZ)) / (2 * 60.0f * 60.0f)) +
         12.0f * smoothstep(560, 720, z);
}

// The rim round the field, in rings of rim reach (see rh_rim_reach): a
// bale wall (placed with the objects) on the level at about 42 ft, a cliff
// of bare earth 36 ft high behind it at 40 ft, a bench 10 ft deep, a
// second cliff of some 40 ft more at 30 ft and a wooded crest climbing on
// to the edge, cut off at the ceiling. Each cliff rises in one step
// between neighbouring vertices, so the ground gives it no slope to climb,
// and nobody below the crest sees over it to the field's edge. A one-step
// face still leans back by the cell's width, and a bike that jumps wide
// off a berm at full speed meets the first while rising: the face turns
// it upward, more the lower the face, so the first cliff is tall enough
// that such a bike comes down on the bench, below the second cliff's top.
// The banks wander a little, as dug banks do.
float rh_rim_reach(float x, float z) {
  const float world = (float)(1 << (RH_EXP + 1)) * RH_SPACING;
  // Distance in from the edge, the corners rounded off so that a rider
  // running into one meets the banks square on, not in a crease.
  const float round = 160.0f, inner = world / 2 - round;
  const float qx = std::fmax(std::fabs(x - world / 2) - inner, 0.0f), qz = std::fmax(std::fabs(z - world / 2) - inner, 0.0f);
  const float e = round - std::sqrt(qx * qx + qz * qz);
  return e + 6.0f * (value_noise(x, z, 70.0f, 23) - 0.5f);
}

const float RH_CLIFF_1 = 40.0f, RH_CLIFF_2 = 30.0f;
// The first cliff's height above the field, and the crest's above the
// field at the second cliff's top (give or take its ragged edge). Much
// lower, a bike off the turns' berms at full speed is thrown up the first
// and on over the second.
const float RH_CLIFF_1_HEIGHT = 36.0f, RH_CREST_FOOT = 80.0f;
// The highest the field's ground stands; the crest is cut off there.
// Heights are stored as steps of the range from the lowest ground to the
// highest, so with the rim reaching this ceiling the range, and with it
// every stored height of the course, stays the same however the rim is
// reshaped: the course's ground, its riding lines and the robots' races on
// them do not move.
const float RH_CEILING = 103.594574f;

float rh_rim(float x, float z) {
  const float e = rh_rim_reach(x, z);
  if (e >= RH_CLIFF_1) return 0;
  // The bench drains outward, 2 ft up from its front to its back.
  float h = RH_CLIFF_1_HEIGHT + 2.0f * (RH_CLIFF_1 - e) / (RH_CLIFF_1 - RH_CLIFF_2);
  if (e < RH_CLIFF_2) {
    // The crest steepens all the way to the edge: no ledge on top to ride on.
    // Its top is ragged, as a cut bank's is, and the hill beyond rolls.
    const float g = e < 0 ? 1.0f : 1 - e / RH_CLIFF_2;
    h = RH_CREST_FOOT + 10.0f * (value_noise(x, z, 21.0f, 41) - 0.5f) + 30.0f * std::pow(g, 1.2f) +
        8.0f * g * (value_noise(x, z, 45.0f, 43) - 0.5f);
  }
  return h;
}

// Where the rim's cliffs show their earth.
bool rh_rim_face(float x, float z) {
  const float e = rh_rim_reach(x, z);
  return std::fabs(e - RH_CLIFF_1) < 2.0f || std::fabs(e - RH_CLIFF_2) < 2.0f;
}

struct rh_field {
  int side;
  std::vector<float> heights;
  std::vector<float> distance;  // to the centre line, per vertex
};

// Extra half width of the start pad at arc length s: the gate's slots
// need about 50 ft each side of the centre line, until the riding
// lines have drawn in to the lanes. Behind the gate the pad widens out
// of the last turn over 60 ft: cut in one step, its back end stood as a
// wall of a few feet across the field beside the turn, which threw a bike
// that met it at full speed over the rim.
float rh_start_pad(float s, float total) {
  static const gen_lines::course c = gen_lines::rabbithill();
  if (s > total - 20.0f) return c.pad;
  return std::fmax(c.funnel(s), c.pad * smoothstep(total - 80.0f, total - 20.0f, s));
}

rh_field rh_build_field() {
  rh_field f;
  f.side = (1 << (RH_EXP + 1)) + 1;
  const int n = f.side;
  f.heights.resize((size_t)n * n);
  f.distance.resize((size_t)n * n);
  std::vector<centre_point> line = rh_centre_line();
  // The bed follows the land along the loop, smoothed so jumps keep their shape.
  std::vector<float> bed(line.size());
  for (size_t k = 0; k < line.size(); k++) {
    float sum = 0;
    int count = 0;
    for (int o = -60; o <= 60; o += 4) {
      const centre_point& q = line[(k + line.size() + o) % line.size()];
      sum += rh_ground(q.x, q.z);
      count++;
    }
    bed[k] = sum / (float)count;
  }
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      const float x = i * RH_SPACING, z = j * RH_SPACING;
      float best = 1e30f;
      size_t at = 0;
      for (size_t k = 0; k < line.size(); k++) {
        float dx = x - line[k].x, dz = z - line[k].z;
        float d = dx * dx + dz * dz;
        if (d < best) {
          best = d;
          at = k;
        }
      }
      const centre_point& p = line[at];
      // The start pad: wide enough for the whole gate, narrowing into the
      // start straight.
      const float d = std::sqrt(best) - rh_start_pad(p.s, line.back().s);
      float track = bed[at] + rh_profile(p.s);
      if (p.bank > 0) {
        // Berms: the outside of each turn rises toward its edge.
        float out = (x - p.x) * p.ox + (z - p.z) * p.oz;
        float t = out / RH_HALF_WIDTH;
        if (t > 0) track += p.bank * 4.5f * (t < 1.4f ? t * t : 1.96f);
      }
      const float w = 1.0f - smoothstep(RH_HALF_WIDTH + 2.0f, RH_HALF_WIDTH + 24.0f, d);
      const float ground = rh_ground(x, z);
      f.heights[(size_t)j * n + i] = std::fmin(ground + (track - ground) * w + rh_rim(x, z), RH_CEILING);
      f.distance[(size_t)j * n + i] = d;
    }
  return f;
}

// ---- tile types

const char* DIRT_INFO =
    "friction 1.05 1\n"
    "friction 0.95 60\n"
    "roll_resist 5 15 1\n"
    "roll_resist 6 18 60\n"
    "roost count=10 dig=1 size=0.25 grow=4 r=120 g=88 b=60 fade_a=-256\n"
    "roost splash=0 count=3 dig=0.5 size=0.5 slip_threshold=8 r=140 g=110 b=80 a=160\n";
const char* GRASS_INFO =
    "friction 0.85 1\n"
    "friction 0.7 60\n"
    "roll_resist 7 20 1\n"
    "roost count=4 dig=0.2 size=0.2 r=70 g=110 b=45\n";

// ---- decals

// Tyre marks on three lines through each berm, the start line under the
// gate, the finish line, oil where the riders wait and mud where they land.
std::vector<gen_decal> rh_decals() {
  std::vector<gen_decal> out;
  const std::vector<centre_point> line = rh_centre_line();
  const float offsets[] = {0.3f, 0.55f, 0.8f};
  for (int o = 0; o < 3; o++) {
    std::vector<float> path;
    for (size_t k = 0; k <= line.size(); k++) {
      const bool in_berm = k < line.size() && line[k].bank > 0.2f;
      if (in_berm) {
        const centre_point& p = line[k];
        path.push_back(p.x + p.ox * offsets[o] * RH_HALF_WIDTH);
        path.push_back(p.z + p.oz * offsets[o] * RH_HALF_WIDTH);
      } else if (!path.empty()) {
        gen_decal_tyre_marks(out, path, 10.0f, 50 + (uint32_t)out.size());
        path.clear();
      }
    }
  }
  float gx, gz, dx, dz, curvature;
  gen_lines::loop_point(gen_lines::GATE_S, &gx, &gz, &dx, &dz, &curvature);
  const float gate_half = gen_lines::SLOT_SPACING * (float)gen_lines::GATE_SLOTS / 2 + 1;
  gen_decal_line(out, gx + 3, gz - gate_half, gx + 3, gz + gate_half, 0.5f);
  float fx, fz;
  gen_lines::loop_point(gen_lines::FIRST_CHECKPOINT_S, &fx, &fz, &dx, &dz, &curvature);
  const float finish_half = RH_HALF_WIDTH + rh_start_pad(gen_lines::FIRST_CHECKPOINT_S, gen_lines::loop_length());
  gen_decal_line(out, fx, fz - finish_half, fx, fz + finish_half, 1.0f);
  for (int k = 0; k < 5; k++)
    gen_decal_stain(out, gx - 4 - 3 * noise01(k, 1, 61), gz + (noise01(k, 2, 61) - 0.5f) * 2 * gate_half,
                    2.5f + 2 * noise01(k, 3, 61), 6.283f * noise01(k, 4, 61), 0);
  // The double's landing, the table-top's and the exits of both turns.
  const float back = RH_STRAIGHT + (float)M_PI * RH_RADIUS;
  const float splashes[] = {back + 95, back + 100, back + 262, RH_STRAIGHT + 400, 2 * RH_STRAIGHT + 800};
  for (int k = 0; k < 5; k++) {
    float x, z;
    gen_lines::loop_point(splashes[k], &x, &z, &dx, &dz, &curvature);
    const float side = (noise01(k, 5, 61) - 0.5f) * RH_HALF_WIDTH;
    gen_decal_stain(out, x + dz * side, z - dx * side, 3 + 3 * noise01(k, 6, 61), 6.283f * noise01(k, 7, 61), 1);
  }
  return out;
}

}  // namespace

// ---- baking light and shadows with the game's own code

gen_baked gen_bake(int size_exp, float spacing, const std::vector<float>& heights, bool shadows, const gen_light& light) {
  terrain* t = (terrain*)mem_alloc(sizeof(terrain));
  memset((void*)t, 0, sizeof(terrain));
  terrain_reset(t);
  t->size_exp = size_exp;
  t->side = (1 << (size_exp + 1)) + 1;
  t->spacing = spacing;
  t->world_size = (float)(t->side - 1) * spacing;
  const int n = t->side;
  t->heights = (float*)heights.data();
  gen_baked out;
  out.shadow.assign((size_t)n * n, 0);
  // The sun and light of the track's lighting file, the sun normalised.
  track_lighting_defaults();
  memcpy(track_lighting.sun_vector, light.sun, sizeof light.sun);
  memcpy(track_lighting.sun_color, light.sun_color, sizeof light.sun_color);
  memcpy(track_lighting.ambient, light.ambient, sizeof light.ambient);
  memcpy(track_lighting.global_ambient, light.global_ambient, sizeof light.global_ambient);
  float* sun = track_lighting.sun_vector;
  float l = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
  for (int k = 0; k < 3; k++) sun[k] /= l;
  if (shadows)
    for (int j = 0; j < n; j++)
      for (int i = 0; i < n; i++) {
        const float x = i * spacing, z = j * spacing, h = heights[(size_t)j * n + i];
        float worst = 0;
        for (float d = spacing; d < 400.0f; d += spacing * 0.5f) {
          float px = x + sun[0] * d, pz = z + sun[2] * d;
          if (px < 0 || pz < 0 || px > t->world_size || pz > t->world_size) break;
          float above = terrain_height(t, px, pz) - (h + sun[1] * d);
          if (above > worst) worst = above;
        }
        // A soft edge: a foot of cover shades fully.
        float s = worst > 1.0f ? 1.0f : worst;
        out.shadow[(size_t)j * n + i] = (uint8_t)(s * 255.0f);
      }
  t->shadow = out.shadow.data();
  out.light.resize((size_t)n * n * 3);
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) terrain_light_vertex(t, i, j, &out.light[((size_t)j * n + i) * 3]);
  track_lighting_defaults();
  free(t);
  return out;
}

// "terrain.hf" with inline 16-bit samples: "%d %f %f %f" then ':' and N*N
// little-endian samples, row by row along z.
std::string gen_terrain_hf(int n, float spacing, const std::vector<float>& heights, float* min_out, float* max_out) {
  float lo = heights[0], hi = heights[0];
  for (float h : heights) {
    if (h < lo) lo = h;
    if (h > hi) hi = h;
  }
  char head[128];
  snprintf(head, sizeof head, "%d %f %f %f:", n, spacing, lo, hi);
  std::string out = head;
  // The loader reads the header's text, so scale with the values printed.
  float min_h, max_h;
  sscanf(head, "%*d %*f %f %f", &min_h, &max_h);
  for (float h : heights) {
    float t = (h - min_h) / (max_h - min_h);
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    unsigned v = (unsigned)(t * 65535.0f + 0.5f);
    out += (char)(v & 0xff);
    out += (char)(v >> 8);
  }
  // What the game will see: the quantised heights.
  *min_out = min_h;
  *max_out = max_h;
  return out;
}

std::vector<float> gen_quantised(const std::string& hf, int side, float min_h, float max_h) {
  size_t colon = hf.find(':');
  std::vector<float> out((size_t)side * side);
  const float scale = (max_h - min_h) * (float)(1.0 / 65535.0);
  for (size_t k = 0; k < out.size(); k++) {
    unsigned v = (uint8_t)hf[colon + 1 + 2 * k] | (uint8_t)hf[colon + 2 + 2 * k] << 8;
    out[k] = min_h + (float)v * scale;
  }
  return out;
}

void gen_ground_light(std::vector<gen_file>& out, const std::string& folder, int side, const gen_baked& b) {
  out.push_back({folder + "/shadingx2.ppm", gen_ppm(side, side, b.light.data())});
  std::vector<uint8_t> doubled(b.light.size());
  for (size_t k = 0; k < doubled.size(); k++) doubled[k] = (uint8_t)(b.light[k] >= 128 ? 255 : 2 * b.light[k]);
  out.push_back({folder + "/shading.ppm", gen_ppm(side, side, doubled.data())});
  std::vector<uint8_t> lit(b.shadow.size());
  for (size_t k = 0; k < lit.size(); k++) lit[k] = (uint8_t)(255 - b.shadow[k]);
  out.push_back({folder + "/shadows.pgm", gen_pgm(side, side, lit.data())});
}

float gen_rabbithill_rim_reach(float x, float z) { return rh_rim_reach(x, z); }
uint32_t gen_hash32(uint32_t x, uint32_t y, uint32_t seed) { return hash32(x, y, seed); }
float gen_value_noise(float x, float y, float cell, uint32_t seed) { return value_noise(x, y, cell, seed); }
float gen_smoothstep(float a, float b, float x) { return smoothstep(a, b, x); }

namespace {

// The light of Rabbit Hill's "lighting" file: a track's defaults.
const gen_light RABBITHILL_LIGHT = {{1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}};

void gen_rabbithill(std::vector<gen_file>& out) {
  rh_field f = rh_build_field();
  const int n = f.side;
  float min_h, max_h;
  std::string hf = gen_terrain_hf(RH_EXP, RH_SPACING, f.heights, &min_h, &max_h);
  gen_baked b = gen_bake(RH_EXP, RH_SPACING, gen_quantised(hf, n, min_h, max_h), true, RABBITHILL_LIGHT);
  out.push_back({"rabbithill/terrain.hf", hf});
  gen_ground_light(out, "rabbithill", n, b);

  // Tile types: 0 dirt, 1 grass, 2 and 3 their variants, then the fourteen
  // transitions from dirt to grass.
  std::string tileinfo;
  gen_tiles_dirt_and_grass(out, "rabbithill", DIRT_INFO, GRASS_INFO, &tileinfo);
  out.push_back({"rabbithill/tileinfo", tileinfo});

  const int tiles = 1 << RH_EXP;
  std::string tilemap((size_t)tiles * tiles, '\0');
  for (int tz = 0; tz < tiles; tz++)
    for (int tx = 0; tx < tiles; tx++) {
      auto grass = [&](int i, int j) {
        return f.distance[(size_t)j * n + i] > RH_HALF_WIDTH + 1.0f && !rh_rim_face(i * RH_SPACING, j * RH_SPACING);
      };
      int bits = (grass(2 * tx, 2 * tz) ? 8 : 0) | (grass(2 * tx + 2, 2 * tz) ? 4 : 0) |
                 (grass(2 * tx, 2 * tz + 2) ? 2 : 0) | (grass(2 * tx + 2, 2 * tz + 2) ? 1 : 0);
      tilemap[(size_t)tz * tiles + tx] = (char)gen_tiles_type(bits, (hash32(tx, tz, 3) & 3) == 0);
    }
  out.push_back({"rabbithill/tilemap", tilemap});
  out.push_back(gen_decals_file("rabbithill", rh_decals()));
  out.push_back({"rabbithill/desc", "Rabbit Hill\nThe starter track: a loop with berms, a double and a table-top.\n"});
}

}  // namespace

void gen_tracks(std::vector<gen_file>& out) {
  gen_rabbithill(out);
}
