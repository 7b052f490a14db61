// Line learning at the counted gates: new lines from a rider's recorded
// path, and the robots' statistics and crashes.
#include <gtest/gtest.h>

#include "bike/bike.h"
#include "bike/riding_line.h"
#include "bike/robot_guide.h"
#include "bike_test_support.h"
#include "game/race.h"
#include "robot_lines_fixture.h"
#include "../track/track_fixture.h"

using namespace robot_test;

namespace {

// Three counted gates 50 ft apart on both laps: six rows.
class RobotLearning : public physics_test {
 protected:
  bike* b = nullptr;
  void SetUp() override {
    physics_test::SetUp();
    robot_test::load_straight_course();
    b = bike_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    bike_destroy(b);
    track_free_course();
    physics_test::TearDown();
  }
  void record(int parity, int n, float z) {
    for (int i = 0; i < n; i++) {
      line_point p = {3.0f * (float)i, 1, z, 30, 0};
      array_append(&b->recordings[parity], &p);
    }
  }
  // Gate g taken at tick t with the scan offset.
  void take(int g, int t, int offset = 0) {
    b->gates_passed = g;
    race_set_gate_time(b, g, t);
    robot_learn_at_counted_gate(b, g, offset);
    b->gates_passed = g + 1;
  }
};

}  // namespace

TEST_F(RobotLearning, ARidersPathBecomesALineAtTheSecondCountedGate) {
  ASSERT_EQ(riding_line_segments, 6);
  record(0, 10, 0);
  take(0, 100);  // the first counted gate learns nothing
  EXPECT_EQ(lines_in_row(0), 0);
  EXPECT_EQ(b->recordings[0].count, 10);
  take(1, 400);
  const riding_line& l = slot(0, 0);
  ASSERT_EQ(l.point_count, 10);
  EXPECT_EQ(l.recorded_segment_ticks, 100);  // from tick 0
  EXPECT_EQ(l.recorded_following_ticks, 400);
  EXPECT_EQ(l.times_driven, 0);
  EXPECT_EQ(l.best_following_ticks, 1000000);
  EXPECT_EQ(l.id, riding_line_last_id);
  EXPECT_FLOAT_EQ(l.points[9].x, 27);
  EXPECT_EQ(b->recordings[0].count, 0);  // ready for segment 2

  // The same path again is a duplicate, even faster.
  b->gates_passed = 0;
  b->gate_times.count = 0;
  record(0, 10, 0);
  take(0, 50);
  take(1, 100);
  EXPECT_EQ(lines_in_row(0), 1);
}

TEST_F(RobotLearning, SpoiltSlowOrSkippedRecordingsAreNotLearnt) {
  // A mishap in the segment marks its recording.
  record(0, 10, 0);
  b->recording_invalid = 1;
  take(0, 100);
  take(1, 400);
  EXPECT_EQ(lines_in_row(0), 0);
  EXPECT_EQ(b->recording_invalid, 0);

  // Slower than a never-used slot's score (1000000 x 5 / 4).
  b->gates_passed = 0;
  b->gate_times.count = 0;
  record(0, 10, 5);
  take(0, 100);
  take(1, 1000001);
  EXPECT_EQ(lines_in_row(0), 0);
  b->gates_passed = 0;
  b->gate_times.count = 0;
  record(0, 10, 5);
  take(0, 100);
  take(1, 1000000);
  EXPECT_EQ(lines_in_row(0), 1);

  // A gate taken by skipping one empties both recordings.
  record(0, 4, 9);
  record(1, 4, 9);
  take(2, 1000100, 1);
  EXPECT_EQ(b->recordings[0].count + b->recordings[1].count, 0);
}

TEST_F(RobotLearning, RobotRunsAndCrashesAreCounted) {
  straight(slot(0, 2), 0, 0, 10);
  straight(slot(1, 0), 30, 0, 10);
  robot_set_personality(b, "dovu");
  // A path through the frame, so the robot is on it at the gate.
  const dReal* f = dBodyGetPosition(bike_frame_body(b));
  const dReal* r = dBodyGetRotation(bike_frame_body(b));
  for (int k = -1; k <= 1; k += 2) {
    line_point p = {(float)(f[0] - k * r[2]), (float)(f[1] - k * r[6]), (float)(f[2] - k * r[10]), 30, 0};
    array_append(&b->robot_path, &p);
  }
  b->path_position = 1;
  b->recent_lines[0] = slot(0, 2).id;
  b->recent_lines[1] = slot(1, 0).id;
  take(0, 100);
  take(1, 400);
  EXPECT_EQ(slot(0, 2).times_driven, 1);
  EXPECT_EQ(slot(0, 2).total_segment_ticks, 100);
  EXPECT_EQ(slot(0, 2).total_following_ticks, 400);
  EXPECT_EQ(slot(0, 2).best_segment_ticks, 100);
  EXPECT_EQ(slot(0, 2).crashes, 0);

  // Segment 2 runs from gate 1 to gate 2. A mishap in it charges its line;
  // within a second of the last gate the previous segment's line too.
  straight(slot(2, 0), 60, 0, 10);
  b->recent_lines[2] = slot(2, 0).id;
  current_tick = 600;  // 1.6 s after gate 1
  robot_learn_charge_mishap(b);
  EXPECT_EQ(slot(2, 0).crashes, 1);
  EXPECT_EQ(slot(1, 0).crashes, 0);
  for (int id : b->recent_lines) EXPECT_EQ(id, 0);
  b->recent_lines[1] = slot(1, 0).id;
  b->recent_lines[2] = slot(2, 0).id;
  current_tick = 450;
  robot_learn_charge_mishap(b);
  EXPECT_EQ(slot(2, 0).crashes, 2);
  EXPECT_EQ(slot(1, 0).crashes, 1);

  // Off its path at gate 2: segment 2's line is charged, and no run counts.
  b->recent_lines[1] = slot(1, 0).id;
  b->recent_lines[2] = slot(2, 0).id;
  b->robot_path.count = 0;
  take(2, 700);
  EXPECT_EQ(slot(2, 0).crashes, 3);
  EXPECT_EQ(slot(1, 0).times_driven, 0);
  current_tick = 0;
}
