// Baked vertex lighting, relighting after edits, dirty marking of the
// ground textures and the upload of changed shading blocks.
#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "core/image.h"
#include "core/shared_state.h"
#include "track/lighting.h"
#include "track/terrain.h"

static inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void terrain_light_vertex(const terrain* t, int i, int j, uint8_t rgb[3]) {
  const int n = t->side;
  i = clamp_int(i, 0, n - 1);
  j = clamp_int(j, 0, n - 1);
  static const int around[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  const float s = t->spacing;
  const float h0 = t->heights[j * n + i];
  float v[8][3];
  for (int k = 0; k < 8; k++) {
    int di = around[k][0], dj = around[k][1];
    int ci = clamp_int(i + di, 0, n - 1), cj = clamp_int(j + dj, 0, n - 1);
    v[k][0] = (float)di * s;
    v[k][1] = t->heights[cj * n + ci] - h0;
    v[k][2] = (float)dj * s;
  }
  float normal[3] = {0, 0, 0};
  for (int k = 0; k < 8; k++) {
    const float* a = v[(k + 1) & 7];
    const float* b = v[k];
    float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    float l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (l > 0) {
      normal[0] += c[0] / l;
      normal[1] += c[1] / l;
      normal[2] += c[2] / l;
    }
  }
  float l = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  float d = 0.0f;
  if (l > 0) {
    const float* sun = track_lighting.sun_vector;
    d = (normal[0] * sun[0] + normal[1] * sun[1] + normal[2] * sun[2]) / l;
    if (!(d > 0.0f)) d = 0.0f;
    if (d > 1.0f) d = 1.0f;
  }
  if (t->shadow) d *= 1.0f - (float)t->shadow[j * n + i] / 255.0f;
  for (int c = 0; c < 3; c++) {
    float value = (track_lighting.sun_color[c] * d + track_lighting.ambient[c]) * 0.5f * 255.0f;
    if (!(value > 0.0f)) value = 0.0f;
    if (value > 255.0f) value = 255.0f;
    rgb[c] = (uint8_t)(int)value;
  }
}

void terrain_relight_area(terrain* t, int x0, int z0, int x1, int z1) {
  const int n = t->side;
  x0 = clamp_int(x0, 0, n - 1);
  x1 = clamp_int(x1, 0, n - 1);
  z0 = clamp_int(z0, 0, n - 1);
  z1 = clamp_int(z1, 0, n - 1);
  for (int j = z0; j <= z1; j++)
    for (int i = x0; i <= x1; i++) terrain_light_vertex(t, i, j, t->light + ((size_t)j * n + i) * 3);
  ground_mark_area_dirty(t, x0, z0, x1, z1);
}

static inline int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int terrain_ring_origin(const terrain* t, int ring, int eye_cell) {
  const int tile = 1 << (ring + 1);
  int o = floor_div(eye_cell - (1 << ring), tile) - 1;
  int last = (1 << (t->size_exp - ring)) - 4;
  return clamp_int(o, 0, last > 0 ? last : 0);
}

int terrain_eye_cell(float coordinate, float spacing) {
  const float cell = std::floor(coordinate / spacing);
  if (!(cell > -1048576.0f)) return -1048576;
  return cell < 1048576.0f ? (int)cell : 1048576;
}

void ground_mark_tiles_dirty(terrain* t, int x0, int z0, int x1, int z1) {
  if (t->base_tile_dirty && t->size_exp >= 6) {
    const int count = 1 << (t->size_exp - 6);
    int bx0 = clamp_int(floor_div(x0, 128), 0, count - 1), bx1 = clamp_int(floor_div(x1, 128), 0, count - 1);
    int bz0 = clamp_int(floor_div(z0, 128), 0, count - 1), bz1 = clamp_int(floor_div(z1, 128), 0, count - 1);
    for (int bz = bz0; bz <= bz1; bz++)
      for (int bx = bx0; bx <= bx1; bx++) {
        int k = bz * count + bx;
        t->base_tile_dirty[k >> 3] |= (uint8_t)(1 << (k & 7));
      }
  }
  // Every ring tile whose vertex span meets the rectangle (edges touching
  // count) keeps the stamp of its first marking since it was composed.
  for (int j = ground_texture_drop < 0 ? 0 : ground_texture_drop; j < TERRAIN_RINGS; j++) {
    const int span = 1 << (j + 1);
    const int ox = terrain_ring_origin(t, j, t->eye_cell[0]), oz = terrain_ring_origin(t, j, t->eye_cell[1]);
    for (int tz = oz; tz < oz + 4; tz++) {
      if (tz * span > z1 || (tz + 1) * span < z0) continue;
      for (int tx = ox; tx < ox + 4; tx++) {
        if (tx * span > x1 || (tx + 1) * span < x0) continue;
        const int slot = terrain_ring_slot(ox, oz, tx, tz);
        if (t->ring_stamp[j][slot] == 0) t->ring_stamp[j][slot] = t->frame_stamp;
      }
    }
  }
}

void ground_mark_area_dirty(terrain* t, int x0, int z0, int x1, int z1) {
  if (!t->heights) return;
  if (t->texture_method == TERRAIN_METHOD_COPY || t->texture_method == TERRAIN_METHOD_FRAMEBUFFER) {
    if (!t->block_dirty) return;
    const int b = t->block_count;
    int bx0 = clamp_int(floor_div(x0, TERRAIN_BLOCK_VERTS), 0, b - 1);
    int bx1 = clamp_int(floor_div(x1, TERRAIN_BLOCK_VERTS), 0, b - 1);
    int bz0 = clamp_int(floor_div(z0, TERRAIN_BLOCK_VERTS), 0, b - 1);
    int bz1 = clamp_int(floor_div(z1, TERRAIN_BLOCK_VERTS), 0, b - 1);
    for (int bz = bz0; bz <= bz1; bz++)
      for (int bx = bx0; bx <= bx1; bx++) {
        int k = bz * b + bx;
        t->block_dirty[k >> 3] |= (uint8_t)(1 << (k & 7));
      }
    return;
  }
  ground_mark_tiles_dirty(t, x0, z0, x1, z1);
}

static int smallest_pow2_at_least(int v) {
  int p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

void terrain_compose_block(terrain* t, int bx, int bz, int* width, int* height) {
  const int cells = 1 << (t->size_exp + 1);
  int p = smallest_pow2_at_least(cells - TERRAIN_BLOCK_VERTS * bx + 64);
  int q = smallest_pow2_at_least(cells - TERRAIN_BLOCK_VERTS * bz + 64);
  if (p > 512) p = 512;
  if (q > 512) q = 512;
  uint8_t* out = t->staging;
  for (int z = 0; z < q; z++) {
    int vz = clamp_int(TERRAIN_BLOCK_VERTS * bz - 32 + z, 0, cells);
    for (int x = 0; x < p; x++) {
      int vx = clamp_int(TERRAIN_BLOCK_VERTS * bx - 32 + x, 0, cells);
      memcpy(out, t->light + ((size_t)vz * t->side + vx) * 3, 3);
      out += 3;
    }
  }
  img_build_mips_rgb(t->staging, p, q);
  *width = p;
  *height = q;
}

// Uploads block k: a new texture when it has none yet (the load ran
// without a GL context), else every level replaced in place.
static void terrain_upload_block(terrain* t, int k) {
  const int b = t->block_count;
  int w, h;
  terrain_compose_block(t, k % b, k / b, &w, &h);
  texture_id id = t->shading_block_textures[k];
  if (!id) {
    t->shading_block_textures[k] = tex_upload_levels(t->staging, w, h, 3, 0, 0);
    return;
  }
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const uint8_t* level = t->staging;
  for (int i = 0; (w >> i) >= 1 && (h >> i) >= 1; i++) {
    glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, w >> i, h >> i, GL_RGB, GL_UNSIGNED_BYTE, level);
    level += (size_t)(w >> i) * (h >> i) * 3;
  }
}

void terrain_upload_shading_blocks(terrain* t, int n) {
  if (t->texture_method != TERRAIN_METHOD_COPY && t->texture_method != TERRAIN_METHOD_FRAMEBUFFER) return;
  if (!t->block_dirty || !t->shading_block_textures || !tex_gl_ready) return;
  const int total = t->block_count * t->block_count;
  int uploaded = 0;
  for (int looked = 0; looked < total && (n == 0 || uploaded < n); looked++) {
    int k = t->next_block;
    t->next_block = (t->next_block + 1) % total;
    if (!(t->block_dirty[k >> 3] & (1 << (k & 7)))) continue;
    t->block_dirty[k >> 3] &= (uint8_t) ~(1 << (k & 7));
    const int bx = k % t->block_count, bz = k / t->block_count;
    const int x0 = TERRAIN_BLOCK_VERTS * bx, z0 = TERRAIN_BLOCK_VERTS * bz;
    ground_mark_tiles_dirty(t, x0, z0, x0 + TERRAIN_BLOCK_VERTS, z0 + TERRAIN_BLOCK_VERTS);
    terrain_upload_block(t, k);
    uploaded++;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}
