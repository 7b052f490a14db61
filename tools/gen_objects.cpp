// Trackside objects: the pictures of trees, banners and flaggers painted
// texel by texel, the hay bale and water tower models, the sky with its
// sun, and the track-file lines that place them. Everything is drawn from
// fixed seeds, so the same sources give the same bytes.
#include "tools/gen_objects.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/gen_image.h"

namespace {

const float PI = 3.14159265358979f;
const int SKY_FACE_COUNT = 5;

uint32_t hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

float rand01(uint32_t a, uint32_t b, uint32_t c) { return (float)(hash(a, b, c) & 0xffffff) / 16777216.0f; }

// Smooth value noise over a lattice of cell size 1.
float noise(float x, float y, uint32_t seed) {
  const int ix = (int)std::floor(x), iy = (int)std::floor(y);
  const float fx = x - (float)ix, fy = y - (float)iy;
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  auto at = [&](int i, int j) { return rand01((uint32_t)i, (uint32_t)j, seed); };
  const float a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
  const float b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
  return a + (b - a) * sy;
}

float fbm(float x, float y, uint32_t seed) {
  return 0.5f * noise(x, y, seed) + 0.3f * noise(2.1f * x, 2.1f * y, seed + 1) +
         0.2f * noise(4.3f * x, 4.3f * y, seed + 2);
}

uint8_t byte(float v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5f)); }

// An RGBA picture; (u, v) runs 0..1 across and up, rows are stored top
// to bottom.
struct canvas {
  int w, h;
  std::vector<uint8_t> px;
  canvas(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_ * 4, 0) {}
  uint8_t* at(int x, int y) { return &px[((size_t)y * w + x) * 4]; }
  void put(int x, int y, float r, float g, float b, float a = 255) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = at(x, y);
    p[0] = byte(r), p[1] = byte(g), p[2] = byte(b), p[3] = byte(a);
  }
  // Calls f(x, y, u, v) for every texel.
  template <typename F>
  void each(F f) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) f(x, y, (x + 0.5f) / w, 1.0f - (y + 0.5f) / h);
  }
  // Fills the segment from (u0, v0) to (u1, v1), radius in u units.
  void stroke(float u0, float v0, float u1, float v1, float radius, float r, float g, float b) {
    const float aspect = (float)h / (float)w;
    each([&](int x, int y, float u, float v) {
      const float dx = u1 - u0, dy = (v1 - v0) * aspect;
      const float px_ = u - u0, py = (v - v0) * aspect;
      float t = (px_ * dx + py * dy) / (dx * dx + dy * dy + 1e-12f);
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
      const float ex = px_ - t * dx, ey = py - t * dy;
      if (ex * ex + ey * ey <= radius * radius) put(x, y, r, g, b);
    });
  }
  // Clear texels take the mean colour of the painted ones, so filtering
  // at a cut-out's edge blends toward its own colour, not toward black.
  std::string png() const {
    std::vector<uint8_t> out = px;
    double sum[3] = {0, 0, 0};
    long n = 0;
    for (size_t k = 0; k < out.size(); k += 4)
      if (out[k + 3]) sum[0] += out[k], sum[1] += out[k + 1], sum[2] += out[k + 2], n++;
    for (size_t k = 0; n && k < out.size(); k += 4)
      if (!out[k + 3])
        for (int c = 0; c < 3; c++) out[k + c] = (uint8_t)(sum[c] / (double)n + 0.5);
    return gen_png_rgba(w, h, out.data());
  }
};

// ---- trees

struct leaf_colour {
  float r, g, b;
};

// A crown of leaf clusters: each cluster a disc whose texels are leaves
// where the noise is high enough, so light shows through between them.
void paint_crown(canvas& c, int clusters, float cu, float cv, float ru, float rv, float size, leaf_colour base,
                 uint32_t seed) {
  const float aspect = (float)c.h / (float)c.w;
  for (int k = 0; k < clusters; k++) {
    // Rejection inside the crown's ellipse, fixed by the seed.
    float ou = 0, ov = 0;
    for (int tries = 0; tries < 16; tries++) {
      ou = rand01(seed, (uint32_t)k, (uint32_t)tries) * 2 - 1;
      ov = rand01(seed + 7, (uint32_t)k, (uint32_t)tries) * 2 - 1;
      if (ou * ou + ov * ov <= 1) break;
    }
    const float ku = cu + ou * ru, kv = cv + ov * rv;
    const float radius = size * (0.7f + 0.6f * rand01(seed + 3, (uint32_t)k, 0));
    // Clusters on the sunny upper left are lighter.
    const float light = 0.75f + 0.35f * (0.5f - 0.5f * ou) * (0.5f + 0.5f * ov) + 0.15f * rand01(seed, (uint32_t)k, 99);
    c.each([&](int x, int y, float u, float v) {
      const float du = u - ku, dv = (v - kv) * aspect;
      const float d = std::sqrt(du * du + dv * dv) / radius;
      if (d > 1) return;
      const float n = fbm(u * 40.0f, v * 40.0f * aspect, seed + 11);
      if (n < 0.32f + 0.25f * d) return;  // the gaps between leaves
      const float shade = light * (0.8f + 0.4f * n) * (1.0f - 0.35f * d);
      c.put(x, y, base.r * shade, base.g * shade, base.b * shade);
    });
  }
}

void paint_trunk(canvas& c, float top, float width, float r, float g, float b, uint32_t seed, bool birch) {
  c.each([&](int x, int y, float u, float v) {
    if (v > top) return;
    const float half = width * (1.0f - 0.3f * v / top);
    if (std::fabs(u - 0.5f) > half) return;
    const float across = (u - 0.5f) / half;  // -1 left .. 1 right
    float k = 1.0f - 0.35f * across * across + 0.12f * (noise(u * 60, v * 8, seed) - 0.5f);
    if (birch && noise(u * 10, v * 30, seed + 5) > 0.72f) k *= 0.25f;  // the dark marks on the bark
    c.put(x, y, r * k, g * k, b * k);
  });
}

std::string pine_picture() {
  canvas c(128, 256);
  paint_trunk(c, 0.25f, 0.035f, 92, 64, 44, 21, false);
  // Tiers of drooping boughs, widest at the bottom.
  const int tiers = 7;
  for (int t = 0; t < tiers; t++) {
    const float bottom = 0.1f + 0.12f * (float)t, top = bottom + 0.24f;
    const float width = 0.47f * (1.0f - (float)t / (tiers + 0.5f));
    c.each([&](int x, int y, float u, float v) {
      if (v < bottom || v > top) return;
      const float along = (v - bottom) / (top - bottom);  // 0 at the bough tips, 1 at the tier's top
      const float edge = width * (1.0f - along) * (0.8f + 0.4f * noise(u * 30, v * 30, 31 + t));
      const float du = std::fabs(u - 0.5f);
      if (du > edge) return;
      if (fbm(u * 50, v * 90, 40 + t) < 0.3f + 0.3f * du / (edge + 1e-6f)) return;  // needles
      const float side = u < 0.5f ? 1.12f : 0.86f;
      const float k = side * (0.7f + 0.45f * along) * (0.85f + 0.3f * noise(u * 70, v * 70, 50));
      c.put(x, y, 30 * k, 72 * k, 42 * k);
    });
  }
  return c.png();
}

