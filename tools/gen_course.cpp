// The starter tracks' courses, lighting, sky and track objects, and the
// start gate's model, texture and shape in the base data. The pieces every
// track uses (the timing gates of a course, lighting and sky, pictures,
// models, shapes, flaggers and the map) are shared through datagen.h.
//
// Rabbit Hill's loop (see gen_tracks.cpp): the start straight runs along +x
// at z = 254 from x = 204 to 564, a right-hand turn of radius 130 about
// (564, 384), the back straight along -x at z = 514, and a turn about
// (204, 384) back to the straight.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/datagen.h"
#include "tools/gen_image.h"
#include "tools/gen_lines.h"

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

}  // namespace

std::string gen_png_rgba(int w, int h, const std::vector<uint8_t>& px) {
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

namespace {
uint8_t clamp255(float v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5f)); }
}  // namespace

// A sky face: a gradient from the horizon colour (bottom row) to the
// zenith colour; the top face is the zenith colour with a faint
// brightening toward its middle.
std::string gen_sky_face(const gen_sky& sky, bool up) {
  const int side = 64;
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      float t = up ? 1.0f - 0.15f * (1.0f - std::hypot(x - 31.5f, y - 31.5f) / 45.0f) : 1.0f - (float)y / (side - 1);
      uint8_t* p = &px[((size_t)y * side + x) * 3];
      for (int c = 0; c < 3; c++) p[c] = clamp255(sky.horizon[c] + (sky.zenith[c] - sky.horizon[c]) * t);
    }
  return gen_ppm(side, side, px.data());
}

// A round glow, for the lens flare elements.
std::string gen_glow(int side) {
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      float r = std::hypot(x - (side - 1) / 2.0f, y - (side - 1) / 2.0f) / (side / 2.0f);
      float v = r >= 1 ? 0 : (1 - r) * (1 - r);
      uint8_t* p = &px[((size_t)y * side + x) * 3];
      p[0] = p[1] = p[2] = clamp255(255 * v);
    }
  return gen_png_rgb(side, side, px.data());
}

namespace {

// A billboard picture: a shape drawn by inside(u, v) (u across 0..1, v up
// 0..1) in a colour, transparent elsewhere.
template <typename F>
std::string cutout(int w, int h, uint8_t r, uint8_t g, uint8_t b, F inside) {
  std::vector<uint8_t> px((size_t)w * h * 4, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float u = (x + 0.5f) / w, v = 1.0f - (y + 0.5f) / h;
      float shade = 0;
      if (!inside(u, v, &shade)) continue;
      uint8_t* p = &px[((size_t)y * w + x) * 4];
      p[0] = clamp255(r * (1 - shade));
      p[1] = clamp255(g * (1 - shade));
      p[2] = clamp255(b * (1 - shade));
      p[3] = 255;
    }
  return gen_png_rgba(w, h, px);
}

}  // namespace

std::string gen_tree_picture() {
  return cutout(32, 64, 52, 110, 44, [](float u, float v, float* shade) {
    if (v < 0.2f) {
      *shade = 0.5f;
      return std::fabs(u - 0.5f) < 0.06f;  // trunk
    }
    *shade = 0.3f * (1 - v);
    return std::fabs(u - 0.5f) < 0.45f * (1 - (v - 0.2f) / 0.8f);
  });
}

// A flag on a pole; the white cloth takes the billboard's tint.
std::string gen_flag_picture() {
  return cutout(32, 64, 255, 255, 255, [](float u, float v, float* shade) {
    *shade = 0;
    if (u > 0.1f && u < 0.16f) return true;
    return u >= 0.16f && u < 0.85f && v > 0.65f && v < 0.95f;
  });
}

// A person waving a flag; pose 0..4 moves the flag arm, colour the flag.
std::string gen_flagger_picture(int pose, uint8_t r, uint8_t g, uint8_t b) {
  const float arm = 0.3f + 0.12f * (float)pose;
  std::vector<uint8_t> px((size_t)32 * 64 * 4, 0);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 32; x++) {
      float u = (x + 0.5f) / 32, v = 1.0f - (y + 0.5f) / 64;
      uint8_t* p = &px[((size_t)y * 32 + x) * 4];
      bool body = std::fabs(u - 0.45f) < 0.12f && v < 0.72f;
      bool head = std::hypot(u - 0.45f, (v - 0.8f) * 2) < 0.12f;
      bool flag = u > 0.6f && u < 0.95f && v > arm && v < arm + 0.2f;
      if (flag) {
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
      } else if (head) {
        p[0] = 230, p[1] = 190, p[2] = 160, p[3] = 255;
      } else if (body) {
        p[0] = 40, p[1] = 50, p[2] = 90, p[3] = 255;
      }
    }
  return gen_png_rgba(32, 64, px);
}

