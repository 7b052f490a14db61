// The terrain record: loading, saving and freeing the track's ground files.
#include "track/terrain.h"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/caps.h"
#include "core/gfx.h"
#include "core/image.h"
#include "core/ripemd160.h"
#include "core/shared_state.h"
#include "core/vfs.h"
#include "platform/norl.h"
#include "track/terrain_decal.h"
#include "track/track.h"

static terrain loaded_terrain;
terrain* current_terrain = &loaded_terrain;
// The record is static and zero at start; give it the no-terrain state.
static const int loaded_terrain_ready = (terrain_reset(&loaded_terrain), 1);

void terrain_reset(terrain* t) {
  t->heights = t->node_error = t->node_error_next = nullptr;
  t->shading_block_textures = nullptr;
  t->light = t->shadow = t->tile_map = nullptr;
  t->node_refined = t->block_dirty = t->base_tile_dirty = nullptr;
  t->decals = nullptr;
  for (growable_array& a : t->decal_grid) a = growable_array{nullptr, 0, 0, (int32_t)sizeof(int)};
  t->decal_query_result = t->decal_query_scratch = growable_array{nullptr, 0, 0, (int32_t)sizeof(int)};
  memset(t->ring_textures, 0, sizeof t->ring_textures);
  memset(t->ring_valid, 0, sizeof t->ring_valid);
  memset(t->ring_stamp, 0, sizeof t->ring_stamp);
  t->base_tile_textures = nullptr;
  memset(t->placeholder_chains, 0, sizeof t->placeholder_chains);
  memset(t->tile_textures, 0, sizeof t->tile_textures);
  memset(t->tile_images, 0, sizeof t->tile_images);
  t->tile_type_count = 0;
  t->eye_cell[0] = t->eye_cell[1] = TERRAIN_EYE_NONE;
  t->frame_stamp = t->heights_changed = t->locked = t->ground_fallback = 0;
  t->texture_method = TERRAIN_METHOD_NONE;
  t->framebuffer = 0;
  t->texture_size = 128;
  t->size_exp = t->side = t->block_count = 0;
  t->heights_version = 0;
  t->next_block = 0;
  t->polygons_drawn = t->decals_drawn = t->decals_over_cap = 0;
  terrain_start_error_pass(t);
}

stream* track_open_file(const char* path, const char* name, int64_t cap, int report) {
  std::string joined = std::string(path) + "/" + name;
  // The decals and the tile types are lines; the field's own files are bytes.
  const bool lines = !strcmp(name, "decals") || !strcmp(name, "tileinfo") || !strcmp(name, "texturelist");
  stream* s = lines ? vfs_cap_bytes(vfs_open(joined.c_str(), "rb"), cap)
                    : vfs_cap_binary_bytes(vfs_open(joined.c_str(), "rb"), cap);
  if (!s && report) msg_printf("Can't open '%.950s'", joined.c_str());
  return s;
}

// ---- GL pieces, done only while a context exists

typedef void (*gl_framebuffers_fn)(GLsizei, GLuint*);

static gl_framebuffers_fn terrain_gl_fn(const char* name) {
  return (gl_framebuffers_fn)SDL_GL_GetProcAddress(name);
}

static uint32_t terrain_make_framebuffer() {
  if (!tex_gl_ready || !gl_caps.framebuffer_object) return 0;
  gl_framebuffers_fn gen = terrain_gl_fn("glGenFramebuffersEXT");
  if (!gen) return 0;
  GLuint fb = 0;
  gen(1, &fb);
  return fb;
}

static void terrain_delete_framebuffer(uint32_t fb) {
  if (!fb || !tex_gl_ready) return;
  gl_framebuffers_fn del = terrain_gl_fn("glDeleteFramebuffersEXT");
  GLuint name = fb;
  if (del) del(1, &name);
}