std::string oak_picture() {
  canvas c(128, 128);
  paint_trunk(c, 0.42f, 0.06f, 96, 74, 52, 61, false);
  // Two boughs from the trunk into the crown.
  c.stroke(0.5f, 0.3f, 0.3f, 0.52f, 0.025f, 84, 64, 44);
  c.stroke(0.5f, 0.34f, 0.72f, 0.55f, 0.022f, 84, 64, 44);
  paint_crown(c, 46, 0.5f, 0.64f, 0.38f, 0.26f, 0.14f, {62, 104, 40}, 71);
  return c.png();
}

std::string poplar_picture() {
  canvas c(64, 256);
  paint_trunk(c, 0.2f, 0.07f, 104, 90, 70, 81, false);
  paint_crown(c, 110, 0.5f, 0.58f, 0.3f, 0.4f, 0.26f, {88, 122, 46}, 91);
  return c.png();
}

std::string birch_picture() {
  canvas c(64, 128);
  paint_trunk(c, 0.7f, 0.06f, 236, 232, 222, 101, true);
  paint_crown(c, 34, 0.5f, 0.66f, 0.36f, 0.28f, 0.16f, {120, 160, 70}, 111);
  return c.png();
}

// ---- banners: posts at both ends and a cloth between them; no lettering

std::string banner_picture(int design) {
  canvas c(256, 64);
  const float cloth_lo = 0.35f, cloth_hi = 0.95f;
  c.each([&](int x, int y, float u, float v) {
    const bool post = (u < 0.03f || u > 0.97f) && v < 0.98f;
    if (post) {
      const float k = 0.8f + 0.2f * std::fabs(std::fmod(u * 33.0f, 1.0f) - 0.5f);
      c.put(x, y, 70 * k, 72 * k, 76 * k);
      return;
    }
    if (v < cloth_lo || v > cloth_hi) return;
    const float s = (v - cloth_lo) / (cloth_hi - cloth_lo);  // 0 bottom .. 1 top of the cloth
    const bool hem = s < 0.06f || s > 0.94f;
    float r = 0, g = 0, b = 0;
    switch (design) {
      case 0: {  // blue with white diagonal stripes, yellow hems
        const bool stripe = std::fmod(u * 20.0f + s * 1.2f, 1.0f) < 0.32f;
        r = stripe ? 240 : 30, g = stripe ? 242 : 70, b = stripe ? 245 : 170;
        if (hem) r = 250, g = 200, b = 30;
        break;
      }
      case 1: {  // red and white chevrons pointing along the track
        const float k = std::fmod(u * 10.0f + std::fabs(s - 0.5f) * 1.4f, 1.0f);
        const bool white = k < 0.45f;
        r = white ? 245 : 200, g = white ? 245 : 30, b = white ? 240 : 35;
        if (hem) r = g = b = 30;
        break;
      }
      case 2: {  // green with a black and white checker band
        const bool band = s > 0.33f && s < 0.67f;
        const bool white = ((int)(u * 48.0f) + (int)(s * 6.0f)) % 2 == 0;
        r = band ? (white ? 240 : 20) : 30, g = band ? (white ? 240 : 20) : 140, b = band ? (white ? 240 : 20) : 60;
        break;
      }
      default: {  // orange with a white wave
        const float wave = 0.5f + 0.22f * std::sin(u * 2 * PI * 4);
        const bool white = std::fabs(s - wave) < 0.09f;
        r = white ? 250 : 240, g = white ? 248 : 120, b = white ? 240 : 20;
        if (hem) r = g = b = 245;
        break;
      }
    }
    // The cloth sags and creases a little between the posts.
    const float k = 0.88f + 0.12f * std::cos((u - 0.5f) * PI) - 0.06f * noise(u * 24, s * 3, 131 + design);
    c.put(x, y, r * k, g * k, b * k);
  });
  return c.png();
}

// ---- flaggers: a marshal in a high-visibility vest

enum flag_kind { FLAG_PLAIN, FLAG_CHECKER, FLAG_CROSSED, FLAG_ROLLED };

struct flag_look {
  flag_kind kind;
  float r, g, b;
};

