// Error thresholds of the terrain mesh's quadtree, rebuilt in resumable
// passes after the heights change.
#include <cmath>

#include "track/terrain.h"

// Counts the nodes of levels 0 to size_exp: for size_exp 2, 1 + 4 + 16 = 21.
int terrain_node_count(int size_exp) {
  // (4^(n+1) - 1) / 3 without overflow for the supported sizes.
  long long count = 0, level = 1;
  for (int d = 0; d <= size_exp; d++, level *= 4) count += level;
  return (int)count;
}

// Levels lie one after another from the root, row by row: d = 2, x = 3, z = 1 gives 5 + 4 + 3 =
// 12.
static inline int node_index(int d, int x, int z) { return ((1 << (2 * d)) - 1) / 3 + (z << d) + x; }

// Starts at the deepest level because node_threshold reads the finished values of the level below.
void terrain_start_error_pass(terrain* t) {
  terrain_error_pass* ep = &t->error_pass;
  ep->version = 0;
  ep->budget = 0;
  ep->level = t->size_exp;
  ep->z = ep->x = 0;
  ep->triangle = 0;
  ep->row = 0;
  ep->max_error = 0.0f;
}

namespace {

// One of the node's two triangles: right-angle corner and the directions
// of its two legs.
struct error_triangle {
  int pi, pj, sx, sz;
};

error_triangle node_triangle(int x, int z, int s, int which) {
  // The diagonal alternates like a chessboard: where x + z is even it joins (x1, z0) to (x0, z1),
  // otherwise (x0, z0) to (x1, z1).
  const int x0 = x * s, z0 = z * s, x1 = x0 + s, z1 = z0 + s;
  if (((x + z) & 1) == 0)
    return which == 0 ? error_triangle{x0, z0, 1, 1} : error_triangle{x1, z1, -1, -1};
  return which == 0 ? error_triangle{x0, z1, 1, -1} : error_triangle{x1, z0, -1, 1};
}

// Largest difference between the samples of row m and the triangle's plane.
float row_error(const terrain* t, const error_triangle& tri, int s, int m) {
  const int n = t->side;
  const float* h = t->heights;
  const float hp = h[tri.pj * n + tri.pi];
  const float dx = (h[tri.pj * n + tri.pi + tri.sx * s] - hp) / (float)s;
  const float dz = (h[(tri.pj + tri.sz * s) * n + tri.pi] - hp) / (float)s;
  const int j = tri.pj + tri.sz * m;
  const float base = hp + dz * (float)m;
  float worst = 0.0f;
  for (int k = 0; k <= s - m; k++) {
    float e = std::fabs(h[j * n + tri.pi + tri.sx * k] - (base + dx * (float)k));
    if (e > worst) worst = e;
  }
  return worst;
}

float node_threshold(const terrain* t, int d, int x, int z, float err) {
  // The result is a squared distance from the node's centre, as terrain_refine_node compares it;
  // half the diagonal is added because the eye may be nearer to a corner.
  const float half_diagonal = std::ldexp((float)(t->world_size * 0.7071067811865476), -d);
  float a = err / t->lod_factor + half_diagonal;
  float value = a * a;
  if (d == t->size_exp) return value;
  static const int around[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 1}, {-1, 0}};
  const int count = 1 << (d + 1);
  float m = 0.0f;
  for (int k = 0; k < 8; k++) {
    int cx = 2 * x + around[k][0], cz = 2 * z + around[k][1];
    if (cx < 0 || cz < 0 || cx >= count || cz >= count) continue;
    float e = t->node_error_next[node_index(d + 1, cx, cz)];
    if (e > m) m = e;
  }
  // A child-sized node just outside has its centre about 1.5811 child sides from this one's;
  // 3.1622777 * 0.50048828125 is slightly more. So whenever that finer node is refined, this one
  // is too, and neighbours stay within one level.
  float p = std::sqrt(m) + std::ldexp(t->world_size * 3.1622777f * 0.50048828125f, -(d + 1));
  p *= p;
  if (p > value) value = p;
  for (int c = 0; c < 4; c++) {
    float e = t->node_error_next[node_index(d + 1, 2 * x + (c & 1), 2 * z + (c >> 1))];
    if (e > value) value = e;
  }
  return value;
}

}  // namespace

// Returns 0 when the budget ran out and the next call must go on, else 1. A negative version marks
// a pass under way for that height version; heights changed meanwhile start a new pass after it
// ends.
int terrain_update_error_thresholds(terrain* t, int budget) {
  terrain_error_pass* ep = &t->error_pass;
  if (!t->heights || !t->node_error || !t->node_error_next) return 1;
  if (ep->version >= 0) {
    if (ep->version == t->heights_version) return 1;
    terrain_start_error_pass(t);
    ep->version = -t->heights_version;
  }
  long long left = budget;
  const int n = t->size_exp;
  for (; ep->level >= 0; ep->level--, ep->z = 0) {
    const int d = ep->level, s = 1 << (n + 1 - d), count = 1 << d;
    for (; ep->z < count; ep->z++, ep->x = 0) {
      for (; ep->x < count; ep->x++) {
        for (; ep->triangle < 2; ep->triangle++, ep->row = 0) {
          const error_triangle tri = node_triangle(ep->x, ep->z, s, ep->triangle);
          // The finest nodes have s = 2 and their rows charge 1, 0 and -1, so a triangle costs
          // these 10 and a budget of 1000 covers 50 nodes.
          if (ep->row == 0) left -= 10;
          while (ep->row <= s) {
            float e = row_error(t, tri, s, ep->row);
            if (e > ep->max_error) ep->max_error = e;
            left -= s - ep->row - 1;
            ep->row++;
            // Tested after the row counter has moved on, so even a zero budget makes progress and
            // no row is repeated.
            if (left < 0) {
              ep->budget = 0;
              return 0;
            }
          }
        }
        t->node_error_next[node_index(d, ep->x, ep->z)] = node_threshold(t, d, ep->x, ep->z, ep->max_error);
        ep->triangle = 0;
        ep->row = 0;
        ep->max_error = 0.0f;
      }
    }
  }
  // Drawing reads node_error throughout a pass, so the new table replaces it whole.
  float* swap = t->node_error;
  t->node_error = t->node_error_next;
  t->node_error_next = swap;
  int built = -ep->version;
  terrain_start_error_pass(t);
  // Set after the restart, which clears the version.
  ep->version = built;
  ep->budget = (int)(left > 0x7fffffff ? 0x7fffffff : (left < 0 ? 0 : left));
  return 1;
}

void terrain_update(terrain* t) {
  terrain_update_error_thresholds(t, 1000);
  terrain_upload_shading_blocks(t, 1);
}

void terrain_refresh(terrain* t) {
  terrain_update_error_thresholds(t, 0x7fffffff);
  terrain_upload_shading_blocks(t, 1);
  // Every ring tile is composed again around the eye.
  t->eye_cell[0] = TERRAIN_EYE_NONE;
}