// A checker image with its smaller levels (the chain the upload takes).
static uint8_t* checker_chain(int size, int square, int brightness) {
  uint8_t* chain = (uint8_t*)mem_alloc(img_chain_pixels(size, size) * 3);
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      uint8_t v = (((x / square) ^ (y / square)) & 1) ? 255 : 0;
      uint8_t* p = chain + ((size_t)y * size + x) * 3;
      p[0] = p[1] = p[2] = (uint8_t)(v * brightness / 255);
    }
  img_build_mips_rgb(chain, size, size);
  return chain;
}

// The filters and levels a placeholder takes after its pixels.
static void finish_checker(terrain* t) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  if (t->texture_method == TERRAIN_METHOD_SOFTWARE) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  } else if (t->texture_method == TERRAIN_METHOD_FRAMEBUFFER) {
    typedef void (*gen_mipmap_fn)(GLenum);
    gen_mipmap_fn gen = (gen_mipmap_fn)SDL_GL_GetProcAddress("glGenerateMipmapEXT");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    if (gen) gen(GL_TEXTURE_2D);
  } else if (gl_caps.generate_mipmap) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, 0x8191 /* GL_GENERATE_MIPMAP */, GL_TRUE);
  }
}

texture_id terrain_make_checker_texture(terrain* t, int square, int brightness) {
  if (!tex_gl_ready || square <= 0) return 0;
  uint8_t* chain = checker_chain(t->texture_size, square, brightness);
  texture_id id = tex_upload_levels(chain, t->texture_size, t->texture_size, 3, 0, 0);
  if (id) finish_checker(t);
  free(chain);
  return id;
}

// The checker of ring j's placeholders; TERRAIN_RINGS for the base tiles'.
static void placeholder_look(int ring, int* square, int* brightness) {
  *square = ring < TERRAIN_RINGS ? 64 >> ring : 16;
  *brightness = ring < TERRAIN_RINGS ? (1530 - 255 * ring) / 6 : 0;
}

// count placeholders of a ring or of the base tiles. A track has a
// hundred of them, and the ground is composed into each before it is
// drawn, so their storage and checker come with the first composition
// (terrain_fill_placeholder): rings under the ground texture drop are
// never composed, and never take the memory.
static void make_placeholders(terrain* t, texture_id* out, int count) {
  for (int k = 0; k < count; k++) out[k] = tex_reserve_levels(t->texture_size, t->texture_size, 3);
}

void terrain_fill_placeholder(terrain* t, texture_id id, int ring) {
  if (!tex_gl_ready || !id || ring < 0 || ring > TERRAIN_RINGS) return;
  uint8_t*& chain = t->placeholder_chains[ring];
  if (!chain) {
    int square, brightness;
    placeholder_look(ring, &square, &brightness);
    chain = checker_chain(t->texture_size, square, brightness);
  }
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  if (tex_fill_levels(id, chain, t->texture_size, t->texture_size, 3, 0, 0)) finish_checker(t);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
}

// ---- freeing

static void free_array(growable_array* a) {
  free(a->data);
  a->data = nullptr;
  a->count = a->capacity = 0;
}

void terrain_free(terrain* t) {
  terrain_delete_framebuffer(t->framebuffer);
  if (t->decals) {
    free_array(t->decals);
    free(t->decals);
    t->decals = nullptr;
    free_array(&t->decal_query_result);
    free_array(&t->decal_query_scratch);
    for (growable_array& a : t->decal_grid) free_array(&a);
  }
  for (int j = 0; j < TERRAIN_RINGS; j++)
    for (int k = 0; k < 16; k++) tex_delete(t->ring_textures[j][k]);
  if (t->base_tile_textures) {
    int count = t->size_exp >= 6 ? 1 << (2 * (t->size_exp - 6)) : 0;
    for (int k = 0; k < count; k++) tex_delete(t->base_tile_textures[k]);
    free(t->base_tile_textures);
  }
  for (uint8_t*& chain : t->placeholder_chains) {
    free(chain);
    chain = nullptr;
  }
  free(t->shadow);
  free(t->block_dirty);
  free(t->base_tile_dirty);
  if (t->shading_block_textures) {
    for (int k = 0; k < t->block_count * t->block_count; k++) tex_delete(t->shading_block_textures[k]);
    free(t->shading_block_textures);
  }
  free(t->tile_map);
  free(t->light);
  free(t->heights);
  free(t->node_refined);
  free(t->node_error);
  free(t->node_error_next);
  terrain_reset(t);
}

