// End to end: robots launch from the gate and lap the starter track on its
// riding lines, through race start and the race tick, for every skill.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "game/options.h"
#include "robot_race_fixture.h"

namespace {

// robots robots over one lap from the race start with that seed, spread
// across the whole gate: every robot leaves the gate, at least min_laps
// laps are completed, at most max_crashes crashes happen while racing and
// at most max_missed gates of the lap are passed by.
int laps_with_few_crashes(int robots, int skill, int seed, int min_laps, int max_crashes, int max_missed = 0) {
  robot_race::result r = robot_race::race(robots, 1, skill, 140, true, seed, "rabbithill", true);
  fprintf(stderr, "laps %d crashes %d after the finish %d missed gates %d\n", r.laps, r.crashes,
          r.crashes_after_finish, r.missed_gates);
  if (r.status) return r.status;
  if (r.robots != robots) return 10;
  if (r.started < robots) return 11;
  if (r.laps < min_laps) return 12;
  if (r.crashes > max_crashes) return 13;
  if (r.missed_gates > max_missed) return 14;
  return 0;
}

// A full gate: at the first pick every robot takes the line that starts
// at its own slot. Lines that end together count as picked together, and
// a rider left with only such lines takes one two slots over, across his
// neighbour's.
int each_takes_its_own_line(int skill) {
  robot_race::result r = robot_race::race(40, 1, skill, 2.0 / 128);
  if (r.status) return r.status;
  if (r.robots != 40) return 10;
  int wrong = 0;
  for (int i = 0; i < RIDER_SLOTS; i++) {
    bike* b = rider_bikes[i];
    if (!b || rider_controls[i] != RIDER_ROBOT) continue;
    const line_point* first = robot_path_point(b, 5);
    if (!first) return 11;
    // The nearest start of the first row's lines.
    const dReal* p = dBodyGetPosition(bike_frame_body(b));
    auto away = [&](const line_point* q) { return std::hypot(q->x - p[0], q->z - p[2]); };
    double nearest = 1e30;
    for (int k = 0; k < RIDING_LINE_SLOTS; k++)
      if (riding_line_table[k].point_count > 0) nearest = std::fmin(nearest, away(riding_line_table[k].points));
    if (away(first) > nearest + 0.01) {
      fprintf(stderr, "slot %d: its line starts %.1f ft away, the nearest %.1f ft\n", i, away(first), nearest);
      wrong++;
    }
  }
  return wrong ? 12 : 0;
}

int lines_in_table(int segments = -1) {
  if (segments < 0) segments = riding_line_segments;
  int n = 0;
  for (int i = 0; riding_line_table && i < segments * RIDING_LINE_SLOTS; i++)
    n += riding_line_table[i].point_count > 0;
  return n;
}

// With --learn the local rider's laps become riding lines of the track's
// file. The rider is ridden here by the robot driver's hands, but he is
// local and has no personality in the race tick, so course progress
// records and learns his path as a human's. From any slot the lap's first
// segment, from the gate, is learnt too.
int human_laps_are_learnt(int skill, int slot) {
  learn_lines = 1;
  if (const int status = robot_race::select_starter_track()) return status;
  robot_race::open_world();
  int lineup[160] = {};
  lineup[slot] = LINEUP_LOCAL;
  if (!race_start(lineup, 0, 0, 0, 2, skill)) return 4;
  if (robot_race::load_lines(skill) <= 0) return 5;
  robot_plan_lines();
  bike* b = nullptr;
  for (int i = 0; i < RIDER_SLOTS; i++)
    if (rider_bikes[i] && rider_controls[i] == RIDER_LOCAL) b = rider_bikes[i];
  if (!b) return 6;
  const int before = lines_in_table(), first_before = lines_in_table(1);
  robot_set_personality(b, "dovu");
  const int hands = b->robot_personality;
  b->robot_personality = 0;
  for (int t = 0; t < 128 * 150 && race_laps_completed(b) < 1; t++) {
    b->robot_personality = hands;
    robot_step(b);
    b->robot_personality = 0;
    race_tick();
  }
  fprintf(stderr, "laps %d lines %d -> %d, of the first segment %d -> %d\n", race_laps_completed(b), before,
          lines_in_table(), first_before, lines_in_table(1));
  if (race_laps_completed(b) < 1) return 7;
  const int learnt = lines_in_table() - before;
  if (learnt < 3) return 8;  // most of the lap's segments
  if (lines_in_table(1) <= first_before) return 13;
  if (!riding_lines_save(lines_file_names[skill])) return 9;
  if (riding_lines_load(lines_file_names[skill]) <= 0) return 10;
  if (lines_in_table() != before + learnt) return 11;
  // Without --learn nothing is written.
  learn_lines = 0;
  if (riding_lines_save(lines_file_names[skill])) return 12;
  return 0;
}

}  // namespace

