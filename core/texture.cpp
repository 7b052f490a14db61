// The texture and image caches, animated textures and their purge.
#include "core/texture.h"

#include <GL/gl.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/font.h"
#include "core/image.h"
#include "core/shared_state.h"
#include "core/util.h"
#include "core/vfs.h"
#include "platform/norl.h"

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

int tex_gl_ready = 0;
unsigned long tex_memory_bytes = 0;
uint32_t tex_generation = 0;
growable_array texture_cache = {nullptr, 0, 0, (int32_t)sizeof(texture_entry*)};
growable_array image_cache = {nullptr, 0, 0, (int32_t)sizeof(image_entry*)};
growable_array anim_cache = {nullptr, 0, 0, (int32_t)sizeof(anim_texture*)};

void tex_set_gl_ready(int ready) { tex_gl_ready = ready ? 1 : 0; }

// ---- uploading

static size_t chain_bytes(int width, int height, int channels) {
  return img_chain_pixels(width, height) * (size_t)channels;
}

void tex_border_colour(const uint8_t* pixels, int width, int height, float rgba[4]) {
  int counts[512] = {0};
  auto count = [&](int x, int y) {
    const uint8_t* p = pixels + ((size_t)y * width + x) * 3;
    counts[(p[0] * 7 / 255) * 64 + (p[1] * 7 / 255) * 8 + p[2] * 7 / 255]++;
  };
  for (int x = 0; x < width; x++) {
    count(x, 0);
    count(x, height - 1);
  }
  for (int y = 0; y < height; y++) {
    count(0, y);
    count(width - 1, y);
  }
  int best = -1, best_r = 0, best_g = 0, best_b = 0;
  for (int b = 0; b < 8; b++)
    for (int r = 0; r < 8; r++)
      for (int g = 0; g < 8; g++)
        if (counts[r * 64 + g * 8 + b] > best) {
          best = counts[r * 64 + g * 8 + b];
          best_r = r;
          best_g = g;
          best_b = b;
        }
  rgba[0] = best_r / 7.0f;
  rgba[1] = best_g / 7.0f;
  rgba[2] = best_b / 7.0f;
  rgba[3] = 0.0f;
}

// Level i of a width x height chain: max(1, side >> i) on each axis, until
// both shifted sides are 0. The first upload and every animated
// replacement walk the levels the same way.
template <typename F>
static void for_each_level(int width, int height, int channels, F f) {
  size_t offset = 0;
  for (int i = 0; (width >> i) > 0 || (height >> i) > 0; i++) {
    const int w = width >> i > 0 ? width >> i : 1, h = height >> i > 0 ? height >> i : 1;
    f(i, w, h, offset);
    offset += (size_t)w * h * channels;
  }
}

// The upload into a bound texture; the levels' bytes are added to
// tex_memory_bytes when count is set.
static void upload_levels(const uint8_t* pixels, int width, int height, int channels, int repeat_s, int repeat_t,
                          bool count) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat_s ? GL_REPEAT : GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat_t ? GL_REPEAT : GL_CLAMP);
  while (glGetError() != GL_NO_ERROR) {
  }
  if (!repeat_s) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  if (!repeat_t) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A driver without clamp-to-edge gets the cheaper filter.
  const GLint min_filter = glGetError() != GL_NO_ERROR ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (channels == 3) tex_border_colour(pixels, width, height, border);
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  const GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
  for_each_level(width, height, channels, [&](int i, int w, int h, size_t offset) {
    glTexImage2D(GL_TEXTURE_2D, i, channels, w, h, 0, format, GL_UNSIGNED_BYTE, pixels + offset);
    if (count) tex_memory_bytes += (unsigned long)w * h * channels;
  });
}

static bool upload_usable(const uint8_t* pixels, int width, int height, int channels) {
  return tex_gl_ready && pixels && width > 0 && height > 0 && (channels == 3 || channels == 4);
}

texture_id tex_upload_levels(const uint8_t* pixels, int width, int height, int channels, int repeat_s,
                             int repeat_t) {
  if (!upload_usable(pixels, width, height, channels)) return 0;
  GLuint id = 0;
  glGenTextures(1, &id);
  if (!id) return 0;
  glBindTexture(GL_TEXTURE_2D, id);
  upload_levels(pixels, width, height, channels, repeat_s, repeat_t, true);
  // Left bound: callers such as the terrain's placeholders set their own
  // filters on the new texture right away.
  return id;
}