// ---- loading

static int terrain_fail(terrain* t, stream* s, const char* message) {
  if (message) msg_print(message);
  terrain_free(t);
  if (s) vfs_close(s);
  return 0;
}

static void set_all_bits(uint8_t* bits, int count) {
  memset(bits, 0, (size_t)(count + 7) / 8);
  for (int k = 0; k < count; k++) bits[k >> 3] |= (uint8_t)(1 << (k & 7));
}

static void terrain_read_heights(terrain* t, stream* hf, int inline_samples, const char* path) {
  const int n = t->side;
  const float min = t->min_height;
  const float scale = (t->max_height - t->min_height) * (float)(1.0 / 65535.0);
  ripemd160_ctx digest;
  ripemd160_init(&digest);
  uint16_t* png = nullptr;
  int pw = 0, ph = 0;
  if (!inline_samples) {
    std::string name = std::string(path) + "/terrain.png";
    // Both are a track's own choices, not faults to show the player: a
    // missing picture gives flat ground, and a smaller one (a 257 x 257
    // picture for a 513 x 513 field) repeats its last row and column.
    // Only the field's own rows and columns are decoded.
    int fw = 0, fh = 0;
    if (!img_read_png_grey16(name.c_str(), &png, &pw, &ph, n, &fw, &fh)) {
      png = nullptr;
      norl_log("Can't read the heights in '%.900s': the ground is flat\n", name.c_str());
    } else if (fw != n || fh != n) {
      norl_log("'%.900s' is %dx%d for a %dx%d field: %s\n", name.c_str(), fw, fh, n, n,
               fw < n || fh < n ? "its last row and column repeat" : "what lies beyond the field is left out");
    }
  }
  int64_t missing = 0;
  uint8_t* row = (uint8_t*)mem_alloc((size_t)n * 2);
  for (int j = 0; j < n; j++) {
    if (inline_samples) {
      int got = vfs_read(hf, row, n * 2);
      if (got < 0) got = 0;
      // Bytes past the end of the file read as 0xFF.
      memset(row + got, 0xff, (size_t)n * 2 - got);
      missing += n * 2 - got;
    } else {
      for (int i = 0; i < n; i++) {
        uint16_t v = png ? png[(size_t)(j < ph ? j : ph - 1) * pw + (i < pw ? i : pw - 1)] : 0;
        row[2 * i] = (uint8_t)(v & 0xff);
        row[2 * i + 1] = (uint8_t)(v >> 8);
      }
    }
    ripemd160_update(&digest, row, (size_t)n * 2);
    float* out = t->heights + (size_t)j * n;
    for (int i = 0; i < n; i++) out[i] = min + (float)(row[2 * i] | row[2 * i + 1] << 8) * scale;
  }
  free(row);
  free(png);
  if (missing)
    norl_log("'%.900s/terrain.hf' ends %lld bytes early: the missing heights are the highest ground\n", path,
             (long long)missing);
  ripemd160_final(&digest);
  if (debug_level == 2) {
    char hex[41];
    ripemd160_to_hex(digest.digest, hex);
    norl_log("%s\n", hex);
  }
}

static int terrain_read_shading(terrain* t, const char* path) {
  int halve = 0;
  stream* s = track_open_file(path, "shadingx2.ppm", CAP_SHADING_FILE_BYTES, 0);
  if (!s) {
    s = track_open_file(path, "shading.ppm", CAP_SHADING_FILE_BYTES, 1);
    if (!s) return 0;
    halve = 1;
  }
  uint8_t* pixels;
  int w, h;
  // A header of any other size is refused before anything is sized or
  // inflated; the shading's sides may pass the other pictures' cap.
  img_limit want{(int)CAP_IMAGE_SIDE, SIZE_MAX, 0, 0, 0, t->side, t->side};
  if (!img_read_rgb(s, &pixels, &w, &h, &want)) {
    vfs_close(s);
    if (want.refused)
      msg_printf("Bad shading dimensions (%dx%d)", want.width, want.height);
    else
      msg_print("Error reading shading");
    return 0;
  }
  vfs_close(s);
  if (w != t->side || h != t->side) {
    free(pixels);
    msg_printf("Bad shading dimensions (%dx%d)", w, h);
    return 0;
  }
  const size_t bytes = (size_t)t->side * t->side * 3;
  t->light = (uint8_t*)mem_alloc(bytes);
  for (size_t k = 0; k < bytes; k++) t->light[k] = halve ? pixels[k] >> 1 : pixels[k];
  free(pixels);
  return 1;
}

