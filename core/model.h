// The model cache: ".qm" models with their levels of detail, tangents,
// skinning, drawing (display lists, vertex arrays, immediate mode), the
// "mesh2" export and the generation purge.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/caps.h"
#include "core/util.h"
#include "core/vfs.h"

struct stream;

// What one model file may ask for, and what the cache holds in all, are
// capped in core/caps.h (CAP_MODEL_...); a file past a cap is refused like
// a damaged one, with the reason in the log.

// One mesh: one heap block with its arrays. Positions, normals and
// tangents hold, with bones, the posed values followed by the bind values.
struct model_mesh {
  const char* name;  // the file name, shared by the meshes of one file
  model_mesh* next;  // next mesh of the same level
  uint32_t generation;
  int32_t env_mapped;
  uint32_t display_list;  // 0 = none
  int32_t vertex_count, triangle_count, bone_count;
  float specular[4];  // red, green, blue, alpha
  float shininess;
  float* positions;
  float* normals;
  float* tangents;
  float* uvs;
  float* weights;  // bone_count per vertex; none without bones
  int32_t* triangles;
  // First mesh of a level only.
  float lod_distance;
  model_mesh* next_lod;  // coarser levels, by ascending distance
  int32_t any_env_mapped;  // some mesh of this model (any level) is
  // First mesh of a file only: the vertices of its meshes (with its
  // levels, for a cached model), and the file its name resolved to.
  int64_t held;
  vfs_file_id file;
};

// The first mesh of a file stands for the model.
struct model : model_mesh {};

extern growable_array model_cache;  // of model*, in insertion order
// Raised by race start together with tex_generation before a track load.
extern uint32_t model_generation;

// The cached model for a file name, loading it and its levels of detail
// on a miss; none when the file cannot be read.
model* model_get(const char* name);
// Reads one file (no cache, no levels); none when it cannot be read.
model* model_read_file(const char* name);
// The same from an open stream, within a room of vertices (the file's own
// cap applies too); cost gets the vertices read, also when it fails.
model* model_read_stream(stream* s, const char* name, int64_t room, int64_t* cost);
// Vertices the cache holds (CAP_MODEL_VERTICES_HELD at most).
int64_t model_vertices_held();
// model_read_file for a worker thread, without the display lists: none,
// and no message, where model_read_file would say one.
model* model_read_file_quietly(const char* name);
void model_build_display_lists(model* m);

// Model files read ahead on worker threads for the model_get_prepared
// calls that follow, owned by the caller: each waits aside until its first
// lookup, so the cache and its messages come out as without the reading
// ahead. The display lists are made at the lookup, on the game thread.
struct model_prepared_file {
  std::string name;
  model* parsed;  // none when it could not be read quietly, or was taken
};
struct model_prepared {
  std::vector<model_prepared_file> files;
};
// Reads the named files that are not cached, with their levels of detail.
void model_prepare(model_prepared* ahead, const char* const* names, int count);
// model_get, taking the files read ahead when there are any.
model* model_get_prepared(model_prepared* ahead, const char* name);
// Frees what nobody asked for.
void model_drop_prepared(model_prepared* ahead);
void model_free(model* m);

// The level drawn for a model at a position, from the distance to
// camera_position, model_lod_scale and model_lod_bias.
const model_mesh* model_choose_level(const model* m, const float position[3]);

// Bone arrays: bind positions and positions 3 floats per bone, rotations
// 9 floats per bone (x' = m0 x + m3 y + m6 z, ...).
void model_draw(model* m, const float eye[3], const float position[3], const float rotation[9],
                const float* bind_positions, const float* bone_positions, const float* bone_rotations,
                int bone_count);
void model_draw_envmap(model* m, const float eye[3], const float position[3], const float rotation[9],
                       const float* bind_positions, const float* bone_positions, const float* bone_rotations,
                       int bone_count);
void model_draw_rigid(model* m, const float eye[3], const float position[3], const float rotation[9]);
void model_draw_envmap_rigid(model* m, const float eye[3], const float position[3], const float rotation[9]);
int model_has_envmap(const model* m);
const char* model_name(const model* m);
void model_draw_wireframe(const model_mesh* mesh);
// 1 when every write succeeded.
int model_export_mesh2(const model* m, stream* s);
void model_purge();

// The steps, for the callers that need one of them alone.
void model_compute_tangents(model_mesh* mesh);
// Compiles a static mesh's display list when a context is current.
void model_build_display_list(model_mesh* mesh);
void model_skin(model_mesh* mesh, const float* bind_positions, const float* bone_positions,
                const float* bone_rotations, int bone_count);
// Texture coordinates of an environment-mapped mesh for an eye, computed
// on the processor (the polar mapping of the "env" program).
void model_env_coords(model_mesh* mesh, const float eye[3], const float position[3], const float rotation[9]);
// The polar mapping of one world direction (need not be unit length).
void model_env_uv(const float w[3], float uv[2]);
