// Loading and freeing the track folder, and the track digest.
#include "track/track.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/ripemd160.h"
#include "core/vfs.h"
#include "core/shared_state.h"
#include "platform/norl.h"
#include "track/bike_calls.h"
#include "track/shell_calls.h"
#include "track/terrain.h"

const char* current_track = nullptr;
const char* current_track_long_name = nullptr;
unsigned char track_digest[20];
texture_id map_texture = 0;

// ---- track file names

// The start-up list entry of a folder name, or -1.
static int track_found_index(const char* folder) {
  if (!folder) return -1;
  for (int i = 0; i < track_count; i++)
    if (track_folders && track_folders[i] && strcmp(track_folders[i], folder) == 0) return i;
  return -1;
}

int track_file_path(const char* file, char* out, int size) {
  if (size > 0) out[0] = 0;
  // A replay's or a server's track name is one found at start-up before it
  // gets here; the player's --track may name any folder of the data, but
  // never one outside it.
  if (!current_track || !vfs_safe_name(current_track) || !file || !vfs_safe_name(file)) return 0;
  int n = snprintf(out, (size_t)size, "@%s/%s", current_track, file);
  if (n < 0 || n >= size) {
    if (size > 0) out[0] = 0;
    return 0;
  }
  return 1;
}

stream* track_open(const char* file, const char* mode) {
  char path[1024];
  if (!track_file_path(file, path, sizeof path)) return nullptr;
  return vfs_open(path, mode);
}

int track_data_name(const char* name, char* out, int size) {
  if (size > 0) out[0] = 0;
  if (!name) return 0;
  const char* p = name;
  const char* bang = "";
  if (*p == '!') {
    bang = "!";
    p++;
  }
  if (*p == '@') p++;
  if (!*p || !vfs_safe_name(p)) return 0;
  int n = snprintf(out, (size_t)size, "%s@%s", bang, p);
  if (n < 0 || n >= size) {
    if (size > 0) out[0] = 0;
    return 0;
  }
  return 1;
}

static int track_save_file_told(const char* file, int (*write)(stream* s, void* context), void* context,
                                void (*tell)(const char* format, ...)) {
  char path[1024], temp[1024];
  stream* s = track_file_path(file, path, sizeof path) ? vfs_open_temp(path, temp, sizeof temp) : nullptr;
  if (!s) {
    tell("Can't open '%s'\n", file);
    return 0;
  }
  int ok = write(s, context);
  ok = vfs_commit_temp(s, temp, path, ok);
  if (!ok) tell("Can't write '%s'\n", file);
  return ok;
}

int track_save_file(const char* file, int (*write)(stream* s, void* context), void* context) {
  // On screen: without this line the author would leave believing the
  // edits kept.
  return track_save_file_told(file, write, context, msg_printf);
}

int track_save_file_quietly(const char* file, int (*write)(stream* s, void* context), void* context) {
  return track_save_file_told(file, write, context, norl_log);
}

// ---- the digest

static void track_digest_stream(ripemd160_ctx* ctx, stream* s) {
  if (!s) return;
  unsigned char buffer[16384];
  int n;
  while ((n = vfs_read(s, buffer, sizeof buffer)) > 0) ripemd160_update(ctx, buffer, (size_t)n);
  vfs_close(s);
}

// Each file is digested up to its kind's cap, as its reader reads it (a
// file of lines without the line the cap cuts): a reader that stops early
// still leaves the rest of a long file unread.
static void track_digest_file(ripemd160_ctx* ctx, const char* file, int64_t cap, bool lines = true) {
  stream* s = track_open(file, "rb");
  track_digest_stream(ctx, lines ? vfs_cap_bytes_quietly(s, cap) : vfs_cap_binary_bytes_quietly(s, cap));
}

// The shape files of the statues, each distinct name once, in order of
// first use. The names seen are hashed: a long list of statues must not
// compare every pair.
static void track_digest_shapes(ripemd160_ctx* ctx) {
  const statue* s = (const statue*)statues.data;
  std::unordered_set<std::string> seen;
  for (int i = 0; i < statues.count; i++) {
    const char* name = shape_name(s[i].shape);
    if (name && seen.insert(name).second)
      track_digest_stream(ctx, vfs_cap_bytes_quietly(vfs_open(name, "rb"), CAP_SHAPE_FILE_BYTES));
  }
}