static int terrain_read_tile_types(terrain* t, const char* path) {
  stream* s = track_open_file(path, "tileinfo", CAP_TILE_TYPES_FILE_BYTES, 0);
  if (s) {
    terrain_read_tileinfo(t, s);
  } else {
    s = track_open_file(path, "texturelist", CAP_TILE_TYPES_FILE_BYTES, 1);
    if (!s) return 0;
    terrain_read_texturelist(t, s);
  }
  vfs_close(s);
  if (t->tile_type_count == 0) {
    // Every tile would name a type that does not exist.
    norl_log("No ground tile types in '%.900s'\n", path);
    return 0;
  }
  return 1;
}

static int terrain_read_tilemap(terrain* t, const char* path) {
  stream* s = track_open_file(path, "tilemap", CAP_TILEMAP_FILE_BYTES, 1);
  if (!s) return 0;
  const int count = 1 << (2 * t->size_exp);
  vfs_expect_bytes(s, (int64_t)count + 4096);
  t->tile_map = (uint8_t*)mem_alloc(count);
  int got = vfs_read(s, t->tile_map, count);
  vfs_close(s);
  if (got < 0) got = 0;
  // Tiles the file does not reach get the first type.
  memset(t->tile_map + got, 0, (size_t)(count - got));
  const int last = t->tile_type_count - 1;
  for (int k = 0; k < count; k++)
    if (t->tile_map[k] > last) t->tile_map[k] = (uint8_t)last;
  return 1;
}

static void terrain_make_shading_blocks(terrain* t) {
  const int cells = 1 << (t->size_exp + 1);
  const int b = (cells + TERRAIN_BLOCK_VERTS - 1) / TERRAIN_BLOCK_VERTS;
  t->block_count = b;
  t->shading_block_textures = (texture_id*)mem_alloc(sizeof(texture_id) * b * b);
  t->block_dirty = (uint8_t*)mem_alloc((size_t)(b * b + 7) / 8);
  memset(t->block_dirty, 0, (size_t)(b * b + 7) / 8);
  t->next_block = 0;
  norl_log("%dx%d low detail textures needed for %dx%d field\n", b, b, t->side, t->side);
  for (int k = 0; k < b * b; k++) {
    t->shading_block_textures[k] = 0;
    if (!tex_gl_ready) continue;
    int w, h;
    terrain_compose_block(t, k % b, k / b, &w, &h);
    t->shading_block_textures[k] = tex_upload_levels(t->staging, w, h, 3, 0, 0);
  }
  // Without a context every block waits for the first upload.
  if (!tex_gl_ready) set_all_bits(t->block_dirty, b * b);
  int last = cells - TERRAIN_BLOCK_VERTS * (b - 1) + 64, p = 1;
  while (p < last) p <<= 1;
  t->block_texcoord_scale = 1.0f / (float)(p < 512 ? p : 512);
  norl_log("%lu bytes texture memory used after low detail ground textures\n", tex_memory_bytes);
}

static int terrain_read_shadows(terrain* t, const char* path) {
  const size_t count = (size_t)t->side * t->side;
  t->shadow = (uint8_t*)mem_alloc(count);
  stream* s = track_open_file(path, "shadows.pgm", CAP_SHADING_FILE_BYTES, 0);
  if (!s) {
    memset(t->shadow, 0, count);
    return 1;
  }
  uint8_t* pixels;
  int w, h;
  int ok = img_read_pgm(s, &pixels, &w, &h);
  vfs_close(s);
  if (!ok) {
    msg_print("Error reading shadows");
    return 0;
  }
  if (w != t->side || h != t->side) {
    free(pixels);
    norl_log("Bad shadow dimensions (%dx%d)\n", w, h);
    return 0;
  }
  for (size_t k = 0; k < count; k++) t->shadow[k] = (uint8_t)(255 - pixels[k]);
  free(pixels);
  return 1;
}

