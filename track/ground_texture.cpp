// The ground-texture clipmap: the rings' textures follow the eye and are
// re-addressed rather than redrawn, dirty base tiles are composed at once,
// and at most one ring tile is composed a frame. A composition runs in
// software into staging (method 1) or draws quads on the card into the
// back buffer (2) or through the framebuffer object (3); whatever GL state
// a hardware composition touches it puts back.
#include "track/ground_texture.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "core/caps.h"
#include "core/gfx.h"
#include "core/image.h"
#include "core/shared_state.h"
#include "platform/norl.h"
#include "track/terrain.h"
#include "track/terrain_decal.h"

// Chooses the light span in compose_light; while it is 0 the plain span runs.
int mmx_available = 0;
int radeon_x1270_workaround = -1;

int ground_detect_mmx() {
  // Cleared first, so a processor whose query fails, or a build without the query, reports no MMX.
  // CPUID leaf 1 gives the MMX flag in bit 23 of EDX.
  mmx_available = 0;
#if defined(__x86_64__)
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) mmx_available = (d >> 23) & 1;
#endif
  return mmx_available;
}

// Doubles the number of pieces per side until one piece spans at most 256 pixels: 1000 pixels
// gives 500 at k = 2, then 250 at k = 4, so 4. The negated comparison also sends a NaN size to 1.
int ground_decal_split(float size_pixels, int workaround) {
  if (!workaround || !(size_pixels > 256.0f)) return 1;
  // Past 64 x 64 pieces (16384 pixels) a decal only costs more quads.
  int k = 2;
  while (size_pixels / (float)k > 256.0f && k < 64) k *= 2;
  return k;
}

