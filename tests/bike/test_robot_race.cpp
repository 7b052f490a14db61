// End to end: robots launch from the gate and lap the starter track on its
// riding lines, through race start and the race tick, for every skill.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "robot_race_fixture.h"

namespace {

// 6 robots, one lap: every robot leaves the gate and completes the lap,
// over the whoops and the double, with a crash at most.
int run(int skill) {
  robot_race::result r = robot_race::race(6, 1, skill, 140);
  fprintf(stderr, "laps %d crashes %d\n", r.laps, r.crashes);
  if (r.status) return r.status;
  if (r.robots != 6) return 10;
  if (r.started < 6) return 11;
  if (r.laps < 6) return 12;
  if (r.crashes > 1) return 13;
  return 0;
}

}  // namespace

class RobotRace : public ::testing::TestWithParam<int> {};

TEST_P(RobotRace, RobotsLaunchAndLap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(run(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Skills, RobotRace, ::testing::Values(0, 1, 2));
