// Terrain height and normal, seating objects on the ground, and digging.
//
// Cell (i, j) is split along (i, j)-(i + 1, j + 1) when i + j is even, else
// along (i + 1, j)-(i, j + 1); these two functions are the one definition
// of the surface, which the mesh draws and the wheels collide with.
#include <cmath>
#include <cstdint>

#include "core/shared_state.h"
#include "track/terrain.h"

namespace {

// Cell coordinate of a position along one axis. The value is clamped while
// still a float (NaN included), so the int conversion is always defined;
// outside the field the border heights continue, so clamping to one cell
// beyond the edge changes no result.
inline float terrain_cell_coord(float u, int side) {
  if (!(u >= -1.0f)) return -1.0f;
  if (u > (float)side) return (float)side;
  return u;
}

inline int clamp_index(int i, int side) { return i < 0 ? 0 : (i >= side ? side - 1 : i); }

// The triangle under a point: its right-angle corner C, the corner X beside
// it along x and Z along z, as index offsets, and the local coordinates.
struct terrain_triangle {
  int ci, cj;    // corner C
  int sx, sz;    // X = C + (sx, 0), Z = C + (0, sz)
  float ax, az;  // distances from C along x and z, in cells (0..1)
};

inline void terrain_locate(const terrain* t, float x, float z, terrain_triangle* tri) {
  const float inv = 1.0f / t->spacing;
  float u = terrain_cell_coord(x * inv, t->side), v = terrain_cell_coord(z * inv, t->side);
  float fu = std::floor(u), fv = std::floor(v);
  int i = (int)fu, j = (int)fv;
  float fx = u - fu, fz = v - fv;
  if (((i + j) & 1) == 0) {
    if (fz <= fx) {
      *tri = {i + 1, j, -1, 1, 1.0f - fx, fz};
    } else {
      *tri = {i, j + 1, 1, -1, fx, 1.0f - fz};
    }
  } else if (fx + fz <= 1.0f) {
    *tri = {i, j, 1, 1, fx, fz};
  } else {
    *tri = {i + 1, j + 1, -1, -1, 1.0f - fx, 1.0f - fz};
  }
}

inline void terrain_corner_heights(const terrain* t, const terrain_triangle& tri, float* hc, float* hx, float* hz) {
  const int n = t->side;
  const float* h = t->heights;
  int ci = tri.ci, cj = tri.cj, xi = tri.ci + tri.sx, zj = tri.cj + tri.sz;
  if ((unsigned)ci < (unsigned)n && (unsigned)cj < (unsigned)n && (unsigned)xi < (unsigned)n &&
      (unsigned)zj < (unsigned)n) {
    *hc = h[cj * n + ci];
    *hx = h[cj * n + xi];
    *hz = h[zj * n + ci];
    return;
  }
  ci = clamp_index(ci, n);
  cj = clamp_index(cj, n);
  xi = clamp_index(xi, n);
  zj = clamp_index(zj, n);
  *hc = h[cj * n + ci];
  *hx = h[cj * n + xi];
  *hz = h[zj * n + ci];
}

}  // namespace

float terrain_height(const terrain* t, float x, float z) {
  const int n = t->side;
  const float inv = 1.0f / t->spacing;
  float u = terrain_cell_coord(x * inv, n), v = terrain_cell_coord(z * inv, n);
  float fu = std::floor(u), fv = std::floor(v);
  int i = (int)fu, j = (int)fv;
  float fx = u - fu, fz = v - fv;
  const float* h = t->heights;
  float h00, h10, h01, h11;
  if ((unsigned)i < (unsigned)(n - 1) && (unsigned)j < (unsigned)(n - 1)) {
    const float* row = h + (size_t)j * n + i;
    h00 = row[0];
    h10 = row[1];
    h01 = row[n];
    h11 = row[n + 1];
  } else {
    int i0 = clamp_index(i, n), i1 = clamp_index(i + 1, n), j0 = clamp_index(j, n), j1 = clamp_index(j + 1, n);
    h00 = h[j0 * n + i0];
    h10 = h[j0 * n + i1];
    h01 = h[j1 * n + i0];
    h11 = h[j1 * n + i1];
  }
  // Each triangle's plane, written from vertex (i, j) where it is a corner,
  // so a query at a vertex returns its sample exactly.
  if (((i + j) & 1) == 0) {
    if (fz <= fx) return h00 + fx * (h10 - h00) + fz * (h11 - h10);
    return h00 + fz * (h01 - h00) + fx * (h11 - h01);
  }
  if (fx + fz <= 1.0f) return h00 + fx * (h10 - h00) + fz * (h01 - h00);
  return h11 + (1.0f - fx) * (h01 - h11) + (1.0f - fz) * (h10 - h11);
}

void terrain_normal(const terrain* t, float x, float z, float out[3]) {
  terrain_triangle tri;
  terrain_locate(t, x, z, &tri);
  float hc, hx, hz;
  terrain_corner_heights(t, tri, &hc, &hx, &hz);
  // (X - C) x (Z - C) with X - C = (sx s, hx - hc, 0), Z - C = (0, hz - hc, sz s),
  // turned upward. The offsets come from the triangle, not from clamped
  // positions, so the y component stays s^2 outside the field too.
  const float s = t->spacing;
  out[0] = -(hx - hc) * s * (float)tri.sx;
  out[1] = s * s;
  out[2] = -(hz - hc) * s * (float)tri.sz;
}

