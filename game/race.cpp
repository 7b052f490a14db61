// Races: the points series and the riding-lines files. Owns series_list
// and the armed event. The rule: a series event is recorded once, by the
// first race_update_series after it was armed, and only when it is the
// series' next event.
#include "game/race.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "bike/bike.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/riding_lines_file.h"
#include "platform/norl.h"

int lines_skill = -1;

points_series* series_list = nullptr;
int series_count = 0;
int current_series = -1, current_event = -1;
int selected_series = 0;

// ---- series files

// A double-quoted text of up to 1023 characters, or one word of as many.
static int read_text(stream* s, char* out) {
  int c;
  do c = vfs_getc(s);
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  if (c < 0) return 0;
  int n = 0;
  if (c == '"') {
    for (c = vfs_getc(s); c != '"'; c = vfs_getc(s)) {
      if (c < 0 || n == 1023) return 0;
      out[n++] = (char)c;
    }
  } else {
    for (; c >= 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n'; c = vfs_getc(s)) {
      if (n == 1023) return 0;
      out[n++] = (char)c;
    }
  }
  out[n] = 0;
  return 1;
}

static int read_int(stream* s, int* v) { return vfs_scanf(s, "%d", v) == 1; }

static int has_suffix(const char* text, const char* tail) {
  size_t a = strlen(text), b = strlen(tail);
  return a >= b && strcmp(text + a - b, tail) == 0;
}

static int track_index_of(const char* folder) {
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], folder) == 0) return i;
  return -1;
}

void race_free_series(points_series* s) {
  free(s->events);
  free(s->standings_file);
  memset(s, 0, sizeof *s);
}

// One event's places: R + 1 integers across any white space, each
// 1..R + 1. 0 when they are not all there, which ends the reading; so does
// a place outside 1..R + 1, though the line is complete: the game never
// writes one, so the file is not its own from there on, and a place below
// 1 would leave its rider out of the next event's gate order.
static int read_standings_event(stream* in, int riders, int* results) {
  for (int i = 0; i < riders; i++) {
    int v;
    if (vfs_scanf(in, "%d", &v) != 1 || v < 1 || v > riders) return 0;
    results[i] = v - 1;
  }
  return 1;
}

static void read_standings(points_series* s) {
  stream* in = vfs_cap_bytes(vfs_open(s->standings_file, "rb"), CAP_SERIES_FILE_BYTES);
  if (!in) return;
  const int riders = s->robot_count + 1;
  int results[SERIES_MAX_RIDERS];
  while (s->events_completed < s->event_count) {
    if (!read_standings_event(in, riders, results)) break;
    memcpy(s->events[s->events_completed].results, results, sizeof(int) * riders);
    s->events_completed++;
  }
  vfs_close(in);
}

__attribute__((format(printf, 3, 4))) static int series_wrong(char* why, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(why, size, format, args);
  va_end(args);
  return 0;
}

// Reads a series file whole: 1, or 0 with what is wrong in `why`.
static int read_series(stream* in, const char* data_name, points_series* s, char* why, size_t why_size) {
  char text[1024], text2[1024];
  if (!read_text(in, text)) return series_wrong(why, why_size, "the series name is missing or damaged");
  s->name = string_pool_intern(text);
  int robots;
  if (vfs_scanf(in, "%d %1023s", &robots, text) != 2) return series_wrong(why, why_size, "no rider count and skill");
  // The robots and the local rider must fit the 160 slots.
  if (robots < 0 || robots > SERIES_MAX_RIDERS - 1) return series_wrong(why, why_size, "bad rider count %d", robots);
  s->robot_count = robots;
  s->robot_skill = strcmp(text, "Novice") == 0 ? SERIES_NOVICE : strcmp(text, "Amateur") == 0 ? SERIES_AMATEUR : SERIES_EXPERT;
  for (int i = 0; i < robots; i++)
    if (!read_int(in, &s->robots[i]))
      return series_wrong(why, why_size, "%d robot numbers announced, %d given", robots, i);
  int events;
  if (!read_int(in, &events)) return series_wrong(why, why_size, "no event count");
  if (events < 0 || events > SERIES_MAX_EVENTS) return series_wrong(why, why_size, "bad event count %d", events);
  s->events = (series_event*)mem_alloc(sizeof(series_event) * (events > 0 ? events : 1));
  memset(s->events, 0, sizeof(series_event) * (events > 0 ? events : 1));
  s->event_count = events;
  for (int e = 0; e < events; e++) {
    series_event& ev = s->events[e];
    if (!read_text(in, text) || !read_text(in, text2))
      return series_wrong(why, why_size, "event %d of %d is missing or its name is damaged", e + 1, events);
    ev.name = string_pool_intern(text);
    ev.track = track_index_of(text2);
    if (ev.track < 0)
      return series_wrong(why, why_size, "event %d is on track \"%.200s\", which is not installed", e + 1, text2);
    // The event's clock and laps must fit what a race may be given.
    if (!read_int(in, &ev.minutes) || !read_int(in, &ev.laps) || ev.minutes < 0 || ev.laps < 0 ||
        ev.minutes * 60.0 / TICK_SECONDS > RACE_MAX_TICKS || ev.laps > RACE_MAX_LAPS)
      return series_wrong(why, why_size, "event %d has bad minutes or laps", e + 1);
    for (int& p : ev.place_points)
      if (!read_int(in, &p)) return series_wrong(why, why_size, "event %d has its place points cut short", e + 1);
    for (int& p : ev.standings_points)
      if (!read_int(in, &p)) return series_wrong(why, why_size, "event %d has its standings points cut short", e + 1);
  }
  if (debug_level > 0) {
    norl_log("series %s (%s)\n", data_name, s->name);
    for (int e = 0; e < events; e++) norl_log("  event %s (%s)\n", track_folders[s->events[e].track], s->events[e].name);
  }
  return 1;
}

