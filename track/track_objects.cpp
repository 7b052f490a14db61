// Track objects: billboards, statues and flaggers, their files, and the
// 8 x 8 grid that finds the statues near a point.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/caps.h"
#include "core/gfx.h"
#include "core/model.h"
#include "core/shared_state.h"
#include "core/vfs.h"
#include "platform/norl.h"
#include "track/bike_calls.h"
#include "track/terrain.h"
#include "track/track.h"

growable_array billboards = {nullptr, 0, 0, sizeof(billboard)};
growable_array statues = {nullptr, 0, 0, sizeof(statue)};
growable_array flaggers = {nullptr, 0, 0, sizeof(flagger)};
growable_array billboard_sort_list = {nullptr, 0, 0, sizeof(int32_t)};
growable_array object_grid[OBJECT_GRID_CELLS];
start_flagger_record start_flagger;
lap_flagger_record lap_flagger;
int first_track_statue = 0, first_track_billboard = 0;

// ---- helpers

static float ground_height(float x, float z) {
  if (!current_terrain || !current_terrain->heights) return 0.0f;
  return terrain_height(current_terrain, x, z);
}

static texture_id load_texture(const char* name) {
  char data_name[1100];
  return name && track_data_name(name, data_name, sizeof data_name) ? tex_get(data_name) : 0;
}

static const char* pooled(const char* name) { return name ? string_pool_intern(name) : nullptr; }

static bool ends_with(const char* text, const char* ending) {
  size_t a = strlen(text), b = strlen(ending);
  return a >= b && !strcmp(text + a - b, ending);
}

static int texture_units() {
  if (!tex_gl_ready) return 1;
  GLint units = 1;
  glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
  return units;
}

// A track file with more records than its cap is read up to the cap; the
// log says so once.
static void note_track_cap(const char* file, int64_t cap) {
  norl_log("'%.900s' of track '%.900s' holds more than %lld records: read up to them\n", file,
           current_track ? current_track : "", (long long)cap);
}

// ---- billboards

