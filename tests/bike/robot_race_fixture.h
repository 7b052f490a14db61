// A headless race of robots on a starter track through race start and
// the race tick, with the riding lines of the track (or, when the data has
// none for Rabbit Hill, lines made the way the generator makes them). Shared by the robot
// tests and the robot benchmark; needs no display.
#pragma once
#include <ode/ode.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "bike/riding_line.h"
#include "bike/robot_guide.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "game/riding_lines_file.h"
#include "track/terrain.h"
#include "track/track.h"
#include "tools/gen_lines.h"

namespace robot_race {

struct result {
  int status = 0;  // 0 ran; above 0 a set-up step failed
  int robots = 0;
  int laps = 0;       // summed over the robots
  int finished = 0;   // robots that finished
  int crashes = 0;    // summed over the robots, while racing
  int crashes_after_finish = 0;  // in the crowd stopped past the finish line
  int most_crashes = 0;  // of any one robot, while racing
  int lines = 0;      // riding lines read
  int ticks = 0;
  int started = 0;    // robots that left the gate area
  int missed_gates = 0;  // gates of the first lap passed by without a time, summed
};

inline void open_world() {
  if (physics_world) return;
  physics_open_world();
}

// Finds the game data and selects the track for race start: 0, or 2
// without game data, 3 without the track. The tracks are scanned once, as
// start-up does.
inline int select_starter_track(const char* track = "rabbithill") {
  if (!vfs_find_game_data()) return 2;
  if (track_count == 0) game_find_tracks();
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], track) == 0) selected_track = i;
  return selected_track < 0 ? 3 : 0;
}

// Lines of the skill from the data, else made like the generator's and
// written where the track's files are read from.
inline int load_lines(int skill) {
  int n = riding_lines_load(lines_file_names[skill]);
  if (n > 0 || !current_track || strcmp(current_track, "rabbithill") != 0) return n;
  auto height = [](float x, float z) { return terrain_height(current_terrain, x, z); };
  const std::string text = gen_lines::file_text(gen_lines::rabbithill(), gen_lines::PACES[skill], height);
  char name[256];
  if (!track_file_path(lines_file_names[skill], name, sizeof name)) return 0;
  stream* s = vfs_open(name, "wb");
  if (!s) return 0;
  vfs_write(s, text.data(), (int)text.size());
  vfs_close(s);
  return riding_lines_load(lines_file_names[skill]);
}

// The personality of the roster row that gave a robot its number.
inline void give_personality(bike* b) {
  for (int k = 0; k < ROBOT_ROSTER_SIZE; k++)
    if (strcmp(robot_roster[k].number, bike_number(b)) == 0) {
      robot_set_personality(b, robot_roster[k].personality);
      return;
    }
  robot_set_personality(b, "dovu");
}

// Races robots robots over laps laps of the track at that skill for at
// most seconds of race clock; a seed of 0 or more is the tick counter race
// start seeds the robots' draws with. Without gate bars the start gate's bars are
// taken out of the collisions: the generated gate stands upright once
// dropped, which blocks every rider at the launch. Spread, a field smaller
// than the gate stands across all of it, from the first slot to the last,
// instead of in the first slots.
inline result race(int robots, int laps, int skill, double seconds, bool gate_bars = true, int seed = -1,
                   const char* track = "rabbithill", bool spread = false) {
  result r;
  if ((r.status = select_starter_track(track)) != 0) return r;
  open_world();
  int lineup[160] = {};
  for (int i = 0; i < robots; i++) {
    const int last = gen_lines::GATE_SLOTS - 1;
    lineup[spread && robots > 1 && robots <= last + 1 ? i * last / (robots - 1) : i] = LINEUP_ROBOT;
  }
  // Race start seeds the robots' draws with the tick counter it finds.
  if (seed >= 0) current_tick = seed;
  if (!race_start(lineup, 0, 0, 0, laps, skill)) return r.status = 4, r;
  if (!gate_bars)
    for (int g = 0; g < start_gate_count; g++) {
      int si = start_gate_slots[g].statue;
      if (si >= 0 && si < statues.count) ((statue*)statues.data)[si].shape = nullptr;
    }
  r.lines = load_lines(skill);
  if (r.lines <= 0) return r.status = 5, r;
  robot_plan_lines();
  for (int i = 0; i < riding_line_segments * RIDING_LINE_SLOTS; i++) riding_line_table[i].tick_last_picked = -1000000;
  for (int i = 0; i < RIDER_SLOTS; i++)
    if (rider_bikes[i] && rider_controls[i] == RIDER_ROBOT) give_personality(rider_bikes[i]), r.robots++;
  float start[160][3] = {};
  for (int i = 0; i < RIDER_SLOTS; i++)
    if (rider_bikes[i]) {
      const dReal* p = dBodyGetPosition(bike_frame_body(rider_bikes[i]));
      for (int k = 0; k < 3; k++) start[i][k] = (float)p[k];
    }

  // The race tick may drive its robots itself: a robot's first step draws
  // its launch timer.
  int tick_drives = -1;
  int crashed[160] = {}, crashes[160] = {};
  const int limit = (int)(seconds * 128);
  for (int t = 0; t < limit; t++) {
    if (tick_drives != 0)
      for (int i = 0; i < RIDER_SLOTS; i++)
        if (rider_bikes[i] && rider_controls[i] == RIDER_ROBOT && tick_drives < 0)
          tick_drives = rider_bikes[i]->launch_timer != 0 ? 1 : -1;
    if (tick_drives == -1 && t > 0) tick_drives = 0;
    if (tick_drives == 0)
      for (int i = 0; i < RIDER_SLOTS; i++)
        if (rider_bikes[i] && rider_controls[i] == RIDER_ROBOT) robot_step(rider_bikes[i]);
    race_tick();
    r.ticks++;
    int all = 1;
    for (int i = 0; i < RIDER_SLOTS; i++) {
      bike* b = rider_bikes[i];
      if (!b) continue;
      const int now = b->crash_timer > 0;
      if (now && !crashed[i]) {
        (b->finished ? r.crashes_after_finish : r.crashes)++;
        if (!b->finished && ++crashes[i] > r.most_crashes) r.most_crashes = crashes[i];
      }
      crashed[i] = now;
      all = all && b->finished;
    }
    if (all) break;
  }
  for (int i = 0; i < RIDER_SLOTS; i++) {
    bike* b = rider_bikes[i];
    if (!b) continue;
    r.laps += race_laps_completed(b);
    for (int g = 0; g < b->gates_passed && g < first_lap_count; g++)
      if (race_gate_time(b, g) < 0) fprintf(stderr, "slot %d passed gate %d by\n", i, g), r.missed_gates++;
    r.finished += b->finished != 0;
    const dReal* p = dBodyGetPosition(bike_frame_body(b));
    const double dx = p[0] - start[i][0], dz = p[2] - start[i][2];
    if (dx * dx + dz * dz > 50 * 50 || b->gates_passed > 1) r.started++;
  }
  return r;
}

}  // namespace robot_race
