// The starter tracks' courses, lighting, sky and track objects, and the
// start gate's model, texture and shape in the base data. What every track
// makes from its course (the timing gates, the flaggers' places and the
// map) is shared through datagen.h.
//
// Rabbit Hill's loop (see gen_tracks.cpp): the start straight runs along +x
// at z = 254 from x = 204 to 564, a right-hand turn of radius 130 about
// (564, 384), the back straight along -x at z = 514, and a turn about
// (204, 384) back to the straight.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/datagen.h"
#include "tools/gen_image.h"
#include "tools/gen_lines.h"
#include "tools/gen_objects.h"

namespace {

// The loop's geometry is the riding lines' own, so the course, the
// objects and the lines can never disagree.
using gen_lines::PI;
using gen_lines::RADIUS;
using gen_lines::STRAIGHT;

// Point and travel direction at arc length s from the loop's start.
void loop_point(float s, float* x, float* z, float* dx, float* dz) {
  float curvature;
  gen_lines::loop_point(s, x, z, dx, dz, &curvature);
}

// ---- image encoders

void put32(std::string& s, uint32_t v) {
  for (int k = 3; k >= 0; k--) s += (char)(v >> (8 * k));
}

void png_chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, (uint32_t)data.size());
  std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, (uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
}

// 8-bit RGBA, rows top to bottom.
std::string png_rgba(int w, int h, const std::vector<uint8_t>& px) {
  std::string raw;
  for (int y = 0; y < h; y++) {
    raw += '\0';
    raw.append((const char*)&px[(size_t)y * w * 4], (size_t)w * 4);
  }
  uLongf size = compressBound((uLong)raw.size());
  std::string packed(size, '\0');
  compress2((Bytef*)&packed[0], &size, (const Bytef*)raw.data(), (uLong)raw.size(), 9);
  packed.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
  put32(ihdr, (uint32_t)w);
  put32(ihdr, (uint32_t)h);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", "");
  return png;
}

uint8_t clamp255(float v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5f)); }

}  // namespace

