// The terrain of the loaded track: height field, baked light, shadows, the
// tile map, ground tile types, decals, and the state of the mesh and the
// ground-texture rings.
//
// Vertex (i, j) stands at world (i * spacing, heights[j * side + i],
// j * spacing); map tile (tx, tz) covers cells 2tx..2tx+1 and 2tz..2tz+1.
#pragma once
#include <cstdint>

#include "core/texture.h"
#include "core/util.h"

struct stream;

enum {
  TERRAIN_EYE_NONE = -1000000,
  TERRAIN_MIN_SIZE_EXP = 6,
  // N * N samples must stay well inside memory and int arithmetic.
  TERRAIN_MAX_SIZE_EXP = 12,
  TERRAIN_BLOCK_VERTS = 448,
  TERRAIN_STAGING_BYTES = 4194304,
  TERRAIN_MAX_TILE_TYPES = 256,
  TERRAIN_RINGS = 6,
};

// Why a hardware-method terrain composes its ground textures in software
// (bits of ground_fallback: the framebuffer functions are missing, the
// window is too small to copy from), and whether the images for it were
// loaded.
enum {
  GROUND_FALLBACK_FRAMEBUFFER = 1,
  GROUND_FALLBACK_SMALL_WINDOW = 2,
  GROUND_FALLBACK_IMAGES = 4,
};

enum terrain_texture_method {
  TERRAIN_METHOD_NONE = 0,
  TERRAIN_METHOD_SOFTWARE = 1,
  TERRAIN_METHOD_COPY = 2,
  TERRAIN_METHOD_FRAMEBUFFER = 3,
};

// One set of parameters for the dirt a spinning wheel throws.
struct roost_type {
  int32_t kind;  // 0 none, 1 roost, 2 splash
  texture_id texture;
  float count, dig, slip_threshold;
  float slow_angle, fast_angle;  // radians
  float slow_speed, fast_speed;  // wheel angular speed, rad/s
  float size, grow, drag, vscale, randomize;
  uint8_t r, g, b, a;
  int8_t fade_r, fade_g, fade_b, fade_a;  // change per tick
};

struct decal {
  uint8_t* pixels;  // RGBA mip chain (software method), owned by the image cache
  int32_t width, height;
  texture_id texture;  // hardware methods
  float x, z, angle, size, aspect, sin_angle, cos_angle;
};

struct terrain_tile_image {
  uint8_t* pixels;  // RGBA mip chain, owned by the image cache
  int32_t width, height;
};

// Resumable state of the error-threshold rebuild.
struct terrain_error_pass {
  int32_t version;  // negative (-version) while a pass runs, else the built version
  int32_t budget;
  int32_t level, z, x;
  int32_t triangle;  // 0 or 1
  int32_t row;       // next row inside the triangle
  float max_error;   // running maximum of the node
};

struct terrain {
  float* heights;
  float* node_error;
  float* node_error_next;
  texture_id* shading_block_textures;
  uint8_t* light;   // N*N*3, brightness * 127.5
  uint8_t* shadow;  // N*N, 0 lit .. 255 shadowed
  uint8_t* tile_map;
  uint8_t* node_refined;  // bits
  uint8_t* block_dirty;   // bits
  uint8_t* base_tile_dirty;  // bits
  growable_array* decals;  // of decal, or none
  growable_array decal_grid[64];
  growable_array decal_query_result, decal_query_scratch;
  texture_id ring_textures[TERRAIN_RINGS][16];
  texture_id* base_tile_textures;
  uint8_t* placeholder_chains[TERRAIN_RINGS + 1];  // made when first filled
  int32_t ring_valid[TERRAIN_RINGS][16];
  int32_t ring_stamp[TERRAIN_RINGS][16];
  int32_t texture_size;
  int32_t texture_method;
  uint32_t framebuffer;
  float world_size, spacing, tile_size;
  float eye[3];
  float view_dir[3];
  float lod_factor;
  float max_height, min_height;
  float friction_coef[256][8], friction_speed[256][8];
  float roll_resist[256][8][2];
  float roll_resist_speed[256][8];
  roost_type roost_types[256][4];
  float block_texcoord_scale;
  int32_t size_exp, side;
  int32_t eye_cell[2];
  texture_id tile_textures[256];
  terrain_tile_image tile_images[256];
  int32_t tile_codes[256];
  int32_t tile_type_count;
  int32_t polygons_drawn;
  int32_t decals_drawn;
  // Set once a ground texture has left decals out past its cap on their
  // pixels (said once in the log per load).
  int32_t decals_over_cap;
  int32_t view_octant;
  int32_t block_count;
  int32_t heights_version;
  terrain_error_pass error_pass;
  uint8_t staging[TERRAIN_STAGING_BYTES];
  int32_t next_block;
  int32_t frame_stamp;
  int32_t heights_changed;
  int32_t locked;
  int32_t ground_fallback;
};