// arm: the flag arm's angle in radians from straight down (pi = straight
// up); walking spreads the legs.
std::string flagger_picture(float arm, flag_look flag, bool walking) {
  canvas c(64, 128);
  const float trousers[3] = {40, 46, 70}, vest[3] = {250, 120, 20}, skin[3] = {226, 184, 150};
  // Legs and boots.
  const float spread = walking ? 0.1f : 0.045f;
  c.stroke(0.46f, 0.45f, 0.5f - spread, 0.04f, 0.05f, trousers[0], trousers[1], trousers[2]);
  c.stroke(0.54f, 0.45f, 0.5f + spread, 0.04f, 0.05f, trousers[0], trousers[1], trousers[2]);
  c.stroke(0.5f - spread - 0.02f, 0.025f, 0.5f - spread + 0.06f, 0.025f, 0.035f, 30, 26, 22);
  c.stroke(0.5f + spread - 0.02f, 0.025f, 0.5f + spread + 0.06f, 0.025f, 0.035f, 30, 26, 22);
  // Torso with the vest's reflective band, the resting arm, the head and cap.
  c.each([&](int x, int y, float u, float v) {
    if (std::fabs(u - 0.5f) < 0.12f && v > 0.44f && v < 0.74f) {
      const bool band = v > 0.55f && v < 0.58f;
      const float k = u < 0.5f ? 1.0f : 0.85f;
      if (band)
        c.put(x, y, 225 * k, 228 * k, 230 * k);
      else
        c.put(x, y, vest[0] * k, vest[1] * k, vest[2] * k);
    }
  });
  c.stroke(0.39f, 0.72f, 0.34f, 0.5f, 0.04f, vest[0] * 0.9f, vest[1] * 0.9f, vest[2] * 0.9f);
  c.each([&](int x, int y, float u, float v) {
    const float du = u - 0.5f, dv = (v - 0.81f) * 2.0f;
    if (du * du + dv * dv < 0.09f * 0.09f) c.put(x, y, skin[0], skin[1], skin[2]);
    if (v > 0.84f && v < 0.88f && std::fabs(du) < 0.1f) c.put(x, y, 30, 40, 120);  // cap
    if (v >= 0.84f && v < 0.86f && du > 0 && du < 0.16f) c.put(x, y, 30, 40, 120);  // its peak
  });
  // The flag arm from the shoulder, the stick, and the flag.
  const float su = 0.6f, sv = 0.72f, aspect = 2.0f;
  const float hu = su + 0.2f * std::sin(arm), hv = sv - 0.2f * std::cos(arm) / aspect;
  c.stroke(su, sv, hu, hv, 0.04f, vest[0] * 0.9f, vest[1] * 0.9f, vest[2] * 0.9f);
  const float tu = hu + 0.34f * std::sin(arm), tv = hv - 0.34f * std::cos(arm) / aspect;
  c.stroke(hu, hv, tu, tv, 0.012f, 60, 50, 40);
  if (flag.kind == FLAG_ROLLED) {
    c.stroke(hu + 0.6f * (tu - hu), hv + 0.6f * (tv - hv), tu, tv, 0.03f, flag.r, flag.g, flag.b);
    return c.png();
  }
  // The cloth hangs from the outer part of the stick, away from the body.
  const float fu0 = hu + 0.45f * (tu - hu), fv0 = hv + 0.45f * (tv - hv);
  const float du = tu - fu0, dv = (tv - fv0) * aspect;
  const float len = std::sqrt(du * du + dv * dv) + 1e-6f;
  const float nu = dv / len, nv = -du / len;  // across the stick, to the flag's side
  const float side = nu > 0 ? 1.0f : -1.0f;
  c.each([&](int x, int y, float u, float v) {
    const float pu = u - fu0, pv = (v - fv0) * aspect;
    const float a = (pu * du + pv * dv) / (len * len);  // 0..1 along the stick
    const float b = side * (pu * nu + pv * nv);         // away from it
    const float wave = 0.03f * std::sin(a * 2 * PI * 1.5f + b * 8);
    if (a < 0 || a > 1 || b < 0.01f || b > 0.4f + wave) return;
    float r = flag.r, g = flag.g, bl = flag.b;
    if (flag.kind == FLAG_CHECKER) {
      const bool white = ((int)(a * 5) + (int)(b * 16)) % 2 == 0;
      r = g = bl = white ? 245 : 20;
    } else if (flag.kind == FLAG_CROSSED && a < 0.5f) {
      r = 245, g = 245, bl = 245;  // the half-way flag: green and white
    }
    const float k = 0.85f + 0.15f * std::sin(a * 2 * PI * 1.5f + b * 8);
    c.put(x, y, r * k, g * k, bl * k);
  });
  return c.png();
}

// ---- models

struct mesh {
  std::vector<float> verts;  // position, normal, u, v
  std::vector<int> tris;
  float shininess = 8, alpha = 1, specular = 0.1f;
  int vertex(const float p[3], const float n[3], float u, float v) {
    verts.insert(verts.end(), {p[0], p[1], p[2], n[0], n[1], n[2], u, v});
    return (int)(verts.size() / 8) - 1;
  }
  // Axis-aligned box, each face's texture spread over u0..u1, v0..v1.
  void box(float x0, float y0, float z0, float x1, float y1, float z1, float u0 = 0, float u1 = 1, float v0 = 0,
           float v1 = 1) {
    const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    for (int axis = 0; axis < 3; axis++)
      for (int side = 0; side < 2; side++) {
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        int k[4];
        for (int c = 0; c < 4; c++) {
          float p[3], n[3] = {0, 0, 0};
          p[axis] = side ? hi[axis] : lo[axis];
          const int ua = c == 1 || c == 2, ub = c >= 2;
          p[a] = ua ? hi[a] : lo[a];
          p[b] = ub ? hi[b] : lo[b];
          n[axis] = side ? 1.0f : -1.0f;
          k[c] = vertex(p, n, ua ? u1 : u0, ub ? v1 : v0);
        }
        // Counter-clockwise seen from outside.
        if (side)
          tris.insert(tris.end(), {k[0], k[1], k[2], k[0], k[2], k[3]});
        else
          tris.insert(tris.end(), {k[0], k[2], k[1], k[0], k[3], k[2]});
      }
  }
  // Upright cylinder about (x, z), open ends capped.
  void cylinder(float x, float z, float y0, float y1, float radius, int sides, float u0, float u1) {
    for (int s = 0; s < sides; s++) {
      const float a0 = 2 * PI * (float)s / (float)sides, a1 = 2 * PI * (float)(s + 1) / (float)sides;
      const float n0[3] = {std::cos(a0), 0, std::sin(a0)}, n1[3] = {std::cos(a1), 0, std::sin(a1)};
      const float p0[3] = {x + radius * n0[0], y0, z + radius * n0[2]};
      const float p1[3] = {x + radius * n1[0], y0, z + radius * n1[2]};
      const float p2[3] = {p1[0], y1, p1[2]}, p3[3] = {p0[0], y1, p0[2]};
      const float us0 = u0 + (u1 - u0) * (float)s / (float)sides, us1 = u0 + (u1 - u0) * (float)(s + 1) / (float)sides;
      const int a = vertex(p0, n0, us0, 0), b = vertex(p1, n1, us1, 0), c = vertex(p2, n1, us1, 1),
                d = vertex(p3, n0, us0, 1);
      tris.insert(tris.end(), {a, c, b, a, d, c});
      const float up[3] = {0, 1, 0}, down[3] = {0, -1, 0};
      const float centre_top[3] = {x, y1, z}, centre_bottom[3] = {x, y0, z};
      const int t0 = vertex(centre_top, up, (u0 + u1) / 2, 0.5f), t1 = vertex(p3, up, us0, 1),
                t2 = vertex(p2, up, us1, 1);
      tris.insert(tris.end(), {t0, t2, t1});
      const int b0 = vertex(centre_bottom, down, (u0 + u1) / 2, 0.5f), b1 = vertex(p0, down, us0, 0),
                b2 = vertex(p1, down, us1, 0);
      tris.insert(tris.end(), {b0, b1, b2});
    }
  }
};

