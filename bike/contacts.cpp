// Wheel and sphere contacts against the terrain's height field.
#include "bike/contacts.h"

#include <cfloat>
#include <cmath>

#include "bike/physics_guard.h"
#include "bike/vec3.h"
#include "core/shared_state.h"
#include "track/terrain.h"

using namespace vec3;

namespace {

const float TOUCH = 1.0f / 1048576.0f;        // 2^-20
const float NEWTON_FLOOR = 1.0f / 1073741824.0f;  // 2^-30
const float NORMAL_FIX = 1.0f / 1024.0f;
const float FRICTION_DIRECTION_MIN = 1.0f / 1024.0f;
// Cells searched around a centre along each axis at most; only absurd
// radii from a file reach it.
const int WINDOW_CELLS = 256;

// Outward edge normals mk = (T(k+1) - Tk) x n.
void edge_normals(float m[3][3], const float tri[3][3], const float n[3]) {
  for (int k = 0; k < 3; k++) {
    float e[3];
    sub(e, tri[(k + 1) % 3], tri[k]);
    cross(m[k], e, n);
  }
}

// A triangle's face normal n = (T1 - T0) x (T2 - T0), its length, the unit
// normal and the outward edge normals; 0 for a degenerate triangle.
struct face {
  float n[3], nl, nh[3], m[3][3];
};

int face_of(const float tri[3][3], face* f) {
  float e1[3], e2[3];
  sub(e1, tri[1], tri[0]);
  sub(e2, tri[2], tri[0]);
  cross(f->n, e1, e2);
  f->nl = length(f->n);
  if (!(f->nl > 0) || !std::isfinite(f->nl)) return 0;
  scale(f->nh, f->n, 1.0f / f->nl);
  edge_normals(f->m, tri, f->n);
  return 1;
}

int outside_edge(const float x[3], const float tri[3][3], const float m[3][3], int k) {
  float d[3];
  sub(d, x, tri[k]);
  return dot(d, m[k]) > 0;
}

int inside_all(const float x[3], const float tri[3][3], const float m[3][3]) {
  for (int k = 0; k < 3; k++)
    if (outside_edge(x, tri, m, k)) return 0;
  return 1;
}

// Inside the triangle's outline seen from above.
int inside_from_above(const float x[3], const float tri[3][3]) {
  for (int k = 0; k < 3; k++) {
    const float* a = tri[k];
    const float* b = tri[(k + 1) % 3];
    float ex = b[0] - a[0], ez = b[2] - a[2];
    if ((x[0] - a[0]) * -ez + (x[2] - a[2]) * ex > 0) return 0;
  }
  return 1;
}

// v with its component along the axis removed; when too short, the first
// fallback direction that is long enough. Zero when none is (a zero
// radius or axis).
void circle_direction(float out[3], const float axis[3], float radius, const float v[3]) {
  float aa = dot(axis, axis);
  float threshold = radius * 1e-6f;
  auto planar = [&](float o[3], const float in[3]) {
    copy(o, in);
    if (aa > 0) mad(o, in, axis, -dot(in, axis) / aa);
  };
  planar(out, v);
  if (length2(out) >= threshold && length2(out) > 0) return;
  const float r = radius;
  const float candidates[7][3] = {{r, 0, 0}, {0, r, 0}, {r, r, 0}, {0, 0, r}, {r, 0, r}, {0, r, r}, {r, r, r}};
  for (const float* c : candidates) {
    planar(out, c);
    if (length2(out) >= threshold && length2(out) > 0) return;
  }
  set(out, 0, 0, 0);
}

struct edge_terms {
  float L, E, F, G, Q, K, R2;
};

float quartic(const edge_terms& q, float t) {
  float b = t * q.L - q.E;
  float g = t * q.F - q.G;
  float a = b - q.K * q.F * g;
  float c = t * t * q.L - 2 * t * q.E + q.Q - q.K * g * g;
  return q.R2 * a * a - b * b * c;
}

float quartic_slope(const edge_terms& q, float t) {
  float b = t * q.L - q.E;
  float g = t * q.F - q.G;
  float a = b - q.K * q.F * g;
  float c = t * t * q.L - 2 * t * q.E + q.Q - q.K * g * g;
  float da = q.L - q.K * q.F * q.F;
  float db = q.L;
  float dc = 2 * t * q.L - 2 * q.E - 2 * q.K * q.F * g;
  return 2 * q.R2 * a * da - (2 * b * db * c + b * b * dc);
}

float newton(const edge_terms& q, float t) {
  for (int accepted = 0; accepted < 4;) {
    float slope = quartic_slope(q, t);
    if (!(std::fabs(slope) >= NEWTON_FLOOR)) break;
    float next = t - quartic(q, t) / slope;
    if (!std::isfinite(next) || std::fabs(quartic(q, next)) > std::fabs(quartic(q, t))) break;
    t = next;
    accepted++;
  }
  return t;
}

float clamp01(float t) {
  if (!(t > 0)) return 0;  // NaN included
  return t > 1 ? 1 : t;
}

void edge_terms_for(edge_terms* q, const float centre[3], const float axle[3], float radius, const float a[3],
                    const float b[3]) {
  float e[3], d[3];
  sub(e, b, a);
  sub(d, centre, a);
  q->L = dot(e, e);
  q->E = dot(e, d);
  q->F = dot(e, axle);
  q->G = dot(d, axle);
  q->Q = dot(d, d);
  float aa = dot(axle, axle);
  q->K = aa > 0 ? 1.0f / aa : 0;
  q->R2 = radius * radius;
}

float wheel_triangle(float point[3], float normal[3], const float centre[3], const float axle[3], float major_radius,
                     float tyre_radius, const float triangle[3][3], float floor);

// The walk over the cells around a centre; a wheel when axle is given,
// else a sphere of radius tyre_radius.
int grid_walk(const terrain* t, const float centre[3], const float* axle, float major_radius, float tyre_radius,
              float point[3], float normal[3], float* depth) {
  if (!t || !t->heights || t->side < 2 || !(t->spacing > 0)) return 0;
  if (!finite(centre) || !std::isfinite(major_radius) || !std::isfinite(tyre_radius)) return 0;
  if (axle && !finite(axle)) return 0;
  const float s = t->spacing;
  const float reach = axle ? major_radius + tyre_radius : tyre_radius;
  if (!(reach > 0)) return 0;
  float fi0 = std::floor((centre[0] - reach) / s), fi1 = std::ceil((centre[0] + reach) / s) - 1;
  float fj0 = std::floor((centre[2] - reach) / s), fj1 = std::ceil((centre[2] + reach) / s) - 1;
  const float LIMIT = 1e8f;
  if (!(std::fabs(fi0) < LIMIT && std::fabs(fi1) < LIMIT && std::fabs(fj0) < LIMIT && std::fabs(fj1) < LIMIT))
    return 0;
  int i0 = (int)fi0, i1 = (int)fi1, j0 = (int)fj0, j1 = (int)fj1;
  int ic = (int)std::floor(centre[0] / s), jc = (int)std::floor(centre[2] / s);
  if (i0 < ic - WINDOW_CELLS) i0 = ic - WINDOW_CELLS;
  if (i1 > ic + WINDOW_CELLS) i1 = ic + WINDOW_CELLS;
  if (j0 < jc - WINDOW_CELLS) j0 = jc - WINDOW_CELLS;
  if (j1 > jc + WINDOW_CELLS) j1 = jc + WINDOW_CELLS;

  const int n = t->side;
  auto vertex = [&](float v[3], int i, int j) {
    int ci = i < 0 ? 0 : (i >= n ? n - 1 : i);
    int cj = j < 0 ? 0 : (j >= n ? n - 1 : j);
    set(v, (float)i * s, t->heights[(size_t)cj * n + ci], (float)j * s);
  };

  const float lowest = centre[1] - reach - 1.0f / 1024;
  float best = 0, best_point[3] = {0, 0, 0}, best_normal[3] = {0, 1, 0};
  int found = 0;
  for (int j = j0; j <= j1; j++)
    for (int i = i0; i <= i1; i++) {
      int f = ((i + j) & 1) == 0 ? 1 : 0;
      float tris[2][3][3];
      vertex(tris[0][0], i, j);
      vertex(tris[0][1], i, j + 1);
      vertex(tris[0][2], i + 1, j + f);
      vertex(tris[1][0], i + 1, j + 1);
      vertex(tris[1][1], i + 1, j);
      vertex(tris[1][2], i, j + 1 - f);
      for (auto& tri : tris) {
        // A triangle wholly below the lowest point the wheel or sphere
        // reaches cannot touch it: every case measures from a point of
        // the triangle (a little slack against rounding).
        if (std::fmax(tri[0][1], std::fmax(tri[1][1], tri[2][1])) < lowest) continue;
        float p[3], nn[3], d;
        if (axle)
          d = wheel_triangle(p, nn, centre, axle, major_radius, tyre_radius, tri, best);
        else
          d = contact_sphere_triangle(p, nn, centre, tyre_radius, tri);
        if (!(d > best) || !std::isfinite(d) || !finite(p) || !finite(nn)) continue;
        best = d;
        copy(best_point, p);
        copy(best_normal, nn);
        found = 1;
      }
    }
  if (!found) return 0;
  if (best_normal[1] < 0) {
    if (best_normal[0] * best_normal[0] + best_normal[2] * best_normal[2] >= NORMAL_FIX)
      best_normal[1] = 0;
    else
      set(best_normal, 0, 1, 0);
  }
  if (!normalize(best_normal)) set(best_normal, 0, 1, 0);
  copy(point, best_point);
  copy(normal, best_normal);
  *depth = best;
  return 1;
}

}  // namespace

