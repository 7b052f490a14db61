// Whole races on the starter track through the headless harness: scripted
// riders ride the course and over its jumps, crash, are pulled back and
// ride on; twenty bikes race for 2000 ticks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/bike/race_harness.h"

using namespace race_harness;

namespace {

int start(race* r, int bikes, float erode = 0) {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  open_world();
  if (!load_starter_track()) return 0;
  current_tick = 0;
  gate_drop_tick = 0;
  roost_frequency = 100;
  roost_erode = erode;
  roost_empty_pool();
  add_bikes(r, bikes);
  return 1;
}

// One rider down the start straight and into the first turn: he reaches
// its checkpoints, and every crash on the way ends with the rider back on
// and riding.
int ride_the_course() {
  race r;
  if (!start(&r, 1)) return 2;
  course_rider c;
  bike* b = r.bikes[0];
  int crashes = 0, recovered = 0, was = 0;
  float top_height = 0;
  for (int t = 0; t < 128 * 40; t++) {
    tick(&r, ride_course, &c);
    if (!bike_finite(b)) return 3;
    if (b->crash_timer && !was) crashes++;
    if (!b->crash_timer && was) recovered++;
    was = b->crash_timer;
    top_height = std::max(top_height, (float)dBodyGetPosition(b->bodies[BIKE_FRAME])[1]);
  }
  fprintf(stderr, "checkpoints %d crashes %d recovered %d top %g\n", c.next[0], crashes, recovered, top_height);
  if (c.next[0] < 3) return 4;  // the start straight's checkpoints
  if (recovered < crashes - 1) return 6;  // at most the last crash still running
  free_bikes(&r);
  track_free();
  close_world();
  return 0;
}

// A bike dropped from 40 ft lands hard enough to throw the rider; he is
// pulled back, gets on again and rides 50 ft.
int hard_landing() {
  race r;
  if (!start(&r, 1)) return 2;
  bike* b = r.bikes[0];
  bike_translate(b, 0, 40, 0);
  course_rider c;
  c.steer = 0;
  int crashed = 0, back_at = -1;
  for (int t = 0; t < 128 * 12 && back_at < 0; t++) {
    tick(&r, t < 256 ? nullptr : ride_course, &c);
    if (b->crash_timer == 512) crashed = 1;
    if (crashed && !b->crash_timer) back_at = t;
  }
  if (!crashed) return 3;
  if (back_at < 0) return 4;
  if (dJointGetBody(b->joints[BIKE_RIDER_JOINT], 0) != b->bodies[BIKE_RIDER]) return 5;
  const dReal* p = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  const float x0 = (float)p[0], z0 = (float)p[2];
  for (int t = 0; t < 128 * 10; t++) tick(&r, ride_course, &c);
  p = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  const float moved = std::hypot((float)p[0] - x0, (float)p[2] - z0);
  fprintf(stderr, "moved %g crash %d\n", moved, b->crash_timer);
  if (moved < 50) return 6;
  return 0;
}

int twenty_bikes() {
  race r;
  if (!start(&r, 20, 0.5f)) return 2;
  course_rider c;
  int touched_statue = 0;
  for (int t = 0; t < 2000; t++) {
    tick(&r, ride_course, &c);
    for (bike* b : r.bikes)
      if (!bike_finite(b) || frame_speed(b) > 200) return 3;
  }
  const statue* s = (const statue*)statues.data;
  for (int i = 0; i < statues.count; i++) touched_statue |= s[i].last_hit_tick > 0;
  fprintf(stderr, "active clods %d statue hit %d\n", roost_active_count(), touched_statue);
  if (roost_active_count() < 1) return 4;
  free_bikes(&r);
  roost_empty_pool();
  track_free();
  close_world();
  return 0;
}

// A crowded field riding into one another: with the pairs' sweep the race
// is the same, to the last bit, as with every pair tested.
int pairs_sweep_changes_nothing() {
  std::vector<double> runs[2];
  int contacts = 0;
  for (int every = 0; every < 2; every++) {
    race r;
    r.every_pair = every;
    if (!start(&r, 16)) return 2;
    roost_frequency = 0;
    course_rider c;
    for (int t = 0; t < 700; t++) {
      tick(&r, ride_course, &c);
      for (bike* b : r.bikes) contacts += b->last_contact_tick == current_tick - 1;
    }
    for (bike* b : r.bikes)
      for (dBodyID body : b->bodies)
        for (int k = 0; k < 3; k++) {
          runs[every].push_back(dBodyGetPosition(body)[k]);
          runs[every].push_back(dBodyGetLinearVel(body)[k]);
        }
    free_bikes(&r);
    track_free();
    close_world();
  }
  fprintf(stderr, "bike contacts %d\n", contacts);
  if (contacts < 100) return 3;  // the field must have touched
  return runs[0] == runs[1] ? 0 : 4;
}

// A crowded field riding into one another and over the track's statues:
// bikes gather into shared worlds as they touch and part again, and the
// race ends the same, to the last bit, for any number of threads, and the
// same as with each bike's contacts made and physics step run at once, in
// turn, and its bodies not naming it (the gathering finds the bikes a
// joint joins by search). Every joint between two bikes is made, so they
// were in one world when it was; when the field is gone, so are its worlds.
int thread_count_changes_nothing() {
  const int threads[] = {0, 1, 2, 3, 8};  // 0: the direct reference
  const int runs_count = (int)(sizeof threads / sizeof threads[0]);
  std::vector<double> runs[runs_count];
  int contacts = 0, crashes = 0;
  for (int k = 0; k < runs_count; k++) {
    race r;
    r.direct_track = r.direct_physics = threads[k] == 0;
    r.watch_worlds = 1;
    bike_world_set_threads(threads[k]);
    if (!start(&r, 40)) return 2;  // enough bikes to wake several threads
    if (threads[k] == 0)
      for (bike* b : r.bikes)
        for (dBodyID body : b->bodies) dBodySetData(body, nullptr);
    roost_frequency = 0;
    course_rider c;
    for (int t = 0; t < 900; t++) {
      tick(&r, ride_course, &c);
      for (bike* b : r.bikes) {
        contacts += b->last_contact_tick == current_tick - 1;
        crashes += b->crash_timer == 512;
      }
    }
    for (bike* b : r.bikes) {
      for (dBodyID body : b->bodies)
        for (int i = 0; i < 4; i++) {
          if (i < 3) runs[k].push_back(dBodyGetPosition(body)[i]);
          if (i < 3) runs[k].push_back(dBodyGetLinearVel(body)[i]);
          if (i < 3) runs[k].push_back(dBodyGetAngularVel(body)[i]);
          runs[k].push_back(dBodyGetQuaternion(body)[i]);
        }
      runs[k].push_back(b->crash_timer);
      runs[k].push_back(b->mishap_state);
    }
    fprintf(stderr, "threads %d: pair joints %lld held %lld made, joins %d splits %d, worlds %d\n", threads[k],
            r.pair_joints_held, r.pair_joints_made, r.joins, r.splits, bike_world_count());
    if (r.pair_joints_held < 100 || r.pair_joints_made != r.pair_joints_held) return 4;
    if (r.joins < 5 || r.splits < 5) return 5;  // groups formed and parted
    free_bikes(&r);
    if (bike_world_count() != 0) return 6;
    track_free();
    close_world();
  }
  bike_world_set_threads(0);
  fprintf(stderr, "bike contacts %d crashes %d\n", contacts, crashes);
  if (contacts < 100) return 3;  // the field must have touched
  for (int k = 1; k < runs_count; k++)
    if (runs[k].size() != runs[0].size() || memcmp(runs[k].data(), runs[0].data(), runs[0].size() * sizeof(double)))
      return 10 + k;
  return 0;
}

// A process forked after its collision workers started (death tests fork)
// has none of them: its collisions start workers of its own instead of
// waiting for the parent's.
int forked_child_collides() {
  race r;
  bike_world_set_threads(4);
  if (!start(&r, 24)) return 2;  // three threads' worth of bikes
  course_rider c;
  tick(&r, ride_course, &c);
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);  // a child waiting for workers it lacks ends here
    for (int t = 0; t < 8; t++) tick(&r, ride_course, &c);
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 3;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4;
}

}  // namespace

TEST(RaceHarness, AForkedChildCollidesOnWorkersOfItsOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(forked_child_collides()), ::testing::ExitedWithCode(0), "");
}

TEST(RaceHarness, ThreadCountLeavesTheRaceUnchanged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(thread_count_changes_nothing()), ::testing::ExitedWithCode(0), "");
}

TEST(RaceHarness, PairsSweepLeavesTheRaceUnchanged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(pairs_sweep_changes_nothing()), ::testing::ExitedWithCode(0), "");
}

TEST(RaceHarness, OneRiderRidesTheStartStraight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(ride_the_course()), ::testing::ExitedWithCode(0), "");
}

TEST(RaceHarness, HardLandingCrashesAndTheRiderRidesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(hard_landing()), ::testing::ExitedWithCode(0), "");
}

TEST(RaceHarness, TwentyBikesTwoThousandTicks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(twenty_bikes()), ::testing::ExitedWithCode(0), "");
}