// The one record of the loaded track.
extern terrain* current_terrain;

// ---- record and files
void terrain_reset(terrain* t);
int terrain_load(terrain* t, const char* path, int requested_method);
int terrain_save(terrain* t);
void terrain_free(terrain* t);
// One of the track folder's files, read up to cap bytes (its kind's cap,
// core/caps.h); report: the screen says when it does not open.
stream* track_open_file(const char* path, const char* name, int64_t cap, int report);
texture_id terrain_make_checker_texture(terrain* t, int square, int brightness);
// Gives a ring's placeholder texture (TERRAIN_RINGS: a base tile's) its
// storage and checker, before the first composition into it; nothing for
// a texture that has them. The bound texture stays bound.
void terrain_fill_placeholder(terrain* t, texture_id id, int ring);
// Node count of the quadtree for size exponent n: (4^(n+1) - 1) / 3.
int terrain_node_count(int size_exp);

// ---- tile types
int terrain_read_tileinfo(terrain* t, stream* s);
// Reads a "texturelist" stream; the number of types read.
int terrain_read_texturelist(terrain* t, stream* s);
int terrain_classify_tile_name(const char* name, const char* const* names, int count);
// Default curves and roost slots of a tile type being filled.
void terrain_default_roost(roost_type* r);

// ---- queries and deformation
float terrain_height(const terrain* t, float x, float z);
void terrain_normal(const terrain* t, float x, float z, float out[3]);
void track_seat_on_terrain(float m[9], float x, float z, float heading);
void terrain_dig(terrain* t, float x, float z, float amount);
void terrain_tint_vertex(terrain* t, int i, int j, float factor, const float target[3]);

// ---- lighting and dirty marking
void terrain_light_vertex(const terrain* t, int i, int j, uint8_t rgb[3]);
// Game thread only: a large area is lit on the worker threads.
void terrain_relight_area(terrain* t, int x0, int z0, int x1, int z1);
void ground_mark_area_dirty(terrain* t, int x0, int z0, int x1, int z1);
void terrain_upload_shading_blocks(terrain* t, int n);
// Composes the image of shading block (bx, bz) with its mip levels in
// staging; its side lengths.
void terrain_compose_block(terrain* t, int bx, int bz, int* width, int* height);
// Base tiles and ring tiles over a vertex rectangle (inclusive), whatever
// the texture method.
void ground_mark_tiles_dirty(terrain* t, int x0, int z0, int x1, int z1);
// Origin (in ring tiles) of ring j's window on one axis.
int terrain_ring_origin(const terrain* t, int ring, int eye_cell);
// The one addressing of ring textures, valid flags and stamps: ring tile
// (tx, tz) of a window with origin (ox, oz) sits at slot (tx - ox) +
// 4 (tz - oz); -1 when outside the window.
inline int terrain_ring_slot(int ox, int oz, int tx, int tz) {
  const int a = tx - ox, b = tz - oz;
  return a >= 0 && a < 4 && b >= 0 && b < 4 ? a + 4 * b : -1;
}
// The cell floor(coordinate / spacing) of an eye, clamped while still a
// float so that any eye gives a sane cell.
int terrain_eye_cell(float coordinate, float spacing);

// ---- error thresholds of the mesh
int terrain_update_error_thresholds(terrain* t, int budget);
void terrain_start_error_pass(terrain* t);
// Once per frame: a slice of the threshold rebuild and one shading block.
void terrain_update(terrain* t);
// On leaving the editor: the whole rebuild, one block, every ring redrawn.
void terrain_refresh(terrain* t);

// ---- drawing the mesh (for eye and view_dir stored in the record)
// Fans of the last terrain_draw; each gives its ring vertices less one
// triangles, so polygons_drawn - terrain_fans_drawn triangles in all.
extern int32_t terrain_fans_drawn;
void terrain_draw(terrain* t);
void terrain_refine_node(terrain* t, int level, int x, int z);
void terrain_draw_node(terrain* t, int level, int x, int z);
void terrain_draw_fan_immediate(terrain* t, int level, int x, int z, int first, int count, int ring);
void terrain_draw_fan_arrays(terrain* t, int level, int x, int z, int first, int count, int ring);
// ring 0..5 a ring tile, 6 the base tile.
void terrain_bind_ground_texture(terrain* t, int level, int x, int z, int ring);
// The ground textures' upkeep for the eye, once per drawn frame before the
// mesh binds them.
void ground_update_textures(terrain* t);