// A round bale lying on its side along x, from x0 to x1, its rim rounded
// off over the last bevel feet (none when 0); the sides map the left half
// of the picture, the ends the disc in its right half.
void round_bale(mesh& m, float x0, float x1, float y, float radius, float bevel, int sides) {
  struct ring {
    float x, r, u;
  };
  std::vector<ring> rings = {{x0 + bevel, radius, 0.04f}, {x1 - bevel, radius, 0.46f}};
  if (bevel > 0) {
    rings.insert(rings.begin(), {x0, radius - bevel, 0.0f});
    rings.push_back({x1, radius - bevel, 0.5f});
  }
  for (size_t k = 0; k + 1 < rings.size(); k++) {
    const ring &a = rings[k], &b = rings[k + 1];
    // Normal of the band in (along, outward) terms.
    const float na = -(b.r - a.r), nr = b.x - a.x, nl = std::sqrt(na * na + nr * nr);
    for (int s = 0; s < sides; s++) {
      const float t0 = 2 * PI * (float)s / (float)sides, t1 = 2 * PI * (float)(s + 1) / (float)sides;
      const float c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1);
      const float n0[3] = {na / nl, nr / nl * c0, nr / nl * s0}, n1[3] = {na / nl, nr / nl * c1, nr / nl * s1};
      const float pa0[3] = {a.x, y + a.r * c0, a.r * s0}, pb0[3] = {b.x, y + b.r * c0, b.r * s0};
      const float pa1[3] = {a.x, y + a.r * c1, a.r * s1}, pb1[3] = {b.x, y + b.r * c1, b.r * s1};
      const float v0 = (float)s / (float)sides, v1 = (float)(s + 1) / (float)sides;
      const int i0 = m.vertex(pa0, n0, a.u, v0), i1 = m.vertex(pb0, n0, b.u, v0), i2 = m.vertex(pb1, n1, b.u, v1),
                i3 = m.vertex(pa1, n1, a.u, v1);
      m.tris.insert(m.tris.end(), {i0, i3, i2, i0, i2, i1});
    }
  }
  // The ends: fans over the spiral of the rolled straw.
  for (int end = 0; end < 2; end++) {
    const float x = end ? x1 : x0, r = radius - bevel, dir = end ? 1.0f : -1.0f;
    const float n[3] = {dir, 0, 0}, centre[3] = {x, y, 0};
    const int c = m.vertex(centre, n, 0.75f, 0.5f);
    for (int s = 0; s < sides; s++) {
      const float t0 = 2 * PI * (float)s / (float)sides, t1 = 2 * PI * (float)(s + 1) / (float)sides;
      const float p0[3] = {x, y + r * std::cos(t0), r * std::sin(t0)};
      const float p1[3] = {x, y + r * std::cos(t1), r * std::sin(t1)};
      // The disc turns with the end it is on, so both ends read the same.
      const int a = m.vertex(p0, n, 0.75f + 0.24f * dir * std::sin(t0), 0.5f + 0.48f * std::cos(t0));
      const int b = m.vertex(p1, n, 0.75f + 0.24f * dir * std::sin(t1), 0.5f + 0.48f * std::cos(t1));
      if (end)
        m.tris.insert(m.tris.end(), {c, a, b});
      else
        m.tris.insert(m.tris.end(), {c, b, a});
    }
  }
}

std::string qm(const std::vector<mesh>& meshes) {
  std::string out = "QM1\n";
  for (const mesh& m : meshes) gen_qm_chunk(&out, m.verts, m.tris, m.shininess, m.alpha, m.specular);
  return out;
}

// Straw: fibres along the bale (u), two twine bands across it; the height
// of the fibres also makes the normal map.
float straw_height(float u, float v) {
  const float fibres = fbm(u * 6, v * 70, 201);
  const float twine = std::fabs(std::fmod(u * 2.0f + 0.25f, 1.0f) - 0.5f) < 0.035f ? -0.6f : 0.0f;
  return fibres + twine;
}

std::string straw_picture() {
  const int side = 128;
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const float u = (x + 0.5f) / side, v = (y + 0.5f) / side;
      const float h = straw_height(u, v);
      uint8_t* p = &px[((size_t)y * side + x) * 3];
      if (h < -0.1f) {
        p[0] = 120, p[1] = 84, p[2] = 40;  // twine
        continue;
      }
      const float k = 0.7f + 0.5f * h;
      p[0] = byte(222 * k), p[1] = byte(188 * k), p[2] = byte(98 * k);
    }
  return gen_png_rgb(side, side, px.data());
}

std::string straw_normal_map() {
  const int side = 128;
  std::vector<uint8_t> px((size_t)side * side * 3);
  const float e = 1.0f / side;
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const float u = (x + 0.5f) / side, v = (y + 0.5f) / side;
      const float dx = (straw_height(u + e, v) - straw_height(u - e, v)) * 2.0f;
      const float dy = (straw_height(u, v + e) - straw_height(u, v - e)) * 2.0f;
      float n[3] = {-dx, dy, 1};
      const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      uint8_t* p = &px[((size_t)y * side + x) * 3];
      for (int k = 0; k < 3; k++) p[k] = byte(127.5f + 127.5f * n[k] / l);
    }
  return gen_png_rgb(side, side, px.data());
}

// Dry straw hardly shines: a faint sheen on the fibres' ridges, none on
// the twine.
std::string straw_specular_map() {
  const int side = 128;
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const float u = (x + 0.5f) / side, v = (y + 0.5f) / side;
      const float h = straw_height(u, v);
      uint8_t* p = &px[((size_t)y * side + x) * 3];
      p[0] = p[1] = p[2] = h < -0.1f ? 6 : byte(14 + 26 * h);
    }
  return gen_png_rgb(side, side, px.data());
}

// A round bale's straw, left half of the picture the rolled side (fibres
// round the bale, v, with the net wrap's strands across them), right half
// the end's disc, its layers wound in a spiral; the height also makes the
// normal map.
const int BALE_W = 256, BALE_H = 128;

// The wrap's strands round the bale, nine along it.
bool bale_strand(float u) { return u < 0.5f && std::fabs(std::fmod(u * 18.0f, 1.0f) - 0.5f) < 0.03f; }

float round_bale_height(float u, float v) {
  if (u < 0.5f) {
    const float along = u * 2;
    const float fibres = fbm(along * 40, v * 5, 211);
    // The net: strands round the bale, crossed by a looser diagonal mesh.
    const float strand = std::fabs(std::fmod(along * 9.0f, 1.0f) - 0.5f) < 0.05f ? 1.0f : 0.0f;
    const float mesh_ = std::fabs(std::fmod(along * 9.0f + v * 24.0f, 1.0f) - 0.5f) < 0.03f ? 0.6f : 0.0f;
    return fibres + 0.35f * std::fmax(strand, mesh_);
  }
  const float ex = (u - 0.75f) / 0.25f, ey = (v - 0.5f) / 0.5f;
  const float r = std::fmin(1.0f, std::sqrt(ex * ex + ey * ey)), a = std::atan2(ey, ex);
  // Eleven turns of straw from the core out, each layer a ridge.
  const float phase = r * 11.0f - a / (2 * PI);
  const float layer = 0.5f + 0.5f * std::cos(2 * PI * phase);
  return 0.55f * layer + 0.45f * fbm(a * 9.0f + r * 3.0f, r * 50.0f, 213);
}