// ---- loading

static void track_loading_screen() {
  if (!gl_window) return;
  norl_frame* frame = norl_begin_frame(gl_window);
  if (!frame) return;
  scene_set_projection(frame->width, frame->height);
  scene_draw_loading_screen("Loading track...");
  norl_end_frame(gl_window);
}

static int track_load_failed() {
  current_track = nullptr;
  current_track_long_name = nullptr;
  return 0;
}

int track_load() {
  if (!current_track || !vfs_safe_name(current_track)) {
    // Refused before any file is read; the loader names no such failure.
    if (current_track) norl_log("Bad track name '%.900s'\n", current_track);
    return track_load_failed();
  }
  // A listed track holds the start-up list's copies; any other folder is
  // its own long name.
  const int found = track_found_index(current_track);
  if (found >= 0) current_track = track_folders[found];
  current_track_long_name = found >= 0 && track_long_names ? track_long_names[found] : current_track;

  // A refused file the track names again and again is told once a load.
  vfs_begin_load();
  ripemd160_ctx digest;
  ripemd160_init(&digest);
  track_create_object_arrays();
  track_loading_screen();

  static const struct {
    const char* file;
    int64_t cap;
    bool lines;
  } rides[] = {{"terrain.hf", CAP_HEIGHTS_FILE_BYTES, false},
               {"terrain.png", CAP_HEIGHTS_FILE_BYTES, false},
               {"texturelist", CAP_TILE_TYPES_FILE_BYTES, true},
               {"tilemap", CAP_TILEMAP_FILE_BYTES, false},
               {"tileinfo", CAP_TILE_TYPES_FILE_BYTES, true}};
  for (const auto& ride : rides) track_digest_file(&digest, ride.file, ride.cap, ride.lines);

  const std::string path = std::string("@") + current_track;
  if (debug_level >= 1) norl_log("Loading '%s'\n", path.c_str());
  if (!terrain_load(current_terrain, path.c_str(), settings_terrain_method())) {
    track_free_objects();
    return track_load_failed();
  }
  norl_log("%lu bytes texture memory used after hf creation\n", tex_memory_bytes);

  char name[1024];
  track_digest_file(&digest, "timing_gates", CAP_GATES_FILE_BYTES);
  track_file_path("timing_gates", name, sizeof name);
  track_load_timing_gates(name);

  for (int i = 0; i < TRACK_CLOD_BILLBOARDS; i++)
    roost_set_clod_billboard(i, track_add_billboard(0, 0, 0, 1, 1, nullptr));

  track_reset_flaggers();
  track_read_flaggers();
  norl_log("%lu bytes texture memory used after flagger creation\n", tex_memory_bytes);

  first_track_statue = statues.count;
  first_track_billboard = billboards.count;

  track_read_billboards();
  norl_log("%lu bytes texture memory used after billboard creation\n", tex_memory_bytes);

  track_digest_file(&digest, "statues", CAP_STATUES_FILE_BYTES);
  track_read_statues();
  norl_log("%lu bytes texture memory used after statue creation\n", tex_memory_bytes);

  track_file_path("lighting", name, sizeof name);
  track_load_lighting(name);

  map_texture = track_file_path("map.png", name, sizeof name) ? tex_get(name) : 0;

  track_rebuild_object_grid();
  if (editor_enabled) editor_begin(gl_window, current_terrain);

  track_digest_shapes(&digest);
  ripemd160_final(&digest);
  memcpy(track_digest, digest.digest, sizeof track_digest);
  return 1;
}

void track_free() {
  norl_log("Deallocating track\n");
  if (editor_enabled) editor_end();
  track_free_course();
  track_free_objects();
  map_texture = 0;
  terrain_free(current_terrain);
  norl_log("Finished deallocating track\n");
}
