// Riding-lines files: the text form of the riding-line table.
#include "game/riding_lines_file.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/riding_line.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/options.h"
#include "platform/norl.h"
#include "track/track.h"

namespace {

constexpr long long MAX_TOTAL = 100000000, MAX_COUNT = 65535;

int finite_point(const line_point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.speed) &&
         std::isfinite(p.roll);
}

int read_point(stream* s, line_point* p) {
  return vfs_scanf(s, " [ %f %f %f ] %f %f ", &p->x, &p->y, &p->z, &p->speed, &p->roll) == 5 && finite_point(*p);
}

// Statistics from a file are held in range: halved while they are too big
// (keeping the mean time per run), then clamped. Counts below 0 mean
// nothing and would turn the score's divisions around.
void keep_in_range(riding_line* l) {
  long long ts = l->total_segment_ticks, tf = l->total_following_ticks;
  long long runs = l->times_driven < 0 ? 0 : l->times_driven, crashes = l->crashes < 0 ? 0 : l->crashes;
  for (int i = 0; i < 17 && (tf > MAX_TOTAL || runs > MAX_COUNT || crashes > MAX_COUNT); i++) {
    long long half = runs / 2;
    if (half != 0) {
      ts = ts / runs * half;
      tf = tf / runs * half;
      runs = half;
    }
    crashes /= 2;
  }
  auto total = [](long long v) { return (int32_t)(v > MAX_TOTAL ? MAX_TOTAL : (v < 0 ? 0 : v)); };
  l->total_segment_ticks = total(ts);
  l->total_following_ticks = total(tf);
  l->times_driven = (int32_t)(runs > MAX_COUNT ? MAX_COUNT : runs);
  l->crashes = (int32_t)(crashes > MAX_COUNT ? MAX_COUNT : crashes);
}

int write_lines(stream* s, void* context) {
  (void)context;
  return riding_lines_write(s);
}

}  // namespace

int race_read_riding_line(stream* s, riding_line* slot) {
  int32_t f[9];
  if (vfs_scanf(s, " %d %d %d %d %d %d %d %d %d ", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7],
                &f[8]) != 9)
    return 0;
  const int count = f[0];
  if (count < 0 || count > RIDING_LINE_MAX_POINTS) return 0;
  if (!slot) {
    line_point p;
    for (int i = 0; i < count; i++)
      if (!read_point(s, &p)) return 0;
    return 1;
  }
  // The points grow with what the file actually holds, so a count that
  // lies costs no more memory than the text behind it.
  line_point* points = nullptr;
  int capacity = 0;
  for (int i = 0; i < count; i++) {
    if (i == capacity) {
      capacity = capacity ? capacity * 2 : 64;
      if (capacity > count) capacity = count;
      points = (line_point*)mem_realloc(points, sizeof(line_point) * (size_t)capacity);
    }
    if (!read_point(s, &points[i])) {
      free(points);
      return 0;
    }
  }
  // A record of no points still keeps its statistics and takes an id;
  // every user of a line looks at its points first.
  free(slot->points);
  slot->points = points;
  slot->point_count = count;
  slot->recorded_segment_ticks = f[1];
  slot->recorded_following_ticks = f[2];
  slot->times_driven = f[3];
  slot->best_segment_ticks = f[4];
  slot->best_following_ticks = f[5];
  slot->total_segment_ticks = f[6];
  slot->total_following_ticks = f[7];
  slot->crashes = f[8];
  slot->id = ++riding_line_last_id;
  keep_in_range(slot);
  return 1;
}