// The HUD's track map: the course drawn over a dark, half-transparent
// field of that side in feet.
std::string gen_map_picture(const gen_lines::course& c, float world) {
  const int side = 128;
  std::vector<uint8_t> px((size_t)side * side * 4);
  for (size_t k = 0; k < px.size(); k += 4) px[k] = 20, px[k + 1] = 20, px[k + 2] = 20, px[k + 3] = 96;
  for (float s = 0; s < c.length; s += 1.0f) {
    float x, z, dx, dz, curvature;
    c.point(s, &x, &z, &dx, &dz, &curvature);
    int cx = (int)(x / world * side), cz = (int)(z / world * side);
    for (int j = -1; j <= 1; j++)
      for (int i = -1; i <= 1; i++) {
        int px_ = cx + i, py = cz + j;
        if (px_ < 0 || py < 0 || px_ >= side || py >= side) continue;
        uint8_t* p = &px[((size_t)py * side + px_) * 4];
        p[0] = p[1] = p[2] = 240;
        p[3] = 255;
      }
  }
  return gen_png_rgba(side, side, px);
}

// ---- models (".qm" version 1) and shapes (".shp")

std::string gen_qm_text(const gen_mesh& m, float shininess, float specular) {
  std::string out = "QM1\n";
  char line[256];
  snprintf(line, sizeof line, "%f 1 %f %f %f %d %d\n", shininess, specular, specular, specular,
           (int)(m.verts.size() / 8), (int)(m.tris.size() / 3));
  out += line;
  for (size_t v = 0; v < m.verts.size(); v += 8) {
    const float* p = &m.verts[v];
    // The reader stores v as 1 - v; write it so the picture stands upright.
    snprintf(line, sizeof line, "%f %f %f %f %f %f %f %f\n", p[0], p[1], p[2], p[3], p[4], p[5], p[6], 1.0f - p[7]);
    out += line;
  }
  for (size_t t = 0; t < m.tris.size(); t += 3) {
    snprintf(line, sizeof line, "%d %d %d\n", m.tris[t], m.tris[t + 1], m.tris[t + 2]);
    out += line;
  }
  return out;
}

std::string gen_shp_text(const std::vector<gen_sphere>& spheres, float friction, float stiffness, float damping) {
  std::string out = std::to_string(spheres.size()) + "\n";
  char line[256];
  for (const gen_sphere& s : spheres) {
    snprintf(line, sizeof line, "%f %f %f %f %f %f %f\n", s.x, s.y, s.z, s.radius, friction, stiffness, damping);
    out += line;
  }
  return out;
}

std::string gen_texture_ppm(uint8_t r, uint8_t g, uint8_t b, uint32_t seed) {
  const int side = 32;
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      uint32_t h = (uint32_t)(x * 73856093u ^ y * 19349663u ^ seed * 83492791u);
      h ^= h >> 13;
      float k = 0.85f + 0.15f * (float)(h & 255) / 255.0f;
      uint8_t* p = &px[((size_t)y * side + x) * 3];
      p[0] = clamp255(r * k);
      p[1] = clamp255(g * k);
      p[2] = clamp255(b * k);
    }
  return gen_ppm(side, side, px.data());
}

std::string gen_fmt(const char* format, double a, double b, double c) {
  char line[256];
  snprintf(line, sizeof line, format, a, b, c);
  return line;
}