// The HUD's track map: the ground seen from above, each map tile in the
// mean colour of its texture and lit by the baked light, with the course
// drawn over it as a light band between dark edges and a chequered finish
// line, inside a thin dark frame.
std::string gen_map_picture(const std::vector<gen_file>& out, const std::string& folder, const gen_lines::course& c,
                            float world) {
  auto file = [&out, &folder](const char* name) -> const std::string* {
    for (const gen_file& f : out)
      if (f.name == folder + "/" + name) return &f.bytes;
    return nullptr;
  };
  const std::string *tilemap = file("tilemap"), *tileinfo = file("tileinfo"), *shading = file("shadingx2.ppm");
  if (!tilemap || !tileinfo || !shading) {
    fprintf(stderr, "the map of %s needs its ground first\n", folder.c_str());
    exit(1);
  }
  // Each tile type's texture, in "tileinfo" order, as one colour.
  std::vector<std::array<float, 3>> colours;
  for (size_t at = 0; (at = tileinfo->find("texture @", at)) != std::string::npos;) {
    const size_t from = at + 9, end = tileinfo->find('\n', from);
    at = end;
    const std::string name = tileinfo->substr(from, end - from);
    std::array<float, 3> mean = {128, 128, 128};
    int w, h;
    std::vector<uint8_t> rgb;
    for (const gen_file& f : out)
      if (f.name == name && gen_png_read_rgb(f.bytes, &w, &h, &rgb) && w > 0 && h > 0) {
        double sum[3] = {0, 0, 0};
        for (size_t k = 0; k < rgb.size(); k++) sum[k % 3] += rgb[k];
        for (int i = 0; i < 3; i++) mean[i] = (float)(sum[i] / ((double)w * h));
      }
    colours.push_back(mean);
  }
  int tiles = 1;
  while ((size_t)tiles * tiles < tilemap->size()) tiles++;
  int light_side = 0;
  if (colours.empty() || sscanf(shading->c_str(), "P6 %d", &light_side) != 1 || light_side < 2 ||
      shading->size() < (size_t)light_side * light_side * 3) {
    fprintf(stderr, "the ground of %s is not one its map can be drawn from\n", folder.c_str());
    exit(1);
  }
  const size_t light_at = shading->size() - (size_t)light_side * light_side * 3;

  const int side = 256;
  std::vector<uint8_t> px((size_t)side * side * 4);
  for (int py = 0; py < side; py++)
    for (int px_ = 0; px_ < side; px_++) {
      const float x = ((float)px_ + 0.5f) / side * world, z = ((float)py + 0.5f) / side * world;
      const int tx = std::min(tiles - 1, (int)(x / world * tiles)), tz = std::min(tiles - 1, (int)(z / world * tiles));
      const size_t type = std::min((size_t)(uint8_t)(*tilemap)[(size_t)tz * tiles + tx], colours.size() - 1);
      const int lx = std::min(light_side - 1, (int)(x / world * (light_side - 1) + 0.5f)),
                lz = std::min(light_side - 1, (int)(z / world * (light_side - 1) + 0.5f));
      uint8_t* p = &px[((size_t)py * side + px_) * 4];
      for (int i = 0; i < 3; i++) {
        // Light 128 leaves the colour as it is.
        const float light = (uint8_t)(*shading)[light_at + ((size_t)lz * light_side + lx) * 3 + i] / 128.0f;
        p[i] = clamp255(colours[type][i] * light);
      }
      p[3] = 235;
    }
  // The course: a dark edge, then the light surface over it.
  auto stamp = [&](float x, float z, float radius, const uint8_t* rgb) {
    const float cx = x / world * side, cz = z / world * side;
    for (int j = (int)(cz - radius) - 1; j <= (int)(cz + radius) + 1; j++)
      for (int i = (int)(cx - radius) - 1; i <= (int)(cx + radius) + 1; i++) {
        if (i < 0 || j < 0 || i >= side || j >= side) continue;
        const float dx = (float)i + 0.5f - cx, dz = (float)j + 0.5f - cz;
        if (dx * dx + dz * dz > radius * radius) continue;
        uint8_t* p = &px[((size_t)j * side + i) * 4];
        p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
      }
  };
  const float half = gen_lines::HALF_WIDTH / world * side;
  static const uint8_t edge[3] = {30, 26, 22}, surface[3] = {236, 228, 212}, black[3] = {0, 0, 0},
                       white[3] = {255, 255, 255};
  for (int pass = 0; pass < 2; pass++)
    for (float s = 0; s < c.length; s += 1.0f) {
      float x, z, dx, dz, curvature;
      c.point(s, &x, &z, &dx, &dz, &curvature);
      stamp(x, z, pass ? 0.45f * half : 0.45f * half + 1.3f, pass ? surface : edge);
    }
  // The finish line across the course, in black and white squares.
  float x, z, dx, dz, curvature;
  c.point(c.first_checkpoint_s, &x, &z, &dx, &dz, &curvature);
  const float square = world / side;
  for (int k = -3; k <= 3; k++)
    for (int row = 0; row < 2; row++) {
      const float across = (float)k * 1.2f * square, along = ((float)row - 0.5f) * 1.2f * square;
      stamp(x + dz * across + dx * along, z - dx * across + dz * along, 0.75f, ((k + row) & 1) ? black : white);
    }
  for (int k = 0; k < side; k++)
    for (const int edge_at : {k, (side - 1) * side + k, k * side, k * side + side - 1}) {
      uint8_t* p = &px[(size_t)edge_at * 4];
      p[0] = p[1] = p[2] = 16;
      p[3] = 255;
    }
  return png_rgba(side, side, px);
}