// A decal's texture name from the file: a safe data name, with the "@".
static int decal_name_ok(const char* name) {
  const char* rel = name[0] == '@' ? name + 1 : name;
  return rel[0] && vfs_safe_name(rel);
}

static void terrain_read_decals(terrain* t, const char* path) {
  stream* s = track_open_file(path, "decals", CAP_DECALS_FILE_BYTES, 0);
  if (!s) return;
  t->decals = (growable_array*)mem_alloc(sizeof(growable_array));
  array_init(t->decals, sizeof(decal));
  array_init(&t->decal_query_result, sizeof(int));
  array_init(&t->decal_query_scratch, sizeof(int));
  for (growable_array& a : t->decal_grid) array_init(&a, sizeof(int));
  // The whole file first, so that the images of its decals can be read
  // together.
  struct entry {
    float x, z, angle, size, aspect;
    std::string data_name;
  };
  std::vector<entry> entries;
  std::vector<std::string> names;
  std::unordered_set<std::string> named;  // a long file of many names stays linear
  // Read up to the caps on their number and on the area they cover
  // together.
  const double area_cap = (double)CAP_DECAL_AREA_FIELDS * t->world_size * t->world_size;
  double area = 0;
  // A record that is not finite or names no safe data file cannot be drawn
  // or saved back: it is left out, and the editor's next save drops it.
  // The log counts them, so a decal that went is not lost without a word.
  int unusable = 0;
  for (;;) {
    float x, z, angle, size, aspect;
    char name[1024];
    if (vfs_scanf(s, "[ %f %f ] %f %f %f %1023s ", &x, &z, &angle, &size, &aspect, name) != 6) break;
    if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(angle) || !std::isfinite(size) ||
        !std::isfinite(aspect) || !decal_name_ok(name)) {
      unusable++;
      continue;
    }
    const double covers = std::fabs((double)size * size * aspect);
    if ((int64_t)entries.size() >= CAP_DECALS || !(area + covers <= area_cap)) {
      norl_log("'decals' of '%.900s' holds more than %lld decals or %lld fields' area of them: read up to them\n",
               path, (long long)CAP_DECALS, (long long)CAP_DECAL_AREA_FIELDS);
      break;
    }
    area += covers;
    entries.push_back(entry{x, z, angle, size, aspect, name[0] == '@' ? std::string(name) : "@" + std::string(name)});
    if (named.insert(entries.back().data_name).second) names.push_back(entries.back().data_name);
  }
  if (unusable > 0)
    norl_log("'decals' of '%.900s': %d records with a number that is not finite or an unsafe name left out\n", path,
             unusable);
  img_prepared ahead;
  if (t->texture_method == TERRAIN_METHOD_SOFTWARE) {
    std::vector<const char*> wanted;
    for (const std::string& n : names) wanted.push_back(n.c_str());
    img_prepare(&ahead, wanted.data(), (int)wanted.size());
  }
  for (const entry& e : entries) {
    decal d = {};
    if (t->texture_method == TERRAIN_METHOD_SOFTWARE) {
      if (!img_get_prepared(&ahead, e.data_name.c_str(), &d.pixels, &d.width, &d.height)) continue;
    } else {
      d.texture = tex_get(e.data_name.c_str());
      if (!d.texture) continue;
    }
    d.x = e.x;
    d.z = e.z;
    d.angle = e.angle;
    d.size = e.size;
    d.aspect = e.aspect;
    d.sin_angle = std::sin(e.angle);
    d.cos_angle = std::cos(e.angle);
    array_append(t->decals, &d);
  }
  img_drop_prepared(&ahead);
  vfs_close(s);
  for (growable_array& a : t->decal_grid) a.count = 0;
  for (int k = 0; k < t->decals->count; k++) ground_decal_grid_add(t, k);
}