namespace {

// What one reading of a lines file gave: the lines read, and whether every
// part of it read (a file of another course, or a damaged one, is not whole).
struct lines_reading {
  int lines;
  bool whole;
};

void clear_table() {
  for (int i = 0; i < riding_line_segments * RIDING_LINE_SLOTS; i++) {
    free(riding_line_table[i].points);
    riding_line_clear(&riding_line_table[i]);
  }
}

// Reads s into the emptied table and closes it.
lines_reading read_lines(stream* s) {
  clear_table();
  lines_reading got = {0, true};
  int segments = -1;
  if (vfs_scanf(s, "ct03 %d ", &segments) != 1 || segments != riding_line_segments) {
    vfs_close(s);
    return {0, false};
  }
  for (int seg = 0; seg < segments; seg++) {
    int count = 0;
    if (vfs_scanf(s, " %d ", &count) != 1) {
      got.whole = false;
      break;
    }
    if (debug_level) norl_log("%d: %d\n", seg, count);
    for (int k = 0; k < count; k++) {
      riding_line* slot = k < RIDING_LINE_SLOTS ? &riding_line_table[seg * RIDING_LINE_SLOTS + k] : nullptr;
      // A damaged record leaves its slot empty and the next one is read
      // from where the text stopped matching. One that took no byte at all
      // would fail the same way for every record left, however many the
      // count claims, so the segment ends there.
      const int64_t at = vfs_tell(s);
      if (race_read_riding_line(s, slot)) {
        if (slot && slot->point_count > 0) got.lines++;
      } else {
        got.whole = false;
        if (vfs_tell(s) == at) break;
      }
    }
  }
  vfs_close(s);
  return got;
}

bool home_copy_exists(const char* path) {
  const char* home = vfs_home_dir();
  if (!home || path[0] != '@') return false;
  const std::string file = std::string(home) + (path + 1);
  struct stat st;
  return lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int riding_lines_load(const char* file_name) {
  if (!riding_line_table) return 0;
  clear_table();
  char path[1024];
  if (!track_file_path(file_name, path, sizeof path)) return 0;
  stream* s = vfs_cap_bytes(vfs_open(path, "r"), CAP_RIDING_LINES_FILE_BYTES);
  if (!s) return 0;
  const lines_reading home = read_lines(s);
  if (home.whole || !home_copy_exists(path)) return home.lines;
  // A damaged home copy shadows the data folder's lines; the copy that
  // holds more is the one taken, so that the next save after learning
  // never writes a near-empty table over the lines the track came with.
  stream* beneath = vfs_cap_bytes(vfs_open_beneath_home(path), CAP_RIDING_LINES_FILE_BYTES);
  const lines_reading data = beneath ? read_lines(beneath) : lines_reading{0, false};
  if (data.lines > home.lines) {
    norl_log("The home folder's \"%s\" is damaged (%d lines read): reading the data folder's (%d lines)\n",
             path + 1, home.lines, data.lines);
    return data.lines;
  }
  norl_log("The home folder's \"%s\" is damaged: %d lines read from it\n", path + 1, home.lines);
  if (!beneath) return home.lines;
  s = vfs_cap_bytes(vfs_open(path, "r"), CAP_RIDING_LINES_FILE_BYTES);
  return s ? read_lines(s).lines : 0;
}

int riding_lines_write(stream* s) {
  int ok = vfs_printf(s, "ct03 %d\n", riding_line_segments) >= 0;
  for (int seg = 0; seg < riding_line_segments; seg++) {
    const riding_line* row = &riding_line_table[seg * RIDING_LINE_SLOTS];
    int used = 0;
    for (int k = 0; k < RIDING_LINE_SLOTS; k++) used += row[k].point_count > 0 && row[k].points;
    ok = vfs_printf(s, "%d\n", used) >= 0 && ok;
    for (int k = 0; k < RIDING_LINE_SLOTS; k++) {
      const riding_line& l = row[k];
      if (l.point_count <= 0 || !l.points) continue;
      ok = vfs_printf(s, "%d %d %d %d %d %d %d %d %d\n", l.point_count, l.recorded_segment_ticks,
                      l.recorded_following_ticks, l.times_driven, l.best_segment_ticks, l.best_following_ticks,
                      l.total_segment_ticks, l.total_following_ticks, l.crashes) >= 0 &&
           ok;
      for (int i = 0; i < l.point_count; i++) {
        const line_point& p = l.points[i];
        ok = vfs_printf(s, "[%f %f %f] %f %f\n", p.x, p.y, p.z, p.speed, p.roll) >= 0 && ok;
      }
    }
  }
  return ok;
}

int riding_lines_save(const char* file_name) {
  if (!learn_lines || !riding_line_table || !current_track) return 0;
  return track_save_file(file_name, write_lines, nullptr);
}
