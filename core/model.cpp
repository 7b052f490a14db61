// The model cache: lookup, levels of detail found among the data files,
// the level choice and the generation purge.
#include "core/model.h"

#include <GL/gl.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/shared_state.h"
#include "core/texture.h"
#include "core/vfs.h"
#include "platform/norl.h"

growable_array model_cache;
uint32_t model_generation;

namespace {

void cache_init() {
  if (!model_cache.element_size) array_init(&model_cache, sizeof(model*));
}

model** cached() { return (model**)model_cache.data; }

// Levels named base + "_lod" + N among the data files: each file's name
// and distance (2^N), in the order of the data index. The names are
// sorted, so those beginning with the base stand together from the first
// one not below it.
template <typename F>
void for_each_level_file(const char* name, F f) {
  if (name[0] != '@') return;
  const char* dot = strrchr(name + 1, '.');
  if (!dot) return;
  const std::string base = std::string(name + 1, dot) + "_lod";
  const char* const* names = vfs_file_names();
  if (!names) return;
  const char* const* end = names + vfs_file_name_count();
  const char* const* from =
      std::lower_bound(names, end, base.c_str(), [](const char* a, const char* b) { return strcmp(a, b) < 0; });
  for (const char* const* n = from; n < end; n++) {
    if (strncmp(*n, base.c_str(), base.size())) break;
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

// What the cache knows of names and files: each name (folded to lower
// case, as the data index finds names) and each file a name resolved to
// leads to its model or to the failure remembered for it in this
// generation. Rebuilt by the purge.
struct model_failure {
  vfs_file_id file;
  uint32_t generation;
  int64_t cost;  // vertices read before it failed
  std::string name;
};
struct model_hit {
  model* found;
  model_failure* failure;
};
std::unordered_map<std::string, model_hit> by_name;
std::unordered_map<vfs_file_id, model_hit, vfs_file_id_hash, vfs_file_id_equal> by_file;
std::vector<std::unique_ptr<model_failure>> failures;  // owned, so nothing is left at exit
int64_t held = 0;  // vertices of the cached models and this generation's failures

std::string folded(const char* name) {
  std::string f(name);
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
  return f;
}

bool usable(const model_hit& h) { return h.found || (h.failure && h.failure->generation == model_generation); }

int64_t room() { return CAP_MODEL_VERTICES_HELD - held; }

void remember_failure(const char* name, const vfs_file_id& file, int64_t cost) {
  model_failure* f = new model_failure{file, model_generation, cost, name};
  failures.emplace_back(f);
  held += cost;
  by_name[folded(name)] = model_hit{nullptr, f};
  by_file[file] = model_hit{nullptr, f};
}

// A file's model, the one read ahead when there is one; within the room
// left, with its cost. known: the file could be asked what it is.
model* read_file(model_prepared* ahead, const char* name, int64_t within, int64_t* cost, vfs_file_id* file,
                 bool* known) {
  *cost = 0;
  *known = false;
  stream* s = vfs_open(name, "rb");
  if (!s) return nullptr;
  *known = vfs_identify(s, file) != 0;
  if (ahead)
    for (model_prepared_file& p : ahead->files)
      if (p.parsed && p.name == name) {
        model* m = p.parsed;
        p.parsed = nullptr;
        if (m->held > within) {
          // Read ahead within the file's own cap; the cache has filled since.
          norl_log("Bad model \"%.900s\": the models held would pass their cap\n", name);
          *cost = 0;
          model_free(m);
          vfs_close(s);
          return nullptr;
        }
        vfs_close(s);
        *cost = m->held;
        model_build_display_lists(m);
        return m;
      }
  return model_read_stream(s, name, within, cost);
}

// Each level read on its own and put into the chain at its distance.
void find_levels(model* m, const char* name, model_prepared* ahead) {
  for_each_level_file(name, [&](const std::string& file, float distance) {
    int64_t cost;
    vfs_file_id id;
    bool known;
    model* lod = read_file(ahead, file.c_str(), room() - m->held, &cost, &id, &known);
    if (!lod) return;
    m->held += cost;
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
  auto it = by_name.find(folded(name));
  return it != by_name.end() && usable(it->second);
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

int64_t model_vertices_held() { return held; }

model* model_get_prepared(model_prepared* ahead, const char* name) {
  if (!name) return nullptr;
  cache_init();
  auto use = [](const model_hit& hit) {
    if (hit.found) hit.found->generation = model_generation;
    return hit.found;  // none: failed in this generation already
  };
  auto named = by_name.find(folded(name));
  if (named != by_name.end() && usable(named->second)) {
    model* m = named->second.found;
    if (m && strcmp(m->name, name) != 0 && strcasecmp(m->name, name) == 0)
      msg_printf("Warning: case mismatch on '%.900s'\n", name);
    return use(named->second);
  }
  int64_t cost;
  vfs_file_id file{};
  bool known;
  // The file is asked what it is before it is read: another spelling of a
  // file already cached, or already failed, is answered without reading.
  stream* s = vfs_open(name, "rb");
  if (!s) return nullptr;
  known = vfs_identify(s, &file) != 0;
  vfs_close(s);
  if (known) {
    auto same = by_file.find(file);
    if (same != by_file.end() && usable(same->second)) {
      by_name[folded(name)] = same->second;
      return use(same->second);
    }
  }
  model* m = read_file(ahead, name, room(), &cost, &file, &known);
  if (!m) {
    if (known) remember_failure(name, file, cost);
    return nullptr;
  }
  m->generation = model_generation;
  m->lod_distance = 0;
  m->next_lod = nullptr;
  m->held = cost;
  m->file = file;
  array_append(&model_cache, &m);
  find_levels(m, name, ahead);
  held += m->held;
  by_name[folded(name)] = model_hit{m, nullptr};
  if (known) by_file[file] = model_hit{m, nullptr};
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
  // What is left, in insertion order, and the failures of this generation.
  by_name.clear();
  by_file.clear();
  held = 0;
  std::vector<std::unique_ptr<model_failure>> kept;
  for (std::unique_ptr<model_failure>& f : failures)
    if (f->generation == model_generation) kept.push_back(std::move(f));
  failures.swap(kept);
  for (int i = 0; i < model_cache.count; i++) {
    model* m = cached()[i];
    held += m->held;
    by_name.emplace(folded(m->name), model_hit{m, nullptr});
    if (m->file.inode || m->file.device) by_file.emplace(m->file, model_hit{m, nullptr});
  }
  for (const std::unique_ptr<model_failure>& f : failures) {
    held += f->cost;
    by_name.emplace(folded(f->name.c_str()), model_hit{nullptr, f.get()});
    by_file.emplace(f->file, model_hit{nullptr, f.get()});
  }
}
