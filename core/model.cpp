// The model cache: lookup, levels of detail found among the data files,
// the level choice and the generation purge.
#include "core/model.h"

#include <GL/gl.h>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/shared_state.h"
#include "core/texture.h"
#include "core/vfs.h"

growable_array model_cache;
uint32_t model_generation;

namespace {

void cache_init() {
  if (!model_cache.element_size) array_init(&model_cache, sizeof(model*));
}

model** cached() { return (model**)model_cache.data; }

// Levels named base + "_lod" + N among the data files, each read on its
// own and put into the chain at distance 2^N.
void find_levels(model* m, const char* name) {
  if (name[0] != '@') return;
  const char* dot = strrchr(name + 1, '.');
  if (!dot) return;
  const std::string base = std::string(name + 1, dot) + "_lod";
  for (const char* const* n = vfs_file_names(); n && *n; n++) {
    if (strncmp(*n, base.c_str(), base.size())) continue;
    const char* number = *n + base.size();
    char* end = nullptr;
    double level = strtod(number, &end);
    if (end == number) continue;
    // A level's distance must be a usable number: no NaN, no infinity.
    const float distance = (float)std::pow(2.0, level);
    if (!std::isfinite(level) || !std::isfinite(distance)) continue;
    std::string file = std::string("@") + *n;
    if (file.size() > 3 && !strcasecmp(file.c_str() + file.size() - 3, ".gz")) file.resize(file.size() - 3);
    model* lod = model_read_file(file.c_str());
    if (!lod) continue;
    lod->lod_distance = distance;
    lod->generation = m->generation;
    m->any_env_mapped |= lod->any_env_mapped;
    model_mesh** at = &m->next_lod;
    while (*at && (*at)->lod_distance < distance) at = &(*at)->next_lod;
    lod->next_lod = *at;
    *at = lod;
  }
}

void delete_lists(model_mesh* level) {
  for (model_mesh* mesh = level; mesh; mesh = mesh->next)
    if (mesh->display_list) {
      if (tex_gl_ready) glDeleteLists(mesh->display_list, 1);
      mesh->display_list = 0;
    }
}

void free_level(model_mesh* level) {
  delete_lists(level);
  char* name = (char*)level->name;
  while (level) {
    model_mesh* next = level->next;
    free(level);
    level = next;
  }
  free(name);
}

}  // namespace

void model_free(model* m) {
  model_mesh* level = m;
  while (level) {
    model_mesh* next = level->next_lod;
    free_level(level);
    level = next;
  }
}

model* model_get(const char* name) {
  if (!name) return nullptr;
  cache_init();
  for (int i = 0; i < model_cache.count; i++)
    if (!strcmp(cached()[i]->name, name)) {
      cached()[i]->generation = model_generation;
      return cached()[i];
    }
  for (int i = 0; i < model_cache.count; i++)
    if (!strcasecmp(cached()[i]->name, name)) {
      msg_printf("Warning: case mismatch on '%.900s'\n", name);
      cached()[i]->generation = model_generation;
      return cached()[i];
    }
  model* m = model_read_file(name);
  if (!m) return nullptr;
  m->generation = model_generation;
  m->lod_distance = 0;
  m->next_lod = nullptr;
  array_append(&model_cache, &m);
  find_levels(m, name);
  return m;
}

const model_mesh* model_choose_level(const model* m, const float position[3]) {
  const model_mesh* level = m;
  if (!m || !position) return level;
  const float dx = position[0] - camera_position[0], dy = position[1] - camera_position[1],
              dz = position[2] - camera_position[2];
  const float scale = model_lod_scale;
  // Squared distances: d^2 scale^2 against (distance - bias)^2.
  const float d2 = (dx * dx + dy * dy + dz * dz) * scale * scale;
  while (level->next_lod) {
    const float limit = level->next_lod->lod_distance - model_lod_bias;
    if (!(limit <= 0 || d2 >= limit * limit)) break;
    level = level->next_lod;
  }
  return level;
}

int model_has_envmap(const model* m) { return m && m->any_env_mapped ? 1 : 0; }

const char* model_name(const model* m) { return m ? m->name : nullptr; }

void model_purge() {
  cache_init();
  for (int i = model_cache.count - 1; i >= 0; i--) {
    model* m = cached()[i];
    if (m->generation == 0 || m->generation == model_generation) continue;
    if (debug_level > 0) msg_printf("deleting model %.900s\n", m->name);
    model_free(m);
    memmove(&cached()[i], &cached()[i + 1], (size_t)(model_cache.count - i - 1) * sizeof(model*));
    model_cache.count--;
  }
}
