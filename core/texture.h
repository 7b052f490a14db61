// The texture and image caches, animated textures and their purge.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/caps.h"
#include "core/util.h"
#include "core/vfs.h"

typedef uint32_t texture_id;  // OpenGL texture name; 0 = none

// Set by the window code while an OpenGL context is current on the game
// thread; everything that talks to GL checks it, so loading, queries and
// saving also run headless (physics runs, tests, the data generator).
extern int tex_gl_ready;
void tex_set_gl_ready(int ready);

// Or-ed into a side passed to tex_upload: repeat along that axis.
enum { TEX_REPEAT_FLAG = 0x10000 };
// What pictures may cost: no side above CAP_PICTURE_SIDE (the starter
// data's largest is the 1024-wide glyph sheet, its textures 512 at most),
// and the textures, images and animation frames held together within
// CAP_PICTURE_BYTES (img_picture_cost each, until a picture is in: then
// what it really holds). A picture past either is refused like a damaged
// one, with the reason in the log. ANIM1 files hold at most
// CAP_ANIM_SEQUENCE entries and CAP_ANIM_IMAGES images (core/caps.h).

// Both caches key by the file a name resolves to as well as by the name:
// every spelling of one file shares its record, and a file that fails to
// load is remembered as failed until the next generation's purge, so it is
// read once however many names ask for it.
struct texture_entry {
  texture_id id;
  uint32_t generation;  // tex_generation when last used; 0 = permanent
  uint32_t bytes;       // what its upload added to tex_memory_bytes
  vfs_file_id file;     // what the name resolved to
  char name[1];         // without a leading "!", stored inline
};

struct image_entry {
  int32_t width, height, channels;  // level 0; channels always 4
  uint8_t* pixels;                  // RGBA mip chain
  uint32_t generation;
  uint32_t bytes;
  vfs_file_id file;
  char name[1];
};

struct anim_image {
  int32_t width, height, channels;
  uint8_t* pixels;  // mip chain
};

struct anim_texture {
  texture_id id;
  int32_t length;  // of the sequence
  int32_t shown;   // image now in the texture
  int32_t frame_ticks;
  int32_t loop;
  int32_t start_tick;
  int32_t paused;
  int32_t image_count;
  anim_image* images;  // inside the record's allocation
  int32_t* sequence;   // likewise
};

// Growable arrays of record pointers in insertion order.
extern growable_array texture_cache, image_cache, anim_cache;
// Raised by race start before each track load.
extern uint32_t tex_generation;
// Bytes of texture memory uploaded so far.
extern unsigned long tex_memory_bytes;

// The texture for a file name, loaded on first use; 0 when it cannot be.
// A leading "!" keeps every mip level; "-hrepeat.", "-vrepeat." and
// "-repeat." in the name set wrapping, otherwise the texture is clamped.
texture_id tex_get(const char* file_name);
// A new texture from a whole mip chain (3 or 4 channels); sides may carry
// TEX_REPEAT_FLAG. Not cached; 0 without a GL context.
texture_id tex_upload(const uint8_t* pixels, int width, int height, int channels);
texture_id tex_upload_levels(const uint8_t* pixels, int width, int height, int channels, int repeat_s,
                             int repeat_t);
// tex_upload_levels in two steps, for textures made by the hundred long
// before their pixels are needed: tex_reserve_levels makes the texture
// (left bound) and counts its levels in tex_memory_bytes as the upload
// would; tex_fill_levels gives it the parameters and pixels of
// tex_upload_levels (left bound), once: 1 when it did, 0 when the texture
// had its pixels already.
texture_id tex_reserve_levels(int width, int height, int channels);
int tex_fill_levels(texture_id id, const uint8_t* pixels, int width, int height, int channels, int repeat_s,
                    int repeat_t);
// Resamples to powers of two, drops up to `drop` top levels while both
// sides stay above 128, then uploads.
texture_id tex_upload_reduced(const uint8_t* pixels, int width, int height, int channels, int drop, int repeat_s,
                              int repeat_t);
// Power-of-two resampling (nearest) of level 0 into a new chain; the new
// sides. The chain is the caller's to free.
uint8_t* tex_resample_pow2(const uint8_t* pixels, int width, int height, int channels, int* new_width,
                           int* new_height);
// Levels dropped: how many top levels of a width x height chain go for a
// wanted drop (both sides must stay above 128 to drop one more).
int tex_levels_to_drop(int width, int height, int drop);
// The border colour of an RGB chain's level 0 (most common edge colour).
void tex_border_colour(const uint8_t* pixels, int width, int height, float rgba[4]);
void tex_delete(texture_id id);
// A new RGBA texture with text drawn by the numbers font; not cached.
texture_id tex_make_text_texture(const char* text, int width, int height);
// The cached name for an id, or none.
const char* tex_name_of(texture_id id);

// Bytes the cached textures, images and animation frames hold.
size_t tex_picture_bytes();

// The image cache: 1 and the cached RGBA mip chain with its level-0 size,
// or 0. The pixels stay owned by the cache.
int img_get(const char* name, uint8_t** pixels, int* width, int* height);
// The cached name for a pixel block, or none.
const char* img_name_of(const uint8_t* pixels);
// Images read ahead on worker threads for the img_get_prepared calls that
// follow, owned by the caller: each waits aside until its first lookup,
// so the cache and its messages come out as without the reading ahead.
struct img_prepared_image {
  uint8_t* pixels;  // none when it could not be read quietly
  int width, height;
  int file_width, file_height;  // as its header gave them
  bool keep_levels;
  std::string name;
};
struct img_prepared {
  std::vector<img_prepared_image> images;
};
// Reads the named images that are not cached yet. An image that cannot be
// read without a message is left for the lookup to read.
void img_prepare(img_prepared* ahead, const char* const* names, int count);
// img_get, taking an image read ahead when there is one.
int img_get_prepared(img_prepared* ahead, const char* name, uint8_t** pixels, int* width, int* height);
// Frees what nobody asked for.
void img_drop_prepared(img_prepared* ahead);

// Animated textures (ANIM1 ".seq" files).
void tex_animate(int tick);
void tex_anim_restart(texture_id id, int tick);
void tex_anim_pause(texture_id id);

// Frees whatever is neither permanent nor used in the current generation.
void tex_purge();