// Each check runs in a process of its own: race start and the track scan
// keep state for the whole process.
static void expect_clean_exit(const std::function<int()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child alone reads the game data: later tests keep their own.
  EXPECT_EXIT(
      {
        setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
        exit(check());
      },
      ::testing::ExitedWithCode(0), "");
}

// From the first slot, in the middle of the gate, and from the last, at
// its edge.
TEST(LineLearning, WithLearnTheLocalRidersLapBecomesLinesOfTheFile) {
  for (int slot : {0, gen_lines::GATE_SLOTS - 1}) {
    SCOPED_TRACE(slot);
    expect_clean_exit([slot] { return human_laps_are_learnt(1, slot); });
    // The learnt lines are saved in the home folder, where every later race
    // on the track would read them.
    const char* x = getenv("XDG_DATA_HOME");
    if (x) unlink((std::string(x) + "/Gravelrun/rabbithill/" + lines_file_names[1]).c_str());
  }
}

// 6 robots across the gate, one lap: every robot completes the lap, over
// the double and the table-top, with a crash at most, and takes every gate.
class RobotRace : public ::testing::TestWithParam<int> {};

TEST_P(RobotRace, RobotsLaunchAndLap) {
  const int skill = GetParam();
  expect_clean_exit([skill] { return laps_with_few_crashes(6, skill, -1, 6, 1); });
}

TEST(RobotRaceStart, EachRobotOfAFullGateTakesTheLineOfItsOwnSlot) {
  expect_clean_exit([] { return each_takes_its_own_line(1); });
}

// A full gate of 40 over one lap: nearly every robot completes it, and
// crashes stay rare while they race. A full field is chaotic (compiler
// flags alone move the count between 5 and 17 over seeds), so the bound
// leaves room; the old starter track gave 44. With this draw one robot,
// knocked about where the field funnels in, circles beside the track for
// most of a minute and passes a gate of the first turn by.
TEST(RobotRaceStart, AFullGateLapsWithFewCrashes) {
  expect_clean_exit([] { return laps_with_few_crashes(40, 1, 1, 36, 24, 1); });
}

INSTANTIATE_TEST_SUITE_P(Skills, RobotRace, ::testing::Values(0, 1, 2));

// The quarry's tight turns, whoops, step-up and off-camber: 6 robots
// across the gate finish two laps at each skill, none crashing more than
// once nor passing a gate of the first lap by.
static int quarry_laps(int skill) {
  robot_race::result r = robot_race::race(6, 2, skill, 300, true, -1, "quarry", true);
  fprintf(stderr, "laps %d finished %d crashes %d most %d missed gates %d\n", r.laps, r.finished, r.crashes,
          r.most_crashes, r.missed_gates);
  if (r.status) return r.status;
  if (r.robots != 6) return 10;
  if (r.finished != 6 || r.laps < 12) return 11;
  if (r.most_crashes > 1) return 12;
  if (r.missed_gates) return 13;
  return 0;
}

class QuarryRace : public ::testing::TestWithParam<int> {};

TEST_P(QuarryRace, SixRobotsFinishTwoLapsWithACrashAtMostEach) {
  const int skill = GetParam();
  expect_clean_exit([skill] { return quarry_laps(skill); });
}

INSTANTIATE_TEST_SUITE_P(Skills, QuarryRace, ::testing::Values(0, 1, 2));