namespace {

// The % of C++ keeps the sign of its left side, so -1 % 4 is -1; adding 4 and reducing again gives
// 3. The ring scroll needs this for offsets below zero.
inline int floor_mod4(int v) { return ((v % 4) + 4) % 4; }

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A base tile spans 64 = 2^6 map tiles, so a field with size_exp 8 has 4 per side. size_exp must
// be at least 6, or the shift count would be negative.
inline int base_tiles_per_side(const terrain* t) { return 1 << (t->size_exp - 6); }

// The one decal quad of the software and the hardware paths, in pixels of
// the block's texture: the corner of texel (0, 0), and the axes along the
// image's u and v.
struct decal_quad {
  float c0[2];  // corner of texel (0, 0)
  float u[2], v[2];
};

// left and top are the world position of the block's corner, and f is pixels per world unit. The
// two axes come out perpendicular, which compose_decals relies on for its gradients. With angle 0,
// aspect 1, size 2, f = 10 and a centre at pixel (50, 50), u is (20, 0), v is (0, 20) and c0 is
// (40, 40).
decal_quad decal_in_block(const decal* d, float left, float top, float f) {
  decal_quad q;
  const float cx = f * (d->x - left), cz = f * (d->z - top);
  q.u[0] = d->aspect * d->size * f * d->cos_angle;
  q.u[1] = -d->aspect * d->size * f * d->sin_angle;
  q.v[0] = d->size * f * d->sin_angle;
  q.v[1] = d->size * f * d->cos_angle;
  q.c0[0] = cx - 0.5f * (q.u[0] + q.v[0]);
  q.c0[1] = cz - 0.5f * (q.u[1] + q.v[1]);
  return q;
}

// The decals over map tiles x .. x + size - 1 by z .. z + size - 1, or none.
const growable_array* decals_over_block(terrain* t, int x, int z, int size) {
  if (!t->decals || t->decals->count == 0) return nullptr;
  // A map tile is two vertex spacings wide, and the decals are placed in world units, so the tile
  // range is converted before the query.
  const float tile = 2.0f * t->spacing;
  return ground_decals_in_area(t, x * tile, z * tile, (x + size) * tile, (z + size) * tile);
}

// How much of the block's T x T pixels one decal quad covers, at most all
// of them; the decals of one texture together cover at most the cap's
// number of times its pixels, the rest are left out of it.
struct decal_budget {
  double left;
  explicit decal_budget(int T) : left((double)CAP_DECAL_COVERS_PER_TILE * T * T) {}
  bool take(terrain* t, const decal_quad& q, int T) {
    // The cross product of the two axes is the area of the quad in pixels. Parts outside the block
    // are not subtracted, but the clamp below charges a huge decal for no more than the whole
    // texture.
    const double area = std::fabs((double)q.u[0] * q.v[1] - (double)q.u[1] * q.v[0]);
    const double covers = area < (double)T * T ? area : (double)T * T;
    if (covers <= left) {
      left -= covers;
      return true;
    }
    // The flag stays set until terrain_reset, so the message appears once per terrain and not for
    // each texture composed.
    if (!t->decals_over_cap)
      norl_log("Decals cover one ground texture more than %lld times: the rest are left out of it\n",
               (long long)CAP_DECAL_COVERS_PER_TILE);
    t->decals_over_cap = 1;
    // Both callers stop their loop on false, so later decals in the list are left out too, even
    // ones small enough to fit what remains.
    return false;
  }
};

// ---- software

void compose_tiles(terrain* t, int x, int z, int size) {
  // Writes level 0 only, by nearest sampling. Map tiles outside the field and types without an
  // image are skipped, so their pixels keep the black that ground_compose_software cleared them
  // to.
  const int T = t->texture_size, map_side = 1 << t->size_exp;
  uint8_t* image = t->staging;
  const float step = (float)T / (float)size;
  for (int b = 0; b < size; b++) {
    const int mz = z + b;
    if (mz < 0 || mz >= map_side) continue;
    const float y0 = (float)b * step;
    // A pixel belongs to the tile that holds its centre. One tile's row1 equals the next one's
    // row0, so no row is missed or written twice: with a step of 1.5, tile 0 gets row 0 and tile 1
    // gets rows 1 and 2.
    const int row0 = (int)std::ceil(y0 - 0.5f), row1 = (int)std::ceil((float)(b + 1) * step - 0.5f);
    for (int a = 0; a < size; a++) {
      const int mx = x + a;
      if (mx < 0 || mx >= map_side) continue;
      const terrain_tile_image* im = &t->tile_images[t->tile_map[(size_t)mz * map_side + mx]];
      if (!im->pixels || im->width <= 0 || im->height <= 0) continue;
      const float x0 = (float)a * step;
      const int col0 = (int)std::ceil(x0 - 0.5f), col1 = (int)std::ceil((float)(a + 1) * step - 0.5f);
      // When a texture has fewer pixels than the block has tiles, step is below 1 and some tiles
      // hold no pixel centre.
      if (row1 <= row0 || col1 <= col0) continue;
      // The image's inset (a border of 1/16 left out), at the level whose
      // texels come closest to one a pixel.
      int w = im->width, h = im->height;
      // Texels per pixel, counting only the inner 14/16 of the image. A 128-texel image at 2
      // pixels a tile starts at 112 / 2 = 56, and six halvings bring it to 0.875 on the level 2
      // texels wide.
      float su = (float)w * 0.875f / step, sv = (float)h * 0.875f / step;
      const uint8_t* level = im->pixels;
      while (w > 1 && h > 1 && su > 1.0f && sv > 1.0f) {
        // The levels lie one after another behind the full image, 4 bytes a texel, so the step
        // must use w and h before they are halved.
        level += (size_t)w * h * 4;
        w /= 2, h /= 2, su /= 2, sv /= 2;
      }
      const int32_t du = (int32_t)(su * 65536.0f);
      // The 16.16 coordinate of the first pixel's centre, shifted by the 1/16 inset. Each row
      // restarts from it, so rounding in du cannot build up from row to row; the clamp in the
      // inner loop keeps what remains inside the texel row.
      const int32_t u0 = (int32_t)((((float)col0 + 0.5f - x0) * su + 0.0625f * (float)w) * 65536.0f);
      for (int py = row0; py < row1; py++) {
        const int v = clamp_int((int)(((float)py + 0.5f - y0) * sv + 0.0625f * (float)h), 0, h - 1);
        const uint8_t* texels = level + (size_t)v * w * 4;
        uint8_t* out = image + ((size_t)py * T + col0) * 3;
        int32_t u = u0;
        for (int px = col0; px < col1; px++, out += 3, u += du)
          memcpy(out, texels + (size_t)clamp_int(u >> 16, 0, w - 1) * 4, 3);
      }
    }
  }
}

void compose_decals(terrain* t, int x, int z, int size) {
  const growable_array* list = decals_over_block(t, x, z, size);
  if (!list) return;
  // Counts the whole list, including decals that are then skipped or fall outside the budget.
  t->decals_drawn += list->count;
  const int T = t->texture_size;
  const float tile = 2.0f * t->spacing, f = (float)T / ((float)size * tile);
  const int* index = (const int*)list->data;
  decal_budget budget(T);
  for (int k = 0; k < list->count; k++) {
    const decal* d = (const decal*)t->decals->data + index[k];
    if (!d->pixels || d->width < 1 || d->height < 1) continue;
    const decal_quad q = decal_in_block(d, (float)x * tile, (float)z * tile, f);
    const float uu = q.u[0] * q.u[0] + q.u[1] * q.u[1], vv = q.v[0] * q.v[0] + q.v[1] * q.v[1];
    // Both squared lengths are divisors below. Written as negations, the tests reject NaN as well
    // as zero.
    if (!(uu > 0.0f) || !(vv > 0.0f) || !std::isfinite(uu) || !std::isfinite(vv)) continue;
    if (!budget.take(t, q, T)) break;
    int w = d->width, h = d->height;
    // Texel steps per pixel: gx for one pixel along x, gz for one along z, each holding (u, v).
    // Because the axes are perpendicular, each is a plain projection: 100 texels over an axis of
    // (50, 0) give 100 * 50 / 2500 = 2 texels a pixel.
    float gx[2] = {(float)w * q.u[0] / uu, (float)h * q.v[0] / vv};
    float gz[2] = {(float)w * q.u[1] / uu, (float)h * q.v[1] / vv};
    const uint8_t* level = d->pixels;
    // Goes to a smaller level while a step in either direction covers two texels or more. The
    // gradients halve with the sides because they are measured in texels of the current level.
    while (w > 1 && h > 1 && (std::hypot(gx[0], gx[1]) >= 2.0f || std::hypot(gz[0], gz[1]) >= 2.0f)) {
      level += (size_t)w * h * 4;
      w /= 2, h /= 2;
      gx[0] /= 2, gx[1] /= 2, gz[0] /= 2, gz[1] /= 2;
    }
    const float corners[4][2] = {{q.c0[0], q.c0[1]},
                                 {q.c0[0] + q.u[0], q.c0[1] + q.u[1]},
                                 {q.c0[0] + q.u[0] + q.v[0], q.c0[1] + q.u[1] + q.v[1]},
                                 {q.c0[0] + q.v[0], q.c0[1] + q.v[1]}};
    ground_raster_quad(t->staging, T, level, w, h, corners, q.c0, gx, gz);
  }
}

// Runs after the decals, so they are lit along with the ground beneath them.
void compose_light(terrain* t, int x, int z, int size) {
  const int T = t->texture_size;
  // Light vertices per pixel in 16.16, with two vertices to a map tile: a block of 64 tiles in a
  // 128-pixel texture advances 128 / 128, or 65536, a pixel.
  const int32_t step = (int32_t)((2 * size) << 16) / T;
  auto span = mmx_available ? ground_mmx_light_span : ground_light_span;
  for (int py = 0; py < T; py++)
    span(t->staging + (size_t)py * T * 3, T, t->light, t->side, (2 * x) << 16, ((2 * z) << 16) + py * step, step);
}

// The tile images and decal images the software path samples, for a
// hardware-method terrain that must compose in software: the caches load
// them under the names their textures came from.
void load_software_images(terrain* t) {
  if (t->ground_fallback & GROUND_FALLBACK_IMAGES) return;
  // Set before the loading, so an image that cannot be loaded is not asked for again with every
  // tile. It stays blank, and the composers skip it.
  t->ground_fallback |= GROUND_FALLBACK_IMAGES;
  for (int k = 0; k < t->tile_type_count; k++) {
    terrain_tile_image* im = &t->tile_images[k];
    const char* name = tex_name_of(t->tile_textures[k]);
    if (im->pixels || !name) continue;
    if (!img_get(name, &im->pixels, &im->width, &im->height)) *im = terrain_tile_image{nullptr, 0, 0};
  }
  for (int k = 0; t->decals && k < t->decals->count; k++) {
    decal* d = (decal*)t->decals->data + k;
    const char* name = tex_name_of(d->texture);
    if (d->pixels || !name) continue;
    if (!img_get(name, &d->pixels, &d->width, &d->height)) d->pixels = nullptr;
  }
}

// Leaves texture 0 bound, whatever was bound before. Without a context or a texture the result
// simply remains in staging.
void render_tile_software(terrain* t, texture_id texture, int x, int z, int size) {
  const int T = t->texture_size;
  ground_compose_software(t, x, z, size);
  if (!tex_gl_ready || !texture) return;
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint alignment;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  // The rows are tightly packed RGB. At the 2-pixel level a row is 6 bytes, and an alignment of 4
  // would make GL step 8 and read the wrong bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const uint8_t* level = t->staging;
  // Replaces every level down to 1 x 1 from the chain in staging. glTexSubImage2D cannot create
  // storage, so the levels must exist already; ground_update_textures gets them from
  // terrain_fill_placeholder first.
  for (int i = 0, side = T; side >= 1; i++, side /= 2) {
    glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, side, side, GL_RGB, GL_UNSIGNED_BYTE, level);
    level += (size_t)side * side * 3;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// ---- hardware

typedef void (*bind_framebuffer_fn)(GLenum, GLuint);
typedef void (*framebuffer_texture_fn)(GLenum, GLenum, GLenum, GLuint, GLint);
typedef GLenum (*check_framebuffer_fn)(GLenum);
typedef void (*generate_mipmap_fn)(GLenum);

template <typename F>
F gl_entry(const char* name) {
  return (F)SDL_GL_GetProcAddress(name);
}

// A quad in the block's pixels (0..T), as the viewport's -1..1.
void quad_vertex(float px, float py, int T) {
  glVertex3f(-1.0f + 2.0f * px / (float)T, -1.0f + 2.0f * py / (float)T, -1.0f);
}

void draw_tiles(terrain* t, int x, int z, int size) {
  const int map_side = 1 << t->size_exp;
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glColor4f(1, 1, 1, 1);
  texture_id bound = 0;
  // Unbinds so that GL agrees with bound = 0. The first textured tile then differs from bound and
  // opens the first glBegin.
  glBindTexture(GL_TEXTURE_2D, 0);
  // Runs of tiles of one type share a glBegin: a base tile has 4096 quads.
  bool open = false;
  const float scale = 2.0f / (float)size;
  for (int b = 0; b < size; b++) {
    if (z + b < 0 || z + b >= map_side) continue;
    for (int a = 0; a < size; a++) {
      if (x + a < 0 || x + a >= map_side) continue;
      const texture_id id = t->tile_textures[t->tile_map[(size_t)(z + b) * map_side + x + a]];
      if (!id) continue;  // no texture: the cleared black stays
      if (id != bound) {
        // A texture cannot be bound between glBegin and glEnd, so the running batch is closed
        // before each change.
        if (open) glEnd();
        glBindTexture(GL_TEXTURE_2D, bound = id);
        glBegin(GL_QUADS);
        open = true;
      }
      const float x0 = -1.0f + scale * (float)a, x1 = x0 + scale, y0 = -1.0f + scale * (float)b, y1 = y0 + scale;
      // The same 1/16 inset on each side as in compose_tiles, so both methods show the same part
      // of the image.
      glTexCoord2f(0.0625f, 0.0625f), glVertex3f(x0, y0, -1.0f);
      glTexCoord2f(0.9375f, 0.0625f), glVertex3f(x1, y0, -1.0f);
      glTexCoord2f(0.9375f, 0.9375f), glVertex3f(x1, y1, -1.0f);
      glTexCoord2f(0.0625f, 0.9375f), glVertex3f(x0, y1, -1.0f);
    }
  }
  if (open) glEnd();
}

void draw_decals(terrain* t, int x, int z, int size) {
  const growable_array* list = decals_over_block(t, x, z, size);
  if (!list) return;
  t->decals_drawn += list->count;
  const int T = t->texture_size;
  const float tile = 2.0f * t->spacing, f = (float)T / ((float)size * tile);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glColor4f(1, 1, 1, 1);
  texture_id bound = 0;
  glBindTexture(GL_TEXTURE_2D, 0);
  const int* index = (const int*)list->data;
  decal_budget budget(T);
  for (int k = 0; k < list->count; k++) {
    const decal* d = (const decal*)t->decals->data + index[k];
    if (!d->texture) continue;
    const decal_quad q = decal_in_block(d, (float)x * tile, (float)z * tile, f);
    const float extent = std::fmax(std::hypot(q.u[0], q.u[1]), std::hypot(q.v[0], q.v[1]));
    if (!std::isfinite(extent) || !std::isfinite(q.c0[0]) || !std::isfinite(q.c0[1])) continue;
    if (!budget.take(t, q, T)) break;
    if (d->texture != bound) glBindTexture(GL_TEXTURE_2D, bound = d->texture);
    // The longer side of the quad decides the split, so neither side of a piece exceeds the limit
    // until the split reaches its cap.
    const int split = ground_decal_split(extent, radeon_x1270_workaround == 1);
    const float inv = 1.0f / (float)split;
    glBegin(GL_QUADS);
    for (int j = 0; j < split; j++)
      for (int i = 0; i < split; i++) {
        const float s0 = (float)i * inv, s1 = (float)(i + 1) * inv, r0 = (float)j * inv, r1 = (float)(j + 1) * inv;
        // Takes the texture coordinate and the position from the same fractions, so the pieces
        // join into the undivided quad. With a split of 4, piece i = 1 covers s from 0.25 to 0.5.
        auto corner = [&](float s, float r) {
          glTexCoord2f(s, r);
          quad_vertex(q.c0[0] + s * q.u[0] + r * q.v[0], q.c0[1] + s * q.u[1] + r * q.v[1], T);
        };
        corner(s0, r0), corner(s1, r0), corner(s1, r1), corner(s0, r1);
      }
    glEnd();
  }
}

// Light from the shading blocks: pieces of at most 64 x 64 vertices on a
// 64-vertex grid, so each lies inside one block.
void draw_light(terrain* t, int x, int z, int size) {
  // terrain_load makes the shading blocks for the hardware methods only.
  if (!t->shading_block_textures || t->block_count < 1) return;
  const int cells = 1 << (t->size_exp + 1), B = t->block_count, T = t->texture_size;
  const int vx0 = 2 * x, vz0 = 2 * z, span = 2 * size;
  glEnable(GL_BLEND);
  // Source times destination is added twice, giving 2 * light * ground. Light stored at half range
  // therefore leaves a pixel about unchanged at 128 and can brighten it above that.
  glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  const float pixels_per_vertex = (float)T / (float)span;
  // Starts at the field's edge when the block hangs over it, then moves to the next multiple of
  // 64: from 100 to 128. The parts off the field get no quad and stay black.
  for (int q0 = std::max(vz0, 0); q0 < std::min(vz0 + span, cells); q0 = (q0 / 64 + 1) * 64) {
    const int q1 = std::min(std::min((q0 / 64 + 1) * 64, vz0 + span), cells);
    const int bz = std::min(q0 / TERRAIN_BLOCK_VERTS, B - 1);
    // The last block in each direction can have a smaller texture than the 512 texels of the
    // others, so it uses the scale worked out in terrain_make_shading_blocks.
    const float scale_z = bz == B - 1 ? t->block_texcoord_scale : 1.0f / 512.0f;
    for (int p0 = std::max(vx0, 0); p0 < std::min(vx0 + span, cells); p0 = (p0 / 64 + 1) * 64) {
      const int p1 = std::min(std::min((p0 / 64 + 1) * 64, vx0 + span), cells);
      const int bx = std::min(p0 / TERRAIN_BLOCK_VERTS, B - 1);
      const float scale_x = bx == B - 1 ? t->block_texcoord_scale : 1.0f / 512.0f;
      glBindTexture(GL_TEXTURE_2D, t->shading_block_textures[bz * B + bx]);
      // A block's first vertex sits at texel 32 of its texture, behind a margin, and the extra
      // half aims at the texel's centre: it maps to 32.5 / 512 in a full-size block.
      auto s = [&](int v) { return ((float)(v - TERRAIN_BLOCK_VERTS * bx) + 32.5f) * scale_x; };
      auto r = [&](int v) { return ((float)(v - TERRAIN_BLOCK_VERTS * bz) + 32.5f) * scale_z; };
      auto px = [&](int v) { return (float)(v - vx0) * pixels_per_vertex; };
      auto pz = [&](int v) { return (float)(v - vz0) * pixels_per_vertex; };
      glBegin(GL_QUADS);
      glTexCoord2f(s(p0), r(q0)), quad_vertex(px(p0), pz(q0), T);
      glTexCoord2f(s(p1), r(q0)), quad_vertex(px(p1), pz(q0), T);
      glTexCoord2f(s(p1), r(q1)), quad_vertex(px(p1), pz(q1), T);
      glTexCoord2f(s(p0), r(q1)), quad_vertex(px(p0), pz(q1), T);
      glEnd();
    }
  }
}

// 1 when the block was composed on the card; 0 when the framebuffer was
// incomplete (after its message), -1 when its functions cannot be reached;
// the texture is untouched either way.
int render_tile_hardware(terrain* t, texture_id texture, int x, int z, int size) {
  const int T = t->texture_size;
  const bool direct = t->texture_method == TERRAIN_METHOD_FRAMEBUFFER;
  GLint old_framebuffer = 0;
  bind_framebuffer_fn bind_framebuffer = nullptr;
  framebuffer_texture_fn attach = nullptr;
  check_framebuffer_fn check = nullptr;
  generate_mipmap_fn generate_mipmap = nullptr;
  if (direct) {
    bind_framebuffer = gl_entry<bind_framebuffer_fn>("glBindFramebufferEXT");
    attach = gl_entry<framebuffer_texture_fn>("glFramebufferTexture2DEXT");
    check = gl_entry<check_framebuffer_fn>("glCheckFramebufferStatusEXT");
    generate_mipmap = gl_entry<generate_mipmap_fn>("glGenerateMipmapEXT");
    // Must come before any state is pushed or changed, since this return skips the restoring at
    // the end.
    if (!bind_framebuffer || !attach || !check || !generate_mipmap) return -1;
    // glPushAttrib does not save the framebuffer binding, so it is kept by hand and bound again on
    // both paths below.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &old_framebuffer);
  }
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_VIEWPORT_BIT | GL_TEXTURE_BIT |
               GL_CURRENT_BIT | GL_SCISSOR_BIT | GL_POLYGON_BIT);
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // At depth 1 this frustum reaches from -1 to 1 on both axes, so the vertices drawn at z = -1
  // with x and y in that range exactly fill the viewport.
  glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  GLint program_slot = current_shader_slot;
  // The drawing below uses the fixed-function texture environment, which a bound program would
  // override.
  if (program_slot) gfx_use_program(SHADER_FIXED);

  int ok = 1;
  if (direct) {
    bind_framebuffer(GL_FRAMEBUFFER_EXT, t->framebuffer);
    attach(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    const GLenum status = check(GL_FRAMEBUFFER_EXT);
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
      msg_printf("Framebuffer error %x", (unsigned)status);
      ok = 0;
    }
  }
  if (ok) {
    glDepthMask(GL_FALSE);
    for (GLenum cap : {GL_DEPTH_TEST, GL_LIGHTING, GL_FOG, GL_CULL_FACE, GL_ALPHA_TEST, GL_STENCIL_TEST,
                       GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_COLOR_MATERIAL})
      glDisable(cap);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, T, T);
    // Tiles without a texture, and tiles off the field, stay black.
    glEnable(GL_SCISSOR_TEST);
    // glClear ignores the viewport; without the scissor box it would wipe the whole back buffer
    // instead of the T x T corner.
    glScissor(0, 0, T, T);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    draw_tiles(t, x, z, size);
    t->decals_drawn += size * size;
    draw_decals(t, x, z, size);
    draw_light(t, x, z, size);
    if (direct) {
      // The texture must stop being the render target before its smaller levels are generated from
      // it.
      bind_framebuffer(GL_FRAMEBUFFER_EXT, (GLuint)old_framebuffer);
      glBindTexture(GL_TEXTURE_2D, texture);
      generate_mipmap(GL_TEXTURE_2D);
    } else {
      glBindTexture(GL_TEXTURE_2D, texture);
      // Fills level 0 only. The smaller levels follow from the automatic mipmap setting that
      // finish_checker gives this method's textures where the card supports it.
      glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, T, T);
    }
  } else {
    bind_framebuffer(GL_FRAMEBUFFER_EXT, (GLuint)old_framebuffer);
  }

  if (program_slot) gfx_use_program(program_slot);
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  // The matrix mode is not among the saved attributes, so the caller gets GL_MODELVIEW back
  // whatever mode was set before.
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
  return ok;
}