// "#RRGGBB#name": a tinted billboard; the tint's digits are all hexadecimal.
static const char* parse_tint(const char* name, uint8_t tint[4]) {
  tint[0] = tint[1] = tint[2] = tint[3] = 255;
  if (!name || strlen(name) < 8 || name[0] != '#' || name[7] != '#') return name;
  unsigned v = 0;
  for (int k = 1; k < 7; k++) {
    const char c = name[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return name;
    v = v * 16 + (unsigned)d;
  }
  tint[0] = (uint8_t)(v >> 16);
  tint[1] = (uint8_t)(v >> 8);
  tint[2] = (uint8_t)v;
  return name + 8;
}

int track_add_billboard(float x, float y_above_ground, float z, float height, float width_factor,
                        const char* name) {
  billboard b;
  memset(&b, 0, sizeof b);
  const char* texture_name = parse_tint(name, b.tint);
  b.name = pooled(texture_name);
  b.texture = load_texture(texture_name);
  b.x = x;
  b.z = z;
  b.y_above_ground = y_above_ground;
  b.y = ground_height(x, z) + y_above_ground;
  b.height = height;
  b.width_factor = width_factor;
  array_append(&billboard_sort_list, nullptr);
  array_append(&billboard_sort_list, nullptr);
  array_append(&billboards, &b);
  return billboards.count - 1;
}

void track_read_billboards() {
  stream* s = vfs_cap_bytes(track_open("billboards", "rb"), CAP_BILLBOARDS_FILE_BYTES);
  if (!s) return;
  float v[5];
  char name[1024];
  const char* const format = " [ %f %f %f ] %f %f %1023s ";
  int64_t read = 0;
  for (; read < CAP_BILLBOARDS; read++) {
    if (vfs_scanf(s, format, &v[0], &v[1], &v[2], &v[3], &v[4], name) != 6) break;
    bool finite = true;
    for (float f : v) finite = finite && std::isfinite(f);
    if (finite) track_add_billboard(v[0], v[1], v[2], v[3], v[4], name);
  }
  if (read == CAP_BILLBOARDS && vfs_scanf(s, format, &v[0], &v[1], &v[2], &v[3], &v[4], name) == 6)
    note_track_cap("billboards", CAP_BILLBOARDS);
  vfs_close(s);
}

// Billboards and statues save the names they were read with, not the
// names of what loaded: a texture or shape file missing for a moment must
// not cost the track its reference to it.
static int write_billboards(stream* s, void*) {
  const billboard* b = (const billboard*)billboards.data;
  int ok = 1;
  for (int i = first_track_billboard; ok && i < billboards.count; i++) {
    // A billboard without a name has nothing a reader could load.
    if (!b[i].name || !b[i].name[0]) continue;
    ok = vfs_printf(s, "[%f %f %f] %f %f ", b[i].x, b[i].y_above_ground, b[i].z, b[i].height, b[i].width_factor) > 0;
    if (!ok) break;
    if (b[i].tint[0] == 255 && b[i].tint[1] == 255 && b[i].tint[2] == 255)
      ok = vfs_printf(s, "%s\n", b[i].name) > 0;
    else
      ok = vfs_printf(s, "#%02x%02x%02x#%s\n", b[i].tint[0], b[i].tint[1], b[i].tint[2], b[i].name) > 0;
  }
  return ok;
}

int track_save_billboards() { return track_save_file("billboards", write_billboards, nullptr); }

// ---- statues

// Name without its ending from the last '.', or the whole name without one.
static std::string without_extension(const char* name, char mark) {
  const char* at = strrchr(name, mark);
  return at ? std::string(name, (size_t)(at - name)) : std::string(name);
}

static texture_id find_map(const char* texture_name, const char* model_file, const char* suffix) {
  static const char* const kinds[] = {".seq", ".png", ".ppm"};
  const bool repeat = ends_with(texture_name, "-repeat.png") || ends_with(texture_name, "-repeat.ppm") ||
                      ends_with(texture_name, "-repeat.seq");
  const std::string base = without_extension(texture_name, repeat ? '-' : '.');
  for (const char* kind : kinds) {
    std::string name = base + suffix + (repeat ? "-repeat" : "") + kind;
    if (texture_id id = load_texture(name.c_str())) return id;
  }
  if (!model_file) return 0;
  const std::string model_base = without_extension(model_file, '.');
  for (const char* kind : kinds) {
    std::string name = model_base + suffix + kind;
    if (texture_id id = load_texture(name.c_str())) return id;
  }
  return 0;
}

texture_id track_load_texture_with_suffix(const char* name, const char* ending, const char* replacement) {
  if (!name || !ending || !replacement || !ends_with(name, ending)) return 0;
  std::string replaced = std::string(name, strlen(name) - strlen(ending)) + replacement;
  return load_texture(replaced.c_str());
}

int track_add_statue(float x, float y_above_ground, float z, float heading, const char* model_name,
                     const char* texture_name, const char* shape_name) {
  statue s;
  memset(&s, 0, sizeof s);
  s.model_name = pooled(model_name);
  s.texture_name = pooled(texture_name);
  s.shape_name = pooled(shape_name);
  s.facing_distance = heading >= 3.25f ? std::exp2(heading) : 0.0f;
  char data_name[1100];
  s.model = model_name && track_data_name(model_name, data_name, sizeof data_name) ? model_get(data_name) : nullptr;
  if (s.model && texture_name) {
    s.texture = load_texture(texture_name);
    const int units = texture_units();
    if (!shaders_usable || units > 1) s.normal_map = find_map(texture_name, model_name, "_norm");
    if (!shaders_usable || units > 2) s.specular_map = find_map(texture_name, model_name, "_spec");
  }
  if (shape_name) {
    if (track_data_name(shape_name, data_name, sizeof data_name)) s.shape = shape_share_instance(data_name);
    if (!s.shape) msg_printf("Warning: missing shape file %.900s", shape_name);
  }
  s.x = x;
  s.z = z;
  s.y_above_ground = y_above_ground;
  s.heading = heading;
  track_reseat_statue(&s);
  s.last_hit_tick = 0;
  array_append(&statues, &s);
  return statues.count - 1;
}

void track_reseat_statue(statue* s) {
  s->y = ground_height(s->x, s->z) + s->y_above_ground;
  track_seat_on_terrain(s->rotation, s->x, s->z, s->heading);
}

// The vertex columns (or rows) the ground under an object at coordinate c
// reads: its cell, and the cell a foot on, where the seat takes its slope.
static void ground_vertex_span(float c, const terrain* t, int* lo, int* hi) {
  const float last = (float)(t->side - 1);
  auto vertex = [&](float u) {
    const float f = std::floor(u);
    return !(f >= 0) ? 0 : f > last ? t->side - 1 : (int)f;
  };
  *lo = vertex(c / t->spacing);
  const int after = vertex((c + 1) / t->spacing) + 1;
  *hi = after < t->side ? after : t->side - 1;
}

void track_reseat_objects_in_area(int i0, int j0, int i1, int j1) {
  const terrain* t = current_terrain;
  if (!t || !t->heights || t->side < 2 || !(t->spacing > 0) || i0 > i1 || j0 > j1) return;
  auto on_area = [&](float x, float z) {
    int lo, hi;
    ground_vertex_span(x, t, &lo, &hi);
    if (hi < i0 || lo > i1) return false;
    ground_vertex_span(z, t, &lo, &hi);
    return hi >= j0 && lo <= j1;
  };
  // One pass over the objects: each is tested against the box once, and
  // only those on it are seated again.
  statue* st = (statue*)statues.data;
  for (int k = 0; k < statues.count; k++)
    if (on_area(st[k].x, st[k].z)) track_reseat_statue(&st[k]);
  // The roost clods fly where the roost puts them; every billboard after
  // them stands on the ground.
  const int first = first_track_billboard < TRACK_CLOD_BILLBOARDS ? first_track_billboard : TRACK_CLOD_BILLBOARDS;
  billboard* b = (billboard*)billboards.data;
  for (int k = first; k < billboards.count; k++)
    if (on_area(b[k].x, b[k].z)) b[k].y = ground_height(b[k].x, b[k].z) + b[k].y_above_ground;
}

static const char* null_is_none(const char* name) { return strcmp(name, "null") ? name : nullptr; }

void track_read_statues() {
  stream* s = vfs_cap_bytes(track_open("statues", "rb"), CAP_STATUES_FILE_BYTES);
  if (!s) return;
  float v[4];
  char m[1024], t[1024], sh[1024];
  const char* const format = " [ %f %f %f ] %f %1023s %1023s %1023s ";
  int64_t read = 0;
  for (; read < CAP_STATUES; read++) {
    if (vfs_scanf(s, format, &v[0], &v[1], &v[2], &v[3], m, t, sh) != 7) break;
    bool finite = true;
    for (float f : v) finite = finite && std::isfinite(f);
    if (finite) track_add_statue(v[0], v[1], v[2], v[3], null_is_none(m), null_is_none(t), null_is_none(sh));
  }
  if (read == CAP_STATUES && vfs_scanf(s, format, &v[0], &v[1], &v[2], &v[3], m, t, sh) == 7)
    note_track_cap("statues", CAP_STATUES);
  vfs_close(s);
}

// A name the string pool could not hold is empty: written as it is, the
// line's names would shift into the next record.
static const char* saved_name(const char* name) { return name && name[0] ? name : "null"; }

static int write_statues(stream* s, void*) {
  const statue* st = (const statue*)statues.data;
  int ok = 1;
  for (int i = first_track_statue; ok && i < statues.count; i++)
    ok = vfs_printf(s, "[%f %f %f] %f %s %s %s\n", st[i].x, st[i].y_above_ground, st[i].z, st[i].heading,
                    saved_name(st[i].model_name), saved_name(st[i].texture_name), saved_name(st[i].shape_name)) > 0;
  return ok;
}

int track_save_statues() { return track_save_file("statues", write_statues, nullptr); }

// ---- flaggers

void track_reset_flaggers() {
  memset(&start_flagger, 0, sizeof start_flagger);
  start_flagger.billboard = -1;
  start_flagger.duration = 1.0f;
  memset(&lap_flagger, 0, sizeof lap_flagger);
  lap_flagger.billboard = -1;
}

static bool all_finite(const float* v, int n) {
  for (int k = 0; k < n; k++)
    if (!std::isfinite(v[k])) return false;
  return true;
}

static int clamp_checkpoint(int i) {
  if (i < -1) return -1;
  return i > checkpoint_count - 1 ? checkpoint_count - 1 : i;
}

void track_read_flaggers() {
  stream* s = vfs_cap_bytes(track_open("flaggers", "rb"), CAP_FLAGGERS_FILE_BYTES);
  if (!s) return;
  char name[1024];
  float v[9];
  if (vfs_scanf(s, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                &v[8]) != 9 ||
      !all_finite(v, 9)) {
    vfs_close(s);
    return;
  }
  memcpy(start_flagger.start, v, sizeof start_flagger.start);
  memcpy(start_flagger.end, v + 3, sizeof start_flagger.end);
  // The scene moves the flagger over this time: it must be positive.
  start_flagger.duration = v[8] > 0.0f ? v[8] : 1.0f;
  for (int k = 0; k < 5; k++) {
    if (vfs_scanf(s, " %1023s ", name) != 1) {
      vfs_close(s);
      return;
    }
    if (k == 0) start_flagger.billboard = track_add_billboard(v[0], v[1], v[2], v[6], v[7], name);
    start_flagger.textures[k] = load_texture(name);
  }

  if (vfs_scanf(s, " [ %f %f %f ] %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5 || !all_finite(v, 5)) {
    vfs_close(s);
    return;
  }
  for (int k = 0; k < 4; k++) {
    if (vfs_scanf(s, " %1023s ", name) != 1) {
      vfs_close(s);
      return;
    }
    if (k == 0) lap_flagger.billboard = track_add_billboard(v[0], v[1], v[2], v[3], v[4], name);
    lap_flagger.textures[k] = load_texture(name);
  }

  int c[4];
  const char* const format = " [ %f %f %f ] %f %f %d %d %d %d";
  while (vfs_scanf(s, format, &v[0], &v[1], &v[2], &v[3], &v[4], &c[0], &c[1], &c[2], &c[3]) == 9 &&
         all_finite(v, 5) && vfs_scanf(s, " %1023s ", name) == 1) {
    if (flaggers.count >= CAP_FLAGGERS) {
      note_track_cap("flaggers", CAP_FLAGGERS);
      break;
    }
    flagger f;
    f.billboard = track_add_billboard(v[0], v[1], v[2], v[3], v[4], name);
    f.texture1 = ((const billboard*)billboards.data)[f.billboard].texture;
    f.texture2 = 0;
    for (int k = 0; k < 4; k++) f.checkpoints[k] = clamp_checkpoint(c[k]);
    const bool second = vfs_scanf(s, " %1023s ", name) == 1;
    if (second) f.texture2 = load_texture(name);
    array_append(&flaggers, &f);
    if (!second) break;
  }
  vfs_close(s);
}

// ---- the object grid

int track_grid_cell(float c) {
  const double w = current_terrain ? current_terrain->world_size : 0.0;
  const double v = std::floor(((double)c / w - 0.125) * (4.0 / 3.0) * 8.0);
  // NaN (no field, a bad coordinate) lands in the first cell.
  if (!(v >= 0.0)) return 0;
  return v >= 7.0 ? 7 : (int)v;
}

void track_grid_add_object(int i) {
  if (i < 0 || i >= statues.count) return;
  const statue* s = &((const statue*)statues.data)[i];
  if (!s->shape) return;
  const float r = shape_radius(s->shape);
  const int x0 = track_grid_cell(s->x - r), x1 = track_grid_cell(s->x + r);
  const int z0 = track_grid_cell(s->z - r), z1 = track_grid_cell(s->z + r);
  const int32_t index = i;
  for (int cz = z0; cz <= z1; cz++)
    for (int cx = x0; cx <= x1; cx++) {
      growable_array* cell = &object_grid[cz * OBJECT_GRID_SIDE + cx];
      if (!cell->data) array_init(cell, sizeof(int32_t));
      array_append(cell, &index);
    }
}

void track_rebuild_object_grid() {
  for (growable_array& cell : object_grid) {
    if (!cell.data) array_init(&cell, sizeof(int32_t));
    cell.count = 0;
  }
  for (int i = 0; i < statues.count; i++) track_grid_add_object(i);
}

// One bike against the terrain, then against the statues near it.
void track_collide_bike_with_objects(bike* b) {
  if (!b) return;
  bike_collide_track(b);
  track_collide_bike_with_statues(b);
}

namespace {

// The frame's position, the grid cells about it and the bike's reach: what
// decides which statues a bike may touch.
struct statue_search {
  const dReal* p;
  float px, pz, reach;
  int x0, x1, z0, z1;
};

statue_search search_about(const bike* b) {
  statue_search f;
  f.p = dBodyGetPosition(bike_frame_body(b));
  f.px = (float)f.p[0], f.pz = (float)f.p[2];
  f.x0 = track_grid_cell(f.px - 6), f.x1 = track_grid_cell(f.px + 6);
  f.z0 = track_grid_cell(f.pz - 6), f.z1 = track_grid_cell(f.pz + 6);
  // No part of the bike reaches farther than this from its frame; a
  // statue beyond it plus its own radius cannot be touched (a little
  // slack against rounding).
  f.reach = bike_reach(b) + 1.0f / 64;
  return f;
}

// The statue of this index, when it is within reach.
statue* statue_in_reach(const statue_search& f, int32_t index) {
  if (index < 0 || index >= statues.count) return nullptr;
  statue* s = &((statue*)statues.data)[index];
  if (!s->shape) return nullptr;
  const float dx = s->x - f.px, dy = s->y - (float)f.p[1], dz = s->z - f.pz, r = f.reach + shape_radius(s->shape);
  if (dx * dx + dy * dy + dz * dz > r * r) return nullptr;
  return s;
}

}  // namespace

int track_statue_near_bike(const bike* b) {
  if (!b) return 0;
  const statue_search f = search_about(b);
  int64_t visits = 0;
  for (int cz = f.z0; cz <= f.z1; cz++)
    for (int cx = f.x0; cx <= f.x1; cx++) {
      const growable_array& cell = object_grid[cz * OBJECT_GRID_SIDE + cx];
      for (int k = 0; k < cell.count; k++) {
        // Past the bound on the looks the answer is "maybe": the walk of
        // the statues then finds what is there within the same bound.
        if (++visits > CAP_TICK_STATUE_VISITS) return 1;
        if (statue_in_reach(f, ((const int32_t*)cell.data)[k])) return 1;
      }
    }
  return 0;
}

void track_collide_bike_with_statues(bike* b) {
  if (!b) return;
  const statue_search f = search_about(b);
  const int x0 = f.x0, x1 = f.x1, z0 = f.z0, z1 = f.z1;
  // The statues looked at, in reach or not: a file may heap thousands in
  // the cells about a bike and out of its reach.
  int64_t visits = 0;
  auto visiting = [&] { return !bike_object_bound_reached(b) && visits < CAP_TICK_STATUE_VISITS; };
  auto collide = [&](int32_t index) {
    visits++;
    statue* s = statue_in_reach(f, index);
    if (!s) return;
    static const float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float position[3] = {s->x, s->y, s->z};
    if (bike_collide_object(b, s->shape, nullptr, position, s->facing_distance != 0 ? IDENTITY : s->rotation))
      s->last_hit_tick = current_tick;
  };
  // Once the tick's bound on the bike's work against objects is reached,
  // the rest of the list is met no more: it is not visited either.
  if (x0 == x1 && z0 == z1) {
    const growable_array& cell = object_grid[z0 * OBJECT_GRID_SIDE + x0];
    for (int k = 0; k < cell.count && visiting(); k++) collide(((const int32_t*)cell.data)[k]);
    return;
  }
  // Several cells: their lists (each in index order) walked together in
  // index order, each statue once, only as far as the bound lets the bike
  // go: the same order as merging them into one list, without the work of
  // merging what the tick never reaches.
  const int32_t* at[OBJECT_GRID_CELLS];
  const int32_t* end[OBJECT_GRID_CELLS];
  int lists = 0;
  for (int cz = z0; cz <= z1; cz++)
    for (int cx = x0; cx <= x1; cx++) {
      const growable_array& cell = object_grid[cz * OBJECT_GRID_SIDE + cx];
      if (cell.count <= 0) continue;
      at[lists] = (const int32_t*)cell.data;
      end[lists++] = (const int32_t*)cell.data + cell.count;
    }
  while (visiting()) {
    int32_t next = INT32_MAX;
    bool any = false;
    for (int k = 0; k < lists; k++)
      if (at[k] < end[k] && (!any || *at[k] < next)) next = *at[k], any = true;
    if (!any) break;
    for (int k = 0; k < lists; k++)
      while (at[k] < end[k] && *at[k] == next) at[k]++;
    collide(next);
  }
}

// ---- life of the arrays

void track_create_object_arrays() {
  // A load without the free before it would otherwise lose what is held.
  track_free_objects();
  array_init(&billboard_sort_list, sizeof(int32_t));
  array_init(&billboards, sizeof(billboard));
  array_init(&statues, sizeof(statue));
  array_init(&flaggers, sizeof(flagger));
  for (growable_array& cell : object_grid) array_init(&cell, sizeof(int32_t));
  first_track_statue = first_track_billboard = 0;
}

void track_free_objects() {
  for (growable_array& cell : object_grid) array_free(&cell);
  statue* s = (statue*)statues.data;
  for (int i = 0; i < statues.count; i++) {
    shape_free_instance(s[i].shape);
    s[i].shape = nullptr;
  }
  array_free(&flares);
  array_free(&statues);
  array_free(&billboards);
  array_free(&billboard_sort_list);
  array_free(&flaggers);
  first_track_statue = first_track_billboard = 0;
  track_reset_flaggers();
}