std::string round_bale_picture() {
  std::vector<uint8_t> px((size_t)BALE_W * BALE_H * 3);
  for (int y = 0; y < BALE_H; y++)
    for (int x = 0; x < BALE_W; x++) {
      const float u = (x + 0.5f) / BALE_W, v = (y + 0.5f) / BALE_H;
      const float h = round_bale_height(u, v);
      // The outside has weathered toward grey in the sun and rain; the
      // cut ends show the golden straw inside, darker in the crevices.
      float r = 222, g = 188, b = 98;
      if (u < 0.5f) {
        const float weather = 0.35f + 0.3f * fbm(u * 8, v * 3, 215);
        r += (150 - r) * weather, g += (140 - g) * weather, b += (112 - b) * weather;
      }
      const float k = 0.62f + 0.55f * h;
      uint8_t* p = &px[((size_t)y * BALE_W + x) * 3];
      p[0] = byte(r * k), p[1] = byte(g * k), p[2] = byte(b * k);
      // The wrap's strands are pale plastic, half lost in the straw.
      if (bale_strand(u))
        p[0] = byte(0.5f * p[0] + 105 * k), p[1] = byte(0.5f * p[1] + 102 * k), p[2] = byte(0.5f * p[2] + 95 * k);
    }
  return gen_png_rgb(BALE_W, BALE_H, px.data());
}

std::string round_bale_normal_map() {
  std::vector<float> h((size_t)BALE_W * BALE_H);
  for (int y = 0; y < BALE_H; y++)
    for (int x = 0; x < BALE_W; x++)
      h[(size_t)y * BALE_W + x] = 1.5f * round_bale_height((x + 0.5f) / BALE_W, (y + 0.5f) / BALE_H);
  return gen_normal_map_png(BALE_W, BALE_H, h, false);
}

// Straw hardly shines; the plastic strands of the wrap do a little.
std::string round_bale_specular_map() {
  std::vector<uint8_t> px((size_t)BALE_W * BALE_H * 3);
  for (int y = 0; y < BALE_H; y++)
    for (int x = 0; x < BALE_W; x++) {
      const float u = (x + 0.5f) / BALE_W, v = (y + 0.5f) / BALE_H;
      uint8_t* p = &px[((size_t)y * BALE_W + x) * 3];
      p[0] = p[1] = p[2] = bale_strand(u) ? 90 : byte(12 + 24 * round_bale_height(u, v));
    }
  return gen_png_rgb(BALE_W, BALE_H, px.data());
}

// The tower's steel in relief: the tank's plates overlap at the paint's
// seams with a row of rivets along each, the legs' paint lies flat.
std::string tower_normal_map() {
  const int side = 64;
  std::vector<float> h((size_t)side * side);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const float u = (x + 0.5f) / side, v = (y + 0.5f) / side;
      float k = 0;
      if (u < 0.5f) {
        // Each plate steps up toward the seam above it, as lapped plates do.
        const float f = std::fmod(v * 4.0f, 1.0f);
        k = 1.5f * f;
        const float rivet_v = std::fabs(f - 0.08f) * side / 4.0f, rivet_u = std::fabs(std::fmod(u * 16.0f, 1.0f) - 0.5f) * 4.0f;
        if (rivet_u * rivet_u + rivet_v * rivet_v < 1.0f) k += 1.2f * (1 - rivet_u * rivet_u - rivet_v * rivet_v);
      } else {
        k = 0.6f * fbm(u * 24, v * 24, 303);  // pitted rust
      }
      h[(size_t)y * side + x] = k;
    }
  return gen_normal_map_png(side, side, h, true);
}

// A roost clod: a few crumbs of earth in a loose spray, light grey so the
// ground's roost colour tints them, lit from above, with soft edges.
std::string roost_picture() {
  canvas c(64, 64);
  struct crumb {
    float u, v, r;
  };
  // Two lumps breaking apart and the crumbs they shed, mostly to one side.
  std::vector<crumb> crumbs = {{0.46f, 0.5f, 0.24f}, {0.64f, 0.4f, 0.15f}};
  for (uint32_t k = 0; k < 5; k++) {
    const float a = PI * (0.2f + 1.3f * rand01(401, k, 0)), d = 0.2f + 0.25f * rand01(401, k, 1);
    crumbs.push_back({0.5f + d * std::cos(a), 0.48f + d * std::sin(a), 0.03f + 0.06f * rand01(401, k, 2)});
  }
  c.each([&](int x, int y, float u, float v) {
    float best = 0, shade = 0;
    for (size_t k = 0; k < crumbs.size(); k++) {
      const crumb& m = crumbs[k];
      // A lumpy outline: the radius wobbles with the angle.
      const float du = u - m.u, dv = v - m.v, a = std::atan2(dv, du);
      const float r = m.r * (0.8f + 0.35f * noise(a * 2.0f + 3, (float)k, 405));
      const float d = std::sqrt(du * du + dv * dv) / r;
      if (d >= 1 || 1 - d <= best) continue;
      best = 1 - d;
      // Lit from the upper left; the crumb's grain on top.
      shade = 0.7f + 0.3f * (-du - dv * 0.5f) / r * 0.8f + 0.25f * (fbm(u * 20, v * 20, 407) - 0.5f);
    }
    if (best <= 0) return;
    const float alpha = best > 0.25f ? 255 : 255 * best / 0.25f;
    const float k = 225 * (shade < 0.35f ? 0.35f : (shade > 1.1f ? 1.1f : shade));
    c.put(x, y, k, k * 0.97f, k * 0.93f, alpha);
  });
  return c.png();
}

// The tower's paint: weathered galvanised steel in the left half, rust
// brown legs in the right half.
std::string tower_picture() {
  const int side = 64;
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const float u = (x + 0.5f) / side, v = (y + 0.5f) / side;
      const float n = fbm(u * 12, v * 12, 301);
      uint8_t* p = &px[((size_t)y * side + x) * 3];
      const bool seam = std::fabs(std::fmod(v * 4.0f, 1.0f) - 0.5f) > 0.46f;
      if (u < 0.5f) {
        const float k = (0.75f + 0.3f * n) * (seam ? 0.7f : 1.0f);
        p[0] = byte(170 * k), p[1] = byte(176 * k), p[2] = byte(182 * k);
      } else {
        const float k = 0.7f + 0.4f * n;
        p[0] = byte(120 * k), p[1] = byte(70 * k), p[2] = byte(44 * k);
      }
    }
  return gen_png_rgb(side, side, px.data());
}

// Its specular map: the galvanised half glints, the rust does not.
std::string tower_specular_map() {
  const int side = 64;
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const float u = (x + 0.5f) / side, v = (y + 0.5f) / side;
      const float k = u < 0.5f ? 150 + 80 * fbm(u * 12, v * 12, 301) : 20;
      uint8_t* p = &px[((size_t)y * side + x) * 3];
      p[0] = p[1] = p[2] = byte(k);
    }
  return gen_png_rgb(side, side, px.data());
}

