// The race tick: remote posing, collisions, roost, the world step, each
// rider's steps, the false-start rule, the gate bars, replays and the time
// trial's lap handling.
#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/robot_guide.h"
#include "bike/course_progress.h"
#include "bike/dynamics.h"
#include "bike/roost.h"
#include "bike/snapshot.h"
#include "bike/world_step.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/esound.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/snapshot_history.h"
#include "track/terrain.h"
#include "track/track.h"

// Advances the race by one tick. race_tick poses remote riders online, then resolves collisions,
// throws roost and steps the world, so that the robot, physics and course steps work on bodies the
// world has already moved. Physics steps handed to the workers are joined before the clods and
// gate bars move. current_tick rises only after that, so recording, playback and the time trial's
// lap check see the new tick. Riders are found through the shared slot arrays rider_bikes and
// rider_controls, where a null bike is an empty slot.
static float frame_speed(const bike* b) {
  const dReal* v = dBodyGetLinearVel(bike_frame_body(b));
  return (float)std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The elements are pointers to bike pointers. The slower bike compares as greater, so an ascending
// sort puts the fastest first.
int race_compare_speed(const void* pa, const void* pb) {
  float a = frame_speed(*(bike* const*)pa), b = frame_speed(*(bike* const*)pb);
  if (a < b) return 1;
  if (a > b) return -1;
  return 0;
}

// Runs before the rider's physics step, because a running penalty works by overwriting his
// controls on every tick.
static void false_start_rule(bike* b) {
  if (false_start_ticks < 1) {
    if (current_tick > gate_drop_tick) return;
    const dReal* p = dBodyGetPosition(bike_frame_body(b));
    double dx = p[0] - local_start_position[0], dy = p[1] - local_start_position[1],
           dz = p[2] - local_start_position[2];
    if (dx * dx + dy * dy + dz * dz >= 9) {
      // Adding the ticks left until the drop makes every penalty end at the same time, however
      // early the start. With the drop at 3000 and the offence at 2900 the count is 2020, so the
      // last held tick is 4920, 1920 after the drop.
      false_start_ticks = 1920 + (gate_drop_tick - current_tick);
      msg_print("15 second false start penalty");
    }
    return;
  }
  false_start_ticks--;
  bike_set_front_brake(b, 1);
  bike_set_rear_brake(b, 1);
  bike_set_back_up(b, 0);
  bike_set_clutch(b, 0);
  bike_set_throttle(b, 0);
  bike_set_dab(b, 1);
}

static void collide(int online) {
  bike* list[RIDER_SLOTS];
  int n = 0;
  if (!online) {
    for (int i = 0; i < RIDER_SLOTS; i++) {
      bike* b = rider_bikes[i];
      if (!b) continue;
      // Offline, a remote rider is a replayed one: he stays out of the list and so out of the
      // track and pair collisions below.
      if (rider_controls[i] == RIDER_REMOTE) {
        bike_collide_remote(b);
        continue;
      }
      list[n++] = b;
    }
    bike_world_collide_track(list, n);
    sort_heap(list, (size_t)n, sizeof(bike*), race_compare_speed);
    bike_collide_pairs(list, n);
    return;
  }
  for (int i = 0; i < RIDER_SLOTS; i++) {
    bike* b = rider_bikes[i];
    if (!b || rider_controls[i] != RIDER_REMOTE) continue;
    // A rider not heard from for a second or more is left out, so nobody hits a bike standing at a
    // stale place.
    if (TICK_SECONDS * (current_tick - last_update_tick[i]) >= 1) continue;
    bike_collide_remote(b);
    list[n++] = b;
  }
  bike* own = own_slot >= 0 && own_slot < RIDER_SLOTS ? rider_bikes[own_slot] : nullptr;
  if (!own) return;
  track_collide_bike_with_objects(own);
  // This value marks the warm-up, in which bikes do not collide with each other.
  if (network_rider_count == NO_SLOT) return;
  sort_heap(list, (size_t)n, sizeof(bike*), race_compare_speed);
  for (int i = 0; i < n; i++) bike_collide_bikes(own, list[i], 1);
}

static void move_gate_bars() {
  if (current_tick * TICK_SECONDS > gate_drop_tick * TICK_SECONDS + 10) return;
  for (int g = 0; g < start_gate_count; g++) {
    int si = start_gate_slots[g].statue;
    if (si < 0 || si >= statues.count || !(gate_bar_swing[g] > 0)) continue;
    statue* s = (statue*)statues.data + si;
    // A bar hit on this very tick stops falling but is still posed below.
    if (current_tick > gate_drop_tick && s->last_hit_tick != current_tick) {
      // The swing loses 8 a second, so a bar falls from 1 to 0 in an eighth of a second.
      gate_bar_swing[g] -= (float)(8 * TICK_SECONDS);
      if (gate_bar_swing[g] < 0) gate_bar_swing[g] = 0;
    }
    float seat[9];
    track_seat_on_terrain(seat, s->x, s->z, s->heading);
    float a = gate_bar_swing[g] * (float)(3 * M_PI / 16), c = std::cos(a), sn = std::sin(a);
    // seat x rotation about x: columns 1 and 2 turn, column 0 stays.
    for (int r = 0; r < 3; r++) {
      s->rotation[r * 3 + 0] = seat[r * 3 + 0];
      s->rotation[r * 3 + 1] = seat[r * 3 + 1] * c + seat[r * 3 + 2] * sn;
      s->rotation[r * 3 + 2] = -seat[r * 3 + 1] * sn + seat[r * 3 + 2] * c;
    }
  }
}

// The lap of gates F - 1 .. F + N - 1 of a bike, 0 when a time is missing.
static int first_full_lap_ticks(const bike* b) {
  const int F = first_lap_count, N = normal_lap_count;
  // With F = 3 and N = 8 the lap is the time of gate 10 less that of gate 2.
  int first = F - 1, last = F + N - 1;
  for (int g = first; g <= last; g++)
    if (race_gate_time(b, g) < 0) return 0;
  return race_gate_time(b, last) - race_gate_time(b, first);
}

// The arguments are the lap counts from before this tick's steps; a count that differs now means a
// lap was completed during the tick.
static void time_trial_step(int rider_laps, int ghost_laps) {
  bike* ghost = rider_bikes[1];
  if (ghost && race_laps_completed(ghost) != ghost_laps) {
    int lap = first_full_lap_ticks(ghost);
    if (lap > 0 && (lap < time_trial_best_lap || time_trial_best_lap == 0)) time_trial_best_lap = lap;
  }
  bike* rider = rider_bikes[0];
  if (!rider || race_laps_completed(rider) == rider_laps) return;
  // Both counts are read here because the loop below destroys the ghost, after which its pointer
  // must not be used.
  const int g0 = race_gates_passed(rider), g1 = ghost ? race_gates_passed(ghost) : -1;
  replay_close_playback();
  // Closes the last lap's file, which replay_keep_last_lap copies and replay_start_recording then
  // replaces; the order of these calls matters.
  replay_finish_recording();
  replay_riders_left = 0;
  for (int i = 1; i < RIDER_SLOTS; i++) {
    esound_free_stream(&engine_sounds[i]);
    if (rider_bikes[i]) bike_destroy(rider_bikes[i]);
    rider_bikes[i] = nullptr;
    rider_controls[i] = RIDER_REMOTE;
  }
  if (!checkpoints || checkpoint_count <= 0) return;
  char fast[1024];
  stream* probe = track_file_path("fastlap.kvdemo", fast, sizeof fast) ? vfs_open(fast, "rb") : nullptr;
  const int have_fastest = probe != nullptr;
  vfs_close(probe);
  int lap = first_full_lap_ticks(rider);
  if (lap > 0 && (lap < time_trial_best_lap || time_trial_best_lap == 0)) time_trial_best_lap = lap;
  time_trial_last_lap = lap;
  // The lap just ridden becomes the ghost when it beat the ghost home.
  if (!have_fastest || (g1 < g0 && g0 >= 0 && lap > 0)) replay_keep_last_lap();
  replay_open_playback();
  replay_start_recording();
  // The count is cut back to just before the gate that starts the timed lap. With first_lap_count
  // 3, gates 0 and 1 stay passed and gate 2 is next.
  int k = first_lap_count - 1 > 0 ? first_lap_count - 1 : 0;
  replay_create_ghosts(k);
  race_set_gates_passed(rider, k);
  bike_course_step(rider);
  race_update_classification();
}

void race_tick() {
  const int online = net_socket >= 0;
  bike_world_begin_tick();

  if (online)
    for (int i = 0; i < RIDER_SLOTS; i++) {
      bike* b = rider_bikes[i];
      if (!b || rider_controls[i] != RIDER_REMOTE) continue;
      // In the warm-up, riders are shown 127 ticks in the past from the snapshot history; in the
      // race they are carried forward from their last update, by 64 ticks at most.
      if (network_rider_count == NO_SLOT) {
        uint8_t record[BIKE_SNAPSHOT_BYTES];
        snapshot_at_tick(i, record, current_tick - 127);
        bike_unpack_snapshot(b, record, BIKE_SNAPSHOT_VERSION, 1);
      } else if (current_tick - last_update_tick[i] > 0) {
        int d = current_tick - last_update_tick[i];
        bike_extrapolate(b, d < 64 ? d : 64);
      }
    }

  int rider_laps = -1, ghost_laps = -1;
  if (time_trial_mode) {
    if (rider_bikes[0]) rider_laps = race_laps_completed(rider_bikes[0]);
    if (rider_bikes[1]) ghost_laps = race_laps_completed(rider_bikes[1]);
  }

  collide(online);

  bike* occupied[RIDER_SLOTS];
  int n = 0;
  for (int i = 0; i < RIDER_SLOTS; i++)
    if (rider_bikes[i]) occupied[n++] = rider_bikes[i];
  // The first emitter turns with the tick so that no rider always goes first.
  for (int i = 0; i < n; i++) {
    // With three bikes at tick 4 the order is 1, 2, 0. Adding n before the second remainder keeps
    // the index from going negative.
    bike* b = occupied[(int)(((long long)current_tick + i) % n + n) % n];
    roost_emit(b, rider_controls[b->slot >= 0 && b->slot < RIDER_SLOTS ? b->slot : 0] != RIDER_REMOTE);
  }

  // The world step may change the velocities of remote bikes, so they are put back afterwards to
  // what they were before it.
  if (online)
    for (int i = 0; i < RIDER_SLOTS; i++)
      if (rider_bikes[i] && rider_controls[i] == RIDER_REMOTE) bike_save_velocities(rider_bikes[i]);
  bike_world_step(occupied, n);
  if (online)
    for (int i = 0; i < RIDER_SLOTS; i++)
      if (rider_bikes[i] && rider_controls[i] == RIDER_REMOTE) bike_restore_velocities(rider_bikes[i]);

  for (int i = 0; i < RIDER_SLOTS; i++) {
    bike* b = rider_bikes[i];
    if (!b) continue;
    int control = rider_controls[i];
    if (control == RIDER_ROBOT) robot_step(b);
    if (online && control == RIDER_REMOTE) bike_disable(b);
    if (online && control == RIDER_LOCAL) false_start_rule(b);
    // A step that reads only its own bike runs on the workers once every
    // rider is through: this rider's course step and the later riders'
    // robot and course steps read nothing it changes.
    const int simulated = control != RIDER_REMOTE;
    if (simulated && bike_physics_step_reads_race(b))
      bike_world_physics_step_now(b, simulated);
    else
      bike_world_physics_step_later(b, simulated);
    // Online, only the local rider's progress is judged here; offline every bike's is, replayed
    // ones included.
    if (!online || control == RIDER_LOCAL) bike_course_step(b);
  }
  // Waits for the deferred steps, since recording and the lap check below read the bikes.
  bike_world_physics_steps_done();

  roost_move_clods();
  move_gate_bars();
  current_tick++;
  if (replay_recording()) replay_record_tick();
  if (replay_playing()) replay_play_tick();
  if (time_trial_mode) time_trial_step(rider_laps, ghost_laps);
  bike_world_end_tick();
}
