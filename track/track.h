// The loaded track folder: loading and freeing it with its digest, the
// course (timing gates and the start gate), lighting, sky and lens flares,
// and the track objects (billboards, statues, flaggers) with their grid.
#pragma once
#include <cstdint>

#include "core/caps.h"
#include "core/texture.h"
#include "core/util.h"
#include "track/lighting.h"

struct stream;
struct model;
struct shape;
struct bike;

enum {
  // Added to a gate-sequence entry that must be passed but ends no segment.
  TRACK_GATE_MARK = 100000,
  TRACK_CLOD_BILLBOARDS = 2000,
  OBJECT_GRID_SIDE = 8,
  OBJECT_GRID_CELLS = 64,
  SKY_FACES = 5,
};

// ---- loading and the digest

extern const char* current_track;            // folder, or none
extern const char* current_track_long_name;  // long name, or none
extern unsigned char track_digest[20];
extern texture_id map_texture;

// 1 loaded; 0 when the track is not one found at start-up or its terrain
// failed (current_track and current_track_long_name are then none).
int track_load();
void track_free();

// The data name "@<current_track>/<file>" into out; 0 (out empty) when no
// found track is current, the file name is unsafe or it does not fit.
// Every track file path is built here.
int track_file_path(const char* file, char* out, int size);
// vfs_open of a track file; none when it does not open or is refused.
stream* track_open(const char* file, const char* mode);
// Writes a track file under a temporary name through write(s, context) and
// moves it into place when every write and the close succeeded; 1, or 0
// after a message naming the file (the old file stays whole).
int track_save_file(const char* file, int (*write)(stream* s, void* context), void* context);
// The same for a file whose failure the screen does not tell: the reason
// goes to the log alone.
int track_save_file_quietly(const char* file, int (*write)(stream* s, void* context), void* context);
// A name read from a track file as the data name to load: an optional "!",
// then "@" and the name without its own "@"; 0 when it could leave the
// data folders.
int track_data_name(const char* name, char* out, int size);

// ---- course: timing gates and the start gate

struct checkpoint {
  float position[3];   // feet
  float direction[3];  // the side a passage must be on, in the ground plane
  float radius;        // feet
  int32_t highlighted;
};

struct start_gate_slot {
  float x, y, z;
  float heading;  // radians, -pi..pi
  int32_t statue;
};

extern checkpoint* checkpoints;  // none when the course is empty
extern int checkpoint_count;
// First-lap entries, then normal-lap entries.
extern int* gate_sequence;
extern int first_lap_count, normal_lap_count;      // F and L
extern int first_lap_counted, normal_lap_counted;  // CF and CL: entries without the mark
extern start_gate_slot start_gate_slots[CAP_START_SLOTS];
extern int start_gate_count;

void track_load_timing_gates(const char* path);
int track_save_timing_gates();
// The gate-sequence entry for course position p (gates passed); -1 without
// a course.
int track_sequence_entry(int p);
// Frees the course tables (checkpoints, sequence, riding-line tables).
void track_free_course();

// ---- lighting, sky and lens flares

struct flare {
  float position[3];  // the point, or the direction of a vector flare
  float screen[2];
  float offsets[CAP_FLARE_ELEMENTS][2];
  float colors[CAP_FLARE_ELEMENTS][3];
  float sizes[CAP_FLARE_ELEMENTS];
  texture_id textures[CAP_FLARE_ELEMENTS];
  int32_t element_count;
  int32_t kind;  // 0 point, 1 vector
  float fade;
};

enum { FLARE_POINT = 0, FLARE_VECTOR = 1 };

extern texture_id sky_textures[SKY_FACES];  // north, east, south, west, up
extern texture_id sky_env_texture;
extern float fog_color[3];
extern float fog_density;
extern growable_array flares;  // of flare

void track_load_lighting(const char* path);
// Sets the GL fog (GL_EXP) from fog_density and fog_color when a context
// is current.
void track_apply_fog();

// ---- track objects

struct billboard {
  float x;
  float y;  // bottom: ground height + y_above_ground
  float z;
  float height;
  float y_above_ground;
  float width_factor;
  int32_t depth_key;
  texture_id texture;
  uint8_t tint[4];   // r, g, b, a
  const char* name;  // texture name as read (pooled), none for none
};

struct statue {
  struct model* model;
  struct shape* shape;  // owned instance, or none
  texture_id texture, normal_map, specular_map;
  float x, y, z;
  float y_above_ground;
  float heading;  // 3.25 or more: camera-facing
  float rotation[9];
  float facing_distance;
  int32_t last_hit_tick;
  // Names as given (pooled), kept for the writer even when nothing loaded.
  const char* model_name;
  const char* texture_name;
  const char* shape_name;
};

struct flagger {
  int32_t billboard;
  texture_id texture1, texture2;
  int32_t checkpoints[4];  // -1 none
};

struct start_flagger_record {
  int32_t billboard;  // -1 none
  texture_id textures[5];
  float start[3];  // x, y above ground, z
  float end[3];
  float duration;  // seconds
};

struct lap_flagger_record {
  int32_t billboard;       // -1 none
  texture_id textures[4];  // normal lap, half-way lap, last lap, finished
};

extern growable_array billboards;           // of billboard
extern growable_array statues;              // of statue
extern growable_array flaggers;             // of flagger
extern growable_array billboard_sort_list;  // of int32_t, the scene's scratch
extern growable_array object_grid[OBJECT_GRID_CELLS];  // of int32_t statue indices
extern start_flagger_record start_flagger;
extern lap_flagger_record lap_flagger;
extern int first_track_statue, first_track_billboard;

int track_add_billboard(float x, float y_above_ground, float z, float height, float width_factor,
                        const char* name);
int track_add_statue(float x, float y_above_ground, float z, float heading, const char* model_name,
                     const char* texture_name, const char* shape_name);
void track_reseat_statue(statue* s);
// After the heights of the vertex box (i0..i1, j0..j1 of the current
// terrain) changed: every statue and billboard whose ground reads a
// vertex of the box sits again at the ground plus its height above it.
void track_reseat_objects_in_area(int i0, int j0, int i1, int j1);
texture_id track_load_texture_with_suffix(const char* name, const char* ending, const char* replacement);
// Grid cell (0..7) of a world coordinate.
int track_grid_cell(float c);
void track_grid_add_object(int i);
void track_rebuild_object_grid();
void track_collide_bike_with_objects(bike* b);
// The statues' half of it, after the terrain's.
void track_collide_bike_with_statues(bike* b);
// 1 when a statue is within the bike's reach; without one the statues'
// half does nothing. It only reads, so a worker may ask it.
int track_statue_near_bike(const bike* b);
int track_save_billboards();
int track_save_statues();

// Readers used by track_load.
void track_reset_flaggers();
void track_read_flaggers();
void track_read_billboards();
void track_read_statues();
void track_create_object_arrays();
void track_free_objects();