// A series read from `in` (none: the file could not be opened), or 0 with
// nothing kept: left out of the list without a word on screen, with one
// line in the log that names the file and what is wrong with it.
static int read_named_series(stream* in, const char* data_name, points_series* s) {
  memset(s, 0, sizeof *s);
  char why[512] = "it can't be opened";
  if (in && read_series(in, data_name, s, why, sizeof why)) return 1;
  norl_log("Series \"%.200s\" left out: %s\n", data_name, why);
  race_free_series(s);
  return 0;
}

// The name's own standings and the rankings they give.
static void read_named_standings(const char* data_name, points_series* s) {
  s->standings_file = mem_strdup((std::string("@") + data_name + "_standings").c_str());
  read_standings(s);
  race_rank_series(s);
}

static stream* open_series(const char* data_name) {
  return vfs_cap_bytes(vfs_open((std::string("@") + data_name).c_str(), "rb"), CAP_SERIES_FILE_BYTES);
}

int race_read_series(const char* data_name, points_series* s) {
  stream* in = open_series(data_name);
  const int whole = read_named_series(in, data_name, s);
  if (in) vfs_close(in);
  if (whole) read_named_standings(data_name, s);
  return whole;
}

// Another name's series read from the same file: its events copied, with
// no results yet (the name's standings give them).
static void copy_series(const points_series& from, points_series* to) {
  *to = from;
  const size_t bytes = sizeof(series_event) * (from.event_count > 0 ? from.event_count : 1);
  to->events = (series_event*)mem_alloc(bytes);
  memcpy(to->events, from.events, bytes);
  for (int e = 0; e < to->event_count; e++) {
    memset(to->events[e].results, 0, sizeof to->events[e].results);
    memset(to->events[e].ranking, 0, sizeof to->events[e].ranking);
  }
  to->events_completed = 0;
  to->standings_file = nullptr;
}

void race_rank_series(points_series* s) {
  const int riders = s->robot_count + 1;
  long long totals[SERIES_MAX_RIDERS] = {};
  for (int e = 0; e < s->events_completed && e < s->event_count; e++) {
    series_event& ev = s->events[e];
    for (int i = 0; i < riders; i++) {
      int place = ev.results[i];
      if (place >= 0 && place < SERIES_POINTS) totals[i] += ev.place_points[place];
    }
    if (ev.standings_points[0] == 0) continue;
    bool placed[SERIES_MAX_RIDERS] = {};
    for (int p = 0; p < riders; p++) {
      int best = -1;
      for (int i = 0; i < riders; i++) {
        if (placed[i]) continue;
        if (best < 0 || totals[i] > totals[best] || (totals[i] == totals[best] && ev.results[i] < ev.results[best]))
          best = i;
      }
      placed[best] = true;
      ev.ranking[best] = p;
    }
    // The next round starts level: only its own events decide it.
    for (int i = 0; i < riders; i++) totals[i] = -1000000;
  }
}

int race_write_standings(const points_series* s) {
  char temp[1024];
  stream* out = vfs_open_temp(s->standings_file, temp, sizeof temp);
  int ok = 0;
  if (out) {
    for (int e = 0; e < s->events_completed; e++) {
      for (int i = 0; i <= s->robot_count; i++) vfs_printf(out, "%d ", s->events[e].results[i] + 1);
      vfs_printf(out, "\n");
    }
    ok = vfs_commit_temp(out, temp, s->standings_file, 1);
  }
  if (!ok) msg_printf("Can't write \"%.900s\"", s->standings_file + 1);
  return ok;
}