void contact_closest_on_circle(float out[3], const float centre[3], const float axis[3], float radius,
                               const float point[3]) {
  float v[3];
  sub(v, point, centre);
  float dir[3];
  circle_direction(dir, axis, radius, v);
  float l = length(dir);
  if (!(l > 0) || !(radius > 0)) {
    copy(out, centre);
    return;
  }
  mad(out, centre, dir, radius / l);
}

int contact_line_plane(float out[3], const float line_point[3], const float direction[3], const float plane_point[3],
                       const float plane_normal[3]) {
  float denom = dot(direction, plane_normal);
  if (denom == 0) {
    copy(out, line_point);
    return 0;
  }
  float d[3];
  sub(d, plane_point, line_point);
  mad(out, line_point, direction, dot(d, plane_normal) / denom);
  return 1;
}

float contact_edge_quartic(float t, const float centre[3], const float axle[3], float major_radius,
                           const float edge_start[3], const float edge_end[3]) {
  edge_terms q;
  edge_terms_for(&q, centre, axle, major_radius, edge_start, edge_end);
  return quartic(q, t);
}

float contact_circle_triangle_edges(float point[3], float normal[3], const float centre[3], const float axle[3],
                                    float major_radius, float tyre_radius, const float triangle[3][3],
                                    const float face_normal[3]) {
  const float R = major_radius;
  float dist[6];
  float edge_point[3][3], circle_point[3][3];
  for (int k = 0; k < 3; k++) {
    const float* a = triangle[k];
    const float* b = triangle[(k + 1) % 3];
    edge_terms q;
    edge_terms_for(&q, centre, axle, R, a, b);
    dist[k] = FLT_MAX;
    // A zero-length edge is its two corners, which are tested below.
    if (!(q.L > 0) || !std::isfinite(q.L)) continue;
    float e[3];
    sub(e, b, a);
    float t0 = q.E / q.L;
    float p[3], ea[3];
    cross(ea, e, axle);
    cross(p, ea, axle);
    float delta;
    float pl2 = length2(p);
    if (pl2 >= R * 1e-6f && pl2 > 0)
      delta = std::fabs(dot(p, e) * (R / std::sqrt(pl2))) / q.L;
    else
      delta = R * 0.001f;
    float ts[2] = {clamp01(newton(q, t0 - delta)), clamp01(newton(q, t0 + delta))};
    for (float tt : ts) {
      float x[3], y[3];
      mad(x, a, e, tt);
      contact_closest_on_circle(y, centre, axle, R, x);
      float d = distance(x, y);
      if (d < dist[k]) {
        dist[k] = d;
        copy(edge_point[k], x);
        copy(circle_point[k], y);
      }
    }
  }
  float aa = dot(axle, axle);
  for (int k = 0; k < 3; k++) {
    float off[3];
    sub(off, triangle[k], centre);
    if (aa > 0) mad(off, off, axle, -dot(off, axle) / aa);
    float l = length(off);
    if (l > R && l > 0) scale(off, off, R / l);
    float disc[3];
    add(disc, centre, off);
    dist[3 + k] = distance(disc, triangle[k]);
    if (!std::isfinite(dist[3 + k])) dist[3 + k] = FLT_MAX;
  }
  int best = 0;
  for (int i = 1; i < 6; i++)
    if (dist[i] < dist[best]) best = i;

  if (best >= 3) {
    const float* v = triangle[best - 3];
    copy(point, v);
    float d[3];
    sub(d, v, centre);
    copy(normal, axle);
    if (dot(d, axle) > 0) scale(normal, normal, -1);
    return dist[best];
  }
  if (dist[best] == FLT_MAX) {
    // Nothing measurable (a degenerate triangle): no contact.
    copy(point, centre);
    set(normal, 0, 1, 0);
    return FLT_MAX;
  }
  if (dist[best] > TOUCH) {
    copy(point, edge_point[best]);
    sub(normal, circle_point[best], edge_point[best]);
    return dist[best];
  }
  float e[3], yc[3], m[3];
  sub(e, triangle[(best + 1) % 3], triangle[best]);
  sub(yc, circle_point[best], centre);
  cross(m, yc, axle);
  if (dot(m, face_normal) < 0) scale(m, m, -1);
  cross(normal, e, m);
  if (length2(normal) < TOUCH) copy(normal, face_normal);
  if (!normalize(normal)) set(normal, 0, 1, 0);
  mad(point, circle_point[best], normal, -tyre_radius);
  return dist[best];
}

