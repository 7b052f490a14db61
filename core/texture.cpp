// The texture cache.
#include "core/texture.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

#include "core/image.h"
#include "core/util.h"
#include "game/game.h"

int tex_gl_ready = 0;
unsigned long tex_memory_bytes = 0;

void tex_set_gl_ready(int ready) { tex_gl_ready = ready ? 1 : 0; }

struct tex_cache_entry {
  texture_id id;
  char* name;
};
struct img_cache_entry {
  uint8_t* pixels;
  int width, height;
  char* name;
};
static growable_array tex_cache = {nullptr, 0, 0, (int32_t)sizeof(tex_cache_entry)};
static growable_array img_cache = {nullptr, 0, 0, (int32_t)sizeof(img_cache_entry)};

texture_id tex_upload_levels(const uint8_t* pixels, int width, int height, int channels, int repeat_s,
                             int repeat_t) {
  if (!tex_gl_ready || !pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return 0;
  GLuint id = 0;
  glGenTextures(1, &id);
  if (!id) return 0;
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat_s ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat_t ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const uint8_t* level = pixels;
  for (int i = 0; (width >> i) > 0 || (height >> i) > 0; i++) {
    int w = width >> i > 0 ? width >> i : 1, h = height >> i > 0 ? height >> i : 1;
    glTexImage2D(GL_TEXTURE_2D, i, channels, w, h, 0, channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, level);
    tex_memory_bytes += (unsigned long)w * h * channels;
    level += (size_t)w * h * channels;
  }
  return id;
}

void tex_delete(texture_id id) {
  if (!id || !tex_gl_ready) return;
  GLuint name = id;
  glDeleteTextures(1, &name);
}

static int tex_repeat_flag(const char* name, const char* tag) { return strstr(name, tag) != nullptr; }

// Until the full cache with generations and level dropping exists, a
// texture is loaded once by name and kept for the life of the process.
texture_id tex_get(const char* file_name) {
  if (!file_name || !tex_gl_ready) return 0;
  const char* name = file_name[0] == '!' ? file_name + 1 : file_name;
  tex_cache_entry* e = (tex_cache_entry*)tex_cache.data;
  for (int i = 0; i < tex_cache.count; i++)
    if (!strcmp(e[i].name, name)) return e[i].id;
  uint8_t* pixels;
  int w, h, ch;
  if (!img_read_png(name, &pixels, &w, &h, &ch)) {
    if (debug_level > 0) msg_printf("Can't open texture \"%.900s\"", name);
    return 0;
  }
  int both = tex_repeat_flag(name, "-repeat.");
  texture_id id = tex_upload_levels(pixels, w, h, ch, both || tex_repeat_flag(name, "-hrepeat."),
                                    both || tex_repeat_flag(name, "-vrepeat."));
  free(pixels);
  if (!id) return 0;
  if (!tex_cache.data) array_init(&tex_cache, sizeof(tex_cache_entry));
  tex_cache_entry entry = {id, mem_strdup(name)};
  array_append(&tex_cache, &entry);
  return id;
}

const char* tex_name_of(texture_id id) {
  tex_cache_entry* e = (tex_cache_entry*)tex_cache.data;
  for (int i = 0; id && i < tex_cache.count; i++)
    if (e[i].id == id) return e[i].name;
  return nullptr;
}

int img_get(const char* name, uint8_t** pixels, int* width, int* height) {
  if (!name) return 0;
  const char* wanted = name[0] == '!' ? name + 1 : name;
  img_cache_entry* e = (img_cache_entry*)img_cache.data;
  for (int i = 0; i < img_cache.count; i++)
    if (!strcmp(e[i].name, wanted)) {
      *pixels = e[i].pixels;
      *width = e[i].width;
      *height = e[i].height;
      return 1;
    }
  uint8_t* chain;
  int w, h, ch;
  if (!img_read_png(wanted, &chain, &w, &h, &ch)) {
    if (debug_level > 0) msg_printf("Can't open texture \"%.900s\"", wanted);
    return 0;
  }
  if (ch == 3) {
    // The image cache keeps RGBA chains: widen with opaque alpha.
    size_t n = img_chain_pixels(w, h);
    uint8_t* rgba = (uint8_t*)mem_alloc(n * 4);
    for (size_t k = 0; k < n; k++) {
      memcpy(rgba + k * 4, chain + k * 3, 3);
      rgba[k * 4 + 3] = 255;
    }
    free(chain);
    chain = rgba;
  }
  if (!img_cache.data) array_init(&img_cache, sizeof(img_cache_entry));
  img_cache_entry entry = {chain, w, h, mem_strdup(wanted)};
  array_append(&img_cache, &entry);
  *pixels = chain;
  *width = w;
  *height = h;
  return 1;
}

const char* img_name_of(const uint8_t* pixels) {
  img_cache_entry* e = (img_cache_entry*)img_cache.data;
  for (int i = 0; pixels && i < img_cache.count; i++)
    if (e[i].pixels == pixels) return e[i].name;
  return nullptr;
}