// 1 when a series of `events` more still fits CAP_SERIES_EVENTS_HELD (and
// is counted); else 0, with one log line for the first left out.
static int series_fits(const char* data_name, int events, int64_t* held, bool* full) {
  if (*held + events <= CAP_SERIES_EVENTS_HELD) {
    *held += events;
    return 1;
  }
  if (!*full)
    norl_log("Series events held full at %lld: \"%.200s\" and the series that do not fit are left out\n",
             (long long)CAP_SERIES_EVENTS_HELD, data_name);
  *full = true;
  return 0;
}

void race_load_series() {
  for (int i = 0; i < series_count; i++) race_free_series(&series_list[i]);
  free(series_list);
  series_list = nullptr;
  series_count = 0;
  int files = 0;
  const char* const* names = vfs_file_names();
  for (const char* const* n = names; n && *n; n++)
    if (has_suffix(*n, ".series")) files++;
  if (files > 0) {
    series_list = (points_series*)mem_alloc(sizeof(points_series) * files);
    // A file under many names (links to it, say) is read once: each later
    // name that resolves to it gets a copy of its series, or is left out
    // as the first was, without reading it again.
    std::unordered_map<vfs_file_id, int, vfs_file_id_hash, vfs_file_id_equal> read_as;  // series index, -1 left out
    int64_t events_held = 0;
    bool held_full = false;
    for (const char* const* n = names; n && *n; n++) {
      if (!has_suffix(*n, ".series")) continue;
      points_series* s = &series_list[series_count];
      stream* in = open_series(*n);
      vfs_file_id file;
      const bool known = in && vfs_identify(in, &file);
      const auto same = known ? read_as.find(file) : read_as.end();
      if (same != read_as.end()) {
        vfs_close(in);
        if (same->second < 0) continue;
        const points_series& from = series_list[same->second];
        if (!series_fits(*n, from.event_count, &events_held, &held_full)) continue;
        copy_series(from, s);
      } else {
        const int whole = read_named_series(in, *n, s);
        if (in) vfs_close(in);
        if (known) read_as[file] = whole ? series_count : -1;
        if (!whole) continue;
        if (!series_fits(*n, s->event_count, &events_held, &held_full)) {
          race_free_series(s);
          continue;
        }
      }
      read_named_standings(*n, s);
      series_count++;
    }
  }
  if (series_count == 0) {
    free(series_list);
    series_list = nullptr;
  }
  current_series = current_event = -1;
  selected_series = 0;
}

void race_update_series() {
  if (current_series < 0) return;
  const int armed_series = current_series, armed_event = current_event;
  current_series = current_event = -1;
  if (armed_series >= series_count) return;
  points_series& s = series_list[armed_series];
  // An event raced out of turn is not recorded.
  if (s.events_completed != armed_event || armed_event < 0 || armed_event >= s.event_count) return;
  series_event& ev = s.events[armed_event];
  const int R = s.robot_count;
  for (int i = 0; i <= R; i++) ev.results[i] = R;
  const classification_entry* rows = results_final ? final_classification : classification;
  const int count = results_final ? final_classification_count : classification_count;
  int c = 0;
  for (int r = 0; r < count; r++) {
    const int slot = rows[r].slot;
    bike* b = slot >= 0 && slot < RIDER_SLOTS ? rider_bikes[slot] : nullptr;
    if (!b) continue;
    // A race left early places the local rider only when he had finished
    // without cutting the track.
    if (rider_controls[slot] == RIDER_LOCAL && ev.results[R] == R &&
        (results_final || (race_is_finished(b) && race_penalty_ticks(b) == 0)))
      ev.results[R] = c++;
    // Every series robot with the bike's number takes the next place. Each
    // is placed once, so that no place lies past the riders when two bikes
    // carry one number.
    const char* number = bike_number(b);
    for (int i = 0; i < R && number; i++) {
      char text[16];
      snprintf(text, sizeof text, "%d", s.robots[i]);
      if (ev.results[i] == R && strcmp(number, text) == 0) ev.results[i] = c++;
    }
  }
  s.events_completed++;
  race_rank_series(&s);
  race_write_standings(&s);
}

const char* race_series_event_name() {
  if (current_series < 0 || current_series >= series_count) return nullptr;
  const points_series& s = series_list[current_series];
  return current_event >= 0 && current_event < s.event_count ? s.events[current_event].name : nullptr;
}

// Written only when learning is on (--learn).
void race_save_riding_lines(const char* file_name) { riding_lines_save(file_name); }