float contact_wheel_triangle(float point[3], float normal[3], const float centre[3], const float axle[3],
                             float major_radius, float tyre_radius, const float triangle[3][3]) {
  return wheel_triangle(point, normal, centre, axle, major_radius, tyre_radius, triangle, -FLT_MAX);
}

namespace {

// A lower bound of the distance from the central circle to the triangle's
// boundary: no point of an edge is nearer the circle than its distance
// from the centre less the major radius, nor than its distance from the
// wheel's plane when the whole edge lies on one side.
float edge_distance_bound(const float centre[3], const float axle[3], float R, const float triangle[3][3]) {
  const float aa = dot(axle, axle);
  const float al = aa > 0 ? std::sqrt(aa) : 0;
  float bound = FLT_MAX;
  for (int k = 0; k < 3; k++) {
    const float* a = triangle[k];
    const float* b = triangle[(k + 1) % 3];
    float e[3], q[3];
    sub(e, b, a);
    sub(q, centre, a);
    const float L = dot(e, e);
    float t = L > 0 ? dot(e, q) / L : 0;
    t = t > 0 ? (t < 1 ? t : 1) : 0;
    float x[3];
    mad(x, a, e, t);
    float lb = distance(x, centre) - R;
    if (al > 0) {
      float da[3], db[3];
      sub(da, a, centre);
      sub(db, b, centre);
      const float ha = dot(da, axle) / al, hb = dot(db, axle) / al;
      if ((ha > 0) == (hb > 0)) lb = std::fmax(lb, std::fmin(std::fabs(ha), std::fabs(hb)));
    }
    if (!std::isfinite(lb)) return 0;
    bound = std::fmin(bound, lb);
  }
  return bound;
}

// floor: a result at or below it is of no use to the caller, so the edge
// step is passed over when its bound shows it cannot do better.
float wheel_triangle(float point[3], float normal[3], const float centre[3], const float axle[3], float major_radius,
                     float tyre_radius, const float triangle[3][3], float floor) {
  const float R = major_radius, r = tyre_radius;
  face f;
  if (!face_of(triangle, &f)) return 0;
  const float* n = f.n;
  const float nl = f.nl;
  const float* nh = f.nh;
  const float(&m)[3][3] = f.m;

  // Offset from the centre to the point of the central circle deepest
  // toward the face.
  float na[3], w[3];
  cross(na, n, axle);
  cross(w, na, axle);
  if (dot(w, n) > 0) scale(w, w, -1);
  float wl = length(w);
  if (!(wl > 1e-6f * nl * dot(axle, axle))) {
    // The wheel lies flat on the face: every point of its circle is
    // equally deep, so any direction in the wheel's plane will do.
    float zero[3] = {0, 0, 0};
    circle_direction(w, axle, R, zero);
    wl = length(w);
    if (!(wl > 0)) return 0;
  }
  scale(w, w, R / wl);
  float p1[3], p2[3], d[3];
  add(p1, centre, w);
  sub(p2, centre, w);
  sub(d, p1, triangle[0]);
  float s1 = dot(d, n) / nl;  // height of P1 above the plane
  sub(d, p2, triangle[0]);
  float s2 = dot(d, n) / nl;

  if (s1 > 0) {
    if (inside_all(p1, triangle, m)) {
      float q[3], c[3];
      mad(q, p1, nh, -s1);
      copy(normal, nh);
      contact_closest_on_circle(c, centre, axle, R, q);
      mad(point, c, nh, -r);
      return r - distance(p1, q);
    }
  } else if (s2 > 0) {
    float x[3];
    contact_line_plane(x, centre, w, triangle[0], n);
    if (inside_all(x, triangle, m)) {
      copy(normal, nh);
      mad(point, p1, nh, -r);
      return -s1 + r;
    }
    for (int k = 0; k < 3; k++) {
      const float* a = triangle[k];
      const float* b = triangle[(k + 1) % 3];
      if (!outside_edge(x, triangle, m, k)) continue;
      float da[3], db[3];
      sub(da, a, centre);
      sub(db, b, centre);
      if ((dot(da, axle) <= 0) == (dot(db, axle) <= 0)) continue;
      float e[3], y[3];
      sub(e, b, a);
      contact_line_plane(y, a, e, centre, axle);
      if (!(distance(y, centre) < R)) continue;
      float yc[3], mm[3];
      sub(yc, y, centre);
      cross(mm, yc, axle);
      if (dot(mm, n) < 0) scale(mm, mm, -1);
      cross(normal, e, mm);
      if (!normalize(normal)) copy(normal, nh);
      float c[3];
      contact_closest_on_circle(c, centre, axle, R, y);
      mad(point, c, normal, -r);
      return r - TOUCH;
    }
  } else if (inside_from_above(centre, triangle)) {
    copy(point, p1);
    set(normal, 0, 1, 0);
    return 2 * R;
  }
  // The slack covers rounding in the distances the edge step computes.
  if (floor > -FLT_MAX && r - (edge_distance_bound(centre, axle, R, triangle) - 1.0f / 1024) <= floor) return floor;
  return r - contact_circle_triangle_edges(point, normal, centre, axle, R, r, triangle, n);
}

}  // namespace