std::string water_tower_model() {
  mesh steel;
  steel.shininess = 20;
  steel.specular = 0.4f;
  // Four legs with cross braces, the tank on top, a cone roof as a squat cylinder.
  const float leg = 0.35f, spread = 5.0f;
  for (int k = 0; k < 4; k++) {
    const float x = (k & 1) ? spread : -spread, z = (k & 2) ? spread : -spread;
    steel.box(x - leg, 0, z - leg, x + leg, 16, z + leg, 0.55f, 0.95f, 0, 1);
  }
  steel.box(-spread, 7.8f, -spread - 0.15f, spread, 8.2f, -spread + 0.15f, 0.55f, 0.95f, 0, 1);
  steel.box(-spread, 7.8f, spread - 0.15f, spread, 8.2f, spread + 0.15f, 0.55f, 0.95f, 0, 1);
  steel.box(-spread - 0.15f, 7.8f, -spread, -spread + 0.15f, 8.2f, spread, 0.55f, 0.95f, 0, 1);
  steel.box(spread - 0.15f, 7.8f, -spread, spread + 0.15f, 8.2f, spread, 0.55f, 0.95f, 0, 1);
  steel.cylinder(0, 0, 16, 24, 7.0f, 20, 0.05f, 0.45f);
  steel.cylinder(0, 0, 24, 26, 4.0f, 20, 0.05f, 0.45f);
  // The tank's shine: the same surface again, environment mapped.
  mesh shine;
  shine.shininess = -1;
  shine.alpha = 0.35f;
  shine.specular = 0.6f;
  shine.cylinder(0, 0, 16, 24, 7.02f, 20, 0.05f, 0.45f);
  return qm({steel, shine});
}

std::string hay_bale_model() {
  mesh bale;
  bale.box(-2.0f, 0.0f, -1.0f, 2.0f, 2.0f, 1.0f);
  return qm({bale});
}

// A run of three round bales, 12 ft along x, lying end to end as a
// crash barrier; each bale 5 ft across, settled a little into the ground.
// A track rings its field with a couple of hundred of them, so the
// coarser levels drop the rounded rims and sides: from 32 ft ten, from
// 128 ft one six-sided roll the length of the run.
std::string bale_wall_model(int level) {
  mesh bales;
  if (level == 2) {
    round_bale(bales, -6.0f, 6.0f, 2.35f, 2.4f, 0.0f, 6);
    return qm({bales});
  }
  for (int k = 0; k < 3; k++) {
    const float x0 = -6.0f + 4.0f * (float)k;
    if (level == 0)
      round_bale(bales, x0 + 0.05f, x0 + 3.95f, 2.35f, 2.5f, 0.3f, 16);
    else
      round_bale(bales, x0 + 0.05f, x0 + 3.95f, 2.35f, 2.45f, 0.0f, 10);
  }
  return qm({bales});
}

// Its shape: a row of spheres as thick as the bales, close enough that
// the envelope has no notch for a wheel to climb, and slippery enough
// that a bike pushed into it slides along it rather than up it.
std::string bale_wall_shape() {
  std::string out = "7\n";
  char line[128];
  for (int k = 0; k < 7; k++) {
    snprintf(line, sizeof line, "%f 2.350000 0.000000 2.400000 0.400000 25000.000000 2500.000000\n",
             -5.0f + (float)k * 10.0f / 6.0f);
    out += line;
  }
  return out;
}

// ---- sky

uint8_t* face_texel(std::vector<uint8_t>& px, int side, int x, int y) { return &px[((size_t)y * side + x) * 3]; }

// The sky's colour toward a unit direction, with the sun toward s.
void sky_colour(const float d[3], const float s[3], float rgb[3]) {
  const float up = d[1];
  const float t = up < 0 ? 0 : std::pow(up, 0.6f);
  rgb[0] = 206 - 140 * t, rgb[1] = 220 - 100 * t, rgb[2] = 238 - 36 * t;
  if (up < 0) {  // below the horizon: the haze beyond the hills
    const float k = 1.0f + 0.6f * up;
    rgb[0] *= k, rgb[1] *= k, rgb[2] *= k;
  }
  const float c = d[0] * s[0] + d[1] * s[1] + d[2] * s[2];
  const float angle = std::acos(c < -1 ? -1 : (c > 1 ? 1 : c)) * 180.0f / PI;
  // A white disc of 2.5 degrees and a warm glow around it.
  const float glow = angle < 2.5f ? 1.0f : std::exp(-(angle - 2.5f) / 5.0f) * 0.85f;
  rgb[0] += (255 - rgb[0]) * glow;
  rgb[1] += (252 - rgb[1]) * glow;
  rgb[2] += (240 - rgb[2]) * glow;
  if (angle < 2.5f) rgb[0] = rgb[1] = rgb[2] = 255;
}

// The sky textures of one cube face: its corners as the scene lays them
// (texture coordinates 1/128 .. 127/128 at the corners).
std::string sky_face(const float corners[4][3], const float sun[3]) {
  const int side = 128;
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const float s = ((x + 0.5f) / side - 1 / 128.0f) * 128 / 126.0f;
      const float t = ((y + 0.5f) / side - 1 / 128.0f) * 128 / 126.0f;
      float d[3];
      for (int k = 0; k < 3; k++)
        d[k] = corners[0][k] + (corners[3][k] - corners[0][k]) * s + (corners[1][k] - corners[0][k]) * t;
      const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (float& v : d) v /= l;
      float rgb[3];
      sky_colour(d, sun, rgb);
      uint8_t* p = face_texel(px, side, x, y);
      for (int k = 0; k < 3; k++) p[k] = byte(rgb[k]);
    }
  return gen_ppm(side, side, px.data());
}

// The environment map in the polar layout the model drawing reads: from
// the zenith at the centre outward to the nadir at the rim.
std::string sky_env(const float sun[3]) {
  const int side = 128;
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const float u = (x + 0.5f) / side * 2 - 1, v = (y + 0.5f) / side * 2 - 1;
      const float r = std::sqrt(u * u + v * v);
      const float polar = (r > 1 ? 1 : r) * PI;
      const float h = std::sin(polar);
      const float d[3] = {r > 0 ? h * u / r : 0, std::cos(polar), r > 0 ? h * v / r : 0};
      float rgb[3];
      sky_colour(d, sun, rgb);
      uint8_t* p = face_texel(px, side, x, y);
      for (int k = 0; k < 3; k++) p[k] = byte(rgb[k]);
    }
  return gen_ppm(side, side, px.data());
}

