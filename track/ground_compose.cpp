// The ground textures' per-frame upkeep as far as the mesh needs it: each
// dirty base tile is composed in software from the tile images of its map
// tiles and the baked light, so the ground shows its tiles and lighting.
// The ring tiles stay invalid here, so the mesh textures everything from
// the base tiles; the ring composition with decals and the hardware
// methods belong to the full clipmap.
#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "core/image.h"
#include "track/terrain.h"

namespace {

// Level 0 of the T x T RGB image of base tile (bx, bz) into out.
void compose_base_tile(const terrain* t, int bx, int bz, uint8_t* out) {
  const int T = t->texture_size, size = 64, map_side = 1 << t->size_exp;
  const int x0 = bx * size, z0 = bz * size;
  const float pixels_per_tile = (float)T / size;
  for (int y = 0; y < T; y++) {
    const int b = (int)((y + 0.5f) / pixels_per_tile);
    for (int x = 0; x < T; x++) {
      const int a = (int)((x + 0.5f) / pixels_per_tile);
      uint8_t* p = out + ((size_t)y * T + x) * 3;
      p[0] = p[1] = p[2] = 0;
      const int mx = x0 + a, mz = z0 + b;
      if (mx >= map_side || mz >= map_side || !t->tile_map) continue;
      const terrain_tile_image* im = &t->tile_images[t->tile_map[(size_t)mz * map_side + mx]];
      if (!im->pixels || im->width <= 0 || im->height <= 0) continue;
      // The image's inset (1/16 border left out), at the level whose
      // texels come closest to one per pixel.
      int w = im->width, h = im->height;
      float su = w * 0.875f / pixels_per_tile, sv = h * 0.875f / pixels_per_tile;
      const uint8_t* level = im->pixels;
      while (w > 1 && h > 1 && su > 1.0f && sv > 1.0f) {
        level += (size_t)w * h * 4;
        w /= 2, h /= 2, su /= 2, sv /= 2;
      }
      int u = (int)((x + 0.5f - a * pixels_per_tile) * su + 0.0625f * w);
      int v = (int)((y + 0.5f - b * pixels_per_tile) * sv + 0.0625f * h);
      u = u < 0 ? 0 : (u >= w ? w - 1 : u);
      v = v < 0 ? 0 : (v >= h ? h - 1 : v);
      memcpy(p, level + ((size_t)v * w + u) * 4, 3);
    }
  }
  // Light: bilinear from the vertex colours, stored at half range.
  const int n = t->side, limit = n * 256 - 257;
  for (int y = 0; y < T; y++)
    for (int x = 0; x < T; x++) {
      int lu = (int)((2 * x0 + (float)x * 2 * size / T) * 256.0f);
      int lv = (int)((2 * z0 + (float)y * 2 * size / T) * 256.0f);
      lu = lu > limit ? limit : lu;
      lv = lv > limit ? limit : lv;
      const int i = lu >> 8, j = lv >> 8, fu = lu & 255, fv = lv & 255;
      const uint8_t* l00 = t->light + ((size_t)j * n + i) * 3;
      const uint8_t* l10 = l00 + 3;
      const uint8_t* l01 = l00 + (size_t)n * 3;
      const uint8_t* l11 = l01 + 3;
      uint8_t* p = out + ((size_t)y * T + x) * 3;
      for (int c = 0; c < 3; c++) {
        const long sum = (long)(256 - fu) * (256 - fv) * l00[c] + (long)fu * (256 - fv) * l10[c] +
                         (long)(256 - fu) * fv * l01[c] + (long)fu * fv * l11[c];
        const long value = ((long)p[c] * sum) >> 23;
        p[c] = (uint8_t)(value > 255 ? 255 : value);
      }
    }
}

}  // namespace

void ground_update_textures(terrain* t) {
  if (!tex_gl_ready || !t->base_tile_textures || !t->base_tile_dirty || !t->light || t->texture_size < 1) return;
  const int count = 1 << (t->size_exp - 6), T = t->texture_size;
  // The whole chain is built in the staging buffer.
  if ((T & (T - 1)) != 0 || img_chain_pixels(T, T) * 3 > sizeof t->staging) return;
  for (int k = 0; k < count * count; k++) {
    if (!(t->base_tile_dirty[k >> 3] & (1 << (k & 7)))) continue;
    t->base_tile_dirty[k >> 3] &= (uint8_t) ~(1 << (k & 7));
    if (!t->base_tile_textures[k]) continue;
    uint8_t* image = t->staging;
    compose_base_tile(t, k % count, k / count, image);
    glBindTexture(GL_TEXTURE_2D, t->base_tile_textures[k]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Level by level, each the 2 x 2 average of the one before.
    for (int level = 0, side = T;; level++, side /= 2) {
      glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, side, side, GL_RGB, GL_UNSIGNED_BYTE, image);
      if (side == 1) break;
      uint8_t* next = image + (size_t)side * side * 3;
      const int half = side / 2;
      for (int y = 0; y < half; y++)
        for (int x = 0; x < half; x++)
          for (int c = 0; c < 3; c++) {
            const uint8_t* s = image + ((size_t)(2 * y) * side + 2 * x) * 3 + c;
            next[((size_t)y * half + x) * 3 + c] =
                (uint8_t)((s[0] + s[3] + s[(size_t)side * 3] + s[(size_t)side * 3 + 3]) >> 2);
          }
      image = next;
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}