texture_id tex_reserve_levels(int width, int height, int channels) {
  if (!tex_gl_ready || width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return 0;
  GLuint id = 0;
  glGenTextures(1, &id);
  if (!id) return 0;
  // Bound once, so that the name is a texture from here on.
  glBindTexture(GL_TEXTURE_2D, id);
  for_each_level(width, height, channels,
                 [&](int, int w, int h, size_t) { tex_memory_bytes += (unsigned long)w * h * channels; });
  return id;
}

int tex_fill_levels(texture_id id, const uint8_t* pixels, int width, int height, int channels, int repeat_s,
                    int repeat_t) {
  if (!id || !upload_usable(pixels, width, height, channels)) return 0;
  glBindTexture(GL_TEXTURE_2D, id);
  GLint stored = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &stored);
  if (stored > 0) return 0;
  upload_levels(pixels, width, height, channels, repeat_s, repeat_t, false);
  return 1;
}

texture_id tex_upload(const uint8_t* pixels, int width, int height, int channels) {
  return tex_upload_levels(pixels, width & 0xffff, height & 0xffff, channels, (width & TEX_REPEAT_FLAG) != 0,
                           (height & TEX_REPEAT_FLAG) != 0);
}

static int next_pow2(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

static int is_pow2(int v) { return v > 0 && (v & (v - 1)) == 0; }

uint8_t* tex_resample_pow2(const uint8_t* pixels, int width, int height, int channels, int* new_width,
                           int* new_height) {
  const int w = next_pow2(width), h = next_pow2(height);
  uint8_t* out = (uint8_t*)mem_alloc(chain_bytes(w, h, channels));
  for (int y = 0; y < h; y++) {
    const uint8_t* row = pixels + (size_t)((long long)y * height / h) * width * channels;
    uint8_t* dst = out + (size_t)y * w * channels;
    for (int x = 0; x < w; x++) memcpy(dst + (size_t)x * channels, row + (size_t)((long long)x * width / w) * channels, channels);
  }
  img_build_mips(out, w, h, channels, 0);
  *new_width = w;
  *new_height = h;
  return out;
}

int tex_levels_to_drop(int width, int height, int drop) {
  int dropped = 0;
  while (dropped < drop && (width >> dropped) > 128 && (height >> dropped) > 128) dropped++;
  return dropped;
}

// Moves past the top `levels` levels of a chain; the remaining sides.
static const uint8_t* skip_levels(const uint8_t* pixels, int* width, int* height, int channels, int levels) {
  for (int i = 0; i < levels; i++) {
    pixels += (size_t)*width * *height * channels;
    *width = *width / 2 > 0 ? *width / 2 : 1;
    *height = *height / 2 > 0 ? *height / 2 : 1;
  }
  return pixels;
}

texture_id tex_upload_reduced(const uint8_t* pixels, int width, int height, int channels, int drop, int repeat_s,
                              int repeat_t) {
  uint8_t* resampled = nullptr;
  if (!is_pow2(width) || !is_pow2(height)) {
    resampled = tex_resample_pow2(pixels, width, height, channels, &width, &height);
    pixels = resampled;
  }
  pixels = skip_levels(pixels, &width, &height, channels, tex_levels_to_drop(width, height, drop));
  texture_id id = tex_upload_levels(pixels, width, height, channels, repeat_s, repeat_t);
  free(resampled);
  return id;
}

void tex_delete(texture_id id) {
  if (!id || !tex_gl_ready) return;
  GLuint name = id;
  glDeleteTextures(1, &name);
}

// ---- lookups

// What a cache knows of names and files: each name (folded to lower case,
// as the data index finds names) and each file a name resolved to leads
// to its record or to the failure remembered for it. A record's own name
// stands for it first; other spellings of its file join as they are asked.
struct cache_failure {
  vfs_file_id file;
  uint32_t generation;  // a failure lasts for its generation only
  std::string name;
};

struct cache_hit {
  void* record;            // the cache's record, or none
  cache_failure* failure;  // or the failure remembered, or none
};


struct cache_lookup {
  std::unordered_map<std::string, cache_hit> names;
  std::unordered_map<vfs_file_id, cache_hit, vfs_file_id_hash, vfs_file_id_equal> files;
  std::vector<std::unique_ptr<cache_failure>> failures;  // owned, so nothing is left at exit
};
static cache_lookup texture_lookup, image_lookup;

static std::string folded(const char* name) {
  std::string f(name);
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
  return f;
}

// A failure of an earlier generation, not yet purged, counts as unknown.
static bool hit_usable(const cache_hit& h) {
  return h.record || (h.failure && h.failure->generation == tex_generation);
}

// The record or failure for a name, or neither. A record found under a
// name that differs from its own only in letter case gives the warning.
template <typename Entry>
static cache_hit lookup_name(cache_lookup* lookup, const char* name) {
  auto it = lookup->names.find(folded(name));
  if (it == lookup->names.end() || !hit_usable(it->second)) return cache_hit{nullptr, nullptr};
  const Entry* e = (const Entry*)it->second.record;
  if (e && strcmp(e->name, name) != 0 && strcasecmp(e->name, name) == 0)
    msg_printf("Warning: case mismatch on '%.900s'", name);
  return it->second;
}

// What the file a stream reads is known as; the name joins it.
static cache_hit lookup_file(cache_lookup* lookup, const vfs_file_id& file, const char* name) {
  auto it = lookup->files.find(file);
  if (it == lookup->files.end() || !hit_usable(it->second)) return cache_hit{nullptr, nullptr};
  lookup->names[folded(name)] = it->second;
  return it->second;
}

static void lookup_add(cache_lookup* lookup, const char* name, const vfs_file_id* file, cache_hit hit) {
  lookup->names[folded(name)] = hit;
  if (file) lookup->files[*file] = hit;
}

static void lookup_fail(cache_lookup* lookup, const char* name, const vfs_file_id* file) {
  if (!file) return;  // a file that cannot be asked is read again
  cache_failure* f = new cache_failure{*file, tex_generation, name};
  lookup->failures.emplace_back(f);
  lookup_add(lookup, name, file, cache_hit{nullptr, f});
}

// After a purge: the records left, in insertion order, and the failures of
// the current generation.
template <typename Entry>
static void lookup_rebuild(cache_lookup* lookup, growable_array* cache) {
  lookup->names.clear();
  lookup->files.clear();
  std::vector<std::unique_ptr<cache_failure>> kept;
  for (std::unique_ptr<cache_failure>& f : lookup->failures)
    if (f->generation == tex_generation) kept.push_back(std::move(f));
  lookup->failures.swap(kept);
  Entry** e = (Entry**)cache->data;
  for (int i = 0; i < cache->count; i++) {
    const cache_hit hit{e[i], nullptr};
    lookup->names.emplace(folded(e[i]->name), hit);
    lookup->files.emplace(e[i]->file, hit);
  }
  for (const std::unique_ptr<cache_failure>& f : lookup->failures) {
    lookup->names.emplace(folded(f->name.c_str()), cache_hit{nullptr, f.get()});
    lookup->files.emplace(f->file, cache_hit{nullptr, f.get()});
  }
}

// The file a name opens as: 1 with its id, -1 when it opens but cannot be
// asked, 0 when it does not open.
static int identify_name(const char* name, vfs_file_id* file) {
  stream* s = vfs_open(name, "rb");
  if (!s) return 0;
  const int known = vfs_identify(s, file);
  vfs_close(s);
  return known ? 1 : -1;
}

static void cache_append(growable_array* cache, void* record) { array_append(cache, &record); }

static void cache_remove(growable_array* cache, int index) {
  char* base = (char*)cache->data;
  memmove(base + (size_t)index * sizeof(void*), base + (size_t)(index + 1) * sizeof(void*),
          (size_t)(cache->count - index - 1) * sizeof(void*));
  cache->count--;
}

static int repeat_flag(const char* name, const char* tag) { return strstr(name, tag) != nullptr; }

size_t tex_picture_bytes() {
  size_t total = 0;
  texture_entry** t = (texture_entry**)texture_cache.data;
  for (int i = 0; i < texture_cache.count; i++) total += t[i]->bytes;
  image_entry** im = (image_entry**)image_cache.data;
  for (int i = 0; i < image_cache.count; i++) total += chain_bytes(im[i]->width, im[i]->height, 4);
  anim_texture** a = (anim_texture**)anim_cache.data;
  for (int i = 0; i < anim_cache.count; i++)
    for (int k = 0; k < a[i]->image_count; k++)
      total += chain_bytes(a[i]->images[k].width, a[i]->images[k].height, a[i]->images[k].channels);
  return total;
}

// The limit for one more picture, beside what the caches hold and `held`
// bytes already read for the same load.
static img_limit picture_limit(size_t held) {
  const size_t used = tex_picture_bytes() + held;
  return img_limit{CAP_PICTURE_SIDE, used < (size_t)CAP_PICTURE_BYTES ? (size_t)CAP_PICTURE_BYTES - used : 0, 0, 0, 0};
}

// A picture refused for its size fails like a damaged one; only the log
// says why.
static void log_refused(const char* what, const char* name, const img_limit& l) {
  if (l.width > CAP_PICTURE_SIDE || l.height > CAP_PICTURE_SIDE)
    norl_log("Can't read %s '%.900s': %dx%d is more than %d a side\n", what, name, l.width, l.height,
             (int)CAP_PICTURE_SIDE);
  else
    norl_log("Can't read %s '%.900s': %dx%d would take the pictures held past %zu MiB\n", what, name, l.width,
             l.height, (size_t)CAP_PICTURE_BYTES >> 20);
}

static texture_id tex_load_anim(stream* s, int repeat_s, int repeat_t, img_limit* refused);

texture_id tex_get(const char* file_name) {
  if (!file_name || !tex_gl_ready) return 0;
  const bool keep_levels = file_name[0] == '!';
  const char* name = keep_levels ? file_name + 1 : file_name;
  auto use = [](const cache_hit& hit) -> texture_id {
    texture_entry* e = (texture_entry*)hit.record;
    if (!e) return 0;  // failed in this generation already
    if (e->generation != 0 && e->generation != tex_generation) {
      e->generation = tex_generation;
      tex_memory_bytes += e->bytes;
    }
    return e->id;
  };
  cache_hit hit = lookup_name<texture_entry>(&texture_lookup, name);
  if (hit.record || hit.failure) return use(hit);

  const unsigned long memory_before = tex_memory_bytes;
  const int drop = keep_levels ? 0 : texture_detail_drop;
  const int both = repeat_flag(name, "-repeat.");
  const int repeat_s = both || repeat_flag(name, "-hrepeat.");
  const int repeat_t = both || repeat_flag(name, "-vrepeat.");
  // A picture or an animation with its frames: a run of blanks or comments
  // in a header ends at the cap like the picture would.
  stream* s = vfs_cap_bytes(vfs_open(name, "rb"), CAP_PICTURE_FILE_BYTES);
  if (!s) {
    if (debug_level > 0) msg_printf("Can't open texture \"%.900s\"", name);
    return 0;
  }
  vfs_file_id file;
  const vfs_file_id* known = vfs_identify(s, &file) ? &file : nullptr;
  if (known) {
    hit = lookup_file(&texture_lookup, file, name);
    if (hit.record || hit.failure) {
      vfs_close(s);
      return use(hit);
    }
  }
  texture_id id = 0;
  uint8_t* pixels = nullptr;
  int w = 0, h = 0, channels = 0, is_anim = 0;
  char word[16] = "";
  img_limit limit = picture_limit(0);
  if (vfs_scanf(s, "%15s", word) == 1) {
    int ok = 0;
    if (!strcmp(word, "Q7")) {
      ok = img_read_q(word, s, &pixels, &w, &h, 4, &limit);
      channels = 4;
    } else if (!strcmp(word, "Q6")) {
      ok = img_read_q(word, s, &pixels, &w, &h, 3, &limit);
      channels = 3;
    } else if (!strcmp(word, "P3") || !strcmp(word, "P6")) {
      ok = img_read_ppm(word, s, &pixels, &w, &h, &limit);
      channels = 3;
    } else if (!strcmp(word, "ANIM1")) {
      id = tex_load_anim(s, repeat_s, repeat_t, &limit);
      is_anim = id != 0;
    }
    if (ok) id = tex_upload_reduced(pixels, w, h, channels, drop, repeat_s, repeat_t);
    else pixels = nullptr;
  }
  vfs_close(s);
  if (limit.refused) {
    log_refused("texture", name, limit);
    lookup_fail(&texture_lookup, name, known);
    return 0;
  }
  if (!id && !pixels) {
    if (!img_read_png(name, &pixels, &w, &h, &channels, &limit)) {
      // The file is there (it opened above), so it is damaged: the log
      // says so, or it shows only as black ground or objects with no
      // trace of why. The screen keeps to the messages players know.
      const bool format = !strcmp(word, "Q6") || !strcmp(word, "Q7") || !strcmp(word, "P3") || !strcmp(word, "P6") ||
                          !strcmp(word, "ANIM1");
      if (limit.refused) log_refused("texture", name, limit);
      else if (format) norl_log("Can't read texture '%.900s': damaged %s data\n", name, word);
      else if (!strncmp(word, "\x89PNG", 4)) norl_log("Can't read texture '%.900s': damaged PNG data\n", name);
      else norl_log("Can't read texture '%.900s': not an image\n", name);
      lookup_fail(&texture_lookup, name, known);
      return 0;
    }
    id = tex_upload_reduced(pixels, w, h, channels, drop, repeat_s, repeat_t);
  }
  free(pixels);
  // An upload that fails (no room on the card) is tried again next time.
  if (!id) return 0;
  if (!is_anim && (!is_pow2(w) || !is_pow2(h))) msg_printf("Warning: Non power of 2 texture '%.950s'", name);
  const size_t length = strlen(name);
  texture_entry* e = (texture_entry*)mem_alloc(sizeof(texture_entry) + length);
  e->id = id;
  e->generation = tex_generation;
  e->bytes = (uint32_t)(tex_memory_bytes - memory_before);
  e->file = known ? file : vfs_file_id{};
  memcpy(e->name, name, length + 1);
  cache_append(&texture_cache, e);
  lookup_add(&texture_lookup, name, known, cache_hit{e, nullptr});
  return id;
}

const char* tex_name_of(texture_id id) {
  texture_entry** e = (texture_entry**)texture_cache.data;
  for (int i = 0; id && i < texture_cache.count; i++)
    if (e[i]->id == id) return e[i]->name;
  return nullptr;
}

// ---- the image cache

// The chain img_get keeps for an image read from its file: the levels
// dropped first, then the sides made powers of two.
static int prepare_image(const char* wanted, bool keep_levels, bool quiet, img_prepared_image* out,
                         img_limit* limit) {
  uint8_t* chain;
  int w, h;
  if (!(quiet ? img_read_rgba_quiet : img_read_rgba)(wanted, &chain, &w, &h, limit)) return 0;
  out->file_width = limit->width;
  out->file_height = limit->height;
  int rw = w, rh = h;
  const uint8_t* top = skip_levels(chain, &rw, &rh, 4, tex_levels_to_drop(w, h, keep_levels ? 0 : texture_detail_drop));
  uint8_t* kept;
  if (!is_pow2(rw) || !is_pow2(rh)) {
    kept = tex_resample_pow2(top, rw, rh, 4, &rw, &rh);
  } else {
    kept = (uint8_t*)mem_alloc(chain_bytes(rw, rh, 4));
    memcpy(kept, top, chain_bytes(rw, rh, 4));
  }
  free(chain);
  out->pixels = kept;
  out->width = rw;
  out->height = rh;
  out->keep_levels = keep_levels;
  return 1;
}

void img_prepare(img_prepared* ahead, const char* const* names, int count) {
  img_drop_prepared(ahead);
  std::vector<img_prepared_image>& work = ahead->images;
  std::unordered_set<std::string> listed;  // "!" and the name, as asked
  for (int i = 0; i < count; i++) {
    if (!names[i]) continue;
    const bool keep_levels = names[i][0] == '!';
    const char* wanted = keep_levels ? names[i] + 1 : names[i];
    // Known already, cached by any spelling or failed: img_get answers.
    auto known = image_lookup.names.find(folded(wanted));
    const bool cached = known != image_lookup.names.end() && hit_usable(known->second);
    if (cached || !listed.insert(names[i]).second) continue;
    img_prepared_image p{};
    p.keep_levels = keep_levels;
    p.name = wanted;
    work.push_back(p);
  }
  if (work.empty()) return;
  vfs_build_index();  // before the workers open files
  // Each worker gets an equal share of the room left, so that together
  // they stay within it; an image past its share waits for its lookup,
  // which reads it with the room there is then.
  struct shared_work {
    std::vector<img_prepared_image>* images;
    size_t share;
  } shared = {&work, picture_limit(0).max_bytes / work.size()};
  util_run_parallel(
      (int)work.size(),
      [](void* user, int i) {
        const shared_work* w = (const shared_work*)user;
        img_prepared_image& p = (*w->images)[i];
        img_limit limit = {CAP_PICTURE_SIDE, w->share, 0, 0, 0};
        if (!prepare_image(p.name.c_str(), p.keep_levels, true, &p, &limit)) p.pixels = nullptr;
      },
      &shared);
}

void img_drop_prepared(img_prepared* ahead) {
  for (img_prepared_image& p : ahead->images) free(p.pixels);
  ahead->images.clear();
}

int img_get(const char* name, uint8_t** pixels, int* width, int* height) {
  return img_get_prepared(nullptr, name, pixels, width, height);
}

int img_get_prepared(img_prepared* ahead, const char* name, uint8_t** pixels, int* width, int* height) {
  if (!name) return 0;
  const bool keep_levels = name[0] == '!';
  const char* wanted = keep_levels ? name + 1 : name;
  auto use = [&](const cache_hit& hit) {
    image_entry* e = (image_entry*)hit.record;
    if (!e) return 0;  // failed in this generation already
    if (e->generation != 0 && e->generation != tex_generation) e->generation = tex_generation;
    *pixels = e->pixels;
    *width = e->width;
    *height = e->height;
    return 1;
  };
  cache_hit hit = lookup_name<image_entry>(&image_lookup, wanted);
  if (hit.record || hit.failure) return use(hit);
  vfs_file_id file;
  const int opens = identify_name(wanted, &file);
  const vfs_file_id* known = opens > 0 ? &file : nullptr;
  if (known) {
    hit = lookup_file(&image_lookup, file, wanted);
    if (hit.record || hit.failure) return use(hit);
  }
  img_prepared_image ready{};
  if (ahead)
    for (img_prepared_image& p : ahead->images)
      if (p.pixels && p.keep_levels == keep_levels && p.name == wanted) std::swap(ready, p);
  img_limit limit = picture_limit(0);
  // An image read ahead passes the same test its header would have met
  // here: the caches may have filled since.
  if (ready.pixels && img_picture_cost(ready.file_width, ready.file_height) > limit.max_bytes) {
    limit.width = ready.file_width;
    limit.height = ready.file_height;
    limit.refused = 1;
    free(ready.pixels);
    ready.pixels = nullptr;
  }
  if (!ready.pixels && (limit.refused || !prepare_image(wanted, keep_levels, false, &ready, &limit))) {
    if (limit.refused) {
      log_refused("image", wanted, limit);
      lookup_fail(&image_lookup, wanted, known);
      return 0;
    }
    if (opens) norl_log("Can't read image '%.900s': damaged, or not an image\n", wanted);
    else if (debug_level > 0) msg_printf("Can't open texture \"%.900s\"", wanted);
    lookup_fail(&image_lookup, wanted, known);
    return 0;
  }
  uint8_t* kept = ready.pixels;
  const int rw = ready.width, rh = ready.height;
  const size_t length = strlen(wanted);
  image_entry* e = (image_entry*)mem_alloc(sizeof(image_entry) + length);
  e->width = rw;
  e->height = rh;
  e->channels = 4;
  e->pixels = kept;
  e->generation = tex_generation;
  e->bytes = (uint32_t)((size_t)rw * rh * 4);
  e->file = known ? file : vfs_file_id{};
  memcpy(e->name, wanted, length + 1);
  cache_append(&image_cache, e);
  lookup_add(&image_lookup, wanted, known, cache_hit{e, nullptr});
  *pixels = kept;
  *width = rw;
  *height = rh;
  return 1;
}

const char* img_name_of(const uint8_t* pixels) {
  image_entry** e = (image_entry**)image_cache.data;
  for (int i = 0; pixels && i < image_cache.count; i++)
    if (e[i]->pixels == pixels) return e[i]->name;
  return nullptr;
}

// ---- animations

static void anim_free(anim_texture* a, int images_read) {
  for (int k = 0; k < images_read; k++) free(a->images[k].pixels);
  free(a);
}

static void trim(char* text) {
  char* start = text;
  while (*start && isspace((unsigned char)*start)) start++;
  memmove(text, start, strlen(start) + 1);
  size_t n = strlen(text);
  while (n > 0 && isspace((unsigned char)text[n - 1])) text[--n] = '\0';
}

// refused: the load's limit, which tells tex_get of a frame refused for its
// size.
static texture_id tex_load_anim(stream* s, int repeat_s, int repeat_t, img_limit* refused) {
  int length, count, frame_ticks, loop;
  if (vfs_scanf(s, "%d %d %d %d", &length, &count, &frame_ticks, &loop) != 4) return 0;
  if (length < 1 || count < 1 || frame_ticks < 1) return 0;
  // The counts size the record: a damaged file must not size it.
  if (length > CAP_ANIM_SEQUENCE || count > CAP_ANIM_IMAGES) return 0;
  const size_t images_at = (sizeof(anim_texture) + 7) & ~(size_t)7;
  const size_t sequence_at = images_at + sizeof(anim_image) * (size_t)count;
  anim_texture* a = (anim_texture*)mem_alloc(sequence_at + sizeof(int32_t) * (size_t)length);
  memset(a, 0, sequence_at);
  a->images = (anim_image*)((char*)a + images_at);
  a->sequence = (int32_t*)((char*)a + sequence_at);
  a->length = length;
  a->image_count = count;
  a->frame_ticks = frame_ticks;
  a->loop = loop != 0;
  for (int k = 0; k < length; k++) {
    int entry;
    if (vfs_scanf(s, "%d ", &entry) != 1 || entry < 0 || entry >= count) {
      anim_free(a, 0);
      return 0;
    }
    a->sequence[k] = entry;
  }
  int read = 0;
  size_t held = 0;  // by the frames read so far
  for (; read < count; read++) {
    anim_image* im = &a->images[read];
    char word[16];
    int ok = 0;
    img_limit limit = picture_limit(held);
    if (vfs_scanf(s, "%15s", word) == 1) {
      if (!strcmp(word, "Q7")) {
        ok = img_read_q(word, s, &im->pixels, &im->width, &im->height, 4, &limit);
        im->channels = 4;
      } else if (!strcmp(word, "PNG")) {
        char line[1024];
        if (!vfs_gets(s, line, sizeof line)) {
          msg_print("EOF while reading .seq");
          break;
        }
        trim(line);
        // The frame's name comes from the file: a name of the data index,
        // "@" or not, never a path of its own choosing.
        const char* relative = line[0] == '@' ? line + 1 : line;
        const std::string data_name = std::string("@") + relative;
        ok = vfs_safe_name(relative) &&
             img_read_png(data_name.c_str(), &im->pixels, &im->width, &im->height, &im->channels, &limit);
        if (!ok) {
          if (limit.refused) *refused = limit;
          msg_printf("Can't read %.900s", line);
          break;
        }
      }
    }
    if (limit.refused) *refused = limit;
    if (ok) held += chain_bytes(im->width, im->height, im->channels);
    if (!ok) {
      im->pixels = nullptr;
      msg_printf("Error reading .seq frame %d", read);
      break;
    }
  }
  int failed = read < count;
  for (int k = 1; !failed && k < count; k++) {
    if (a->images[k].width != a->images[0].width || a->images[k].height != a->images[0].height) {
      msg_print("Width/height mismatch reading .seq");
      failed = 1;
    } else if (a->images[k].channels != a->images[0].channels) {
      msg_print("Depth mismatch reading .seq");
      failed = 1;
    }
  }
  if (failed) {
    anim_free(a, read);
    return 0;
  }
  a->shown = a->sequence[0];
  const anim_image* im = &a->images[a->shown];
  a->id = tex_upload_levels(im->pixels, im->width, im->height, im->channels, repeat_s, repeat_t);
  if (!a->id) {
    anim_free(a, count);
    return 0;
  }
  cache_append(&anim_cache, a);
  return a->id;
}

static anim_texture* anim_find(texture_id id) {
  anim_texture** a = (anim_texture**)anim_cache.data;
  for (int i = 0; id && i < anim_cache.count; i++)
    if (a[i]->id == id) return a[i];
  return nullptr;
}

void tex_animate(int tick) {
  if (tick < 0 || !tex_gl_ready) return;
  anim_texture** list = (anim_texture**)anim_cache.data;
  for (int i = 0; i < anim_cache.count; i++) {
    anim_texture* a = list[i];
    if (a->paused) continue;
    int step = (tick - a->start_tick > 0 ? tick - a->start_tick : 0) / a->frame_ticks;
    step = a->loop ? step % a->length : (step < a->length - 1 ? step : a->length - 1);
    const int image = a->sequence[step];
    if (image == a->shown) continue;
    const anim_image* im = &a->images[image];
    const GLenum format = im->channels == 4 ? GL_RGBA : GL_RGB;
    glBindTexture(GL_TEXTURE_2D, a->id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for_each_level(im->width, im->height, im->channels, [&](int level, int w, int h, size_t offset) {
      glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, format, GL_UNSIGNED_BYTE, im->pixels + offset);
    });
    a->shown = image;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void tex_anim_restart(texture_id id, int tick) {
  anim_texture* a = anim_find(id);
  if (!a) return;
  a->start_tick = tick;
  a->paused = 0;
}

void tex_anim_pause(texture_id id) {
  anim_texture* a = anim_find(id);
  if (a) a->paused = 1;
}

// ---- number plates

// White digits on transparent white; the rim of every level is cleared
// again after filtering so the clamped edge never smears ink.
texture_id tex_make_text_texture(const char* text, int width, int height) {
  if (!tex_gl_ready || !img_size_ok(width, height) || !is_pow2(width) || !is_pow2(height)) return 0;
  uint8_t* chain = (uint8_t*)mem_alloc(chain_bytes(width, height, 4));
  for (size_t k = 0; k < (size_t)width * height; k++) {
    uint8_t* p = chain + k * 4;
    p[0] = p[1] = p[2] = 255;
    p[3] = 0;
  }
  font_draw_into_rgba(chain, width, height, 1, 1, 1, 1, text);
  img_build_mips(chain, width, height, 4, 0);
  for_each_level(width, height, 4, [&](int, int w, int h, size_t offset) {
    uint8_t* level = chain + offset;
    auto clear = [&](int x, int y) {
      uint8_t* p = level + ((size_t)y * w + x) * 4;
      p[0] = p[1] = p[2] = 255;
      p[3] = 0;
    };
    for (int x = 0; x < w; x++) {
      clear(x, 0);
      clear(x, h - 1);
    }
    for (int y = 0; y < h; y++) {
      clear(0, y);
      clear(w - 1, y);
    }
  });
  texture_id id = tex_upload_levels(chain, width, height, 4, 0, 0);
  free(chain);
  return id;
}

// ---- the generation purge

static int stale(uint32_t generation) { return generation != 0 && generation != tex_generation; }

void tex_purge() {
  texture_entry** t = (texture_entry**)texture_cache.data;
  for (int i = texture_cache.count - 1; i >= 0; i--) {
    if (!stale(t[i]->generation)) continue;
    if (debug_level > 0) msg_printf("deleting tid %d (%.900s)", (int)t[i]->id, t[i]->name);
    tex_delete(t[i]->id);
    free(t[i]);
    cache_remove(&texture_cache, i);
  }
  image_entry** im = (image_entry**)image_cache.data;
  for (int i = image_cache.count - 1; i >= 0; i--) {
    if (!stale(im[i]->generation)) continue;
    if (debug_level > 0) msg_printf("deleting image %.900s", im[i]->name);
    free(im[i]->pixels);
    free(im[i]);
    cache_remove(&image_cache, i);
  }
  lookup_rebuild<texture_entry>(&texture_lookup, &texture_cache);
  lookup_rebuild<image_entry>(&image_lookup, &image_cache);
  anim_texture** a = (anim_texture**)anim_cache.data;
  for (int i = anim_cache.count - 1; i >= 0; i--) {
    if (tex_name_of(a[i]->id)) continue;
    if (debug_level > 0) msg_printf("deleting anim %d for tid %d", i, (int)a[i]->id);
    anim_free(a[i], a[i]->image_count);
    cache_remove(&anim_cache, i);
  }
}
