// The decal grid: 8 x 8 buckets over the field, each a list of decal
// indices in ascending order; a decal sits in every bucket its axis-aligned
// box touches. Indices are positions in the decals array, so taking one
// out renumbers nothing; a query over several buckets merges them into
// one of the two query lists, a query inside one bucket returns the
// bucket itself.
#include <cmath>

#include "track/terrain.h"
#include "track/terrain_decal.h"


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

static bool decal_index_ok(const terrain* t, int i) { return t->decals && i >= 0 && i < t->decals->count; }

void ground_mark_decal_dirty(terrain* t, int i) {
  if (!decal_index_ok(t, i) || !t->heights) return;
  const decal* d = (const decal*)t->decals->data + i;
  float hx, hz;
  decal_extent(d, &hx, &hz);
  ground_mark_tiles_dirty(t, decal_vertex(d->x - hx, t->spacing), decal_vertex(d->z - hz, t->spacing),
                          decal_vertex(d->x + hx, t->spacing), decal_vertex(d->z + hz, t->spacing));
}

// The bucket range of decal i.
static void decal_cells(const terrain* t, int i, int* cx0, int* cz0, int* cx1, int* cz1) {
  const decal* d = (const decal*)t->decals->data + i;
  float hx, hz;
  decal_extent(d, &hx, &hz);
  *cx0 = decal_bucket(d->x - hx, t->world_size);
  *cx1 = decal_bucket(d->x + hx, t->world_size);
  *cz0 = decal_bucket(d->z - hz, t->world_size);
  *cz1 = decal_bucket(d->z + hz, t->world_size);
}

void ground_decal_grid_add(terrain* t, int i) {
  if (!decal_index_ok(t, i)) return;
  ground_mark_decal_dirty(t, i);
  int cx0, cz0, cx1, cz1;
  decal_cells(t, i, &cx0, &cz0, &cx1, &cz1);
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

void ground_decal_grid_remove(terrain* t, int i) {
  if (!decal_index_ok(t, i)) return;
  ground_mark_decal_dirty(t, i);
  // Every bucket, not only those of the decal's box: a decal moved since
  // it was added must not stay behind in its old buckets.
  for (growable_array& bucket : t->decal_grid) {
    int* list = (int*)bucket.data;
    int kept = 0;
    for (int k = 0; k < bucket.count; k++)
      if (list[k] != i) list[kept++] = list[k];
    bucket.count = kept;
  }
}

void ground_decal_grid_rebuild(terrain* t) {
  for (growable_array& bucket : t->decal_grid) bucket.count = 0;
  for (int k = 0; t->decals && k < t->decals->count; k++) ground_decal_grid_add(t, k);
}

// out = the sorted union of a and b, each index once.
static void merge_sorted(const growable_array* a, const growable_array* b, growable_array* out) {
  out->count = 0;
  const int* x = (const int*)a->data;
  const int* y = (const int*)b->data;
  int i = 0, j = 0;
  while (i < a->count || j < b->count) {
    int next;
    if (j >= b->count || (i < a->count && x[i] < y[j])) {
      next = x[i++];
    } else if (i >= a->count || y[j] < x[i]) {
      next = y[j++];
    } else {
      next = x[i++];
      j++;
    }
    *(int*)array_append(out, nullptr) = next;
  }
}

const growable_array* ground_decals_in_area(terrain* t, float x0, float z0, float x1, float z1) {
  const int cx0 = decal_bucket(x0, t->world_size), cx1 = decal_bucket(x1, t->world_size);
  const int cz0 = decal_bucket(z0, t->world_size), cz1 = decal_bucket(z1, t->world_size);
  if (cx0 == cx1 && cz0 == cz1) return &t->decal_grid[cz0 * 8 + cx0];
  growable_array* lists[2] = {&t->decal_query_result, &t->decal_query_scratch};
  lists[0]->count = lists[1]->count = 0;
  int last = 0;
  for (int cz = cz0; cz <= cz1; cz++)
    for (int cx = cx0; cx <= cx1; cx++) {
      merge_sorted(lists[last], &t->decal_grid[cz * 8 + cx], lists[1 - last]);
      last = 1 - last;
    }
  return lists[last];
}
