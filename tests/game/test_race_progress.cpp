// Course progress and classification: a scripted bike driven through,
// around and back across gates, the finish rule, cut-track penalties on a
// hand-computed case, and "results.txt" against a file written by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bike/bike.h"
#include "bike/course_progress.h"
#include "bike/riding_line.h"
#include "bike/robot_guide.h"
#include "game/net_state.h"
#include "game/race.h"
#include "tests/bike/bike_test_support.h"
#include "tests/track/track_fixture.h"
#include "track/track.h"

namespace {

// Riders on the line course of track_test::make_line_course.
class RaceProgress : public physics_test {
 protected:
  bike* bikes[3] = {};
  void SetUp() override {
    physics_test::SetUp();
    track_test::make_line_course();
    for (int i = 0; i < 160; i++) {
      rider_bikes[i] = nullptr;
      rider_controls[i] = RIDER_REMOTE;
    }
    for (int i = 0; i < 3; i++) {
      char number[4];
      snprintf(number, sizeof number, "%d", i + 1);
      bikes[i] = bike_create("crf250(2009)", i, number, nullptr, nullptr, nullptr, nullptr);
      rider_bikes[i] = bikes[i];
      rider_controls[i] = RIDER_ROBOT;
      wheel_at(bikes[i], -50, 40);
    }
    net_socket = -1;
    current_tick = 0;
    gate_drop_tick = 100000;  // keeps the stall test out of the way
    race_time_ticks = 0;
    race_laps = 2;
    half_way_lap = 1;
    final_lap = 2;
    results_final = 0;
    classification_count = 0;
  }
  void TearDown() override {
    for (int i = 0; i < 160; i++) {
      if (rider_bikes[i]) bike_destroy(rider_bikes[i]);
      rider_bikes[i] = nullptr;
    }
    classification_count = final_classification_count = 0;
    track_free_course();
    physics_test::TearDown();
  }
  static void wheel_at(bike* b, float x, float z) { dBodySetPosition(b->bodies[BIKE_FRONT_WHEEL], x, 0, z); }
  // Puts the wheel just past checkpoint k and runs one tick of progress.
  static void pass(bike* b, int k, float along = 1) {
    wheel_at(b, 10.0f * k + along, 0);
    bike_course_step(b);
    current_tick++;
  }
  static std::string times(const bike* b) {
    std::string s;
    for (int g = 0; g < b->gates_passed; g++) s += std::to_string(race_gate_time(b, g) >= 0 ? 1 : 0);
    return s;
  }
};

TEST_F(RaceProgress, GatesInOrderAndTheLineSide) {
  bike* b = bikes[0];
  pass(b, 1, -1);  // inside the radius but behind the line
  EXPECT_EQ(b->gates_passed, 0);
  pass(b, 1);
  EXPECT_EQ(b->gates_passed, 1);
  EXPECT_EQ(race_gate_time(b, 0), 1);
  pass(b, 1);  // still there: nothing more
  EXPECT_EQ(b->gates_passed, 1);
  pass(b, 2);
  pass(b, 3);
  EXPECT_EQ(b->gates_passed, 3);
  EXPECT_EQ(race_laps_completed(b), 1);
  EXPECT_EQ(race_gate_in_lap(b), 1);
  pass(b, 1);
  EXPECT_EQ(race_gate_in_lap(b), 2);
  EXPECT_EQ(race_gate_time(b, 99), -1);
}

TEST_F(RaceProgress, SkipsRetakesAndLapEnds) {
  bike* s = bikes[2];
  pass(s, 3);  // two ahead of the next gate: taken, two missed
  EXPECT_EQ(s->gates_passed, 3);
  EXPECT_EQ(times(s), "001");

  bike* b = bikes[0];
  pass(b, 1);
  pass(b, 3);  // gate 1 skipped
  EXPECT_EQ(times(b), "101");
  pass(b, 2);  // back through the missed gate: retaken, gates passed goes back
  EXPECT_EQ(b->gates_passed, 2);
  EXPECT_EQ(times(b), "11");
  pass(b, 3);
  pass(b, 1);  // gate 0 is behind but was taken: gate 3 at the same place
  EXPECT_EQ(b->gates_passed, 4);
  pass(b, 1);  // the last gate passed is never retaken
  EXPECT_EQ(b->gates_passed, 4);
  // With the lap end (gate 5) unpassed, nothing beyond it can be taken,
  // and gate 4 is not being passed.
  wheel_at(b, 5, 0);
  bike_course_step(b);
  EXPECT_EQ(b->gates_passed, 4);
  pass(b, 3);  // gate 5, one ahead, ends the lap: taken
  EXPECT_EQ(b->gates_passed, 6);
  EXPECT_EQ(times(b), "111101");
}

TEST_F(RaceProgress, ClassificationAndTheFinishRule) {
  race_laps = final_lap = 1;
  pass(bikes[1], 1);
  pass(bikes[0], 1);
  ASSERT_EQ(classification_count, 3);
  EXPECT_EQ(classification[0].slot, 1);  // earlier at the same gate count
  EXPECT_EQ(classification[1].slot, 0);
  EXPECT_EQ(classification[2].slot, 2);
  // Equal gates and ticks: the lower slot first.
  classification_entry a = {4, 3, 50}, b = {2, 3, 50}, c = {9, 4, 80};
  EXPECT_GT(race_compare_classification(&a, &b), 0);
  EXPECT_LT(race_compare_classification(&c, &a), 0);
  pass(bikes[1], 2);
  pass(bikes[1], 3);  // completes the final lap
  EXPECT_EQ(bikes[1]->finished, 1);
  pass(bikes[0], 2);
  EXPECT_EQ(race_is_finished(bikes[0]), 0);
  EXPECT_EQ(results_final, 0);
  pass(bikes[0], 3);
  EXPECT_EQ(bikes[0]->finished, 1);
  EXPECT_EQ(results_final, 0);  // slot 2 is still out on the course
  // A rider a lap down finishes at the first line after the leader's.
  race_set_gates_passed(bikes[2], 0);
  pass(bikes[2], 1);
  pass(bikes[2], 2);
  pass(bikes[2], 3);
  EXPECT_EQ(bikes[2]->finished, 1);
  EXPECT_EQ(results_final, 1);
  // The final result no longer changes.
  int before = classification[0].slot;
  race_set_gates_passed(bikes[0], 0);
  race_update_classification();
  EXPECT_EQ(classification[0].slot, before);
}

TEST_F(RaceProgress, LapTimesAndSegments) {
  gate_drop_tick = 10;
  bike* b = bikes[0];
  race_set_gate_time(b, 6, 900);  // far ahead: the gap is missed gates
  EXPECT_EQ(b->gate_times.count, 7);
  EXPECT_EQ(race_gate_time(b, 3), -1);
  int t[6] = {50, 100, 138, 200, 250, 266};
  for (int g = 0; g < 6; g++) race_set_gate_time(b, g, t[g]);
  race_set_gates_passed(b, 6);
  EXPECT_DOUBLE_EQ(race_lap_time(b, 1), 128 * TICK_SECONDS);
  EXPECT_DOUBLE_EQ(race_lap_time(b, 2), 128 * TICK_SECONDS);
  EXPECT_DOUBLE_EQ(race_lap_time(b, -1), 128 * TICK_SECONDS);
  EXPECT_EQ(race_lap_time(b, 3), 0);
  race_set_gate_time(b, 5, -1);
  EXPECT_EQ(race_lap_time(b, 2), 0);  // a missing gate time: no lap time
  // With one uncounted entry in the normal lap.
  gate_sequence[4] = TRACK_GATE_MARK + 2;
  normal_lap_counted = 2;
  int expected[] = {0, 1, 2, 3, 4, 4, 5, 6, 6};
  for (int n = 0; n < 9; n++) EXPECT_EQ(race_segments_for_gates(n), expected[n]) << n;
}

// Two riders over one lap: rider 1 rides every gate; rider 2 skips gates 0
// and 1 and reaches gate 2 10 s sooner than rider 1's time for that
// stretch, so it gets 10 s + 1 s of penalty.
TEST_F(RaceProgress, PenaltiesAndResultsFile) {
  rider_bikes[2] = nullptr;
  bike_destroy(bikes[2]);
  race_laps = final_lap = 1;
  gate_drop_tick = 100;
  int t1[3] = {228, 2020, 4068};
  for (int g = 0; g < 3; g++) race_set_gate_time(bikes[0], g, t1[g]);
  race_set_gates_passed(bikes[0], 3);
  race_set_gate_time(bikes[1], 2, 4068 - 1280);
  race_set_gates_passed(bikes[1], 3);
  current_tick = 5000;
  race_update_classification();
  EXPECT_EQ(race_expected_stretch_time(-1, 2), 4068);
  EXPECT_EQ(race_expected_stretch_time(0, 1), 2020 - 228);
  ASSERT_EQ(results_final, 1);
  ASSERT_EQ(final_classification_count, 2);
  EXPECT_EQ(final_classification[0].slot, 0);
  EXPECT_EQ(final_classification[1].slot, 1);
  EXPECT_EQ(final_classification[1].tick, 2788 + 1408);

  std::string text = read_file(track_test::home_dir() + "results.txt");
  size_t line = text.find("\r\n");
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(text.substr(0, 26), "Time=0.00|Laps=1|Track=|Da");
  const std::string by_hand =
      " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
      "   1 | crf250(2009) |    1 |   0:31.000 |    0 |   0:00.000\r\n"
      "   2 | crf250(2009) |    1 |   0:32.000 |    0 |   0:00.000\r\n"
      "\r\n3\r\n   1.000   15.000   31.000\r\n"
      "\r\n3\r\n      -1       -1   21.000\r\n";
  EXPECT_EQ(text.substr(line + 2), by_hand);
}

// Riders whose line came before the gate drop (a server's clock can put it
// there): their total times keep the minus sign, under a minute too.
TEST_F(RaceProgress, NegativeTotalTimesKeepTheirSign) {
  rider_bikes[2] = nullptr;
  bike_destroy(bikes[2]);
  race_laps = final_lap = 1;
  gate_drop_tick = 10000;
  const int a[3] = {9000, 9500, 10000 - 42}, b[3] = {500, 1000, 10000 - 8362};  // -0.328 s and -65.328 s
  for (int g = 0; g < 3; g++) {
    race_set_gate_time(bikes[0], g, a[g]);
    race_set_gate_time(bikes[1], g, b[g]);
  }
  race_set_gates_passed(bikes[0], 3);
  race_set_gates_passed(bikes[1], 3);
  current_tick = 20000;
  race_update_classification();
  ASSERT_EQ(results_final, 1);
  const std::string text = read_file(track_test::home_dir() + "results.txt");
  EXPECT_NE(text.find("   2 | crf250(2009) |    1 |  -1:05.328 |    0 |   0:00.000\r\n"
                      "   1 | crf250(2009) |    1 |  -0:00.328 |    0 |   0:00.000\r\n"),
            std::string::npos)
      << text;
}

// A penalty larger than the best lap costs whole laps before the rest goes
// onto the time; a best lap whose length is unknown strips nothing.
TEST_F(RaceProgress, PenaltyIntoLaps) {
  rider_bikes[2] = nullptr;
  bike_destroy(bikes[2]);
  gate_drop_tick = 0;
  race_laps = final_lap = 3;
  current_tick = 9000;
  // Rider 1: a slow first lap, then laps of 1000 ticks.
  int t1[9] = {400, 5000, 5400, 5800, 6100, 6400, 6800, 7100, 7400};
  for (int g = 0; g < 9; g++) race_set_gate_time(bikes[0], g, t1[g]);
  race_set_gates_passed(bikes[0], 9);
  // Rider 2 cuts gates 0 and 1 and is at gate 2 at tick 600: the stretch
  // allows 5400 + 128, so the penalty is 4928; its best lap (lap 2) is 1000.
  int t2[9] = {-1, -1, 600, 1000, 1300, 1600, 2000, 2300, 2600};
  for (int g = 0; g < 9; g++) race_set_gate_time(bikes[1], g, t2[g]);
  race_set_gates_passed(bikes[1], 9);
  race_update_classification();
  ASSERT_EQ(results_final, 1);
  ASSERT_EQ(final_classification[1].slot, 1);
  EXPECT_EQ(final_classification[1].gates, 3);  // two laps off, then F reached
  EXPECT_EQ(final_classification[1].tick, 2600 + 4928 - 2000);

  // Gate 5 missing as well: no lap of 2 or more has a known length, so no
  // lap is taken off; the whole penalty (4928 + 128 for the stretch of the
  // missed gate) goes onto the time.
  race_set_gate_time(bikes[1], 5, -1);
  results_final = 0;
  race_update_classification();
  ASSERT_EQ(results_final, 1);
  ASSERT_EQ(final_classification[1].slot, 1);
  EXPECT_EQ(final_classification[1].gates, 9);
  EXPECT_EQ(final_classification[1].tick, 2600 + 4928 + 128);
}

// The cut-track penalty as the rules state it, walking every gate of
// every lap copy of every stretch: the oracle for the penalty's own walk.
// A rider's lap sample is the mean of its copies' differences, and only a
// sample below 0 is left out.
bool oracle_sample(const bike* b, int first, int last, long long* d) {
  int t0 = first < 0 ? 0 : race_gate_time(b, first);
  int t1 = race_gate_time(b, last);
  if (t0 < 0 || t1 < 0) return false;
  for (int g = first + 1; g < last; g++)
    if (race_gate_time(b, g) < 0) return false;
  *d = (long long)t1 - t0;
  return true;
}

int oracle_expected(int first, int last) {
  const int F = first_lap_count, N = normal_lap_count;
  long long sum = 0;
  int samples = 0;
  for (int r = 0; r < classification_count; r++) {
    const bike* b = rider_bikes[classification[r].slot];
    if (!b) continue;
    long long sample = -1, d;
    if (first < F || N <= 0) {
      if (oracle_sample(b, first, last, &d)) sample = d;
    } else {
      long long lap_sum = 0;
      int laps = 0;
      for (int f = F + (first - F) % N, l = last + f - first; l < b->gates_passed; f += N, l += N) {
        if (oracle_sample(b, f, l, &d)) {
          lap_sum += d;
          laps++;
        }
      }
      if (laps > 0) sample = lap_sum / laps;
    }
    if (sample >= 0) {
      sum += sample;
      samples++;
    }
  }
  return samples > 0 ? (int)(sum / samples) : 7680;
}

int oracle_penalty(const bike* b) {
  int penalty = 0, last_tick = 0, missed = 0;
  for (int g = 0; g < b->gates_passed; g++) {
    int t = race_gate_time(b, g);
    if (t < 0) {
      missed++;
      continue;
    }
    if (missed > 0) {
      int allowed = oracle_expected(g - missed - 1, g) + 128;
      if (t - last_tick < allowed) penalty += allowed - (t - last_tick);
      missed = 0;
    }
    last_tick = t;
  }
  return penalty;
}

void classify_as_given(bike* const* bikes, int count) {
  classification_count = count;
  for (int i = 0; i < count; i++) classification[i] = {i, bikes[i]->gates_passed, 0};
}

// Random gate patterns on courses of 1 to 5 gates a lap: runs of missed
// gates, gate-time lists longer than the gates passed (a retaken gate
// leaves the later times) or shorter, times that go back, ticks below 0.
TEST_F(RaceProgress, PenaltyMatchesTheGateByGateWalk) {
  std::mt19937 rng(5106);
  auto below = [&](int n) { return (int)(rng() % (unsigned)n); };
  for (int round = 0; round < 400; round++) {
    first_lap_count = 1 + below(5);
    normal_lap_count = 1 + below(5);
    for (int i = 0; i < 3; i++) {
      bike* b = bikes[i];
      race_set_gates_passed(b, 0);
      const int passed = below(41), listed = std::max(0, passed + below(7) - 3);
      const int miss_in_100 = (int[]){0, 20, 50, 80}[below(4)];
      int t = below(50);
      for (int g = 0; g < listed; g++) {
        t += below(10) == 0 ? -below(60) : 1 + below(50);
        int v = below(100) < miss_in_100 ? -1 : t;
        if (below(50) == 0) v = -7;
        race_set_gate_time(b, g, v);
      }
      b->gates_passed = passed;
    }
    classify_as_given(bikes, 3);
    for (int i = 0; i < 3; i++)
      ASSERT_EQ(race_penalty_ticks(bikes[i]), oracle_penalty(bikes[i])) << "round " << round << " bike " << i;
    for (int k = 0; k < 20; k++) {
      const int first = below(48) - 3, last = first + below(12) - 2;
      ASSERT_EQ(race_expected_stretch_time(first, last), oracle_expected(first, last))
          << "round " << round << " stretch " << first << ".." << last;
    }
  }
}

// A rider who takes only every other gate over thousands of laps, against
// two who take them all: every stretch is asked, yet the walk reads each
// rider's gates a bounded number of times.
TEST_F(RaceProgress, PenaltyWorkGrowsWithTheGates) {
  const int G = 30000;  // 10000 laps of the 3-gate course
  for (int g = 0; g < G; g++) {
    race_set_gate_time(bikes[1], g, 10 * (g + 1));
    race_set_gate_time(bikes[2], g, 10 * (g + 1));
    if (g % 2) race_set_gate_time(bikes[0], g, 10 * (g + 1));
  }
  for (bike* b : bikes) b->gates_passed = G;
  classify_as_given(bikes, 3);
  long long visited = 0;
  // Each of the G / 2 stretches takes the field's 20 ticks; 1 s more is allowed.
  EXPECT_EQ(race_penalty_ticks(bikes[0], &visited), 128 * (G / 2));
  EXPECT_LE(visited, 4LL * 3 * G);
}

// A rider who cuts a different stretch every lap, each of its own place
// and length, against two who take every gate: each stretch is its own
// question, yet the answers cost the field's gates once, not once per
// stretch asked.
TEST_F(RaceProgress, PenaltyWorkGrowsWithTheGatesForEveryStretchLength) {
  first_lap_count = 1;
  normal_lap_count = 100;
  const int laps = 1600, G = 1 + laps * 100;
  for (int g = 0; g < G; g++) {
    const int lap = (g - 1) / 100, place = (g - 1) % 100;
    const int from = lap % 80, length = 1 + lap / 80 % 20;  // 1600 places and lengths
    race_set_gate_time(bikes[1], g, 10 * (g + 1));
    race_set_gate_time(bikes[2], g, 9 * (g + 1));
    race_set_gate_time(bikes[0], g, g > 0 && place >= from && place < from + length ? -1 : 8 * (g + 1));
  }
  for (bike* b : bikes) b->gates_passed = G;
  classify_as_given(bikes, 3);
  long long visited = 0;
  const int penalty = race_penalty_ticks(bikes[0], &visited);
  EXPECT_LE(visited, 6LL * 3 * G);
  EXPECT_EQ(penalty, oracle_penalty(bikes[0]));
}

TEST_F(RaceProgress, EmptyClassificationIsSafe) {
  for (int i = 0; i < 3; i++) {
    bike_destroy(bikes[i]);
    rider_bikes[i] = nullptr;
  }
  race_update_classification();
  EXPECT_EQ(classification_count, 0);
  EXPECT_EQ(race_leader(), nullptr);
  EXPECT_EQ(race_expected_stretch_time(0, 1), 7680);
}

}  // namespace

