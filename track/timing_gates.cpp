// The course: "timing_gates" with the start-gate slots, the checkpoints
// and the first-lap and normal-lap gate sequences.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "track/bike_calls.h"
#include "core/shared_state.h"
#include "core/vfs.h"
#include "platform/norl.h"
#include "track/track.h"

checkpoint* checkpoints = nullptr;
int checkpoint_count = 0;
int* gate_sequence = nullptr;
int first_lap_count = 0, normal_lap_count = 0;
int first_lap_counted = 0, normal_lap_counted = 0;
start_gate_slot start_gate_slots[CAP_START_SLOTS];
int start_gate_count = 0;

static const float TRACK_PI = 3.14159265f;

static bool finite_all(const float* v, int n) {
  for (int k = 0; k < n; k++)
    if (!std::isfinite(v[k])) return false;
  return true;
}

// Headings outside -pi..pi are wrapped into it, in float as the file's
// values were meant.
static float wrap_heading(float h) {
  if (h >= -TRACK_PI && h <= TRACK_PI) return h;
  float f = (TRACK_PI + h) * 0.15915494f;
  return (f - std::floor(f)) * 6.2831855f - TRACK_PI;
}

// Reads one lap's "%d" entries, up to CAP_LAP_ENTRIES of its own
// whatever the laps before it hold, and returns how many; the number of
// entries below the mark (before normalisation) goes to *counted.
static int read_lap(stream* s, growable_array* entries, int* counted) {
  int e, n = 0;
  while (n < CAP_LAP_ENTRIES && vfs_scanf(s, "%d", &e) == 1) {
    if (e < TRACK_GATE_MARK) (*counted)++;
    array_append(entries, &e);
    n++;
  }
  return n;
}

static int read_word(stream* s, char word[81]) {
  word[0] = 0;
  return vfs_scanf(s, " %80s ", word) == 1;
}

// A section that stopped at its cap while the file goes on with more of
// its entries (the word after it names no section): the rest is not read
// as that section's.
static void note_section_cap(const char* path, const char* section, int read, int cap, const char* next) {
  static const char* const sections[] = {"checkpoints:", "firstlap:", "normallap:"};
  if (read < cap || !next[0]) return;
  for (const char* name : sections)
    if (!strcmp(next, name)) return;
  norl_log("'%.900s' holds more than %d %s entries: read up to them\n", path, cap, section);
}

static int normalise_entry(int e, int count) {
  if (e < 0) e = 0;
  const int mark = e >= TRACK_GATE_MARK ? TRACK_GATE_MARK : 0;
  if (mark) e %= TRACK_GATE_MARK;
  if (e > count - 1) e = count - 1;
  return e + mark;
}