// ---- a track's course, lighting and flaggers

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
    tg += gen_fmt("[%f 0.000000 %f]", gx + -dz * off, gz + dx * off, 0) + gen_fmt(" %f\n", heading, 0, 0);
  }
  tg += "checkpoints:\n";
  // Checkpoint 0 is the finish line, past the gate; the others follow
  // evenly around the loop.
  for (int k = 0; k < c.checkpoints; k++) {
    float x, z;
    c.point(c.checkpoint_s(k), &x, &z, &dx, &dz, &curvature);
    tg += gen_fmt("%f ", 20.0, 0, 0) + gen_fmt("[%f %f %f]", x, ground.height(x, z), z) + " " +
          gen_fmt("[%f 0.000000 %f]", dx, dz, 0) + "\n";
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

void gen_lighting(std::vector<gen_file>& out, const std::string& folder, const gen_sky& sky) {
  const std::string at = " @" + folder + "/";
  auto triple = [](const char* key, const float* v) { return key + gen_fmt(" [ %g %g %g ]\n", v[0], v[1], v[2]); };
  std::string l = triple("sun_vector", sky.sun) + triple("sun_color", sky.sun_color) + triple("ambient", sky.ambient) +
                  triple("global_ambient", sky.global_ambient);
  const char* faces[] = {"n", "e", "s", "w", "u", "env"};
  for (const char* f : faces) l += std::string("sky_") + f + at + "sky-" + f + ".ppm\n";
  // The sun's flare: its elements come before the line that closes it.
  l += "flare_element [ 0 0 ] [ 1 0.95 0.8 ] 3" + at + "flare.png\n";
  l += "flare_element [ 0.5 0.5 ] [ 0.6 0.7 1 ] 0.6" + at + "flare.png\n";
  l += "flare_element [ 1.2 1.2 ] [ 1 0.6 0.4 ] 0.4" + at + "flare.png\n";
  l += triple("flare_vector", sky.sun);
  l += "fog" + gen_fmt(" [ %g %g %g ]", sky.fog[0], sky.fog[1], sky.fog[2]) + gen_fmt(" %g\n", sky.fog_density, 0, 0);
  out.push_back({folder + "/lighting", l});
  for (const char* f : faces) out.push_back({folder + "/sky-" + f + ".ppm", gen_sky_face(sky, f[0] == 'u')});
  out.push_back({folder + "/flare.png", gen_glow(32)});
}

void gen_flaggers(std::vector<gen_file>& out, const std::string& folder, const gen_lines::course& c,
                  const std::vector<int>& gates) {
  const std::string at = "@" + folder + "/";
  float fx, fz, dx, dz, curvature;
  c.point(c.checkpoint_s(0), &fx, &fz, &dx, &dz, &curvature);
  // 10 ft before the finish line, walking 22 ft off to the riders' left.
  const float sx = fx - dx * 10.0f, sz = fz - dz * 10.0f;
  std::string fl = gen_fmt("[%f 0.000000 %f] ", sx, sz, 0) +
                   gen_fmt("[%f 0.000000 %f] ", sx + dz * 22.0f, sz - dx * 22.0f, 0) + "5.500000 0.500000 1.500000\n";
  for (int k = 0; k < 5; k++) fl += at + "flagger-start" + std::to_string(k) + ".png\n";
  fl += gen_fmt("[%f 0.000000 %f] ", fx + dz * 16.0f, fz - dx * 16.0f, 0) + "5.500000 0.500000\n";
  const char* lap[] = {"green", "half", "white", "checker"};
  for (const char* l : lap) fl += at + "flagger-" + l + ".png\n";
  for (int g : gates) {
    float x, z;
    c.point(c.checkpoint_s(g) - 10.0f, &x, &z, &dx, &dz, &curvature);
    fl += gen_fmt("[%f 0.000000 %f] ", x + dz * 16.0f, z - dx * 16.0f, 0) + "5.500000 0.500000 " + std::to_string(g) +
          " " + std::to_string(g - 1) + " -1 -1 " + at + "flagger-yellow.png " + at + "flagger-waving.png\n";
  }
  out.push_back({folder + "/flaggers", fl});
  for (int k = 0; k < 5; k++)
    out.push_back({folder + "/flagger-start" + std::to_string(k) + ".png", gen_flagger_picture(k, 230, 40, 40)});
  out.push_back({folder + "/flagger-green.png", gen_flagger_picture(2, 40, 200, 60)});
  out.push_back({folder + "/flagger-half.png", gen_flagger_picture(3, 230, 230, 230)});
  out.push_back({folder + "/flagger-white.png", gen_flagger_picture(4, 255, 255, 255)});
  out.push_back({folder + "/flagger-checker.png", gen_flagger_picture(1, 20, 20, 20)});
  out.push_back({folder + "/flagger-yellow.png", gen_flagger_picture(1, 250, 220, 30)});
  out.push_back({folder + "/flagger-waving.png", gen_flagger_picture(4, 250, 220, 30)});
}

// The sky, sun and ambient light Rabbit Hill's ground was baked with.
const gen_sky RABBITHILL_SKY = {{1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f},
                                {0.75f, 0.82f, 0.9f}, 0.0015f, {200, 215, 235}, {70, 120, 205}};

// ---- Rabbit Hill's objects

namespace {

void rabbithill_objects(std::vector<gen_file>& out) {
  // Trees well outside the loop, flags on the infield side of the turns.
  std::string bb;
  const float trees[][2] = {{90, 120}, {140, 60}, {300, 80}, {470, 70}, {660, 110}, {720, 300},
                            {700, 520}, {640, 700}, {420, 720}, {200, 700}, {60, 560}, {50, 330}};
  for (const auto& t : trees) bb += gen_fmt("[%f 0.000000 %f] ", t[0], t[1], 0) + "14.000000 0.500000 @rabbithill/tree.png\n";
  const char* tints[] = {"#ff8000#", "#2060ff#", "", "#ff2020#"};
  for (int k = 0; k < 8; k++) {
    float x, z, dx, dz;
    loop_point(STRAIGHT + 25.0f + 100.0f * (float)k, &x, &z, &dx, &dz);
    // 6 ft beyond the track's edge toward the inside of the loop (left of
    // the direction of travel).
    x += dz * (gen_lines::HALF_WIDTH + 6);
    z -= dx * (gen_lines::HALF_WIDTH + 6);
    bb += gen_fmt("[%f 0.000000 %f] ", x, z, 0) + "5.000000 0.500000 " + tints[k % 4] + "@rabbithill/flag.png\n";
  }
  out.push_back({"rabbithill/billboards", bb});
  out.push_back({"rabbithill/tree.png", gen_tree_picture()});
  out.push_back({"rabbithill/flag.png", gen_flag_picture()});

  // Hay bales on the outside of both turns.
  std::string st;
  for (int k = 0; k < 6; k++) {
    float x, z, dx, dz;
    loop_point(STRAIGHT + 60.0f + 70.0f * (float)(k % 3) + (k >= 3 ? STRAIGHT + PI * RADIUS : 0), &x, &z, &dx, &dz);
    // Just beyond the top of the berm, which levels off 1.4 half widths out.
    x -= dz * (1.42f * gen_lines::HALF_WIDTH);
    z += dx * (1.42f * gen_lines::HALF_WIDTH);
    float heading = std::atan2(dx, dz);
    st += gen_fmt("[%f 0.000000 %f]", x, z, 0) + gen_fmt(" %f", heading, 0, 0) +
          " @rabbithill/haybale.qm @rabbithill/haybale.ppm @rabbithill/haybale.shp\n";
  }
  out.push_back({"rabbithill/statues", st});
  gen_mesh bale;
  bale.box(-2.0f, 0.0f, -1.0f, 2.0f, 2.0f, 1.0f);
  out.push_back({"rabbithill/haybale.qm", gen_qm_text(bale, 4.0f, 0.1f)});
  out.push_back({"rabbithill/haybale.ppm", gen_texture_ppm(212, 184, 96, 5)});
  out.push_back({"rabbithill/haybale.shp",
                 gen_shp_text({{-1.2f, 1.0f, 0.0f, 1.1f}, {0.0f, 1.0f, 0.0f, 1.1f}, {1.2f, 1.0f, 0.0f, 1.1f}}, 0.8f,
                          20000.0f, 2000.0f)});

  // Flaggers: the starter walks off the track before the drop, the lap
  // flagger stands at the finish line, gate flaggers at two jumps.
  gen_flaggers(out, "rabbithill", gen_lines::rabbithill(), {9, 12});

  out.push_back({"rabbithill/map.png", gen_map_picture(gen_lines::rabbithill(), 768.0f)});
}

}  // namespace

void gen_course(std::vector<gen_file>& out) {
  const gen_field ground = gen_read_field(out, "rabbithill/terrain.hf");
  gen_timing_gates(out, "rabbithill", gen_lines::rabbithill(), ground);
  gen_lighting(out, "rabbithill", RABBITHILL_SKY);
  rabbithill_objects(out);
}

// One gate piece per slot: a bar on two arms, 2.4 ft wide, hinged at the
// ground. It is modelled lying flat, which is how it rests once dropped;
// the closed gate turns it up about the hinge, and its spheres then stop a
// bike that leaves before the drop.
void gen_start_gate(std::vector<gen_file>& base) {
  gen_mesh gate;
  gate.box(-1.2f, 0.0f, -1.8f, -1.0f, 0.2f, 0.0f);
  gate.box(1.0f, 0.0f, -1.8f, 1.2f, 0.2f, 0.0f);
  gate.box(-1.0f, 0.0f, -1.6f, 1.0f, 0.1f, -0.2f);
  base.push_back({"startgate.qm", gen_qm_text(gate, 16.0f, 0.4f)});
  base.push_back({"startgate.ppm", gen_texture_ppm(170, 172, 180, 9)});
  // The spheres sink into the ground but for a tenth of a foot while the
  // gate lies flat.
  base.push_back({"startgate.shp",
                  gen_shp_text({{-0.8f, -0.35f, -0.9f, 0.45f}, {0.0f, -0.35f, -0.9f, 0.45f}, {0.8f, -0.35f, -0.9f, 0.45f}},
                           0.6f, 25000.0f, 2500.0f)});
}