float contact_sphere_triangle(float point[3], float normal[3], const float centre[3], float radius,
                              const float triangle[3][3]) {
  face f;
  if (!face_of(triangle, &f)) return 0;
  const float* nh = f.nh;
  const float(&m)[3][3] = f.m;

  if (!inside_all(centre, triangle, m)) {
    float dv[3];
    int found = 0;
    // Only an edge the centre lies outside of can hold the nearest point;
    // an edge it is inside of would give a far point and a sideways normal.
    for (int k = 0; k < 3 && !found; k++) {
      if (!outside_edge(centre, triangle, m, k)) continue;
      float e[3], q[3];
      sub(e, triangle[(k + 1) % 3], triangle[k]);
      sub(q, centre, triangle[k]);
      float ee = dot(e, e);
      if (!(ee > 0)) continue;
      float t = dot(q, e) / ee;
      if (t >= 0 && t <= 1) {
        mad(dv, q, e, -t);
        found = 1;
      }
    }
    if (!found) {
      int nearest = 0;
      float best = FLT_MAX;
      for (int k = 0; k < 3; k++) {
        float q[3];
        sub(q, centre, triangle[k]);
        if (length2(q) < best) {
          best = length2(q);
          nearest = k;
        }
      }
      sub(dv, centre, triangle[nearest]);
    }
    float l = length(dv);
    copy(normal, dv);
    // A centre on the boundary itself has no direction to it: the face's
    // normal stands in.
    if (!(l > 0) || !normalize(normal)) copy(normal, nh);
    mad(point, centre, normal, -radius);
    return radius - l;
  }
  float q[3];
  sub(q, centre, triangle[0]);
  float height = dot(q, nh);
  float depth = radius - height;
  copy(normal, nh);
  if (depth <= 2 * radius) {
    mad(point, centre, nh, -radius);
    return depth;
  }
  if (!inside_from_above(centre, triangle)) return 0;
  // Deeper than the whole sphere: the contact is the centre's foot on the
  // plane, pushing out along the face normal.
  mad(point, centre, nh, -height);
  return depth;
}