// Why a hardware-method terrain composes in software, logged once each.
void fall_back(terrain* t, int reason, const char* why) {
  // Each reason is one bit of ground_fallback, cleared by terrain_reset. The framebuffer bit also
  // keeps ground_render_tile off the card from then on.
  if (t->ground_fallback & reason) return;
  t->ground_fallback |= reason;
  norl_log("Composing ground textures in software: %s\n", why);
}

}  // namespace

void ground_compose_software(terrain* t, int x, int z, int size) {
  const int T = t->texture_size;
  // Needs a power-of-two side whose whole mip chain fits in staging: 128 & 127 is 0 and passes, 96
  // & 95 is 64 and does not. On refusal staging keeps its earlier contents.
  if (T < 1 || (T & (T - 1)) != 0 || img_chain_pixels(T, T) * 3 > sizeof t->staging || size < 1) return;
  memset(t->staging, 0, (size_t)T * T * 3);
  if (t->tile_map) compose_tiles(t, x, z, size);
  t->decals_drawn += size * size;
  compose_decals(t, x, z, size);
  if (t->light) compose_light(t, x, z, size);
  // Last, so the smaller levels average pixels that already carry the decals and the light.
  img_build_mips_rgb(t->staging, T, T);
}

void ground_render_tile(terrain* t, texture_id texture, int x, int z, int size) {
  const int method = t->texture_method;
  if (method == TERRAIN_METHOD_FRAMEBUFFER || method == TERRAIN_METHOD_COPY) {
    bool hardware = tex_gl_ready && texture && !(t->ground_fallback & GROUND_FALLBACK_FRAMEBUFFER);
    if (hardware && method == TERRAIN_METHOD_COPY) {
      // The copy reads the lower-left T x T of the back buffer: from a
      // smaller window it would read pixels outside it, so such a window
      // composes in software.
      int w = 0, h = 0;
      SDL_Window* window = SDL_GL_GetCurrentWindow();
      if (window) SDL_GL_GetDrawableSize(window, &w, &h);
      // Tested for every tile, so the copy method goes back to the card once the window is large
      // enough; the reason bit only keeps the message from repeating.
      if (w < t->texture_size || h < t->texture_size) {
        fall_back(t, GROUND_FALLBACK_SMALL_WINDOW, "the window is smaller than a ground texture");
        hardware = false;
      }
    }
    if (hardware) {
      // An incomplete framebuffer leaves the tile as it was; marked valid
      // already, it is composed again when it is next marked dirty.
      if (render_tile_hardware(t, texture, x, z, size) >= 0) return;
      fall_back(t, GROUND_FALLBACK_FRAMEBUFFER, "the framebuffer functions cannot be reached");
    }
    load_software_images(t);
  }
  render_tile_software(t, texture, x, z, size);
}

