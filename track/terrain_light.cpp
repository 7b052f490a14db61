// Baked vertex lighting, relighting after edits, dirty marking of the
// ground textures and the upload of changed shading blocks.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/image.h"
#include "core/shared_state.h"
#include "track/bike_calls.h"
#include "track/lighting.h"
#include "track/terrain.h"

static inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The normal is the sum of the unit normals of the eight triangles between neighbouring spokes, so
// steep and flat faces weigh the same. A neighbour outside the field takes the nearest edge
// vertex's height but keeps its full horizontal offset. light_four repeats this arithmetic, so a
// change here has to be made there too, or a vertex's colour would depend on which of the two lit
// it.
void terrain_light_vertex(const terrain* t, int i, int j, uint8_t rgb[3]) {
  const int n = t->side;
  i = clamp_int(i, 0, n - 1);
  j = clamp_int(j, 0, n - 1);
  // The offsets go round the vertex in one direction, so the cross product of entry k + 1 with
  // entry k has a positive y for every k and the face normals add up instead of cancelling.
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
    // A face of zero length would divide by zero and turn the whole sum into NaN.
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
    // Ground turned away from the sun gets no sunlight; the negated test sends a NaN to 0 as well.
    if (!(d > 0.0f)) d = 0.0f;
    if (d > 1.0f) d = 1.0f;
  }
  // Shadow takes away sunlight but not ambient: 0 leaves all of it, 51 leaves 0.8, 255 none.
  if (t->shadow) d *= 1.0f - (float)t->shadow[j * n + i] / 255.0f;
  for (int c = 0; c < 3; c++) {
    // Sun and ambient together reach 255 at a sum of 2.0. With sun 1.0, d = 1 and ambient 0.5 this
    // is 1.5 * 0.5 * 255 = 191.25, stored as 191.
    float value = (track_lighting.sun_color[c] * d + track_lighting.ambient[c]) * 0.5f * 255.0f;
    if (!(value > 0.0f)) value = 0.0f;
    if (value > 255.0f) value = 255.0f;
    rgb[c] = (uint8_t)(int)value;
  }
}

// A vertex's light reads the heights and writes only its own colour, so
// the rows of a large area are lit side by side in bands on the worker
// threads, each vertex exactly as on its own.
struct relight_rows {
  terrain* t;
  int x0, x1, z0, z1, rows_per_band;
};

enum { RELIGHT_BAND_VERTICES = 1 << 14 };