void contact_world_axle(const wheel_contact* wheel, float out[3]) {
  dVector3 p;
  dBodyVectorToWorld(wheel->body, wheel->axle[0], wheel->axle[1], wheel->axle[2], p);
  set(out, (float)p[0], (float)p[1], (float)p[2]);
}

int contact_wheel_terrain(const terrain* t, const wheel_contact* wheel, float point[3], float normal[3],
                          float* depth) {
  if (!wheel || !wheel->body) return 0;
  const dReal* pos = dBodyGetPosition(wheel->body);
  float centre[3] = {(float)pos[0], (float)pos[1], (float)pos[2]};
  float axle[3];
  contact_world_axle(wheel, axle);
  return grid_walk(t, centre, axle, wheel->major_radius, wheel->tyre_radius, point, normal, depth);
}

int contact_sphere_grid(const terrain* t, const float centre[3], float radius, float point[3], float normal[3],
                        float* depth) {
  return grid_walk(t, centre, nullptr, 0, radius, point, normal, depth);
}

float contact_curve(const float* values, int stride, const float* speeds, float v, int squared) {
  int i = 0;
  while (i < 8 && !(speeds[i] == 0 || speeds[i] >= v)) i++;
  if (i == 0) return values[0];
  if (i == 8 || speeds[i] == 0) return values[(i - 1) * stride];
  float a = speeds[i - 1], b = speeds[i];
  float w = squared ? (v * v - a * a) / (b * b - a * a) : (v - a) / (b - a);
  w = clamp01(w);
  float lo = values[(i - 1) * stride], hi = values[i * stride];
  return lo + (hi - lo) * w;
}

