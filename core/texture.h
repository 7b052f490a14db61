// The texture and image caches.
#pragma once
#include <cstdint>

typedef uint32_t texture_id;  // OpenGL texture name; 0 = none

// Set by the window code while an OpenGL context is current on the game
// thread; everything that talks to GL checks it, so loading, queries and
// saving also run headless (physics runs, tests, the data generator).
extern int tex_gl_ready;
void tex_set_gl_ready(int ready);

// Bytes of texture memory uploaded so far.
extern unsigned long tex_memory_bytes;

texture_id tex_get(const char* file_name);
// A new texture from a whole mip chain (3 or 4 channels); not cached.
// 0 without a GL context.
texture_id tex_upload_levels(const uint8_t* pixels, int width, int height, int channels, int repeat_s,
                             int repeat_t);
void tex_delete(texture_id id);
// The cached name for an id, or none.
const char* tex_name_of(texture_id id);

// The image cache: 1 and the cached RGBA mip chain with its level-0 size,
// or 0. The pixels stay owned by the cache.
int img_get(const char* name, uint8_t** pixels, int* width, int* height);
// The cached name for a pixel block, or none.
const char* img_name_of(const uint8_t* pixels);