#if defined(__SSE2__)
// The mask has to be all ones or all zeros in a lane, as the SSE comparisons give it; anything
// else would mix the bits of both values.
static inline __m128 pick(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// terrain_light_vertex for the vertices i .. i+3 of row j, none of them on
// the field's edge: the same operations in the same order, lane by lane.
static void light_four(const terrain* t, int i, int j, uint8_t* out) {
  const int n = t->side;
  const float s = t->spacing;
  // The loads for the right-hand neighbours read columns i + 1 to i + 4, so the caller must keep i
  // >= 1, i + 4 <= n - 1 and 1 <= j <= n - 2.
  const float* rows[3] = {t->heights + (size_t)(j - 1) * n, t->heights + (size_t)j * n, t->heights + (size_t)(j + 1) * n};
  static const int around[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  const __m128 h0 = _mm_loadu_ps(rows[1] + i);
  float vx[8], vz[8];
  __m128 vy[8];
  for (int k = 0; k < 8; k++) {
    const int di = around[k][0], dj = around[k][1];
    vx[k] = (float)di * s;
    vz[k] = (float)dj * s;
    vy[k] = _mm_sub_ps(_mm_loadu_ps(rows[dj + 1] + i + di), h0);
  }
  const __m128 zero = _mm_setzero_ps();
  __m128 n0 = zero, n1 = zero, n2 = zero;
  for (int k = 0; k < 8; k++) {
    const int a = (k + 1) & 7, b = k;
    const __m128 c0 = _mm_sub_ps(_mm_mul_ps(vy[a], _mm_set1_ps(vz[b])), _mm_mul_ps(_mm_set1_ps(vz[a]), vy[b]));
    const __m128 c1 = _mm_set1_ps(vz[a] * vx[b] - vx[a] * vz[b]);
    const __m128 c2 = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(vx[a]), vy[b]), _mm_mul_ps(vy[a], _mm_set1_ps(vx[b])));
    const __m128 l = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, c0), _mm_mul_ps(c1, c1)), _mm_mul_ps(c2, c2)));
    const __m128 some = _mm_cmpgt_ps(l, zero);
    // The division runs in all lanes; where the length is zero, pick drops the NaN and keeps the
    // old sum.
    n0 = pick(some, _mm_add_ps(n0, _mm_div_ps(c0, l)), n0);
    n1 = pick(some, _mm_add_ps(n1, _mm_div_ps(c1, l)), n1);
    n2 = pick(some, _mm_add_ps(n2, _mm_div_ps(c2, l)), n2);
  }
  const __m128 l = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(n0, n0), _mm_mul_ps(n1, n1)), _mm_mul_ps(n2, n2)));
  const float* sun = track_lighting.sun_vector;
  const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(n0, _mm_set1_ps(sun[0])), _mm_mul_ps(n1, _mm_set1_ps(sun[1]))),
                                _mm_mul_ps(n2, _mm_set1_ps(sun[2])));
  __m128 d = _mm_div_ps(dot, l);
  d = pick(_mm_cmpgt_ps(d, zero), d, zero);
  const __m128 one = _mm_set1_ps(1.0f);
  d = pick(_mm_cmpgt_ps(d, one), one, d);
  d = pick(_mm_cmpgt_ps(l, zero), d, zero);
  if (t->shadow) {
    const uint8_t* sh = t->shadow + (size_t)j * n + i;
    const __m128 shade = _mm_setr_ps((float)sh[0], (float)sh[1], (float)sh[2], (float)sh[3]);
    d = _mm_mul_ps(d, _mm_sub_ps(one, _mm_div_ps(shade, _mm_set1_ps(255.0f))));
  }
  alignas(16) int value[3][4];
  for (int c = 0; c < 3; c++) {
    __m128 v = _mm_mul_ps(
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(track_lighting.sun_color[c]), d), _mm_set1_ps(track_lighting.ambient[c])),
                   _mm_set1_ps(0.5f)),
        _mm_set1_ps(255.0f));
    v = pick(_mm_cmpgt_ps(v, zero), v, zero);
    const __m128 most = _mm_set1_ps(255.0f);
    v = pick(_mm_cmpgt_ps(v, most), most, v);
    _mm_store_si128((__m128i*)value[c], _mm_cvttps_epi32(v));
  }
  for (int l4 = 0; l4 < 4; l4++)
    for (int c = 0; c < 3; c++) out[l4 * 3 + c] = (uint8_t)value[c][l4];
}
#endif

static void relight_band(int k, void* user) {
  const relight_rows& r = *(const relight_rows*)user;
  terrain* t = r.t;
  const int n = t->side;
  // Both ends are inclusive, and the last band is cut off at z1.
  const int first = r.z0 + k * r.rows_per_band, last = std::min(r.z1, first + r.rows_per_band - 1);
  for (int j = first; j <= last; j++) {
    int i = r.x0;
#if defined(__SSE2__)
    if (j >= 1 && j <= n - 2) {
      for (; i < 1 && i <= r.x1; i++) terrain_light_vertex(t, i, j, t->light + ((size_t)j * n + i) * 3);
      // With x0 = 0 and x1 = 9 on a wide field, column 0 goes alone, 1 to 4 and 5 to 8 go as
      // fours, and column 9 is left to the loop below.
      for (; i + 3 <= r.x1 && i + 4 <= n - 1; i += 4) light_four(t, i, j, t->light + ((size_t)j * n + i) * 3);
    }
#endif
    for (; i <= r.x1; i++) terrain_light_vertex(t, i, j, t->light + ((size_t)j * n + i) * 3);
  }
}

// A vertex's light depends on its eight neighbours' heights, so after a height edit the rectangle
// has to reach one vertex past the edited ones. It is inclusive and clamped, so an area wholly
// outside falls onto the edge vertices. Marking comes last, once the new colours are written.
void terrain_relight_area(terrain* t, int x0, int z0, int x1, int z1) {
  const int n = t->side;
  x0 = clamp_int(x0, 0, n - 1);
  x1 = clamp_int(x1, 0, n - 1);
  z0 = clamp_int(z0, 0, n - 1);
  z1 = clamp_int(z1, 0, n - 1);
  if (x0 <= x1 && z0 <= z1) {
    const int rows = z1 - z0 + 1;
    // An area 100 wide gets 16384 / 100 = 163 rows per band, so 400 rows make 3 bands. The clamp
    // gives very wide areas one row per band and small ones a single band.
    relight_rows r = {t, x0, x1, z0, z1, clamp_int(RELIGHT_BAND_VERTICES / (x1 - x0 + 1), 1, rows)};
    bike_world_run((rows + r.rows_per_band - 1) / r.rows_per_band, relight_band, &r, 1);
  }
  ground_mark_area_dirty(t, x0, z0, x1, z1);
}