// The pivot of a bike stopped with a foot down first asks the finish rule:
// a bike that has crossed the line after the leader's finish is finished
// there and turns toward no further point.
TEST_F(RaceProgress, APivotingBikeOverTheLineAfterTheLeaderIsFinished) {
  bike* c = bikes[2];
  pass(c, 1);  // before the leader's finish
  for (int lap = 0; lap < 2; lap++)
    for (int k = 1; k <= 3; k++) pass(bikes[1], k);
  ASSERT_EQ(bikes[1]->finished, 1);
  // Stopped and leaning between pi/8 and 0.35 pi with a foot down.
  dMatrix3 r;
  dRFromAxisAndAngle(r, 0, 0, -1, 0.6f);
  auto stop_leaning = [&](bike* k) {
    dBodySetRotation(k->bodies[BIKE_FRAME], r);
    k->flags |= BIKE_FLAG_AUTO_DAB;
    k->controls.dab = 1;
    k->front_wheel.report.depth = k->rear_wheel.report.depth = 0.1f;
  };
  bike* b = bikes[0];
  for (int k = 1; k <= 3; k++) pass(b, k);
  // Finished at the line already; undone so the pivot has to find it out.
  ASSERT_EQ(b->finished, 1);
  b->finished = 0;
  stop_leaning(b);
  const int joints = dBodyGetNumJoints(b->bodies[BIKE_FRAME]);
  bike_step_dab(b);
  EXPECT_EQ(b->finished, 1);
  EXPECT_EQ(dBodyGetNumJoints(b->bodies[BIKE_FRAME]), joints) << "no pivot motor";
  // Not over a line after the leader's finish: the pivot turns the bike.
  stop_leaning(c);
  const int before = dBodyGetNumJoints(c->bodies[BIKE_FRAME]);
  bike_step_dab(c);
  EXPECT_EQ(c->finished, 0);
  EXPECT_EQ(dBodyGetNumJoints(c->bodies[BIKE_FRAME]), before + 1);
  dJointGroupEmpty(contact_group);
}