void track_load_timing_gates(const char* path) {
  // The course this replaces is freed, not dropped; its start-gate slots
  // would name statues that no longer exist.
  track_free_course();
  stream* s = path && path[0] ? vfs_cap_bytes(vfs_open(path, "rb"), CAP_GATES_FILE_BYTES) : nullptr;
  // A track without a course is common (every new track in the editor):
  // the reason is for the log, not the screen.
  if (!s) {
    norl_log("No course: can't open '%.900s'\n", path ? path : "timing_gates");
    return;
  }

  char word[81];
  read_word(s, word);
  if (!strcmp(word, "startinggate:")) {
    float v[4];
    int entries = 0, beyond = 0;
    // The cap counts the entries read, kept or left out, so it bounds the
    // reading as well as the slots.
    while (entries < CAP_START_SLOTS && vfs_scanf(s, " [ %f %f %f ] %f ", &v[0], &v[1], &v[2], &v[3]) == 4) {
      entries++;
      // A slot that is not finite would reach the physics through the lineup.
      if (!finite_all(v, 4)) break;
      const float heading = wrap_heading(v[3]);
      const float statue_x = v[0] - 3.0f * std::sin(heading), statue_z = v[2] - 3.0f * std::cos(heading);
      // The physics refuses to move a bike (or a statue) there: the bikes
      // lined up on the slot would be left in the ground where they were
      // made. The slot is left out and the rest of the course kept.
      if (!physics_in_field(v[0]) || !physics_in_field(v[1]) || !physics_in_field(v[2]) ||
          !physics_in_field(statue_x) || !physics_in_field(statue_z)) {
        beyond++;
        continue;
      }
      start_gate_slot* slot = &start_gate_slots[start_gate_count++];
      slot->x = v[0];
      slot->y = v[1];
      slot->z = v[2];
      slot->heading = heading;
      slot->statue = track_add_statue(statue_x, slot->y, statue_z, slot->heading, "@startgate.qm", "@startgate.ppm",
                                      "@startgate.shp");
    }
    if (beyond) norl_log("%d start gate slots in '%.900s' lie beyond the field: left out\n", beyond, path);
    read_word(s, word);
    note_section_cap(path, "startinggate:", entries, CAP_START_SLOTS, word);
  }

  growable_array points, entries;
  array_init(&points, sizeof(checkpoint));
  array_init(&entries, sizeof(int));
  int first = 0, normal = 0, counted_first = 0, counted_normal = 0;
  if (!strcmp(word, "checkpoints:")) {
    float v[7];
    while (points.count < CAP_CHECKPOINTS &&
           vfs_scanf(s, "%f [ %f %f %f ] [ %f %f %f ] ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) == 7) {
      if (!finite_all(v, 7)) break;
      checkpoint c;
      c.radius = v[0];
      memcpy(c.position, v + 1, sizeof c.position);
      memcpy(c.direction, v + 4, sizeof c.direction);
      c.highlighted = 0;
      array_append(&points, &c);
    }
    read_word(s, word);
    note_section_cap(path, "checkpoints:", points.count, CAP_CHECKPOINTS, word);
    if (!strcmp(word, "firstlap:")) {
      first = read_lap(s, &entries, &counted_first);
      read_word(s, word);
      note_section_cap(path, "firstlap:", first, CAP_LAP_ENTRIES, word);
    }
    if (!strcmp(word, "normallap:")) {
      normal = read_lap(s, &entries, &counted_normal);
      // Nothing is read after the last section.
      int more;
      if (normal >= CAP_LAP_ENTRIES && vfs_scanf(s, "%d", &more) == 1)
        norl_log("'%.900s' holds more than %d normallap: entries: read up to them\n", path, (int)CAP_LAP_ENTRIES);
    }
  }
  vfs_close(s);

  const int count = points.count;
  if (count && first && normal && counted_first && counted_normal) {
    int* e = (int*)entries.data;
    for (int k = 0; k < entries.count; k++) e[k] = normalise_entry(e[k], count);
    checkpoints = (checkpoint*)mem_alloc(sizeof(checkpoint) * (size_t)count);
    memcpy(checkpoints, points.data, sizeof(checkpoint) * (size_t)count);
    gate_sequence = (int*)mem_alloc(sizeof(int) * (size_t)entries.count);
    memcpy(gate_sequence, entries.data, sizeof(int) * (size_t)entries.count);
    checkpoint_count = count;
    first_lap_count = first;
    normal_lap_count = normal;
    first_lap_counted = counted_first;
    normal_lap_counted = counted_normal;
    robot_lines_allocate(counted_first + counted_normal);
    if (debug_level >= 1)
      norl_log("Found %d timing gates, first lap has %d gates, normal lap has %d\n", checkpoint_count,
               first_lap_count, normal_lap_count);
  } else {
    norl_log("No course: bad timing gates in '%.900s'\n", path);
  }
  array_free(&points);
  array_free(&entries);
}

int track_sequence_entry(int p) {
  if (!gate_sequence || p < 0) return -1;
  if (p < first_lap_count) return gate_sequence[p];
  if (normal_lap_count <= 0) return -1;
  return gate_sequence[first_lap_count + (p - first_lap_count) % normal_lap_count];
}

void track_free_course() {
  free(checkpoints);
  free(gate_sequence);
  checkpoints = nullptr;
  gate_sequence = nullptr;
  checkpoint_count = 0;
  first_lap_count = normal_lap_count = 0;
  first_lap_counted = normal_lap_counted = 0;
  start_gate_count = 0;
  robot_lines_free();
}

static int write_entries(stream* s, const char* title, const int* e, int n) {
  if (n <= 0) return 1;
  int ok = vfs_printf(s, "%s\n", title) > 0;
  for (int k = 0; ok && k < n; k++) ok = vfs_printf(s, "%d ", e[k]) > 0;
  return ok && vfs_printf(s, "\n") > 0;
}

static int write_timing_gates(stream* s, void*) {
  int ok = 1;
  if (start_gate_count > 0) {
    ok = vfs_printf(s, "startinggate:\n") > 0;
    for (int k = 0; ok && k < start_gate_count; k++) {
      const start_gate_slot* g = &start_gate_slots[k];
      ok = vfs_printf(s, "[%f %f %f]", g->x, g->y, g->z) > 0 && vfs_printf(s, " %f\n", g->heading) > 0;
    }
  }
  if (ok && checkpoint_count > 0) {
    ok = vfs_printf(s, "checkpoints:\n") > 0;
    for (int k = 0; ok && k < checkpoint_count; k++) {
      const checkpoint* c = &checkpoints[k];
      ok = vfs_printf(s, "%f ", c->radius) > 0 &&
           vfs_printf(s, "[%f %f %f]", c->position[0], c->position[1], c->position[2]) > 0 &&
           vfs_printf(s, " ") > 0 &&
           vfs_printf(s, "[%f %f %f]", c->direction[0], c->direction[1], c->direction[2]) > 0 &&
           vfs_printf(s, "\n") > 0;
    }
  }
  ok = ok && write_entries(s, "firstlap:", gate_sequence, gate_sequence ? first_lap_count : 0);
  ok = ok && write_entries(s, "normallap:", gate_sequence ? gate_sequence + first_lap_count : nullptr,
                           gate_sequence ? normal_lap_count : 0);
  return ok;
}

int track_save_timing_gates() { return track_save_file("timing_gates", write_timing_gates, nullptr); }
