// A bike rebuilt in another world steps on exactly as before: two copies
// of one bike ride the same line side by side (never meeting), one of them
// moved to another world and back, mid-ride, mid-crash and with the tick's
// joints and forces waiting; the copies stay the same to the last bit.
#include <gtest/gtest.h>

#include <cstring>

#include "bike/dynamics.h"
#include "bike/physics_guard.h"
#include "tests/bike/race_harness.h"

using namespace race_harness;

namespace {

// Every value of the bikes' bodies the next steps depend on, compared bit
// for bit; 1 when they are the same.
int same_state(const bike* a, const bike* b) {
  for (int i = 0; i < BIKE_BODIES; i++) {
    dBodyID p = a->bodies[i], q = b->bodies[i];
    const dReal* pairs[][2] = {{dBodyGetPosition(p), dBodyGetPosition(q)},
                               {dBodyGetLinearVel(p), dBodyGetLinearVel(q)},
                               {dBodyGetAngularVel(p), dBodyGetAngularVel(q)}};
    for (auto& v : pairs)
      if (memcmp(v[0], v[1], 3 * sizeof(dReal))) return 0;
    if (memcmp(dBodyGetQuaternion(p), dBodyGetQuaternion(q), 4 * sizeof(dReal))) return 0;
    if (memcmp(dBodyGetRotation(p), dBodyGetRotation(q), 12 * sizeof(dReal))) return 0;
  }
  return a->crash_timer == b->crash_timer && !memcmp(a->joint_feedback, b->joint_feedback, sizeof a->joint_feedback);
}

struct move_case {
  const char* name;
  int crash_tick;     // -1: no crash
  int move_ticks[3];  // ticks at which the copy changes world; 0 ends
};

// 0 when the moved copy matched the other one on every tick.
int ride_apart(const move_case& m, int* crash_ended) {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  open_world();
  if (!load_starter_track()) return 2;
  current_tick = gate_drop_tick = 0;
  roost_frequency = 0;
  bike* bikes[2];
  float x, z, heading;
  start_place(3, &x, &z, &heading);
  for (bike*& b : bikes) {
    b = bike_create("250f", 0, "1", nullptr, nullptr, nullptr, nullptr);
    place_bike(b, x, z, heading);
  }
  dWorldID other = dWorldCreate();
  dWorldSetGravity(other, 0, -32, 0);
  course_rider riders[2];
  int moves = 0, crashed = 0;
  *crash_ended = 0;
  for (int t = 0; t < 1400; t++) {
    bike_world_begin_tick();
    for (int k = 0; k < 2; k++) ride_course(bikes[k], 0, &riders[k]);
    if (t == m.crash_tick)
      for (bike* b : bikes) bike_start_crash(b);
    bike_world_collide_track(bikes, 2);
    // Held now: last tick's motors and soft contacts, this tick's track
    // contacts; the bodies carry last tick's forces.
    if (moves < 3 && t == m.move_ticks[moves]) {
      bike_move_to_world(bikes[1], moves % 2 ? physics_world : other);
      moves++;
    }
    physics_make_held_joints();
    dWorldStep(physics_world, TICK_SECONDS);
    dWorldStep(other, TICK_SECONDS);
    dJointGroupEmpty(contact_group);
    for (bike* b : bikes) bike_physics_step(b, 1);
    current_tick++;
    bike_world_end_tick();
    crashed |= bikes[0]->crash_timer != 0;
    if (crashed && !bikes[0]->crash_timer) *crash_ended = 1;
    if (!same_state(bikes[0], bikes[1])) return 100 + t;
  }
  if (!bike_finite(bikes[0])) return 3;
  for (bike* b : bikes) bike_destroy(b);
  dWorldDestroy(other);
  track_free();
  close_world();
  return 0;
}

}  // namespace

TEST(WorldMove, AMovedBikeStepsAsItWouldHaveStayed) {
  const move_case cases[] = {
      {"riding", -1, {60, 400, 401}},
      {"crashed: rider joint loose, then put back", 30, {35, 0, 0}},
      {"after a crash: rider joint set up again", 30, {1300, 0, 0}},
  };
  for (const move_case& m : cases) {
    SCOPED_TRACE(m.name);
    int crash_ended = 0;
    EXPECT_EQ(ride_apart(m, &crash_ended), 0);
    if (m.crash_tick >= 0) {
      EXPECT_TRUE(crash_ended) << "the crash must end within the ride";
    }
  }
}