// A robot that finishes slows along the rest of its path from where it is,
// not from the next point it heads for (up to 60 ft on).
TEST_F(RaceProgress, AFinishedRobotSlowsFromWhereItIs) {
  bike* b = bikes[0];
  robot_set_personality(b, "dovu");
  ASSERT_GT(b->robot_personality, 0);
  pass(b, 1);
  pass(b, 2);
  for (int lap = 0; lap < 2; lap++)
    for (int k = 1; k <= 3; k++) pass(bikes[1], k);
  const dReal* f = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  // 20 points 3 ft apart straight ahead (-z); the frame lies 2/3 of the
  // way from point 4 to point 5, so its place along the path is 4 + 1 + 2/3.
  for (int k = 0; k < 20; k++) {
    const line_point p = {(float)f[0], (float)f[1], (float)f[2] - (3.0f * k - 14), 20, 0};
    array_append(&b->robot_path, &p);
  }
  b->path_position = 12;
  ASSERT_NEAR(robot_path_position(b), 5 + 2.0f / 3, 1e-4f);
  pass(b, 3);  // the lap's end, after the leader's finish
  ASSERT_EQ(b->finished, 1);
  for (int i = 0; i < 20; i++) {
    const float expected = i < 5 ? 20 : 20 * (0.25f + 0.75f * (20 - i) / 15.0f);
    EXPECT_NEAR(robot_path_point(b, i)->speed, expected, 1e-4f) << i;
  }
}