namespace {

// ---- models (".qm" version 1) and shapes (".shp")

struct mesh {
  std::vector<float> verts;  // 8 per vertex: position, normal, u, v
  std::vector<int> tris;
  // An axis-aligned box from lo to hi with each face's texture spread 0..1.
  void box(float x0, float y0, float z0, float x1, float y1, float z1) {
    const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    for (int axis = 0; axis < 3; axis++)
      for (int side = 0; side < 2; side++) {
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        const int base = (int)(verts.size() / 8);
        for (int c = 0; c < 4; c++) {
          float p[3];
          p[axis] = side ? hi[axis] : lo[axis];
          const int ua = c == 1 || c == 2, ub = c >= 2;
          p[a] = ua ? hi[a] : lo[a];
          p[b] = ub ? hi[b] : lo[b];
          float n[3] = {0, 0, 0};
          n[axis] = side ? 1.0f : -1.0f;
          verts.insert(verts.end(), {p[0], p[1], p[2], n[0], n[1], n[2], (float)ua, (float)ub});
        }
        // Wound counter-clockwise seen from outside.
        if (side)
          tris.insert(tris.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        else
          tris.insert(tris.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
      }
  }
};

std::string qm_text(const mesh& m, float shininess, float specular) {
  std::string out = "QM1\n";
  gen_qm_chunk(&out, m.verts, m.tris, shininess, 1, specular);
  return out;
}

struct sphere {
  float x, y, z, radius;
};

std::string shp_text(const std::vector<sphere>& spheres, float friction, float stiffness, float damping) {
  std::string out = std::to_string(spheres.size()) + "\n";
  char line[256];
  for (const sphere& s : spheres) {
    snprintf(line, sizeof line, "%f %f %f %f %f %f %f\n", s.x, s.y, s.z, s.radius, friction, stiffness, damping);
    out += line;
  }
  return out;
}

// ---- the start gate's steel: every face of its boxes maps the whole
// picture, so each face shows rounded edges and the diamond tread of a
// chequer plate, worn bright where the bikes' tyres rub it.

const int GATE_MAP = 64;

// Distance from the picture's nearest edge, 0 at the edge, in texels.
float gate_edge(int x, int y) {
  const int e = std::min(std::min(x, GATE_MAP - 1 - x), std::min(y, GATE_MAP - 1 - y));
  return (float)e + 0.5f;
}

// Raised diamonds of the plate in a staggered grid, 0 between them.
float gate_diamond(int x, int y) {
  const int cell = 8;
  const int row = y / cell, cx = (x + (row & 1) * cell / 2) % cell, cy = y % cell;
  const float dx = std::fabs((float)cx + 0.5f - cell / 2.0f), dy = std::fabs((float)cy + 0.5f - cell / 2.0f);
  // A long diamond, alternately leaning either way.
  const bool lean = ((row + (x + (row & 1) * cell / 2) / cell) & 1) != 0;
  const float along = lean ? dx * 0.45f + dy : dx + dy * 0.45f;
  return along < 2.2f ? 1.0f - along / 2.2f * 0.4f : 0.0f;
}

// The wear: scuffs along the edges and where the tyres stand.
float gate_wear(int x, int y) {
  const float e = gate_edge(x, y);
  const float scuff = gen_value_noise((float)x, (float)y, 6.0f, 91) * 0.6f + gen_value_noise((float)x, (float)y, 2.0f, 93) * 0.4f;
  return gen_smoothstep(0.55f, 0.9f, scuff + (e < 4 ? 0.35f : 0.0f));
}

std::vector<float> gate_relief() {
  std::vector<float> h((size_t)GATE_MAP * GATE_MAP);
  for (int y = 0; y < GATE_MAP; y++)
    for (int x = 0; x < GATE_MAP; x++) {
      // A 5-texel round-over at the edges, the tread 1.2 texels proud.
      const float e = gate_edge(x, y), bevel = e < 5 ? std::sqrt(1 - (1 - e / 5) * (1 - e / 5)) * 5 : 5;
      h[(size_t)y * GATE_MAP + x] = bevel + (e > 6 ? 1.2f * gate_diamond(x, y) : 0.0f);
    }
  return h;
}

std::string gate_steel_ppm() {
  std::vector<uint8_t> px((size_t)GATE_MAP * GATE_MAP * 3);
  for (int y = 0; y < GATE_MAP; y++)
    for (int x = 0; x < GATE_MAP; x++) {
      // Dull galvanised grey, the tread a shade lighter, bare steel where worn.
      const float d = gate_edge(x, y) > 6 ? gate_diamond(x, y) : 0, w = gate_wear(x, y);
      const float grain = 0.9f + 0.1f * gen_value_noise((float)x, (float)y * 0.25f, 3.0f, 95);
      const float k = grain * (1 + 0.08f * d);
      uint8_t* p = &px[((size_t)y * GATE_MAP + x) * 3];
      p[0] = clamp255((128 + 60 * w) * k);
      p[1] = clamp255((132 + 58 * w) * k);
      p[2] = clamp255((138 + 54 * w) * k);
    }
  return gen_ppm(GATE_MAP, GATE_MAP, px.data());
}

std::string gate_specular_png() {
  std::vector<uint8_t> px((size_t)GATE_MAP * GATE_MAP * 3);
  for (int y = 0; y < GATE_MAP; y++)
    for (int x = 0; x < GATE_MAP; x++) {
      // The zinc glints a little, the polished wear and the tread's tops more.
      const float d = gate_edge(x, y) > 6 ? gate_diamond(x, y) : 0, w = gate_wear(x, y);
      uint8_t* p = &px[((size_t)y * GATE_MAP + x) * 3];
      p[0] = p[1] = p[2] = clamp255(95 + 110 * w + 40 * d);
    }
  return gen_png_rgb(GATE_MAP, GATE_MAP, px.data());
}

std::string fmt(const char* format, double a, double b, double c) {
  char line[256];
  snprintf(line, sizeof line, format, a, b, c);
  return line;
}

}  // namespace

// ---- a track's course

using gen_lines::GATE_SLOTS;
using gen_lines::SLOT_SPACING;

void gen_timing_gates(std::vector<gen_file>& out, const std::string& folder, const gen_lines::course& c,
                      const gen_field& ground) {
  std::string tg = "startinggate:\n";
  float gx, gz, dx, dz, curvature;
  c.point(c.gate_s, &gx, &gz, &dx, &dz, &curvature);
  // A slot's heading points back from the gate, so the gate statue stands
  // 3 ft in front of each rider.
  const float heading = (float)std::atan2(-dx, -dz);
  // Slots are listed from the middle of the gate outward, alternating
  // sides: a small field fills the middle and has the least to draw in.
  for (int k = 0; k < GATE_SLOTS; k++) {
    const int place = (k & 1) ? GATE_SLOTS / 2 + (k - 1) / 2 : GATE_SLOTS / 2 - 1 - k / 2;
    const float off = ((float)place - (GATE_SLOTS - 1) / 2.0f) * SLOT_SPACING;
    // Across the gate, to the riders' right.
    tg += fmt("[%f 0.000000 %f]", gx + -dz * off, gz + dx * off, 0) + fmt(" %f\n", heading, 0, 0);
  }
  tg += "checkpoints:\n";
  // The start straight ends where the first turn begins.
  float straight_to = c.gate_s;
  for (curvature = 0; curvature == 0 && straight_to < c.length; straight_to += 1.0f) {
    float x, z;
    c.point(straight_to, &x, &z, &dx, &dz, &curvature);
  }
  // Checkpoint 0 is the finish line, past the gate; the others follow
  // evenly around the loop. The checkpoints of the start straight reach
  // over the whole start pad: the outer slots' riders pass the first ones
  // before their lines have drawn in to the lanes, and a rider knocked
  // aside in the crowd where the field funnels in may come back to the
  // track well wide of the lanes.
  for (int k = 0; k < c.checkpoints; k++) {
    float x, z;
    const float s = c.checkpoint_s(k);
    c.point(s, &x, &z, &dx, &dz, &curvature);
    const float radius = c.checkpoint_radius + (s < straight_to ? c.pad : 0.0f);
    tg += fmt("%f ", radius, 0, 0) + fmt("[%f %f %f]", x, ground.height(x, z), z) + " " +
          fmt("[%f 0.000000 %f]", dx, dz, 0) + "\n";
  }
  // The first lap passes the finish line just after the gate without ending
  // a segment there, then rides the whole loop.
  tg += "firstlap:\n" + std::to_string(100000) + " ";
  for (int k = 1; k < c.checkpoints; k++) tg += std::to_string(k) + " ";
  tg += "0 \nnormallap:\n";
  for (int k = 1; k < c.checkpoints; k++) tg += std::to_string(k) + " ";
  tg += "0 \n";
  out.push_back({folder + "/timing_gates", tg});
}

std::string gen_course_flaggers(const gen_lines::course& c, const std::vector<int>& gates) {
  float fx, fz, dx, dz, curvature;
  c.point(c.checkpoint_s(0), &fx, &fz, &dx, &dz, &curvature);
  // The starter walks from 10 ft before the finish line 22 ft off to the
  // riders' left; the lap flagger stands 16 ft to their left of it.
  const float sx = fx - dx * 10.0f, sz = fz - dz * 10.0f;
  const float start[2] = {sx, sz}, end[2] = {sx + dz * 22.0f, sz - dx * 22.0f}, lap[2] = {fx + dz * 16.0f, fz - dx * 16.0f};
  std::vector<gen_gate_flagger> flaggers;
  for (int g : gates) {
    float x, z;
    c.point(c.checkpoint_s(g) - 10.0f, &x, &z, &dx, &dz, &curvature);
    flaggers.push_back({x + dz * 16.0f, z - dx * 16.0f, {g, g - 1, -1, -1}});
  }
  return gen_flaggers_text(start, end, 1.5f, lap, flaggers);
}

// ---- Rabbit Hill's lighting and objects

namespace {

void rabbithill_lighting(std::vector<gen_file>& out) {
  // The sun and ambient light are the defaults the ground was baked with.
  const float sun[3] = {1, 1, 1};
  std::string l =
      "sun_vector [ 1 1 1 ]\n"
      "sun_color [ 1 1 1 ]\n"
      "ambient [ 0.5 0.5 0.5 ]\n"
      "global_ambient [ 0.2 0.2 0.2 ]\n"
      "sky_n @rabbithill/sky-n.ppm\n"
      "sky_e @rabbithill/sky-e.ppm\n"
      "sky_s @rabbithill/sky-s.ppm\n"
      "sky_w @rabbithill/sky-w.ppm\n"
      "sky_u @rabbithill/sky-u.ppm\n"
      "sky_env @rabbithill/sky-env.ppm\n" +
      gen_sun_flare_lines(sun) + "fog [ 0.75 0.82 0.9 ] 0.0015\n";
  out.push_back({"rabbithill/lighting", l});
  gen_sky(out, "rabbithill", sun);
}

// Distance from the loop's centre line.
float off_loop(float x, float z) {
  const float half = STRAIGHT / 2, x0 = gen_lines::CX - half, x1 = gen_lines::CX + half;
  if (x < x0) return std::fabs(std::hypot(x - x0, z - gen_lines::CZ) - RADIUS);
  if (x > x1) return std::fabs(std::hypot(x - x1, z - gen_lines::CZ) - RADIUS);
  return std::min(std::fabs(z - (gen_lines::CZ - RADIUS)), std::fabs(z - (gen_lines::CZ + RADIUS)));
}

// A line all round Rabbit Hill at one rim reach (in the measure the rim's
// banks follow, so it wanders with them), found along rays from the
// middle of the field, and walked by arc length.
struct rim_line {
  std::vector<std::array<float, 2>> points;
  std::vector<float> at;  // arc length to each point; the last is the whole loop

