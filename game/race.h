// Races: start and lineup, the race tick, progress, classification and
// results.
#pragma once
#include "core/caps.h"
#include <cstdint>

#include "core/shared_state.h"

struct bike;
struct riding_line;

enum { LINEUP_EMPTY_OR_REPLAY = 0, LINEUP_LOCAL = 1, LINEUP_ROBOT = 2, LINEUP_ROBOT_125 = 3, LINEUP_ROBOT_250 = 4,
       LINEUP_NETWORK = 5, LINEUP_BUILTIN_ROBOT = 1000 };
enum { ROBOT_ROSTER_SIZE = 80, RACE_NOT_SET = 1000000 };
// A gate index far beyond any race: gate-time lists never grow past it.
// Laps above RACE_MAX_LAPS are refused or clamped wherever a race's laps are
// read (the endless practice race of start-up runs that many); race clocks
// stay at or below RACE_MAX_TICKS.
enum { RACE_MAX_GATE_INDEX = CAP_GATE_INDEX, RACE_MAX_LAPS = CAP_RACE_LAPS, RACE_MAX_TICKS = CAP_RACE_TICKS };

extern int race_lineup[160];

// ---- race state
extern int race_time_ticks;       // 0 in a lap race
extern int race_laps;
extern int race_reference_ticks;  // 640
extern int time_trial_mode;
extern int half_way_lap, final_lap;  // RACE_NOT_SET = not set yet
extern float gate_bar_swing[160];
extern float local_start_position[3];
extern int false_start_ticks;
extern int results_final;
extern int time_trial_best_lap, time_trial_last_lap;  // ticks, 0 = none
extern int force_track_reload;
extern const char* const lines_file_names[3];

// ---- the roster of built-in robots
struct robot_roster_entry {
  const char* number;
  const char* personality;
  const char* bike;
  const char* riding_gear;  // data names or none
  const char* helmet;
  const char* bike_graphics;
  const char* wheel_graphics;
};
extern const robot_roster_entry robot_roster[ROBOT_ROSTER_SIZE];
extern int robot_order[ROBOT_ROSTER_SIZE];
// The alias of a model name ("crf250" -> "crf250(2008)", ...), or the
// name itself.
const char* race_bike_alias(const char* name);
// robot_order drawn from MT19937 seeded with seed.
void race_shuffle_robot_order(uint32_t seed);

// ---- race start
// Starts a race on the Track choice's track (loading it when it changed);
// lineup none is a time trial. 1 when the race started.
int race_start(const int* lineup, int play_replay, int record, double race_time, int laps, int skill);
void race_start_single_rider();
// Pushes the bike setup settings into one bike (race start and the setup
// pages' live edits).
void race_apply_bike_setup(bike* b);
// The Stop Wheelies option's setter value: No 0, Yes 3, Front Only 2.
int race_stop_wheelies_mode(int option);
// 1 when c and d lie on different sides of the line through a and b in
// the ground plane (x and z of 3-float points).
int race_segments_cross(const float a[3], const float b[3], const float c[3], const float d[3]);
// crossing[a * count + b] = 1 when lines a and b cross (some segment of
// each crosses the other's line, race_segments_cross both ways), for the
// lines of at least 2 points; 0 when the work cap stopped the search early
// (the pairs not reached count as not crossing; logged), else 1.
int race_line_crossings(const riding_line* lines, int count, unsigned char* crossing);
// Thins every first-lap segment of the riding-line table holding 44 lines
// or more: the line crossing the most others goes, and the line the
// eviction rule names, until fewer remain.
void race_prune_crowded_segments();
// The working lineup of race start's viewed-rider rule: fills out from
// lineup (none: a time trial) and returns the viewed rider; viewed is the
// current one.
int race_working_lineup(const int* lineup, int replay_riders, int viewed, int out[160]);
// The start index, position and heading of slot i.
struct race_start_place {
  float x, z, heading;
};
race_start_place race_start_position(int start_index);
// Puts a created bike at (x, z) with the heading, raised from the ground's
// height a quarter foot at a time (4096 tries at most) until it touches
// nothing; the contact group holds at most the last try's contacts.
void race_place_bike(bike* b, float x, float z, float heading);
// Offline gate-drop tick from one MT19937 draw: (13 + 2u) s in ticks.
int race_gate_drop_from(uint32_t draw);