// Flare elements: a soft glow, a thin ring and a hexagonal iris ghost.
std::string flare_picture(int kind) {
  const int side = 64;
  std::vector<uint8_t> px((size_t)side * side * 3);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const float u = (x + 0.5f) / side * 2 - 1, v = (y + 0.5f) / side * 2 - 1;
      const float r = std::sqrt(u * u + v * v);
      float k = 0;
      if (kind == 0) {
        k = r >= 1 ? 0 : (1 - r) * (1 - r);
        // Faint rays.
        const float a = std::atan2(v, u);
        k += r >= 1 ? 0 : 0.25f * (1 - r) * std::pow(std::fabs(std::cos(a * 3)), 16.0f);
      } else if (kind == 1) {
        k = std::exp(-std::pow((r - 0.8f) / 0.06f, 2.0f));
      } else {
        const float a = std::atan2(v, u);
        const float sector = std::fmod(a + PI + PI / 6, PI / 3) - PI / 6;
        const float hex = r * std::cos(sector) / std::cos(PI / 6);
        k = hex < 0.85f ? 0.45f + 0.2f * hex : (hex < 0.9f ? 0.8f : 0.0f);
      }
      uint8_t* p = face_texel(px, side, x, y);
      p[0] = p[1] = p[2] = byte(255 * (k > 1 ? 1 : k));
    }
  return gen_png_rgb(side, side, px.data());
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

const char* const TREE_NAMES[GEN_TREE_KINDS] = {"@tree-pine.png", "@tree-oak.png", "@tree-poplar.png",
                                                "@tree-birch.png"};
// Width of each picture as a multiple of its height.
const float TREE_WIDTH[GEN_TREE_KINDS] = {0.5f, 1.0f, 0.25f, 0.5f};

// A flag waved between two arm angles: four poses swung back and forth,
// an ANIM1 sequence of its PNG frames ("<name>.seq", "<name>-0.png" ...).
void waving_flagger(std::vector<gen_file>& base, const std::string& name, flag_look flag, float from, float to) {
  std::string seq = "ANIM1\n6 4 12 1\n0 1 2 3 2 1\n";
  for (int k = 0; k < 4; k++) {
    const std::string frame = name + "-" + std::to_string(k) + ".png";
    base.push_back({frame, flagger_picture(from + (to - from) * (float)k / 3.0f, flag, false)});
    seq += "PNG @" + frame + "\n";
  }
  base.push_back({name + ".seq", seq});
}

}  // namespace

void gen_object_art(std::vector<gen_file>& base) {
  base.push_back({"tree-pine.png", pine_picture()});
  base.push_back({"tree-oak.png", oak_picture()});
  base.push_back({"tree-poplar.png", poplar_picture()});
  base.push_back({"tree-birch.png", birch_picture()});
  for (int k = 0; k < GEN_BANNER_DESIGNS; k++) base.push_back({fmt("banner-%d.png", k), banner_picture(k)});

  const flag_look red = {FLAG_PLAIN, 220, 30, 30};
  // The starter: flag up, lowering, down at the drop, walking off, done.
  base.push_back({"flagger-start0.png", flagger_picture(PI, red, false)});
  base.push_back({"flagger-start1.png", flagger_picture(0.6f * PI, red, false)});
  base.push_back({"flagger-start2.png", flagger_picture(0.25f * PI, red, false)});
  base.push_back({"flagger-start3.png", flagger_picture(0.1f * PI, {FLAG_ROLLED, 220, 30, 30}, true)});
  base.push_back({"flagger-start4.png", flagger_picture(0.05f * PI, {FLAG_ROLLED, 220, 30, 30}, false)});
  // The lap flagger: green on a normal lap, green and white at half way,
  // white on the last lap, the chequered flag at the finish.
  waving_flagger(base, "flagger-green", {FLAG_PLAIN, 30, 170, 60}, 0.55f * PI, 0.9f * PI);
  waving_flagger(base, "flagger-half", {FLAG_CROSSED, 30, 170, 60}, 0.55f * PI, 0.9f * PI);
  waving_flagger(base, "flagger-white", {FLAG_PLAIN, 245, 245, 245}, 0.6f * PI, 0.95f * PI);
  waving_flagger(base, "flagger-checker", {FLAG_CHECKER, 0, 0, 0}, 0.6f * PI, 1.0f * PI);
  // The gate flaggers: a yellow flag held low, waved high for a rider.
  base.push_back({"flagger-yellow.png", flagger_picture(0.2f * PI, {FLAG_PLAIN, 250, 215, 30}, false)});
  waving_flagger(base, "flagger-waving", {FLAG_PLAIN, 250, 215, 30}, 0.6f * PI, 0.95f * PI);

  base.push_back({"haybale.qm", hay_bale_model()});
  base.push_back({"haybale.png", straw_picture()});
  base.push_back({"haybale_norm.png", straw_normal_map()});
  base.push_back({"haybale_norm.seq", gen_still_seq("@haybale_norm.png")});
  base.push_back({"haybale_spec.png", straw_specular_map()});
  base.push_back({"haybale_spec.seq", gen_still_seq("@haybale_spec.png")});
  base.push_back({"haybale.shp", "3\n"
                                 "-1.200000 1.000000 0.000000 1.100000 0.800000 20000.000000 2000.000000\n"
                                 "0.000000 1.000000 0.000000 1.100000 0.800000 20000.000000 2000.000000\n"
                                 "1.200000 1.000000 0.000000 1.100000 0.800000 20000.000000 2000.000000\n"});
  base.push_back({"watertower.qm", water_tower_model()});
  base.push_back({"watertower.png", tower_picture()});
  base.push_back({"watertower_spec.png", tower_specular_map()});
  base.push_back({"watertower_spec.seq", gen_still_seq("@watertower_spec.png")});
  base.push_back({"watertower_norm.png", tower_normal_map()});
  base.push_back({"watertower_norm.seq", gen_still_seq("@watertower_norm.png")});
  base.push_back({"roost.png", roost_picture()});

  base.push_back({"flare-glow.png", flare_picture(0)});
  base.push_back({"flare-ring.png", flare_picture(1)});
  base.push_back({"flare-hex.png", flare_picture(2)});
}

void gen_bale_wall_art(std::vector<gen_file>& out, const std::string& folder) {
  const std::string at = folder + "/";
  out.push_back({at + "balewall.qm", bale_wall_model(0)});
  out.push_back({at + "balewall_lod5.qm", bale_wall_model(1)});
  out.push_back({at + "balewall_lod7.qm", bale_wall_model(2)});
  out.push_back({at + "roundbale.png", round_bale_picture()});
  out.push_back({at + "roundbale_norm.png", round_bale_normal_map()});
  out.push_back({at + "roundbale_norm.seq", gen_still_seq("@" + at + "roundbale_norm.png")});
  out.push_back({at + "roundbale_spec.png", round_bale_specular_map()});
  out.push_back({at + "roundbale_spec.seq", gen_still_seq("@" + at + "roundbale_spec.png")});
  out.push_back({at + "balewall.shp", bale_wall_shape()});
}

