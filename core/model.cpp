// The model cache: lookup, levels of detail found among the data files,
// the level choice and the generation purge.
#include "core/model.h"

#include <GL/gl.h>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Levels named base + "_lod" + N among the data files: each file's name
// and distance (2^N), in the order of the data index.
template <typename F>
void for_each_level_file(const char* name, F f) {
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
    f(file, distance);
  }
}

// A file's model, the one read ahead when there is one.
model* read_file(model_prepared* ahead, const char* name) {
  if (ahead)
    for (model_prepared_file& p : ahead->files)
      if (p.parsed && p.name == name) {
        model* m = p.parsed;
        p.parsed = nullptr;
        model_build_display_lists(m);
        return m;
      }
  return model_read_file(name);
}

// Each level read on its own and put into the chain at its distance.
void find_levels(model* m, const char* name, model_prepared* ahead) {
  for_each_level_file(name, [&](const std::string& file, float distance) {
    model* lod = read_file(ahead, file.c_str());
    if (!lod) return;
    lod->lod_distance = distance;
    lod->generation = m->generation;
    m->any_env_mapped |= lod->any_env_mapped;
    model_mesh** at = &m->next_lod;
    while (*at && (*at)->lod_distance < distance) at = &(*at)->next_lod;
    lod->next_lod = *at;
    *at = lod;
  });
}

bool cached_by_any_case(const char* name) {
  for (int i = 0; i < model_cache.count; i++)
    if (!strcasecmp(cached()[i]->name, name)) return true;
  return false;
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

model* model_get(const char* name) { return model_get_prepared(nullptr, name); }

model* model_get_prepared(model_prepared* ahead, const char* name) {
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
  model* m = read_file(ahead, name);
  if (!m) return nullptr;
  m->generation = model_generation;
  m->lod_distance = 0;
  m->next_lod = nullptr;
  array_append(&model_cache, &m);
  find_levels(m, name, ahead);
  return m;
}

void model_prepare(model_prepared* ahead, const char* const* names, int count) {
  model_drop_prepared(ahead);
  cache_init();
  std::vector<model_prepared_file>& files = ahead->files;
  auto add = [&](const std::string& name) {
    for (const model_prepared_file& p : files)
      if (p.name == name) return;
    files.push_back(model_prepared_file{name, nullptr});
  };
  for (int i = 0; i < count; i++) {
    // A cached model, exactly or by case, is answered from the cache.
    if (!names[i] || cached_by_any_case(names[i])) continue;
    add(names[i]);
    for_each_level_file(names[i], [&](const std::string& file, float) { add(file); });
  }
  if (files.empty()) return;
  vfs_build_index();  // before the workers open files
  util_run_parallel(
      (int)files.size(),
      [](void* user, int i) {
        model_prepared_file& p = (*(std::vector<model_prepared_file>*)user)[i];
        p.parsed = model_read_file_quietly(p.name.c_str());
      },
      &files);
}

void model_drop_prepared(model_prepared* ahead) {
  for (model_prepared_file& p : ahead->files)
    if (p.parsed) model_free(p.parsed);
  ahead->files.clear();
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