// ---- what the multiplayer client keeps per slot (its module fills them)
extern int own_slot;                 // 160 while not in a server race
extern int last_update_tick[160];    // tick of each slot's newest state
extern int net_lineup[160];
extern const char* net_track_name;   // none while no server race

// ---- the race tick
void race_tick();
int race_compare_speed(const void* a, const void* b);

// ---- progress and classification (classification_entry: core/shared_state.h)
extern classification_entry classification[160];
extern classification_entry final_classification[160];
extern int classification_count;
extern int final_classification_count;

int race_gates_passed(const bike* b);
int race_gate_time(const bike* b, int n);
void race_set_gate_time(bike* b, int n, int tick);
void race_set_gates_passed(bike* b, int n);
int race_laps_completed(const bike* b);
int race_gate_in_lap(const bike* b);
double race_lap_time(const bike* b, int n);
int race_is_finished(bike* b);
void race_update_classification();
int race_compare_classification(const void* a, const void* b);
int race_segments_for_gates(int count);
int race_expected_stretch_time(int first, int last);
// The completed laps for a count of gates passed.
int race_laps_for_gates(int gates);
// 1 when gate index g ends a lap.
int race_gate_ends_lap(int g);
// The gate index that ends lap n (n >= 1).
int race_lap_end_gate(int n);
// Gate indices below this are all a rider of the current race can pass
// (0 without a course): the gates of a lap race's laps, or of a timed race's
// clock taken as at most RACE_MAX_LAPS laps and the laps after it, and of
// two laps more to spare.
int race_gate_reach();
// The classified bike of row 0, or none (an empty classification).
bike* race_leader();
// Writes the results of the final classification to that data name; 1
// when every write succeeded.
int race_write_results(const char* name);

// Ticks of cut-track penalty: gates missed in a row, then the next one
// reached sooner than the field's time for that stretch plus 1 s. The work
// grows with the gates of the field, not with their square; gates_visited,
// when given, is raised by the gate entries looked at.
int race_penalty_ticks(const bike* b, long long* gates_visited = nullptr);

// ---- points series
enum { SERIES_MAX_RIDERS = CAP_SERIES_RIDERS, SERIES_MAX_EVENTS = CAP_SERIES_EVENTS, SERIES_POINTS = 160 };
enum { SERIES_NOVICE = 0, SERIES_AMATEUR = 1, SERIES_EXPERT = 2 };
struct series_event {
  const char* name;  // pooled
  int track;         // index into track_folders
  int minutes, laps;
  int place_points[SERIES_POINTS];      // by place - 1
  int standings_points[SERIES_POINTS];  // by round place; first 0 = closes no round
  int results[SERIES_MAX_RIDERS];       // each series rider's place, 0-based; R = not placed
  int ranking[SERIES_MAX_RIDERS];       // each series rider's place in the round it closes
};
// Series riders: the R robots in file order, then the local rider (R).
struct points_series {
  const char* name;      // pooled
  char* standings_file;  // "@" + data name + "_standings"
  int event_count;
  series_event* events;
  int events_completed;
  int robot_skill;
  int robot_count;  // R; R + 1 <= 160
  int robots[SERIES_MAX_RIDERS];
};
extern points_series* series_list;
extern int series_count;
extern int current_series, current_event;  // the event being raced, -1 = none
extern int selected_series;

// Reads a series file and its standings; 1, or 0 (nothing kept) when the
// file is malformed or names a track not found at start-up.
int race_read_series(const char* data_name, points_series* out);
void race_free_series(points_series* s);
// Each completed event's ranking when it closes a round.
void race_rank_series(points_series* s);
// Rewrites the standings file with every completed event; 1 when saved.
int race_write_standings(const points_series* s);
void race_load_series();
void race_update_series();
// The name of the points-series event being raced, or none outside one.
const char* race_series_event_name();

// ---- riding-lines files: skill of the loaded lines, or -1
extern int lines_skill;
void race_save_riding_lines(const char* file_name);
