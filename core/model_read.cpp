// Reading ".qm" files: QM1, QM2 with bone weights, and the older form
// without a header. Everything read is checked before it sizes or indexes
// anything: a damaged chunk is dropped with a line in the log, and the
// chunks read before it are kept.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/model.h"
#include "core/vfs.h"
#include "platform/norl.h"

namespace {

struct mesh_data {
  float shininess, alpha, specular[3];
  int vertex_count, triangle_count, bone_count;
  std::vector<float> positions, normals, uvs, weights;
  std::vector<int32_t> triangles;
};

// A model that does not read is silent on screen; the log tells the author why.
void refuse(const char* name, const char* why) { norl_log("Bad model \"%.900s\": %s\n", name, why); }

// 1 when every vertex and triangle of the chunk read; a reason otherwise.
const char* read_arrays(stream* s, mesh_data* d) {
  const int v = d->vertex_count, t = d->triangle_count, bones = d->bone_count;
  // Reserve only a little up front: the counts are not trusted until the
  // data behind them has been read.
  d->positions.reserve(3 * (size_t)std::min(v, 4096));
  for (int i = 0; i < v; i++) {
    float p[8];
    if (vfs_scanf(s, "%f %f %f %f %f %f %f %f", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7]) != 8)
      return "fewer vertices than its count";
    for (float f : p)
      if (!std::isfinite(f)) return "a value is not a finite number";
    d->positions.insert(d->positions.end(), p, p + 3);
    d->normals.insert(d->normals.end(), p + 3, p + 6);
    d->uvs.push_back(p[6]);
    d->uvs.push_back(1.0f - p[7]);
    if (bones > 0) {
      float sum = 0;
      size_t first = d->weights.size();
      for (int b = 0; b < bones; b++) {
        float w;
        if (vfs_scanf(s, " %f", &w) != 1) return "fewer bone weights than its count";
        if (!std::isfinite(w)) return "a value is not a finite number";
        // A negative weight could cancel the others and blow the
        // normalised weights up; it counts as none.
        if (w < 0) w = 0;
        d->weights.push_back(w);
        sum += w;
      }
      if (!std::isfinite(sum)) return "bone weights too large";
      for (int b = 0; b < bones; b++) {
        float& w = d->weights[first + b];
        w = sum == 0 ? 1.0f / (float)bones : w / sum;
      }
    }
  }
  for (int i = 0; i < t; i++) {
    int32_t k[3];
    if (vfs_scanf(s, "%d %d %d", &k[0], &k[1], &k[2]) != 3) return "fewer triangles than its count";
    for (int32_t index : k)
      if (index < 0 || index >= v) return "a triangle index is outside the vertices";
    d->triangles.insert(d->triangles.end(), k, k + 3);
  }
  return nullptr;
}

// What the file's meshes have asked for so far, against its caps and the
// room the cache has left.
struct file_counts {
  int64_t vertices, triangles, room;
};

const char* check_counts(const mesh_data& d, file_counts* f) {
  if (d.vertex_count < 0) return "bad vertex count";
  if (d.triangle_count < 0) return "bad triangle count";
  if (d.triangle_count > 0 && d.vertex_count == 0) return "triangles without vertices";
  f->vertices += d.vertex_count;
  f->triangles += d.triangle_count;
  if (f->vertices > CAP_MODEL_VERTICES) return "more vertices than a model may have";
  if (f->triangles > CAP_MODEL_TRIANGLES) return "more triangles than a model may have";
  if (f->vertices > f->room) return "the models held would pass their cap";
  return nullptr;
}

// One heap block: the record and its arrays.
model_mesh* build_mesh(const mesh_data& d, const char* name) {
  const size_t v = (size_t)d.vertex_count, t = (size_t)d.triangle_count;
  const size_t copies = d.bone_count > 0 ? 2 : 1;
  const size_t floats = 3 * v * copies * 3 + 2 * v + v * (size_t)d.bone_count;
  const size_t bytes = sizeof(model) + floats * sizeof(float) + 3 * t * sizeof(int32_t);
  model* m = (model*)mem_alloc(bytes);
  memset(m, 0, sizeof(model));
  float* f = (float*)(m + 1);
  m->name = name;
  m->vertex_count = d.vertex_count;
  m->triangle_count = d.triangle_count;
  m->bone_count = d.bone_count;
  m->shininess = d.shininess;
  // Only an environment-mapped mesh carries its own alpha.
  m->env_mapped = d.shininess == -1.0f;
  m->specular[0] = d.specular[0];
  m->specular[1] = d.specular[1];
  m->specular[2] = d.specular[2];
  m->specular[3] = d.shininess < 0 ? d.alpha : 1.0f;
  m->positions = f;
  f += 3 * v * copies;
  m->normals = f;
  f += 3 * v * copies;
  m->tangents = f;
  f += 3 * v * copies;
  m->uvs = f;
  f += 2 * v;
  m->weights = d.bone_count > 0 ? f : nullptr;
  f += v * (size_t)d.bone_count;
  m->triangles = (int32_t*)f;
  if (v) {
    memcpy(m->positions, d.positions.data(), 3 * v * sizeof(float));
    memcpy(m->normals, d.normals.data(), 3 * v * sizeof(float));
    memcpy(m->uvs, d.uvs.data(), 2 * v * sizeof(float));
  }
  if (copies == 2 && v) {
    // The bind copies; the posed values start out as the bind pose.
    memcpy(m->positions + 3 * v, d.positions.data(), 3 * v * sizeof(float));
    memcpy(m->normals + 3 * v, d.normals.data(), 3 * v * sizeof(float));
    memcpy(m->weights, d.weights.data(), d.weights.size() * sizeof(float));
  }
  if (t) memcpy(m->triangles, d.triangles.data(), 3 * t * sizeof(int32_t));
  model_compute_tangents(m);
  return m;
}

}  // namespace

