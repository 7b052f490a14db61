// The bikes' and riders' part models and textures in the base archive:
// ".qm" text models built from boxes, tubes, spheres and tori in each
// body's own frame (y up, x to the rider's right, forward is -z), and
// small PNG textures whose colour bands the models sample.
//
// The rider is one skinned QM2 model in a T-pose (arms out along x, legs
// straight down) with nine bones whose rest points are the rider
// skeleton points of the bike table.
//
// Every part but the plates also gets coarser levels of detail ("_lod4",
// "_lod5", "_lod7"), decimated from its full model.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "tools/datagen.h"
#include "tools/gen_decimate.h"
#include "tools/gen_image.h"

void gen_model_data(std::vector<gen_file>& base);

namespace {

const float PI = 3.14159265358979f;

using vtx = gen_mesh_vertex;

struct chunk {
  float shininess = 16, alpha = 1, specular = 0.3f;
  std::vector<vtx> verts;
  std::vector<int> tris;
  int bone = -1;  // bone of new vertices (skinned models)

  int add(const float p[3], const float n[3], float u, float v) {
    vtx x;
    memcpy(x.p, p, sizeof x.p);
    memcpy(x.n, n, sizeof x.n);
    x.u = u;
    x.v = v;
    x.bone = bone;
    x.bone2 = -1;
    verts.push_back(x);
    return (int)verts.size() - 1;
  }
  void tri(int a, int b, int c) {
    tris.push_back(a);
    tris.push_back(b);
    tris.push_back(c);
  }
};

// The chunks of one model file; bones > 0 makes it a skinned QM2 model.
struct part_model {
  std::vector<chunk> chunks;
  int bones = 0;
};

// A texture band: the models sample the middle of a band of a texture.
struct band {
  float u, v;
};
band region(int k) { return {0.125f + 0.25f * (float)k, 0.5f}; }

void sub(const float a[3], const float b[3], float out[3]) {
  for (int i = 0; i < 3; i++) out[i] = a[i] - b[i];
}
void cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
void unit(float v[3]) {
  float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0)
    for (int i = 0; i < 3; i++) v[i] /= l;
}