void track_seat_on_terrain(float m[9], float x, float z, float a) {
  if (!(a < 3.25f)) {
    for (int k = 0; k < 9; k++) m[k] = (k % 4 == 0) ? 1.0f : 0.0f;
    return;
  }
  float r[3] = {std::cos(a), 0.0f, -std::sin(a)};
  float up[3] = {0.0f, 1.0f, 0.0f};
  if (a > -2.0f * (float)M_PI && current_terrain && current_terrain->heights) {
    float h0 = terrain_height(current_terrain, x, z);
    float h1 = terrain_height(current_terrain, x + 1.0f, z);
    float h2 = terrain_height(current_terrain, x, z + 1.0f);
    up[0] = -(h1 - h0);
    up[2] = -(h2 - h0);
  }
  auto normalise = [](float v[3]) {
    float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0) {
      v[0] /= l;
      v[1] /= l;
      v[2] /= l;
    }
  };
  auto cross = [](const float p[3], const float q[3], float o[3]) {
    o[0] = p[1] * q[2] - p[2] * q[1];
    o[1] = p[2] * q[0] - p[0] * q[2];
    o[2] = p[0] * q[1] - p[1] * q[0];
  };
  normalise(up);
  float f[3];
  cross(r, up, f);
  normalise(f);
  cross(up, f, r);
  normalise(up);
  for (int row = 0; row < 3; row++) {
    m[row * 3 + 0] = r[row];
    m[row * 3 + 1] = up[row];
    m[row * 3 + 2] = f[row];
  }
}

void terrain_tint_vertex(terrain* t, int i, int j, float factor, const float target[3]) {
  i = clamp_index(i, t->side);
  j = clamp_index(j, t->side);
  uint8_t computed[3];
  terrain_light_vertex(t, i, j, computed);
  uint8_t* light = t->light + ((size_t)j * t->side + i) * 3;
  // Ordered dither over vertices and ticks; unsigned so the product wraps.
  uint32_t seed = 1103515245u * ((uint32_t)i + (uint32_t)current_tick + (uint32_t)j) + 12345u;
  float threshold = (float)((seed >> 16) & 0xfff) / 4095.0f;
  for (int k = 0; k < 3; k++) {
    float offset = (float)light[k] - (float)computed[k];
    float d = (target[k] - offset) * factor;
    if (!std::isfinite(d)) continue;
    float r = std::floor(d);
    int step = (int)(r < -512.0f ? -512.0f : (r > 512.0f ? 512.0f : r));
    if (d - r > threshold) step++;
    int v = light[k] + step;
    light[k] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

void terrain_dig(terrain* t, float x, float z, float amount) {
  // A position or amount that is not finite can only come from a fault upstream.
  if (amount == 0.0f || !std::isfinite(amount) || !std::isfinite(x) || !std::isfinite(z) || !t->heights) return;
  const int n = t->side;
  const float inv = 1.0f / t->spacing;
  // The weights come from the point's own place: a point beyond the edge
  // is farther than 2 cells from the border vertices and gives them none.
  // Past 4 cells out every vertex index clamps to the same border vertex,
  // so the cell number is held there (keeping its fraction) and its int
  // conversion is always defined.
  const float u = x * inv, v = z * inv;
  const float fu = std::floor(u), fv = std::floor(v);
  if (!std::isfinite(fu) || !std::isfinite(fv)) return;
  const float fx = u - fu, fz = v - fv;
  auto held = [n](float cell) { return cell < -4.0f ? -4 : (cell > (float)(n + 4) ? n + 4 : (int)cell); };
  const int i0 = held(fu), j0 = held(fv);
  float w[4][4];
  float sum = 0.0f;
  for (int dj = 0; dj < 4; dj++)
    for (int di = 0; di < 4; di++) {
      float ex = (float)(di - 1) - fx, ez = (float)(dj - 1) - fz;
      float d = std::sqrt(ex * ex + ez * ez);
      float weight = 0.0f;
      if (d <= 2.0f) {
        float s = d * 0.5f;
        weight = 1.0f - 3.0f * s * s + 2.0f * s * s * s;
      }
      w[dj][di] = weight;
      sum += weight;
    }
  if (!(sum > 0.0f)) return;
  static const float rut[3] = {-32.0f, -64.0f, -64.0f};
  for (int dj = 0; dj < 4; dj++)
    for (int di = 0; di < 4; di++) {
      const int i = i0 - 1 + di, j = j0 - 1 + dj;
      const float weight = w[dj][di] / sum;
      // The neighbours' colour offsets, so their tint survives the new slope.
      float offsets[3][3][3];
      for (int nj = 0; nj < 3; nj++)
        for (int ni = 0; ni < 3; ni++) {
          int ci = clamp_index(i - 1 + ni, n), cj = clamp_index(j - 1 + nj, n);
          uint8_t computed[3];
          terrain_light_vertex(t, ci, cj, computed);
          const uint8_t* light = t->light + ((size_t)cj * n + ci) * 3;
          for (int k = 0; k < 3; k++) offsets[nj][ni][k] = (float)light[k] - (float)computed[k];
        }
      float h = t->heights[clamp_index(j, n) * n + clamp_index(i, n)] + amount * weight;
      if (i >= 0 && i < n && j >= 0 && j < n && !t->locked) {
        t->heights[j * n + i] = h;
        t->heights_changed = 1;
        if (h > t->max_height) t->max_height = h;
        if (h < t->min_height) t->min_height = h;
      }
      for (int nj = 0; nj < 3; nj++)
        for (int ni = 0; ni < 3; ni++) terrain_tint_vertex(t, i - 1 + ni, j - 1 + nj, 1.0f, offsets[nj][ni]);
      terrain_tint_vertex(t, i, j, weight * 0.0625f, rut);
    }
}
