// The decal grid: 8 x 8 buckets of sorted decal indices over the field.
#include <cmath>

#include "game/game.h"
#include "track/terrain.h"
#include "track/terrain_decal.h"

static inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

static void decal_extent(const decal* d, float* hx, float* hz) {
  *hx = std::fabs(d->cos_angle * d->aspect * d->size * 0.5f) + std::fabs(d->sin_angle * d->size * 0.5f);
  *hz = std::fabs(d->cos_angle * d->size * 0.5f) + std::fabs(d->sin_angle * d->aspect * d->size * 0.5f);
}

// Bucket of a position along one axis, clamped while still a float.
static int decal_bucket(float p, float world_size) {
  float c = std::floor(p / world_size * 8.0f);
  if (!(c >= 0.0f)) return 0;
  if (c > 7.0f) return 7;
  return (int)c;
}

// Vertex index of a position, truncated toward zero, safe for any float.
static int decal_vertex(float p, float spacing) {
  float v = p / spacing;
  if (!(v > -1.0e8f)) return -100000000;
  if (v > 1.0e8f) return 100000000;
  return (int)v;
}

void ground_mark_decal_dirty(terrain* t, int i) {
  const decal* d = (const decal*)t->decals->data + i;
  float hx, hz;
  decal_extent(d, &hx, &hz);
  int x0 = decal_vertex(d->x - hx, t->spacing), x1 = decal_vertex(d->x + hx, t->spacing);
  int z0 = decal_vertex(d->z - hz, t->spacing), z1 = decal_vertex(d->z + hz, t->spacing);
  if (t->base_tile_dirty) {
    const int count = 1 << (t->size_exp - 6);
    for (int bz = clamp_int(z0 >> 7, 0, count - 1); bz <= clamp_int(z1 >> 7, 0, count - 1); bz++)
      for (int bx = clamp_int(x0 >> 7, 0, count - 1); bx <= clamp_int(x1 >> 7, 0, count - 1); bx++) {
        int k = bz * count + bx;
        t->base_tile_dirty[k >> 3] |= (uint8_t)(1 << (k & 7));
      }
  }
  for (int j = ground_texture_drop < 0 ? 0 : ground_texture_drop; j < TERRAIN_RINGS; j++) {
    const int span = 1 << (j + 1);
    int ox = terrain_ring_origin(t, j, t->eye_cell[0]), oz = terrain_ring_origin(t, j, t->eye_cell[1]);
    for (int tz = oz; tz < oz + 4; tz++) {
      if (tz * span > z1 || (tz + 1) * span < z0) continue;
      for (int tx = ox; tx < ox + 4; tx++) {
        if (tx * span > x1 || (tx + 1) * span < x0) continue;
        int slot = (tx & 3) + 4 * (tz & 3);
        if (t->ring_stamp[j][slot] == 0) t->ring_stamp[j][slot] = t->frame_stamp;
      }
    }
  }
}

void ground_decal_grid_add(terrain* t, int i) {
  if (!t->decals || i < 0 || i >= t->decals->count) return;
  ground_mark_decal_dirty(t, i);
  const decal* d = (const decal*)t->decals->data + i;
  float hx, hz;
  decal_extent(d, &hx, &hz);
  int cx0 = decal_bucket(d->x - hx, t->world_size), cx1 = decal_bucket(d->x + hx, t->world_size);
  int cz0 = decal_bucket(d->z - hz, t->world_size), cz1 = decal_bucket(d->z + hz, t->world_size);
  for (int cz = cz0; cz <= cz1; cz++)
    for (int cx = cx0; cx <= cx1; cx++) {
      growable_array* bucket = &t->decal_grid[cz * 8 + cx];
      array_append(bucket, nullptr);
      int* list = (int*)bucket->data;
      int at = bucket->count - 1;
      while (at > 0 && list[at - 1] > i) {
        list[at] = list[at - 1];
        at--;
      }
      list[at] = i;
    }
}