int terrain_load(terrain* t, const char* path, int requested_method) {
  (void)loaded_terrain_ready;
  if (t->heights) terrain_free(t);
  terrain_reset(t);
  stream* hf = track_open_file(path, "terrain.hf", CAP_HEIGHTS_FILE_BYTES, 1);
  if (!hf) return 0;
  int n;
  float spacing, min_h, max_h;
  if (vfs_scanf(hf, "%d %f %f %f ", &n, &spacing, &min_h, &max_h) != 4 || n < TERRAIN_MIN_SIZE_EXP ||
      n > TERRAIN_MAX_SIZE_EXP || !std::isfinite(spacing) || !(spacing > 0.0f) || !std::isfinite(min_h) ||
      !std::isfinite(max_h) || !std::isfinite(max_h - min_h)) {
    // Sizes outside the range would overflow the grid arithmetic; a zero
    // or non-finite spacing or height would poison every query.
    msg_print("Bad height field parameters");
    msg_print("Error reading heights");
    vfs_close(hf);
    return 0;
  }
  int marker = vfs_getc(hf);
  const int cells = 1 << (n + 1);
  t->spacing = spacing;
  t->size_exp = n;
  t->side = cells + 1;
  // Stored compressed, the largest field's inline heights inflate to
  // 134 MB, far past the bound of other files (the pictures raise theirs
  // from their headers alike).
  vfs_expect_bytes(hf, vfs_tell(hf) + (int64_t)t->side * t->side * 2);
  t->tile_size = 2.0f * spacing;
  t->world_size = (float)cells * spacing;
  t->lod_factor = std::isfinite(ground_lod_factor) && ground_lod_factor > 0.0f ? ground_lod_factor : 0.125f;
  t->heights_version = 1;
  t->max_height = max_h;
  t->min_height = min_h;
  terrain_start_error_pass(t);

  // The heights and their threshold tree are the load's largest blocks
  // (450 MB at the largest size), and a header of a few bytes asks for
  // them. So the files that can fail the load are read first, each costing
  // no more than its own bytes hold, and the field is built only beside an
  // N x N shading, its tile types and a tile map. The messages the player
  // sees keep their order: building the field shows none.
  if (requested_method == TERRAIN_METHOD_FRAMEBUFFER && (t->framebuffer = terrain_make_framebuffer()) != 0) {
    t->texture_method = TERRAIN_METHOD_FRAMEBUFFER;
    t->texture_size = ground_texture_size;
    msg_print("Terrain texture rendering with framebuffer objects");
  } else if (requested_method == TERRAIN_METHOD_COPY) {
    t->texture_method = TERRAIN_METHOD_COPY;
    t->texture_size = ground_texture_size < 256 ? ground_texture_size : 256;
    msg_print("Terrain texture rendering with CopyTexSubImage");
  } else {
    t->texture_method = TERRAIN_METHOD_SOFTWARE;
    t->texture_size = ground_texture_size < 256 ? ground_texture_size : 256;
    msg_print("Terrain texture rendering with TexSubImage");
  }
  if (t->texture_size < 1) t->texture_size = 1;

  if (!terrain_read_shading(t, path)) return terrain_fail(t, hf, nullptr);
  if (debug_level >= 1) norl_log("%lu bytes texture memory used before ground tiles loaded\n", tex_memory_bytes);
  if (!terrain_read_tile_types(t, path)) return terrain_fail(t, hf, nullptr);
  norl_log("%lu bytes texture memory used after ground tiles loaded\n", tex_memory_bytes);
  if (!terrain_read_tilemap(t, path)) return terrain_fail(t, hf, nullptr);

  const int nodes = terrain_node_count(n);
  t->node_refined = (uint8_t*)mem_alloc((size_t)(nodes + 7) / 8);
  memset(t->node_refined, 0, (size_t)(nodes + 7) / 8);
  t->heights = (float*)mem_alloc(sizeof(float) * (size_t)t->side * t->side);
  terrain_read_heights(t, hf, marker == ':', path);
  t->node_error = (float*)mem_alloc(sizeof(float) * nodes);
  t->node_error_next = (float*)mem_alloc(sizeof(float) * nodes);
  memset(t->node_error, 0, sizeof(float) * nodes);
  memset(t->node_error_next, 0, sizeof(float) * nodes);
  while (!terrain_update_error_thresholds(t, 0x7fffffff)) {
  }
  vfs_close(hf);

  if (t->texture_method != TERRAIN_METHOD_SOFTWARE) terrain_make_shading_blocks(t);
  if (!terrain_read_shadows(t, path)) return terrain_fail(t, nullptr, nullptr);

  for (int j = 0; j < TERRAIN_RINGS; j++) make_placeholders(t, t->ring_textures[j], 16);
  const int base_tiles = 1 << (2 * (n - 6));
  t->base_tile_textures = (texture_id*)mem_alloc(sizeof(texture_id) * base_tiles);
  make_placeholders(t, t->base_tile_textures, base_tiles);
  t->base_tile_dirty = (uint8_t*)mem_alloc((size_t)(base_tiles + 7) / 8);
  set_all_bits(t->base_tile_dirty, base_tiles);

  terrain_read_decals(t, path);
  return 1;
}