int contact_add_wheel(const terrain* t, wheel_contact* wheel, float friction_factor) {
  float point[3], normal[3], depth;
  if (!contact_wheel_terrain(t, wheel, point, normal, &depth)) {
    wheel->report.depth = 0;
    return 0;
  }
  contact_report& rep = wheel->report;
  copy(rep.point, point);
  copy(rep.normal, normal);
  rep.depth = depth;
  dVector3 pv;
  dBodyGetPointVel(wheel->body, point[0], point[1], point[2], pv);
  set(rep.velocity, (float)pv[0], (float)pv[1], (float)pv[2]);

  int tile = 0;
  if (t->tile_map && t->size_exp >= 0 && t->size_exp < 16) {
    const int tiles = 1 << t->size_exp;
    auto tile_index = [&](float coord) {
      float u = coord / (2 * t->spacing);
      if (!(u > 0)) return 0;  // NaN included
      if (u > (float)(tiles - 1)) return tiles - 1;
      return (int)u;
    };
    tile = t->tile_map[(size_t)tile_index(point[2]) * tiles + tile_index(point[0])];
  }
  float slide = length(rep.velocity);
  float friction = contact_curve(t->friction_coef[tile], 1, t->friction_speed[tile], slide, 1);
  float mu = friction * friction_factor;
  if (!std::isfinite(mu) || mu < 0) mu = 0;

  float d = depth / wheel->tyre_radius;
  if (!(d < 1)) d = 1;  // NaN included
  if (d < 0) d = 0;
  double k = 24000.0f * d * d * d + 1000.0f;
  double c = 2300.0f * d * d * d + 200.0f;
  dContact contact = {};
  physics_spring(k, c, &contact.surface.soft_erp, &contact.surface.soft_cfm);
  contact.surface.mode = dContactApprox1_1 | dContactApprox1_2 | dContactSoftERP | dContactSoftCFM;
  contact.surface.mu = mu;

  float fdir[3];
  cross(fdir, normal, rep.velocity);
  if (length2(fdir) < FRICTION_DIRECTION_MIN) {
    float axle[3];
    contact_world_axle(wheel, axle);
    cross(fdir, normal, axle);
  }
  if (normalize(fdir)) {
    contact.surface.mode |= dContactFDir1;
    for (int i = 0; i < 3; i++) contact.fdir1[i] = fdir[i];
  }
  for (int i = 0; i < 3; i++) {
    contact.geom.pos[i] = point[i];
    contact.geom.normal[i] = normal[i];
  }
  contact.geom.depth = depth;
  physics_make_contact(&contact, wheel->body, nullptr, &rep.feedback);

  // Rolling resistance, against the velocity along the ground.
  const dReal* lv = dBodyGetLinearVel(wheel->body);
  float u[3] = {(float)lv[0], (float)lv[1], (float)lv[2]};
  mad(u, u, normal, -dot(u, normal));
  float speed = length(u);
  float a = contact_curve(&t->roll_resist[tile][0][0], 2, t->roll_resist_speed[tile], speed, 0);
  float b = contact_curve(&t->roll_resist[tile][0][1], 2, t->roll_resist_speed[tile], speed, 0);
  float resistance = a + (b - a) * d;
  if (speed > 1) scale(u, u, 1.0f / speed);
  // A resistance larger than what stops the wheel within the tick would
  // throw it backwards instead (and, growing every tick, off to infinity).
  dMass mass;
  dBodyGetMass(wheel->body, &mass);
  const float stop = (float)mass.mass * speed / (float)TICK_SECONDS;
  const float applied = resistance * length(u);
  if (applied > stop && applied > 0) resistance *= stop / applied;
  physics_add_force(wheel->body, -resistance * u[0], -resistance * u[1], -resistance * u[2]);
  return 1;
}