// Plain division truncates toward zero and would put -1 / 128 in tile 0; this gives -1. The
// divisor must be positive.
static inline int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Picks the first of four tiles so that the eye lies within half a tile of the window's middle.
// For ring 0 (tiles of 2 cells) and eye cell 100, floor(99 / 2) - 1 = 48, so tiles 48 to 51 span
// vertices 96 to 104. Near the field's edges the clamp keeps the window inside, off centre.
int terrain_ring_origin(const terrain* t, int ring, int eye_cell) {
  const int tile = 1 << (ring + 1);
  int o = floor_div(eye_cell - (1 << ring), tile) - 1;
  int last = (1 << (t->size_exp - ring)) - 4;
  return clamp_int(o, 0, last > 0 ? last : 0);
}

int terrain_eye_cell(float coordinate, float spacing) {
  const float cell = std::floor(coordinate / spacing);
  // The range is tested while still a float, since casting an oversized value to int is undefined;
  // a NaN also ends up at the lower limit.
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
      // A ring 0 tile from 6 to 8 is still marked by a rectangle that begins at 8, because
      // neighbouring tiles share that row of vertices.
      if (tz * span > z1 || (tz + 1) * span < z0) continue;
      for (int tx = ox; tx < ox + 4; tx++) {
        if (tx * span > x1 || (tx + 1) * span < x0) continue;
        const int slot = terrain_ring_slot(ox, oz, tx, tz);
        if (t->ring_stamp[j][slot] == 0) t->ring_stamp[j][slot] = t->frame_stamp;
      }
    }
  }
}

// With the copy and framebuffer methods just the shading blocks are marked here; their tiles are
// marked by terrain_upload_shading_blocks when the block goes up. Otherwise the tiles are marked
// at once.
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

// Gives 1 for anything up to 1, and the cap keeps the shift from overflowing.
static int smallest_pow2_at_least(int v) {
  int p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

void terrain_compose_block(terrain* t, int bx, int bz, int* width, int* height) {
  const int cells = 1 << (t->size_exp + 1);
  // The 64 is a border of 32 texels on both sides. With 128 cells left, 192 rounds up to 256.
  int p = smallest_pow2_at_least(cells - TERRAIN_BLOCK_VERTS * bx + 64);
  int q = smallest_pow2_at_least(cells - TERRAIN_BLOCK_VERTS * bz + 64);
  if (p > 512) p = 512;
  if (q > 512) q = 512;
  uint8_t* out = t->staging;
  for (int z = 0; z < q; z++) {
    int vz = clamp_int(TERRAIN_BLOCK_VERTS * bz - 32 + z, 0, cells);
    for (int x = 0; x < p; x++) {
      // Texel 32 is the block's first vertex; positions beyond the field repeat its edge colour.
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
  // RGB rows are packed without padding: a level 2 texels wide has 6 bytes a row, where the
  // default alignment would step 8.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const uint8_t* level = t->staging;
  for (int i = 0; (w >> i) >= 1 && (h >> i) >= 1; i++) {
    glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, w >> i, h >> i, GL_RGB, GL_UNSIGNED_BYTE, level);
    level += (size_t)(w >> i) * (h >> i) * 3;
  }
}

// Uploads at most n dirty blocks, or all of them when n is 0. Before GL is ready it returns with
// the dirty bits intact, so those blocks go up later.
void terrain_upload_shading_blocks(terrain* t, int n) {
  if (t->texture_method != TERRAIN_METHOD_COPY && t->texture_method != TERRAIN_METHOD_FRAMEBUFFER) return;
  if (!t->block_dirty || !t->shading_block_textures || !tex_gl_ready) return;
  const int total = t->block_count * t->block_count;
  int uploaded = 0;
  for (int looked = 0; looked < total && (n == 0 || uploaded < n); looked++) {
    // The search resumes where the last call stopped, so a block edited constantly cannot hold
    // back the others; looked ends it after one full round.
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