// ---- saving

struct terrain_saved_file {
  const char* name;
  std::string temp;    // its temporary file's path
  bool written;        // the temporary stands and is not yet renamed
  const char* target;  // the file it replaces, when not its name
};

static bool write_all(stream* s, const void* bytes, size_t count) {
  const uint8_t* at = (const uint8_t*)bytes;
  while (count > 0) {
    int part = count > (1u << 30) ? (1 << 30) : (int)count;
    if (vfs_write(s, at, part) != part) return false;
    at += part;
    count -= part;
  }
  return true;
}

// The heights as the 16-bit samples of "terrain.png" (and of inline
// heights), scaled to the terrain's height range.
static uint16_t* terrain_height_samples(const terrain* t) {
  const size_t count = (size_t)t->side * t->side;
  uint16_t* samples = (uint16_t*)mem_alloc(sizeof(uint16_t) * count);
  const float range = t->max_height - t->min_height;
  const float inv = range > 0.0f ? 1.0f / range : 0.0f;
  for (size_t k = 0; k < count; k++) {
    float v = range > 0.0f ? (t->heights[k] - t->min_height) * inv * 65535.0f + 0.5f : 0.0f;
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 65535.0f) v = 65535.0f;
    samples[k] = (uint16_t)v;
  }
  return samples;
}