  rim_line(float world, float reach) {
    const int rays = 8192;
    const float cx = world / 2, cz = world / 2;
    for (int k = 0; k < rays; k++) {
      const float a = 2 * PI * (float)k / (float)rays;
      float lo = 0, hi = world;
      for (int step = 0; step < 40; step++) {
        const float mid = (lo + hi) / 2;
        if (gen_rabbithill_rim_reach(cx + mid * std::cos(a), cz + mid * std::sin(a)) > reach)
          lo = mid;
        else
          hi = mid;
      }
      points.push_back({cx + lo * std::cos(a), cz + lo * std::sin(a)});
    }
    at.assign(points.size() + 1, 0.0f);
    for (size_t k = 0; k < points.size(); k++) {
      const auto &p = points[k], &q = points[(k + 1) % points.size()];
      at[k + 1] = at[k] + std::hypot(q[0] - p[0], q[1] - p[1]);
    }
  }
  float length() const { return at.back(); }
  void point(float s, float* x, float* z) const {
    s = std::fmod(s, length());
    const size_t k = (size_t)(std::upper_bound(at.begin(), at.end(), s) - at.begin()) - 1;
    const auto &p = points[k % points.size()], &q = points[(k + 1) % points.size()];
    const float t = (s - at[k]) / std::fmax(at[k + 1] - at[k], 1e-6f);
    *x = p[0] + (q[0] - p[0]) * t;
    *z = p[1] + (q[1] - p[1]) * t;
  }
};

// The bale wall: runs of round bales end to end all round the field on
// the level just in front of the first cliff, their middle line at this
// rim reach. A rider who runs wide sees it and is stopped by it before the
// cliff; one who jumps it off a berm meets the cliffs behind it.
const float BALE_WALL_REACH = 42.5f;

std::string rabbithill_bale_wall(float world) {
  const rim_line line(world, BALE_WALL_REACH);
  // Runs of 12 ft, spread evenly so the last meets the first.
  const int runs = (int)(line.length() / 12.0f);
  const float run = line.length() / (float)runs;
  std::string st;
  for (int k = 0; k < runs; k++) {
    float x0, z0, x1, z1;
    line.point(run * (float)k, &x0, &z0);
    line.point(run * (float)(k + 1), &x1, &z1);
    st += gen_bale_wall_line("rabbithill", (x0 + x1) / 2, (z0 + z1) / 2, std::atan2(-(z1 - z0), x1 - x0));
  }
  return st;
}

// Woods on the rim: a row of trees along the bench under the second cliff,
// which breaks up its face, and a looser one over the crest; rows of
// reach, spacing and spread across the line, in feet.
std::string rabbithill_rim_trees(float world) {
  std::string bb;
  const float rows[][3] = {{33.5f, 18.0f, 2.5f}, {16.0f, 22.0f, 9.0f}};
  uint32_t seed = 2311;
  for (const auto& row : rows) {
    const float reach = row[0], spacing = row[1], spread = row[2];
    const rim_line line(world, reach);
    for (float s = 0; s + spacing < line.length(); s += spacing) {
      const uint32_t k = (uint32_t)(s / spacing);
      float x, z, x1, z1;
      line.point(s + spacing * 0.8f * gen_value_noise((float)k, 0.5f, 1.0f, seed), &x, &z);
      line.point(s + spacing, &x1, &z1);
      // Off the line, in or out, across it.
      const float dx = x1 - x, dz = z1 - z, l = std::fmax(std::hypot(dx, dz), 1e-6f);
      const float off = spread * (2 * gen_value_noise((float)k, 1.5f, 1.0f, seed + 1) - 1);
      const int kind = (int)(gen_hash32(k, 7, seed) % GEN_TREE_KINDS);
      const float size = 0.65f + 0.35f * gen_value_noise((float)k, 2.5f, 1.0f, seed + 2);
      const float height = gen_tree_tallest(kind) * size;
      bb += gen_tree_line(x - dz / l * off, z + dx / l * off, kind, height);
    }
    seed += 10;
  }
  return bb;
}

void rabbithill_objects(std::vector<gen_file>& out) {
  // Woods around the field and a few trees in the infield, clear of the
  // track, its berms and the start pad.
  const float world = 768.0f;
  auto clear = [&](float x, float z) {
    const bool pad = x < 300 && z > 180 && z < 330;
    // Nor on the bale wall round the field.
    return off_loop(x, z) > 45.0f && !pad && std::hypot(x - gen_lines::CX, z - gen_lines::CZ) > 30.0f &&
           std::fabs(gen_rabbithill_rim_reach(x, z) - BALE_WALL_REACH) > 5.0f;
  };
  std::string bb = gen_tree_belt(16, 16, world - 16, world - 16, 90, 2207, clear) + rabbithill_rim_trees(world);
  // Banners along the outside of the back straight and the second half of
  // the start straight, past where the gate's riders merge into lanes.
  const float out_side = gen_lines::HALF_WIDTH + 9.0f;
  const float start_z = gen_lines::CZ - RADIUS, back_z = gen_lines::CZ + RADIUS;
  bb += gen_banner_row(450, start_z - out_side, 560, start_z - out_side, 22, 0);
  bb += gen_banner_row(540, back_z + out_side, 230, back_z + out_side, 22, 2);
  out.push_back({"rabbithill/billboards", bb});

  // Hay bales on the outside of both turns, a water tower in the infield,
  // and the bale wall round the field.
  std::string st;
  for (int k = 0; k < 6; k++) {
    float x, z, dx, dz;
    loop_point(STRAIGHT + 60.0f + 70.0f * (float)(k % 3) + (k >= 3 ? STRAIGHT + PI * RADIUS : 0), &x, &z, &dx, &dz);
    // Just beyond the top of the berm, which levels off 1.4 half widths out.
    x -= dz * (1.42f * gen_lines::HALF_WIDTH);
    z += dx * (1.42f * gen_lines::HALF_WIDTH);
    st += gen_hay_bale_line(x, z, std::atan2(dx, dz));
  }
  st += gen_water_tower_line(gen_lines::CX + 40.0f, gen_lines::CZ, 0.3f);
  st += rabbithill_bale_wall(world);
  gen_bale_wall_art(out, "rabbithill");
  out.push_back({"rabbithill/statues", st});

  // Flaggers: the starter walks off the track before the drop, the lap
  // flagger stands at the finish line, gate flaggers at two jumps.
  out.push_back({"rabbithill/flaggers", gen_course_flaggers(gen_lines::rabbithill(), {9, 12})});

  out.push_back({"rabbithill/map.png", gen_map_picture(out, "rabbithill", gen_lines::rabbithill(), 768.0f)});
}

}  // namespace

void gen_course(std::vector<gen_file>& out) {
  const gen_field ground = gen_read_field(out, "rabbithill/terrain.hf");
  gen_timing_gates(out, "rabbithill", gen_lines::rabbithill(), ground);
  rabbithill_lighting(out);
  rabbithill_objects(out);
}

// One gate piece per slot: a bar on two arms, 2.4 ft wide, hinged at the
// ground. It is modelled lying flat, which is how it rests once dropped;
// the closed gate turns it up about the hinge, and its spheres then stop a
// bike that leaves before the drop.
void gen_start_gate(std::vector<gen_file>& base) {
  mesh gate;
  gate.box(-1.2f, 0.0f, -1.8f, -1.0f, 0.2f, 0.0f);
  gate.box(1.0f, 0.0f, -1.8f, 1.2f, 0.2f, 0.0f);
  gate.box(-1.0f, 0.0f, -1.6f, 1.0f, 0.1f, -0.2f);
  base.push_back({"startgate.qm", qm_text(gate, 16.0f, 0.4f)});
  base.push_back({"startgate.ppm", gate_steel_ppm()});
  base.push_back({"startgate_norm.png", gen_normal_map_png(GATE_MAP, GATE_MAP, gate_relief(), false)});
  base.push_back({"startgate_norm.seq", gen_still_seq("@startgate_norm.png")});
  base.push_back({"startgate_spec.png", gate_specular_png()});
  base.push_back({"startgate_spec.seq", gen_still_seq("@startgate_spec.png")});
  // The spheres sink into the ground but for a tenth of a foot while the
  // gate lies flat.
  base.push_back({"startgate.shp",
                  shp_text({{-0.8f, -0.35f, -0.9f, 0.45f}, {0.0f, -0.35f, -0.9f, 0.45f}, {0.8f, -0.35f, -0.9f, 0.45f}},
                           0.6f, 25000.0f, 2500.0f)});
}