float gen_tree_tallest(int kind) {
  static const float tallest[GEN_TREE_KINDS] = {34, 30, 42, 26};
  return tallest[kind < 0 ? 0 : kind % GEN_TREE_KINDS];
}

std::string gen_tree_line(float x, float z, int kind, float height) {
  kind = kind < 0 ? 0 : kind % GEN_TREE_KINDS;
  return fmt("[%f 0.000000 %f] %f %f %s\n", x, z, height, TREE_WIDTH[kind], TREE_NAMES[kind]);
}

std::string gen_tree_belt(float x0, float z0, float x1, float z1, int count, uint32_t seed,
                          const std::function<bool(float x, float z)>& clear) {
  std::string out;
  for (int k = 0, tries = 0; k < count && tries < count * 20; tries++) {
    const float x = x0 + (x1 - x0) * rand01(seed, (uint32_t)tries, 1);
    const float z = z0 + (z1 - z0) * rand01(seed, (uint32_t)tries, 2);
    if (!clear(x, z)) continue;
    const int kind = (int)(hash(seed, (uint32_t)tries, 3) % GEN_TREE_KINDS);
    const float height = gen_tree_tallest(kind) * (0.6f + 0.4f * rand01(seed, (uint32_t)tries, 4));
    out += gen_tree_line(x, z, kind, height);
    k++;
  }
  return out;
}

std::string gen_banner_row(float x0, float z0, float x1, float z1, float spacing, int first_design) {
  std::string out;
  const float length = std::hypot(x1 - x0, z1 - z0);
  const int n = spacing > 0 ? (int)(length / spacing) + 1 : 1;
  for (int k = 0; k < n; k++) {
    const float t = n > 1 ? (float)k / (float)(n - 1) : 0.0f;
    const int design = ((first_design + k) % GEN_BANNER_DESIGNS + GEN_BANNER_DESIGNS) % GEN_BANNER_DESIGNS;
    // 3 ft tall, four times as wide.
    out += fmt("[%f 0.000000 %f] 3.000000 4.000000 @banner-%d.png\n", x0 + t * (x1 - x0), z0 + t * (z1 - z0),
               design);
  }
  return out;
}

std::string gen_hay_bale_line(float x, float z, float heading) {
  return fmt("[%f 0.000000 %f] %f @haybale.qm @haybale.png @haybale.shp\n", x, z, heading);
}

std::string gen_bale_wall_line(const std::string& folder, float x, float z, float heading) {
  // Upright whatever the slope under its middle: a heading below -2 pi
  // seats a statue level, and the run lies along the ground's contour.
  const char* f = folder.c_str();
  return fmt("[%f 0.000000 %f] %f @%s/balewall.qm @%s/roundbale.png @%s/balewall.shp\n", x, z, heading - 4 * PI, f, f,
             f);
}

std::string gen_water_tower_line(float x, float z, float heading) {
  return fmt("[%f 0.000000 %f] %f @watertower.qm @watertower.png null\n", x, z, heading);
}

std::string gen_flaggers_text(const float start[2], const float end[2], float duration, const float lap[2],
                              const std::vector<gen_gate_flagger>& gates) {
  std::string out = fmt("[%f 0.000000 %f] [%f 0.000000 %f] 5.500000 0.500000 %f\n", start[0], start[1], end[0],
                        end[1], duration);
  for (int k = 0; k < 5; k++) out += fmt("@flagger-start%d.png\n", k);
  out += fmt("[%f 0.000000 %f] 5.500000 0.500000\n", lap[0], lap[1]);
  out += "@flagger-green.seq\n@flagger-half.seq\n@flagger-white.seq\n@flagger-checker.seq\n";
  for (const gen_gate_flagger& g : gates)
    out += fmt("[%f 0.000000 %f] 5.500000 0.500000 %d %d %d %d @flagger-yellow.png @flagger-waving.seq\n", g.x, g.z,
               g.checkpoints[0], g.checkpoints[1], g.checkpoints[2], g.checkpoints[3]);
  return out;
}

void gen_sky(std::vector<gen_file>& out, const std::string& folder, const float sun[3]) {
  float s[3] = {sun[0], sun[1], sun[2]};
  const float l = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (float& v : s) v = l > 0 ? v / l : 0;
  // The faces' corners in the order the scene draws them.
  static const float faces[SKY_FACE_COUNT][4][3] = {
      {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
      {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
      {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
      {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
      {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
  };
  static const char* const names[SKY_FACE_COUNT] = {"n", "e", "s", "w", "u"};
  for (int f = 0; f < SKY_FACE_COUNT; f++) out.push_back({folder + "/sky-" + names[f] + ".ppm", sky_face(faces[f], s)});
  out.push_back({folder + "/sky-env.ppm", sky_env(s)});
}

std::string gen_sun_flare_lines(const float sun[3]) {
  // The glow sits on the sun (b = 1); the ghosts lie along the line
  // through the middle of the view, toward and past it.
  return "flare_element [ 0 1 ] [ 1 0.95 0.85 ] 0.45 @flare-glow.png\n"
         "flare_element [ 0 1 ] [ 0.25 0.22 0.2 ] 0.6 @flare-ring.png\n"
         "flare_element [ 0 0.55 ] [ 0.25 0.3 0.2 ] 0.09 @flare-hex.png\n"
         "flare_element [ 0 0.2 ] [ 0.2 0.25 0.35 ] 0.05 @flare-hex.png\n"
         "flare_element [ 0 -0.25 ] [ 0.35 0.25 0.15 ] 0.14 @flare-hex.png\n"
         "flare_element [ 0 -0.6 ] [ 0.15 0.2 0.3 ] 0.3 @flare-ring.png\n"
         "flare_element [ 0 -1 ] [ 0.2 0.3 0.25 ] 0.2 @flare-glow.png\n" +
         fmt("flare_vector [ %f %f %f ]\n", sun[0], sun[1], sun[2]);
}

void gen_qm_chunk(std::string* out, const std::vector<float>& verts, const std::vector<int>& tris, float shininess,
                  float alpha, float specular) {
  char line[256];
  snprintf(line, sizeof line, "%f %f %f %f %f %d %d\n", shininess, alpha, specular, specular, specular,
           (int)(verts.size() / 8), (int)(tris.size() / 3));
  *out += line;
  for (size_t v = 0; v + 8 <= verts.size(); v += 8) {
    const float* p = &verts[v];
    // The reader stores v as 1 - v; write it so pictures stand upright.
    snprintf(line, sizeof line, "%f %f %f %f %f %f %f %f\n", p[0], p[1], p[2], p[3], p[4], p[5], p[6], 1.0f - p[7]);
    *out += line;
  }
  for (size_t t = 0; t + 3 <= tris.size(); t += 3) {
    snprintf(line, sizeof line, "%d %d %d\n", tris[t], tris[t + 1], tris[t + 2]);
    *out += line;
  }
}