void ground_update_textures(terrain* t) {
  // Waits for a context, because the renderer's name is known only then.
  if (radeon_x1270_workaround < 0 && tex_gl_ready) {
    radeon_x1270_workaround = gl_caps.renderer && strstr(gl_caps.renderer, "ATI Radeon X1270") ? 1 : 0;
    if (radeon_x1270_workaround) norl_log("Working around ATI Radeon X1270 bug\n");
  }
  if (!t->heights || !t->base_tile_textures || !t->base_tile_dirty) return;
  // Worked out before eye_cell is overwritten below, since the scroll needs the origins of the
  // previous call. Before the first placement the marker value lies far from any origin, so no old
  // tile counts as kept.
  int old_origin[TERRAIN_RINGS][2];
  for (int j = 0; j < TERRAIN_RINGS; j++)
    for (int axis = 0; axis < 2; axis++)
      old_origin[j][axis] =
          t->eye_cell[0] < -999999 ? TERRAIN_EYE_NONE : terrain_ring_origin(t, j, t->eye_cell[axis]);

  const int count = base_tiles_per_side(t);
  for (int k = 0; k < count * count; k++) {
    // One bit per base tile: tile 10 is bit 2 of byte 1. terrain_load sets them all, so the first
    // call composes the whole field at once.
    if (!(t->base_tile_dirty[k >> 3] & (1 << (k & 7)))) continue;
    t->base_tile_dirty[k >> 3] &= (uint8_t) ~(1 << (k & 7));
    // Gives the texture its storage and levels, which the composition then overwrites.
    terrain_fill_placeholder(t, t->base_tile_textures[k], TERRAIN_RINGS);
    ground_render_tile(t, t->base_tile_textures[k], 64 * (k % count), 64 * (k / count), 64);
  }
  // Reset after the base tiles, so the count covers only the ring tile composed below.
  t->decals_drawn = 0;
  t->eye_cell[0] = terrain_eye_cell(t->eye[0], t->spacing);
  t->eye_cell[1] = terrain_eye_cell(t->eye[2], t->spacing);

  int origin[TERRAIN_RINGS][2];
  for (int j = TERRAIN_RINGS - 1; j >= 0; j--) {
    origin[j][0] = terrain_ring_origin(t, j, t->eye_cell[0]);
    origin[j][1] = terrain_ring_origin(t, j, t->eye_cell[1]);
    const int dx = origin[j][0] - old_origin[j][0], dz = origin[j][1] - old_origin[j][1];
    if (dx == 0 && dz == 0) continue;
    // Tiles still inside the window keep their textures: the texture now
    // at (a, b) is the one that was at (a + dx, b + dz), wrapped.
    texture_id textures[16];
    // Gathered in temporaries, because writing in place would overwrite entries still to be moved.
    // With dx = 1, column 0 takes the texture from column 1, while column 3 reuses the one that
    // left at column 0 and is marked invalid.
    int valid[16], stamp[16];
    for (int b = 0; b < 4; b++)
      for (int a = 0; a < 4; a++) {
        const int k = a + 4 * b, oa = a + dx, ob = b + dz;
        textures[k] = t->ring_textures[j][floor_mod4(oa) + 4 * floor_mod4(ob)];
        const bool inside = oa >= 0 && oa < 4 && ob >= 0 && ob < 4;
        valid[k] = inside ? t->ring_valid[j][oa + 4 * ob] : 0;
        stamp[k] = inside ? t->ring_stamp[j][oa + 4 * ob] : 0;
      }
    memcpy(t->ring_textures[j], textures, sizeof textures);
    memcpy(t->ring_valid[j], valid, sizeof valid);
    memcpy(t->ring_stamp[j], stamp, sizeof stamp);
  }

  // One ring tile: the coarsest invalid one, else the oldest dirty one.
  const int drop = ground_texture_drop < 0 ? 0 : ground_texture_drop;
  int ring = -1, slot = -1;
  for (int j = TERRAIN_RINGS - 1; j >= drop && ring < 0; j--)
    for (int k = 0; k < 16; k++)
      if (!t->ring_valid[j][k]) {
        ring = j, slot = k;
        break;
      }
  if (ring < 0) {
    // A stamp of 0 means the tile is not dirty, so 0 can also stand for none found yet; the
    // smallest positive stamp wins.
    int oldest = 0;
    for (int j = drop; j < TERRAIN_RINGS; j++)
      for (int k = 0; k < 16; k++)
        if (t->ring_stamp[j][k] > 0 && (oldest == 0 || t->ring_stamp[j][k] < oldest)) {
          oldest = t->ring_stamp[j][k];
          ring = j, slot = k;
        }
  }
  if (ring < 0) return;
  // Cleared before the composition, so a tile that fails is not picked again every frame and
  // cannot hold up the others.
  t->ring_valid[ring][slot] = 1;
  t->ring_stamp[ring][slot] = 0;
  terrain_fill_placeholder(t, t->ring_textures[ring][slot], ring);
  // Slot and origin count ring tiles, and the shift turns them into map tiles: in ring 2 with
  // origin x 3, slot 6 is column 2, so x is (3 + 2) << 2 = 20 and the block is 4 tiles wide.
  ground_render_tile(t, t->ring_textures[ring][slot], (origin[ring][0] + (slot & 3)) << ring,
                     (origin[ring][1] + (slot >> 2)) << ring, 1 << ring);
}