// An axis-aligned box; each face maps the whole rectangle (u0, v0)-(u1, v1).
void box(chunk& c, float x0, float y0, float z0, float x1, float y1, float z1, float u0, float v0, float u1,
         float v1) {
  struct face {
    float n[3];
    int a[4][3];  // corners: 0 = low, 1 = high per axis, counter-clockwise from outside
  };
  static const face faces[6] = {
      {{1, 0, 0}, {{1, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}},
      {{-1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
      {{0, 1, 0}, {{0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}}},
      {{0, -1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
      {{0, 0, 1}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
      {{0, 0, -1}, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}},
  };
  const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
  const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
  for (const face& f : faces) {
    int k[4];
    for (int i = 0; i < 4; i++) {
      float p[3];
      for (int j = 0; j < 3; j++) p[j] = f.a[i][j] ? hi[j] : lo[j];
      k[i] = c.add(p, f.n, uv[i][0], uv[i][1]);
    }
    c.tri(k[0], k[1], k[2]);
    c.tri(k[0], k[2], k[3]);
  }
}

void solid_box(chunk& c, float x0, float y0, float z0, float x1, float y1, float z1, band b) {
  box(c, x0, y0, z0, x1, y1, z1, b.u, b.v, b.u, b.v);
}

// A box whose every face shows the whole of a band: its graphics.
void graphics_box(chunk& c, float x0, float y0, float z0, float x1, float y1, float z1, band b) {
  box(c, x0, y0, z0, x1, y1, z1, b.u - 0.105f, 0.03f, b.u + 0.105f, 0.97f);
}

// A capped tube from a to b.
void tube(chunk& c, const float a[3], const float b[3], float radius, int sides, band t) {
  float axis[3], s[3], q[3];
  sub(b, a, axis);
  unit(axis);
  const float helper[3] = {std::fabs(axis[1]) < 0.9f ? 0.0f : 1.0f, std::fabs(axis[1]) < 0.9f ? 1.0f : 0.0f, 0};
  cross(axis, helper, s);
  unit(s);
  cross(s, axis, q);
  const int first = (int)c.verts.size();
  for (int i = 0; i <= sides; i++) {
    const float ang = 2 * PI * (float)i / (float)sides;
    float n[3];
    for (int j = 0; j < 3; j++) n[j] = std::cos(ang) * s[j] + std::sin(ang) * q[j];
    float pa[3], pb[3];
    for (int j = 0; j < 3; j++) {
      pa[j] = a[j] + radius * n[j];
      pb[j] = b[j] + radius * n[j];
    }
    c.add(pa, n, t.u, t.v);
    c.add(pb, n, t.u, t.v);
  }
  for (int i = 0; i < sides; i++) {
    const int k = first + 2 * i;
    c.tri(k, k + 2, k + 3);
    c.tri(k, k + 3, k + 1);
  }
  for (int end = 0; end < 2; end++) {
    const float* centre = end ? b : a;
    float n[3];
    for (int j = 0; j < 3; j++) n[j] = end ? axis[j] : -axis[j];
    const int mid = c.add(centre, n, t.u, t.v);
    const int ring = (int)c.verts.size();
    for (int i = 0; i < sides; i++) {
      const float ang = 2 * PI * (float)i / (float)sides;
      float p[3];
      for (int j = 0; j < 3; j++) p[j] = centre[j] + radius * (std::cos(ang) * s[j] + std::sin(ang) * q[j]);
      c.add(p, n, t.u, t.v);
    }
    for (int i = 0; i < sides; i++) {
      const int i1 = ring + i, i2 = ring + (i + 1) % sides;
      if (end)
        c.tri(mid, i1, i2);
      else
        c.tri(mid, i2, i1);
    }
  }
}

void tube(chunk& c, float ax, float ay, float az, float bx, float by, float bz, float radius, int sides,
          band t) {
  const float a[3] = {ax, ay, az}, b[3] = {bx, by, bz};
  tube(c, a, b, radius, sides, t);
}

// An ellipsoid; v of the texture runs from v_top at the top to v_bottom at
// the bottom, and u from t.u + u_around at the right side (+x) round by
// the back to t.u - u_around ... t.u + u_around again (0: all one u).
void ellipsoid(chunk& c, float cx, float cy, float cz, float rx, float ry, float rz, int slices, int stacks,
               band t, float v_top, float v_bottom, float u_around = 0) {
  const int first = (int)c.verts.size();
  for (int i = 0; i <= stacks; i++) {
    const float phi = PI * (float)i / (float)stacks;
    for (int j = 0; j <= slices; j++) {
      const float th = 2 * PI * (float)j / (float)slices;
      const float d[3] = {std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th)};
      const float p[3] = {cx + rx * d[0], cy + ry * d[1], cz + rz * d[2]};
      float n[3] = {d[0] / rx, d[1] / ry, d[2] / rz};
      unit(n);
      const float u = t.u - u_around + 2 * u_around * (float)j / (float)slices;
      c.add(p, n, u, v_top + (v_bottom - v_top) * (float)i / (float)stacks);
    }
  }
  for (int i = 0; i < stacks; i++)
    for (int j = 0; j < slices; j++) {
      const int k = first + i * (slices + 1) + j, below = k + slices + 1;
      c.tri(k, k + 1, below + 1);
      c.tri(k, below + 1, below);
    }
}

// A tyre: a torus about the x axis, its tread band in u 0..0.25.
void torus(chunk& c, float major, float minor, int segments, int sides) {
  const int first = (int)c.verts.size();
  for (int i = 0; i <= segments; i++) {
    const float a = 2 * PI * (float)i / (float)segments;
    const float ry = std::cos(a), rz = std::sin(a);
    for (int j = 0; j <= sides; j++) {
      const float b = 2 * PI * (float)j / (float)sides;
      const float n[3] = {std::sin(b), std::cos(b) * ry, std::cos(b) * rz};
      const float p[3] = {minor * n[0], (major + minor * std::cos(b)) * ry, (major + minor * std::cos(b)) * rz};
      c.add(p, n, 0.25f * (float)j / (float)sides, (float)i / (float)segments);
    }
  }
  for (int i = 0; i < segments; i++)
    for (int j = 0; j < sides; j++) {
      const int k = first + i * (sides + 1) + j, next = k + sides + 1;
      c.tri(k, next, next + 1);
      c.tri(k, next + 1, k + 1);
    }
}

// A short text of a value rounded to 1/1000, the same on every machine:
// no trailing zeros, no "-0".
std::string num(float x) {
  long k = std::lround((double)x * 1000);
  if (k == 0) return "0";
  char text[32];
  snprintf(text, sizeof text, "%s%ld.%03ld", k < 0 ? "-" : "", std::labs(k) / 1000, std::labs(k) % 1000);
  std::string t = text;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

// A gzip member of fixed header bytes (no name, no time), so the same text
// always gives the same bytes.
std::string gzip(const std::string& text) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
  std::vector<unsigned char> buffer(deflateBound(&z, (uLong)text.size()) + 16);
  z.next_in = (Bytef*)text.data();
  z.avail_in = (uInt)text.size();
  z.next_out = buffer.data();
  z.avail_out = (uInt)buffer.size();
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
    deflateEnd(&z);
    return std::string();
  }
  out.append((const char*)buffer.data(), z.total_out);
  deflateEnd(&z);
  const uLong crc = crc32(crc32(0, nullptr, 0), (const Bytef*)text.data(), (uInt)text.size());
  const uLong size = (uLong)text.size();
  for (int i = 0; i < 4; i++) out += (char)((crc >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; i++) out += (char)((size >> (8 * i)) & 0xff);
  return out;
}

std::string qm(const part_model& m) {
  const std::vector<chunk>& chunks = m.chunks;
  const int bones = m.bones;
  std::string out = bones ? "QM2\n" + std::to_string(bones) + " rider\n" : std::string("QM1\n");
  char line[400];
  for (const chunk& c : chunks) {
    snprintf(line, sizeof line, "%f %f %f %f %f %d %d\n", c.shininess, c.alpha, c.specular, c.specular, c.specular,
             (int)c.verts.size(), (int)c.tris.size() / 3);
    out += line;
    for (const vtx& v : c.verts) {
      const float values[8] = {v.p[0], v.p[1], v.p[2], v.n[0], v.n[1], v.n[2], v.u, v.v};
      for (int i = 0; i < 8; i++) out += (i ? " " : "") + num(values[i]);
      for (int b = 0; b < bones; b++)
        out += v.bone2 >= 0 ? (b == v.bone || b == v.bone2 ? " 0.5" : " 0") : (b == v.bone ? " 1" : " 0");
      out += "\n";
    }
    for (size_t i = 0; i < c.tris.size(); i += 3) {
      snprintf(line, sizeof line, "%d %d %d\n", c.tris[i], c.tris[i + 1], c.tris[i + 2]);
      out += line;
    }
  }
  return out;
}

// ---- bike parts (frame body origin; the table's rest positions put the
// steering head near z = -1.44 and the swingarm pivot at (0, -0.4, 0.57))

part_model frame_model() {
  chunk c;
  c.shininess = 24;
  const band plastic = region(0), black = region(1), metal = region(2);
  // Engine, cylinder and cases.
  solid_box(c, -0.32f, -0.95f, -0.75f, 0.32f, -0.2f, 0.45f, metal);
  solid_box(c, -0.25f, -0.25f, -0.85f, 0.25f, 0.25f, -0.25f, metal);
  // Tank and radiator shrouds, seat, rear fender.
  graphics_box(c, -0.42f, 0.2f, -1.3f, 0.42f, 0.78f, -0.2f, plastic);
  graphics_box(c, -0.5f, -0.15f, -1.2f, -0.38f, 0.55f, -0.5f, plastic);
  graphics_box(c, 0.38f, -0.15f, -1.2f, 0.5f, 0.55f, -0.5f, plastic);
  solid_box(c, -0.3f, 0.5f, -0.35f, 0.3f, 0.72f, 1.7f, black);
  graphics_box(c, -0.26f, 0.42f, 1.4f, 0.26f, 0.52f, 2.6f, plastic);
  // Frame tubes: steering head, backbone, down tubes, cradle.
  const int sides = 8;
  tube(c, 0, 1.0f, -1.55f, 0, 0.45f, -1.3f, 0.13f, sides, metal);
  tube(c, 0, 0.75f, -1.4f, 0, 0.25f, 0.55f, 0.09f, sides, metal);
  tube(c, -0.18f, 0.5f, -1.45f, -0.18f, -0.9f, -0.8f, 0.07f, sides, metal);
  tube(c, 0.18f, 0.5f, -1.45f, 0.18f, -0.9f, -0.8f, 0.07f, sides, metal);
  tube(c, -0.24f, 0.3f, 0.5f, -0.24f, -0.75f, 0.55f, 0.07f, sides, metal);
  tube(c, 0.24f, 0.3f, 0.5f, 0.24f, -0.75f, 0.55f, 0.07f, sides, metal);
  tube(c, -0.2f, 0.55f, 0.3f, -0.2f, 0.45f, 1.6f, 0.05f, sides, metal);
  tube(c, 0.2f, 0.55f, 0.3f, 0.2f, 0.45f, 1.6f, 0.05f, sides, metal);
  // The exhaust shines: an environment-mapped chunk after the rest.
  chunk pipe;
  pipe.shininess = -1;
  pipe.alpha = 0.6f;
  pipe.specular = 0.9f;
  tube(pipe, 0.2f, -0.1f, -0.8f, 0.36f, -0.05f, 0.3f, 0.08f, sides, metal);
  tube(pipe, 0.36f, -0.05f, 0.3f, 0.36f, 0.35f, 1.6f, 0.12f, sides, metal);
  return {{c, pipe}, 0};
}

part_model fork_upper_model() {
  chunk c;
  c.shininess = 32;
  const band plastic = region(0), black = region(1), metal = region(2);
  // Triple clamps, the upper tubes, risers and the bar with its grips.
  solid_box(c, -0.55f, 0.45f, -0.15f, 0.55f, 0.6f, 0.35f, metal);
  solid_box(c, -0.55f, -0.15f, -0.4f, 0.55f, 0.0f, 0.05f, metal);
  tube(c, -0.42f, 0.62f, 0.3f, -0.42f, -0.7f, -0.35f, 0.1f, 8, black);
  tube(c, 0.42f, 0.62f, 0.3f, 0.42f, -0.7f, -0.35f, 0.1f, 8, black);
  tube(c, -0.2f, 0.6f, 0.2f, -0.25f, 1.1f, 0.7f, 0.05f, 6, metal);
  tube(c, 0.2f, 0.6f, 0.2f, 0.25f, 1.1f, 0.7f, 0.05f, 6, metal);
  tube(c, -0.85f, 1.15f, 0.75f, 0.85f, 1.15f, 0.75f, 0.055f, 8, metal);
  tube(c, -1.25f, 1.145f, 0.753f, -0.85f, 1.145f, 0.753f, 0.075f, 8, black);
  tube(c, 0.85f, 1.145f, 0.753f, 1.25f, 1.145f, 0.753f, 0.075f, 8, black);
  // Bar pad.
  solid_box(c, -0.25f, 1.15f, 0.68f, 0.25f, 1.27f, 0.82f, plastic);
  return {{c}, 0};
}

part_model fork_lower_model() {
  chunk c;
  c.shininess = 40;
  const band plastic = region(0), metal = region(2);
  // Lower legs down to the axle at (0, -0.68, -0.48), fender over the tyre.
  tube(c, -0.42f, 0.55f, 0.27f, -0.42f, -0.74f, -0.52f, 0.12f, 8, metal);
  tube(c, 0.42f, 0.55f, 0.27f, 0.42f, -0.74f, -0.52f, 0.12f, 8, metal);
  graphics_box(c, -0.36f, 0.5f, -1.25f, 0.36f, 0.56f, 0.15f, plastic);
  // Chrome stanchions above the seals.
  chunk chrome;
  chrome.shininess = -1;
  chrome.alpha = 0.5f;
  chrome.specular = 1;
  tube(chrome, -0.42f, 1.0f, 0.55f, -0.42f, 0.55f, 0.27f, 0.085f, 8, metal);
  tube(chrome, 0.42f, 1.0f, 0.55f, 0.42f, 0.55f, 0.27f, 0.085f, 8, metal);
  return {{c, chrome}, 0};
}

part_model swingarm_model() {
  chunk c;
  c.shininess = 32;
  const band black = region(1), metal = region(2);
  // From the pivot at (0, 0.24, -0.82) to the axle at (0, -0.3, 1.01).
  tube(c, -0.3f, 0.24f, -0.82f, -0.3f, -0.3f, 1.05f, 0.09f, 8, metal);
  tube(c, 0.3f, 0.24f, -0.82f, 0.3f, -0.3f, 1.05f, 0.09f, 8, metal);
  tube(c, -0.34f, 0.24f, -0.82f, 0.34f, 0.24f, -0.82f, 0.1f, 8, metal);
  // Chain guide and sprocket.
  solid_box(c, -0.4f, -0.45f, 0.75f, -0.37f, -0.15f, 1.25f, black);
  return {{c}, 0};
}

part_model side_plates_model() {
  chunk c;
  c.shininess = 8;
  c.specular = 0.1f;
  // Under the seat on both sides; each outer face shows the whole number.
  box(c, 0.34f, 0.05f, 0.55f, 0.4f, 0.6f, 1.45f, 0, 0, 1, 1);
  box(c, -0.4f, 0.05f, 0.55f, -0.34f, 0.6f, 1.45f, 0, 0, 1, 1);
  // The left plate's outer face runs from the back to the front: turn its
  // texture round so the number reads the right way.
  for (size_t i = c.verts.size() / 2; i < c.verts.size(); i++) c.verts[i].u = 1 - c.verts[i].u;
  return {{c}, 0};
}

part_model front_plate_model() {
  chunk c;
  c.shininess = 8;
  c.specular = 0.1f;
  // In front of the clamps, facing forward (-z).
  box(c, -0.42f, 0.0f, -0.38f, 0.42f, 0.85f, -0.33f, 0, 0, 1, 1);
  // The forward face maps from +x to -x seen from ahead: flip u so the
  // number reads from the front.
  for (vtx& v : c.verts)
    if (v.n[2] < 0) v.u = 1 - v.u;
  return {{c}, 0};
}

// Spokes, hub and knobbed tyre about the x axis.
part_model wheel_model(float major) {
  chunk tyre, metal;
  tyre.shininess = 2;
  tyre.specular = 0.05f;
  metal.shininess = 48;
  metal.specular = 0.6f;
  const float minor = 0.3333333f;
  torus(tyre, major, minor * 0.85f, 32, 8);
  const band rubber = {0.125f, 0.5f}, steel = {0.625f, 0.5f}, rim = {0.875f, 0.5f};
  // Knobs: two staggered rows around the tread.
  for (int i = 0; i < 36; i++) {
    const float a = 2 * PI * (float)i / 36.0f;
    const float r0 = major + minor * 0.8f, r1 = major + minor * 1.0f;
    const float side = i % 2 ? 0.12f : -0.12f;
    // A knob as a short tube pointing out from the tread.
    const float ca = std::cos(a), sa = std::sin(a);
    tube(tyre, side, r0 * ca, r0 * sa, side, r1 * ca, r1 * sa, 0.07f, 4, rubber);
  }
  // Rim, hub and spokes.
  const int rim_segments = 24;
  for (int i = 0; i < rim_segments; i++) {
    const float a0 = 2 * PI * (float)i / (float)rim_segments, a1 = 2 * PI * (float)(i + 1) / (float)rim_segments;
    const float r = major - minor * 0.75f;
    tube(metal, 0, r * std::cos(a0), r * std::sin(a0), 0, r * std::cos(a1), r * std::sin(a1), 0.05f, 4, rim);
  }
  tube(metal, -0.25f, 0, 0, 0.25f, 0, 0, 0.16f, 10, steel);
  for (int i = 0; i < 16; i++) {
    const float a = 2 * PI * (float)i / 16.0f;
    const float side = i % 2 ? 0.2f : -0.2f;
    const float r = major - minor * 0.75f;
    tube(metal, side, 0.14f * std::cos(a), 0.14f * std::sin(a), side * 0.3f, r * std::cos(a + 0.3f),
         r * std::sin(a + 0.3f), 0.012f, 3, steel);
  }
  return {{tyre, metal}, 0};
}

// ---- the rider

enum {
  BONE_L_FOREARM,
  BONE_R_FOREARM,
  BONE_L_UPPER_ARM,
  BONE_R_UPPER_ARM,
  BONE_L_SHIN,
  BONE_R_SHIN,
  BONE_L_THIGH,
  BONE_R_THIGH,
  BONE_TORSO,
  RIDER_BONES
};

// The T-pose: shoulders at y 0.875, elbows 0.9 out, hands 1.15 further;
// hips at y -0.88, knees 1.328 below, feet 1.701 below the knees.
void rider_limbs(chunk& c) {
  const band jersey = region(0), pants = region(1), boots = region(2), gloves = region(3);
  const int sides = 10;
  for (int s = -1; s <= 1; s += 2) {
    const float x = (float)s;
    const int left = s < 0;
    c.bone = left ? BONE_L_UPPER_ARM : BONE_R_UPPER_ARM;
    tube(c, x * 0.5f, 0.875f, 0.01f, x * 1.456f, 0.875f, 0.01f, 0.2f, sides, jersey);
    c.bone = left ? BONE_L_FOREARM : BONE_R_FOREARM;
    tube(c, x * 1.42f, 0.875f, 0.01f, x * 2.45f, 0.875f, 0.01f, 0.16f, sides, jersey);
    solid_box(c, x * 2.4f - 0.12f, 0.76f, -0.1f, x * 2.4f + 0.12f + x * 0.1f, 0.99f, 0.12f, gloves);
    c.bone = left ? BONE_L_THIGH : BONE_R_THIGH;
    tube(c, x * 0.28f, -0.8f, 0.01f, x * 0.28f, -2.208f, 0.01f, 0.26f, sides, pants);
    c.bone = left ? BONE_L_SHIN : BONE_R_SHIN;
    tube(c, x * 0.28f, -2.17f, 0.01f, x * 0.28f, -3.0f, 0.01f, 0.21f, sides, pants);
    solid_box(c, x * 0.28f - 0.2f, -3.95f, -0.45f, x * 0.28f + 0.2f, -2.95f, 0.25f, boots);
  }
}

void rider_torso(chunk& c) {
  const band jersey = region(0), pants = region(1);
  c.bone = BONE_TORSO;
  // Chest and shoulders, belly, hips; the neck up to the helmet.
  ellipsoid(c, 0, 0.35f, 0.02f, 0.58f, 0.72f, 0.36f, 14, 8, jersey, 0.97f, 0.03f, 0.105f);
  graphics_box(c, -0.42f, -0.95f, -0.3f, 0.42f, -0.35f, 0.32f, pants);
  tube(c, 0, 0.85f, 0.02f, 0, 1.15f, 0.02f, 0.13f, 6, jersey);
}

// Blend the weights where each limb meets the body: the ring of vertices
// nearest the joint takes half of each bone.
void soften_joints(chunk& c) {
  struct joint {
    int inner, outer;
    int axis;
    float at;
  };
  static const joint joints[] = {
      {BONE_TORSO, BONE_L_UPPER_ARM, 0, -0.5f}, {BONE_TORSO, BONE_R_UPPER_ARM, 0, 0.5f},
      {BONE_L_UPPER_ARM, BONE_L_FOREARM, 0, -1.42f}, {BONE_R_UPPER_ARM, BONE_R_FOREARM, 0, 1.42f},
      {BONE_TORSO, BONE_L_THIGH, 1, -0.8f}, {BONE_TORSO, BONE_R_THIGH, 1, -0.8f},
      {BONE_L_THIGH, BONE_L_SHIN, 1, -2.17f}, {BONE_R_THIGH, BONE_R_SHIN, 1, -2.17f},
  };
  for (vtx& v : c.verts)
    for (const joint& j : joints)
      if (v.bone == j.outer && std::fabs(v.p[j.axis] - j.at) < 1e-4f) v.bone2 = j.inner;
}

part_model rider_body_model(int first_person) {
  chunk c;
  c.shininess = 6;
  c.specular = 0.15f;
  rider_limbs(c);
  if (!first_person) rider_torso(c);
  soften_joints(c);
  return {{c}, RIDER_BONES};
}

part_model rider_plate_model() {
  chunk c;
  c.shininess = 6;
  c.specular = 0.1f;
  c.bone = BONE_TORSO;
  // On the back of the jersey, facing backward (+z).
  box(c, -0.35f, 0.05f, 0.36f, 0.35f, 0.65f, 0.39f, 0, 0, 1, 1);
  return {{c}, RIDER_BONES};
}

part_model head_model() {
  chunk c;
  c.shininess = 40;
  c.specular = 0.5f;
  const band shell = region(0), visor = region(1), goggles = region(2);
  ellipsoid(c, 0, 0.05f, 0.02f, 0.42f, 0.45f, 0.5f, 16, 10, shell, 0.97f, 0.03f, 0.105f);
  // Peak over the face, chin guard, goggles.
  solid_box(c, -0.3f, 0.3f, -0.85f, 0.3f, 0.36f, -0.35f, visor);
  solid_box(c, -0.2f, -0.4f, -0.62f, 0.2f, -0.1f, -0.35f, shell);
  solid_box(c, -0.33f, 0.02f, -0.52f, 0.33f, 0.2f, -0.4f, goggles);
  return {{c}, 0};
}

// ---- textures (64 x 64 RGB, four vertical bands)

struct rgb {
  uint8_t r, g, b;
};

// ---- the looks: each a 64 x 64 picture of the layout's four bands, the
// first of which models show whole (the bikes' plastics, the jersey round
// the torso, the pants, the helmet's shell round the head) and the others
// where a model samples a band's middle.

rgb mix(rgb a, rgb b, float t) {
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return {(uint8_t)(a.r + (b.r - a.r) * t + 0.5f), (uint8_t)(a.g + (b.g - a.g) * t + 0.5f),
          (uint8_t)(a.b + (b.b - a.b) * t + 0.5f)};
}

// Paints band k of a layout picture with paint(fx, fy): fx 0..1 across
// the band, fy 0..1 down it; the other texels keep their colour.
template <typename F>
void paint_band(std::vector<uint8_t>& px, int k, F paint) {
  for (int y = 0; y < 64; y++)
    for (int x = 16 * k; x < 16 * k + 16; x++) {
      const rgb c = paint(((float)(x - 16 * k) + 0.5f) / 16, ((float)y + 0.5f) / 64);
      uint8_t* p = &px[((size_t)y * 64 + x) * 3];
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
}

std::string layout_picture(const rgb bands[4], const std::function<void(std::vector<uint8_t>&)>& graphics) {
  std::vector<uint8_t> px((size_t)64 * 64 * 3);
  for (int k = 0; k < 4; k++) paint_band(px, k, [&](float, float) { return bands[k]; });
  graphics(px);
  return gen_png_rgb(64, 64, px.data());
}

// A bike's graphics kit: the plastics' colour and the graphic across the
// shrouds, tank and fenders, the seat, the frame's metal.
enum kit_design { KIT_STRIPES, KIT_TWO_TONE, KIT_CHEVRONS };
struct bike_kit {
  rgb main, accent, trim, seat, frame;
  kit_design design;
};

std::string bike_kit_texture(const bike_kit& k) {
  const rgb bands[4] = {k.main, k.seat, k.frame, {235, 235, 235}};
  return layout_picture(bands, [&](std::vector<uint8_t>& px) {
    paint_band(px, 0, [&](float fx, float fy) -> rgb {
      const float up = 1 - fy;  // 0 at a face's bottom
      switch (k.design) {
        case KIT_STRIPES: {
          // Two swept stripes rising toward the front, pinstriped.
          const float sw = std::fmod(up * 1.3f + (1 - fx) * 0.7f, 1.0f);
          if (sw > 0.18f && sw < 0.3f) return k.accent;
          if ((sw > 0.15f && sw < 0.18f) || (sw > 0.3f && sw < 0.33f)) return k.trim;
          return sw > 0.55f && sw < 0.62f ? k.accent : k.main;
        }
        case KIT_TWO_TONE: {
          // The lower part in the accent, cut on a slant, a pinstripe between.
          const float cut = 0.38f + 0.22f * fx;
          if (up < cut - 0.04f) return k.accent;
          return up < cut ? k.trim : k.main;
        }
        case KIT_CHEVRONS: {
          const float ch = std::fmod(fx * 2.2f + std::fabs(up - 0.5f) * 1.6f, 1.0f);
          if (ch < 0.22f) return k.accent;
          return ch < 0.28f ? k.trim : k.main;
        }
      }
      return k.main;
    });
  });
}

// Riding gear: the jersey (shoulder yoke, a band across the chest, the
// sleeves in its main colour), the pants (a belt line and a panel round
// the hips, the legs in their main colour), boots and gloves.
struct gear_scheme {
  rgb jersey, yoke, chest, pants, panel, boots, gloves;
};

std::string gear_texture(const gear_scheme& g) {
  const rgb bands[4] = {g.jersey, g.pants, g.boots, g.gloves};
  return layout_picture(bands, [&](std::vector<uint8_t>& px) {
    // Across the jersey's band the torso turns: right side, back, left, front.
    paint_band(px, 0, [&](float around, float down) -> rgb {
      const float front = std::fabs(around - 0.75f);
      if (down < 0.2f || down < 0.34f - 1.1f * front) return g.yoke;  // shoulders and a V at the neck
      if (down > 0.38f && down < 0.46f) return g.chest;
      if (down > 0.82f) return mix(g.jersey, g.yoke, 0.5f);  // the hem
      return g.jersey;
    });
    paint_band(px, 1, [&](float, float down) -> rgb {
      if (down < 0.1f) return g.chest;  // the belt line
      if (down > 0.22f && down < 0.4f) return g.panel;
      return g.pants;
    });
  });
}

// A helmet: the shell's graphic round the head, the peak, the goggles'
// lens and the trim.
enum helmet_design { HELMET_CENTRE_STRIPE, HELMET_CAP, HELMET_SIDE_FLASH };
struct helmet_scheme {
  rgb shell, accent, trim, peak, lens;
  helmet_design design;
};

std::string helmet_texture(const helmet_scheme& h) {
  const rgb bands[4] = {h.shell, h.peak, h.lens, h.trim};
  return layout_picture(bands, [&](std::vector<uint8_t>& px) {
    paint_band(px, 0, [&](float around, float down) -> rgb {
      const float side = std::fabs(std::sin(PI * down) * std::cos(2 * PI * around));  // 0 on the centre line
      switch (h.design) {
        case HELMET_CENTRE_STRIPE:
          if (side < 0.16f) return h.accent;
          return side < 0.22f ? h.trim : h.shell;
        case HELMET_CAP:
          if (down < 0.3f) return h.accent;
          return down < 0.35f ? h.trim : h.shell;
        case HELMET_SIDE_FLASH: {
          const float flash = side - 0.86f - 0.8f * std::fabs(down - 0.5f);
          if (flash > 0.05f) return h.accent;
          return flash > 0 ? h.trim : h.shell;
        }
      }
      return h.shell;
    });
  });
}

// ---- normal and specular maps of the band layout

// How a band's surface is shaped.
enum relief {
  RELIEF_PANEL,  // moulded plastic or painted shell: a rounded rim at the band's edges
  RELIEF_RIBS,   // seat cover, boot straps: ribs across the band
  RELIEF_WEAVE,  // jersey and pants fabric
  RELIEF_TREAD,  // a tyre's tread blocks
  RELIEF_SMOOTH, // a helmet's shell, wrapped whole round the head
};

// Height of a band's relief, in texels, at (x, y) of its 16 x 64 texels.
// Each is mirror symmetric about the band's middle, so where a model
// samples only that middle the surface lies flat.
float band_height(relief r, int x, int y) {
  const float cx = std::fabs((float)x + 0.5f - 8), cy = std::fabs((float)y + 0.5f - 32);
  const float ex = 8 - cx, ey = 32 - cy;  // to the band's edges
  const float e = ex < ey ? ex : ey;
  const float rim = e < 2.5f ? 2.5f * std::sqrt(1 - (1 - e / 2.5f) * (1 - e / 2.5f)) : 2.5f;
  switch (r) {
    case RELIEF_PANEL:
      return rim;
    case RELIEF_SMOOTH:
      return 0;
    case RELIEF_RIBS:
      return rim + 0.8f * std::cos(cy * 2 * PI / 4);
    case RELIEF_WEAVE:
      return 0.5f * std::cos(cx * 2 * PI / 3) * std::cos(cy * 2 * PI / 3);
    case RELIEF_TREAD: {
      // Staggered blocks across the tread, 12 rows around the texture.
      const int row = (int)((float)y / 64 * 12);
      const float across = std::fabs(std::fmod((float)x + 0.5f + (row & 1 ? 2.5f : 0), 5.0f) - 2.5f);
      const float around = std::fabs(std::fmod((float)y + 0.5f, 64 / 12.0f) - 64 / 24.0f);
      return across < 1.8f && around < 1.9f ? 2.0f : 0.0f;
    }
  }
  return 0;
}

std::string band_normal_map(const relief reliefs[4]) {
  const int side = 64;
  std::vector<float> h((size_t)side * side);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) h[(size_t)y * side + x] = band_height(reliefs[x / 16], x % 16, y);
  return gen_normal_map_png(side, side, h, true);
}

// Grey levels of the specular colour per band: how much each material
// shines.
std::string band_specular_map(const int shine[4], const relief reliefs[4]) {
  const int side = 64;
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      // Scuffed rims and the grooves between ribs or blocks shine less.
      const float h = band_height(reliefs[x / 16], x % 16, y);
      const float k = reliefs[x / 16] == RELIEF_WEAVE ? 1.0f : 0.75f + 0.1f * h;
      uint8_t* p = &px[((size_t)y * side + x) * 3];
      const float v = (float)shine[x / 16] * (k > 1 ? 1 : k);
      p[0] = p[1] = p[2] = (uint8_t)(v > 255 ? 255 : v);
    }
  return gen_png_rgb(side, side, px.data());
}

// The layouts' materials: plastic, black parts, metal, white paint; the
// tyre and the wheel's steel; jersey, pants, boots, gloves; the helmet's
// shell, peak, goggle lens and trim.
const relief BIKE_RELIEF[4] = {RELIEF_PANEL, RELIEF_RIBS, RELIEF_PANEL, RELIEF_PANEL};
const int BIKE_SHINE[4] = {150, 35, 235, 140};
const relief WHEEL_RELIEF[4] = {RELIEF_TREAD, RELIEF_TREAD, RELIEF_PANEL, RELIEF_PANEL};
const int WHEEL_SHINE[4] = {14, 14, 215, 230};
const relief GEAR_RELIEF[4] = {RELIEF_WEAVE, RELIEF_WEAVE, RELIEF_RIBS, RELIEF_WEAVE};
const int GEAR_SHINE[4] = {30, 45, 120, 25};
const relief HELMET_RELIEF[4] = {RELIEF_SMOOTH, RELIEF_PANEL, RELIEF_PANEL, RELIEF_PANEL};
const int HELMET_SHINE[4] = {230, 170, 255, 200};

}  // namespace

namespace {

// Models go into the archive compressed: the text compresses well, and
// the data index finds "name.gz" for "name".
void add_model(std::vector<gen_file>& base, const std::string& name, const part_model& m) {
  base.push_back({name + ".gz", gzip(qm(m))});
}

// The coarser levels of a part: "_lod4", "_lod5" and "_lod7", drawn from
// 16, 32 and 128 ft on, each the full model decimated to a share of its
// triangles (every chunk alike, so the materials stay), where what goes is
// below a pixel or two on the screen. The rider keeps more: a limb cannot
// lose its joints, only thin down. The bike's parts keep more than they
// would for their shape alone: their graphics span whole faces, which
// fewer triangles would stretch.
const int LEVELS[3] = {4, 5, 7};
const float BIKE_SHARES[3] = {0.6f, 0.4f, 0.36f};
const float WHEEL_SHARES[3] = {0.45f, 0.3f, 0.12f};
const float RIDER_SHARES[3] = {0.7f, 0.45f, 0.25f};

void add_model_levels(std::vector<gen_file>& base, const std::string& stem, const part_model& m,
                      const float shares[3] = BIKE_SHARES) {
  add_model(base, stem + ".qm", m);
  for (int k = 0; k < 3; k++) {
    part_model coarse = m;
    for (chunk& c : coarse.chunks) {
      const size_t target = (size_t)std::ceil((double)(c.tris.size() / 3) * shares[k]);
      gen_decimate(c.verts, c.tris, target);
    }
    add_model(base, stem + "_lod" + std::to_string(LEVELS[k]) + ".qm", coarse);
  }
}

// The maps of one layout, shared by all its skins: "<maps>_norm.png" and
// "<maps>_spec.png".
void add_layout_maps(std::vector<gen_file>& base, const std::string& maps, const relief reliefs[4],
                     const int shine[4]) {
  base.push_back({maps + "_norm.png", band_normal_map(reliefs)});
  base.push_back({maps + "_spec.png", band_specular_map(shine, reliefs)});
}

// A skin's texture, and the names its maps are looked up by, which show
// its layout's maps.
void add_skin(std::vector<gen_file>& base, const std::string& skin, const std::string& png, const std::string& maps) {
  base.push_back({skin + ".png", png});
  base.push_back({skin + "_norm.seq", gen_still_seq("@" + maps + "_norm.png")});
  base.push_back({skin + "_spec.seq", gen_still_seq("@" + maps + "_spec.png")});
}

}  // namespace

void gen_model_data(std::vector<gen_file>& base) {
  static const char* const stems[] = {"crf250", "kx250f", "rmz250", "yz250f", "cr125",
                                      "kx125",  "rm125",  "yz125",  "125sx"};
  for (const char* stem : stems) {
    const std::string s = stem;
    add_model_levels(base, s + "_frame", frame_model());
    add_model_levels(base, s + "_fork_upper", fork_upper_model());
    add_model_levels(base, s + "_fork_lower", fork_lower_model());
    add_model_levels(base, s + "_swingarm", swingarm_model());
    // A plate is one box: nothing to take away.
    add_model(base, s + "_side_plates.qm", side_plates_model());
    add_model(base, s + "_front_plate.qm", front_plate_model());
  }

  // Each make's graphics: its colour with swept stripes by default, and
  // the kits a rider can pick: a white two-tone in the make's colour, and
  // black with chevrons and a black frame.
  struct make {
    const char* name;
    rgb colour;
    int kits;
  };
  static const make makes[] = {
      {"crf250", {200, 30, 30}, 1}, {"kx250f", {60, 170, 40}, 1},  {"rmz250", {235, 200, 20}, 1},
      {"yz250f", {30, 60, 190}, 1}, {"cr125", {210, 40, 35}, 1},   {"kx125", {70, 180, 50}, 1},
      {"rm125", {240, 210, 30}, 1}, {"yz125", {40, 70, 200}, 1},   {"125sx", {240, 120, 20}, 0},
      {"yz250f_se", {235, 235, 240}, 1},
  };
  const rgb white = {240, 240, 240}, black = {28, 28, 32}, silver = {175, 178, 185}, seat = {30, 30, 32};
  add_layout_maps(base, "bike", BIKE_RELIEF, BIKE_SHINE);
  for (const make& m : makes) {
    // The special edition is white: its graphics are in the blue of its make.
    const bool white_make = m.colour.r > 200 && m.colour.g > 200 && m.colour.b > 200;
    const rgb colour = white_make ? rgb{30, 60, 190} : m.colour;
    add_skin(base, m.name, bike_kit_texture({m.colour, white_make ? colour : white, black, seat, silver, KIT_STRIPES}),
             "bike");
    if (!m.kits) continue;
    const std::string stem = m.name;
    add_skin(base, stem + "-team", bike_kit_texture({white, colour, black, seat, silver, KIT_TWO_TONE}), "bike");
    add_skin(base, stem + "-shadow", bike_kit_texture({black, colour, white, {70, 70, 74}, {45, 45, 50}, KIT_CHEVRONS}),
             "bike");
  }

  add_model_levels(base, "front_wheel", wheel_model(0.8333333f), WHEEL_SHARES);
  add_model_levels(base, "rear_wheel", wheel_model(0.75f), WHEEL_SHARES);
  // Tyre, hubs and spokes, rims: silver, black, or gold rims.
  add_layout_maps(base, "wheels", WHEEL_RELIEF, WHEEL_SHINE);
  const rgb tyre = {28, 28, 28};
  const rgb wheels[3][4] = {{tyre, tyre, {190, 192, 198}, {190, 192, 198}},
                            {tyre, tyre, {70, 70, 75}, {25, 25, 28}},
                            {tyre, tyre, {190, 192, 198}, {214, 172, 64}}};
  static const char* const wheel_names[3] = {"wheels", "wheels-black", "wheels-gold"};
  for (int k = 0; k < 3; k++) add_skin(base, wheel_names[k], layout_picture(wheels[k], [](std::vector<uint8_t>&) {}), "wheels");

  add_model_levels(base, "rider_body", rider_body_model(0), RIDER_SHARES);
  // The first-person body is only ever seen from its own seat.
  add_model(base, "rider_body_fp.qm", rider_body_model(1));
  add_model(base, "rider_plate.qm", rider_plate_model());
  add_layout_maps(base, "rider_body", GEAR_RELIEF, GEAR_SHINE);
  struct gear_look {
    const char* name;
    gear_scheme scheme;
  };
  static const gear_look gear[] = {
      {"rider_body",
       {{30, 80, 200}, {20, 40, 110}, {235, 235, 235}, {40, 40, 48}, {30, 80, 200}, {20, 20, 20}, {230, 230, 230}}},
      {"rider_body-red",
       {{200, 30, 35}, {30, 30, 30}, {245, 245, 245}, {240, 240, 240}, {200, 30, 35}, {230, 230, 230}, {200, 30, 35}}},
      {"rider_body-black",
       {{28, 28, 32}, {240, 120, 20}, {240, 120, 20}, {28, 28, 32}, {240, 120, 20}, {40, 40, 40}, {240, 120, 20}}},
      {"rider_body-lime",
       {{150, 200, 40}, {20, 20, 20}, {20, 20, 20}, {20, 20, 20}, {150, 200, 40}, {200, 200, 200}, {20, 20, 20}}},
      {"rider_body-white",
       {{235, 235, 235}, {30, 60, 160}, {200, 30, 35}, {30, 60, 160}, {235, 235, 235}, {235, 235, 235}, {30, 60, 160}}},
  };
  for (const gear_look& g : gear) add_skin(base, g.name, gear_texture(g.scheme), "rider_body");
  add_model_levels(base, "rider_head", head_model(), RIDER_SHARES);
  add_layout_maps(base, "rider_head", HELMET_RELIEF, HELMET_SHINE);
  struct helmet_look {
    const char* name;
    helmet_scheme scheme;
  };
  static const helmet_look helmets[] = {
      {"rider_head", {{240, 240, 240}, {200, 30, 30}, {25, 25, 25}, {25, 25, 25}, {120, 160, 220}, HELMET_CENTRE_STRIPE}},
      {"rider_head-red", {{200, 30, 30}, {245, 245, 245}, {20, 20, 20}, {245, 245, 245}, {70, 70, 80}, HELMET_CAP}},
      {"rider_head-black", {{25, 25, 28}, {240, 200, 30}, {240, 240, 240}, {25, 25, 28}, {220, 170, 60}, HELMET_SIDE_FLASH}},
      {"rider_head-yellow",
       {{240, 205, 30}, {25, 25, 28}, {245, 245, 245}, {25, 25, 28}, {90, 140, 220}, HELMET_CENTRE_STRIPE}},
      {"rider_head-blue", {{30, 70, 190}, {245, 245, 245}, {200, 30, 30}, {245, 245, 245}, {180, 200, 220}, HELMET_SIDE_FLASH}},
  };
  for (const helmet_look& h : helmets) add_skin(base, h.name, helmet_texture(h.scheme), "rider_head");
}