// The file's model without display lists, read from s, which is closed.
// quiet: for a worker thread, which says nothing and gives none where a
// message would be said. cost: the vertices read.
static model* read_model(stream* s, const char* name, bool quiet, int64_t room, int64_t* cost) {
  file_counts counts = {0, 0, room};
  *cost = 0;
  // Blanks between the numbers have no count to stop at.
  vfs_cap_bytes(s, CAP_MODEL_FILE_BYTES);
  int version = 0, bones = 0;
  int32_t q = -1;
  char word[1024];
  // A file that does not begin with "QM" is the older form.
  int r = vfs_scanf(s, "Q%nM%d", &q, &version);
  if (q >= 0) {
    if (r != 1 || (version != 1 && version != 2) || (version == 2 && vfs_scanf(s, " %d %1023s", &bones, word) != 2)) {
      vfs_close(s);
      return nullptr;
    }
    if (bones < 0 || bones > CAP_MODEL_BONES) {
      if (!quiet) refuse(name, "bad bone count");
      vfs_close(s);
      return nullptr;
    }
  }
  char* pooled_name = mem_strdup(name);
  model_mesh* first = nullptr;
  model_mesh** tail = &first;
  int count = 0;
  const char* why = nullptr;
  int env = 0;
  if (q < 0) {
    mesh_data d;
    if (vfs_scanf(s, " %d %d", &d.vertex_count, &d.triangle_count) != 2) {
      vfs_close(s);
      free(pooled_name);
      return nullptr;
    }
    d.shininess = 32;
    d.alpha = 1;
    d.specular[0] = d.specular[1] = d.specular[2] = 1;
    d.bone_count = 0;
    why = check_counts(d, &counts);
    if (!why) why = read_arrays(s, &d);
    *cost += (int64_t)d.positions.size() / 3;
    if (!why) {
      first = build_mesh(d, pooled_name);
      count = 1;
    }
  } else {
    for (;;) {
      mesh_data d;
      d.bone_count = bones;
      if (vfs_scanf(s, " %f %f %f %f %f %d %d", &d.shininess, &d.alpha, &d.specular[0], &d.specular[1],
                    &d.specular[2], &d.vertex_count, &d.triangle_count) != 7)
        break;
      if (!std::isfinite(d.shininess) || !std::isfinite(d.alpha) || !std::isfinite(d.specular[0]) ||
          !std::isfinite(d.specular[1]) || !std::isfinite(d.specular[2])) {
        why = "a value is not a finite number";
        break;
      }
      if (++count > CAP_MODEL_MESHES) {
        why = "too many meshes";
        break;
      }
      why = check_counts(d, &counts);
      if (!why) why = read_arrays(s, &d);
      *cost += (int64_t)d.positions.size() / 3;
      if (why) break;
      *tail = build_mesh(d, pooled_name);
      env |= (*tail)->env_mapped;
      tail = &(*tail)->next;
    }
  }
  vfs_close(s);
  if (quiet && (why || (!first && q >= 0))) {
    if (first) model_free((model*)first);
    else free(pooled_name);
    return nullptr;
  }
  // A damaged chunk is left out and ends the list (what follows it cannot
  // be found); the chunks before it make the model.
  if (why) refuse(name, why);
  if (!first) {
    if (!why && q >= 0) refuse(name, "no meshes");
    free(pooled_name);
    return nullptr;
  }
  model* m = (model*)first;
  m->any_env_mapped = env | m->env_mapped;
  m->held = *cost;
  return m;
}

void model_build_display_lists(model* m) {
  for (model_mesh* mesh = m; mesh; mesh = mesh->next) model_build_display_list(mesh);
}

static model* read_named(const char* name, bool quiet) {
  stream* s = name ? vfs_open(name, "rb") : nullptr;
  if (!s) return nullptr;
  int64_t cost;
  return read_model(s, name, quiet, CAP_MODEL_VERTICES, &cost);
}

model* model_read_stream(stream* s, const char* name, int64_t room, int64_t* cost) {
  model* m = read_model(s, name, false, room, cost);
  if (m) model_build_display_lists(m);
  return m;
}

model* model_read_file(const char* name) {
  model* m = read_named(name, false);
  if (m) model_build_display_lists(m);
  return m;
}

model* model_read_file_quietly(const char* name) { return read_named(name, true); }