// Writes one file under its temporary name; 0 after the message. A write
// that fails after the open says so on screen as an open does: the editor
// shows "Saved!" regardless.
static int terrain_write_file(terrain* t, terrain_saved_file* f, const std::string& folder) {
  const char* shown = f->target ? f->target : f->name;
  // A temporary of its own beside the file it replaces, in the home folder
  // where the rename finds it.
  char temp[1024];
  stream* s = vfs_open_temp((folder + "/" + shown).c_str(), temp, sizeof temp);
  if (!s) {
    msg_printf("Can't open '%s'", shown);
    return 0;
  }
  f->temp = temp;
  f->written = true;
  const size_t count = (size_t)t->side * t->side;
  bool ok = true;
  if (!strcmp(f->name, "terrain.png")) {
    uint16_t* samples = terrain_height_samples(t);
    ok = img_write_png_grey16_to(s, samples, t->side, t->side);
    free(samples);
  } else if (!strcmp(f->name, "terrain.hf")) {
    ok = vfs_printf(s, "%d %f %f %f\n", t->size_exp, t->spacing, t->min_height, t->max_height) > 0;
  } else if (!strcmp(f->name, "terrain.hf bridge")) {
    // The header with the same samples inline, which a reader takes in
    // place of "terrain.png", whichever image stands beside it.
    ok = vfs_printf(s, "%d %f %f %f:", t->size_exp, t->spacing, t->min_height, t->max_height) > 0;
    uint16_t* samples = terrain_height_samples(t);
    uint8_t* bytes = (uint8_t*)mem_alloc(count * 2);
    for (size_t k = 0; k < count; k++) {
      bytes[2 * k] = (uint8_t)(samples[k] & 0xff);
      bytes[2 * k + 1] = (uint8_t)(samples[k] >> 8);
    }
    ok = ok && write_all(s, bytes, count * 2);
    free(bytes);
    free(samples);
  } else if (!strcmp(f->name, "shading.ppm") || !strcmp(f->name, "shadingx2.ppm")) {
    bool doubled = !strcmp(f->name, "shading.ppm");
    ok = vfs_printf(s, "P6\n%d %d\n255\n", t->side, t->side) > 0;
    uint8_t* out = (uint8_t*)mem_alloc(count * 3);
    for (size_t k = 0; k < count * 3; k++) {
      int v = doubled ? 2 * t->light[k] : t->light[k];
      out[k] = (uint8_t)(v > 255 ? 255 : v);
    }
    ok = ok && write_all(s, out, count * 3);
    free(out);
  } else if (!strcmp(f->name, "tilemap")) {
    ok = write_all(s, t->tile_map, (size_t)1 << (2 * t->size_exp));
  } else if (!strcmp(f->name, "decals")) {
    const decal* d = (const decal*)t->decals->data;
    for (int k = 0; ok && k < t->decals->count; k++) {
      const char* name = t->texture_method == TERRAIN_METHOD_SOFTWARE ? img_name_of(d[k].pixels)
                                                                       : tex_name_of(d[k].texture);
      // A decal whose image the cache cannot name could not be read back.
      if (!name) continue;
      ok = vfs_printf(s, "[%f %f] %f %f %f %s\n", d[k].x, d[k].z, d[k].angle, d[k].size, d[k].aspect, name) > 0;
    }
  }
  if (!vfs_close_checked(s)) ok = false;
  // A write that fails after the open is said as plainly as an open that
  // fails: the editor's panel then says the terrain was not saved.
  if (!ok) msg_printf("Can't write '%s'", shown);
  return ok ? 1 : 0;
}

int terrain_save(terrain* t) {
  if (!t->heights || !current_track) return 0;
  const size_t count = (size_t)t->side * t->side;
  float lo = t->heights[0], hi = t->heights[0];
  for (size_t k = 1; k < count; k++) {
    if (t->heights[k] < lo) lo = t->heights[k];
    if (t->heights[k] > hi) hi = t->heights[k];
  }
  t->min_height = lo;
  t->max_height = hi;
  const std::string folder = std::string("@") + current_track;
  terrain_saved_file files[] = {{"terrain.hf", "", false, nullptr},      {"terrain.hf bridge", "", false, "terrain.hf"},
                                {"terrain.png", "", false, nullptr},     {"shading.ppm", "", false, nullptr},
                                {"shadingx2.ppm", "", false, nullptr},   {"tilemap", "", false, nullptr},
                                {"decals", "", false, nullptr}};
  const int file_count = t->decals ? 7 : 6;
  // Every file goes to a temporary name first and replaces the old one only
  // when all were written. A header and its image cannot be replaced both
  // at once, and a new header beside an old image (or the other way round)
  // would rescale every height; so the header with the heights inline goes
  // in first, then the image, then the plain header. Cut short anywhere,
  // the folder holds the old field or the new one.
  int ok = 1;
  for (int k = 0; ok && k < file_count; k++) ok = terrain_write_file(t, &files[k], folder);
  if (ok) {
    static const int order[] = {1, 2, 0, 3, 4, 5, 6};
    for (int k = 0; ok && k < file_count; k++) {
      terrain_saved_file* f = &files[order[k]];
      const char* target = f->target ? f->target : f->name;
      if (!vfs_rename_replace(f->temp.c_str(), (folder + "/" + target).c_str())) {
        msg_printf("Can't write '%s'", target);
        ok = 0;
      } else {
        f->written = false;
      }
    }
  }
  for (int k = 0; k < file_count; k++)
    if (files[k].written) unlink(files[k].temp.c_str());
  return ok;
}
