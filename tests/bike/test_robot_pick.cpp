// Line picking, the path seam, the path position, the turn radius and the
// guide point.
#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/riding_line.h"
#include "bike/robot_guide.h"
#include "bike_test_support.h"
#include "game/race.h"
#include "robot_lines_fixture.h"
#include "../track/track_fixture.h"

using namespace robot_test;

namespace {

// Three counted gates along +x and a bike standing at the origin's side.
class RobotPick : public physics_test {
 protected:
  bike* b = nullptr;
  bike* c = nullptr;
  float P[3], fwd[3];
  void SetUp() override {
    physics_test::SetUp();
    robot_test::load_straight_course();
    b = bike_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
    c = bike_create("crf250(2009)", 1, "8", nullptr, nullptr, nullptr, nullptr);
    robot_set_personality(b, "dovu");
    robot_set_personality(c, "dovu");
    const dReal* f = dBodyGetPosition(bike_frame_body(b));
    const dReal* r = dBodyGetRotation(bike_frame_body(b));
    for (int k = 0; k < 3; k++) P[k] = (float)f[k], fwd[k] = -(float)r[k * 4 + 2];
    current_tick = 1000;
    for (int k = 0; k < riding_line_segments * RIDING_LINE_SLOTS; k++) riding_line_table[k].tick_last_picked = -1000000;
  }
  void TearDown() override {
    bike_destroy(b);
    bike_destroy(c);
    track_free_course();
    current_tick = 0;
    physics_test::TearDown();
  }
  line_point ahead(float d, float speed = 20) {
    return {P[0] + fwd[0] * d, P[1], P[2] + fwd[2] * d, speed, 0};
  }
  // A line of n points from d0 ft ahead of the bike, 3 ft apart, offset
  // sideways.
  void line_ahead(riding_line& l, float d0, int n, float side = 0) {
    free(l.points);
    l.points = (line_point*)mem_alloc(sizeof(line_point) * (size_t)n);
    for (int i = 0; i < n; i++) {
      l.points[i] = ahead(d0 + 3.0f * (float)i);
      l.points[i].x += fwd[2] * side;
      l.points[i].z -= fwd[0] * side;
    }
    l.point_count = n;
    if (!l.id) l.id = ++riding_line_last_id;
  }
  static int finite_path(const bike* k) {
    for (int i = 0; i < k->robot_path.count; i++) {
      const line_point* p = robot_path_point(k, i);
      if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z) || !std::isfinite(p->speed)) return 0;
    }
    return 1;
  }
};

}  // namespace

TEST_F(RobotPick, FirstPickFillsThePathFromTheBike) {
  line_ahead(slot(0, 3), 5, 12);
  robot_pick_line(b);
  ASSERT_EQ(b->robot_path.count, 5 + 12);
  EXPECT_EQ(b->next_segment, 1);
  EXPECT_EQ(b->recent_lines[0], slot(0, 3).id);
  EXPECT_EQ(slot(0, 3).tick_last_picked, 1000);
  EXPECT_EQ(b->advance_tick, 30 * 128);
  // p: the first point more than 10 ft from point 0 (a copy of the line's
  // first point, 5 ft ahead); the seam runs from the bike into the line.
  const line_point* p = robot_path_point(b, b->path_position);
  const line_point* first = robot_path_point(b, 0);
  EXPECT_GT(std::hypot(p->x - first->x, p->z - first->z), 10);
  EXPECT_TRUE(finite_path(b));
  // The path's first points are copies: the place along it is defined.
  b->path_position = 1;
  EXPECT_EQ(robot_path_position(b), 0);
  b->path_position = 3;
  const float q = robot_path_position(b);
  EXPECT_TRUE(std::isfinite(q));
  EXPECT_GE(q, 0);
}

TEST_F(RobotPick, ALineOfOnePointIsPickedSafely) {
  line_ahead(slot(0, 0), 5, 1);
  robot_pick_line(b);
  EXPECT_EQ(b->robot_path.count, 6);
  EXPECT_TRUE(finite_path(b));
  // Then a one-point line joined onto a running path.
  line_ahead(slot(1, 0), 40, 1);
  robot_pick_line(b);
  EXPECT_EQ(b->robot_path.count, 7);
  EXPECT_TRUE(finite_path(b));
}

TEST_F(RobotPick, RobotsReachingASegmentTogetherSpreadOverItsLines) {
  line_ahead(slot(0, 0), 5, 12, 0);
  line_ahead(slot(0, 1), 5, 12, 4);  // about as near, and ending more than 3 ft away
  robot_pick_line(b);
  robot_pick_line(c);
  ASSERT_NE(b->recent_lines[0], 0);
  ASSERT_NE(c->recent_lines[0], 0);
  EXPECT_NE(b->recent_lines[0], c->recent_lines[0]);
}

TEST_F(RobotPick, ARowWithoutLinesLeavesThePath) {
  robot_pick_line(b);
  EXPECT_EQ(b->robot_path.count, 0);
  EXPECT_EQ(b->next_segment, 0);
  // A finished robot picks no more.
  line_ahead(slot(0, 0), 5, 12);
  b->finished = 1;
  robot_pick_line(b);
  EXPECT_EQ(b->robot_path.count, 0);
}

TEST_F(RobotPick, ExhaustedPathStopsTheRobotWithAFootDown) {
  bike_set_throttle(b, 1);
  robot_step(b);  // no lines: nothing to ride
  EXPECT_EQ(b->controls.throttle, 0);
  EXPECT_EQ(b->controls.front_brake, 1);
  EXPECT_EQ(b->controls.rear_brake, 1);
  EXPECT_EQ(b->controls.dab, 1);
}

TEST_F(RobotPick, BelowWalkingPaceTheRobotPutsAFootDown) {
  terrain* saved = current_terrain;
  terrain* flat = terrain_test::make_field(8, 2.0f, [](int, int) { return 0.0f; });
  current_terrain = flat;
  line_ahead(slot(0, 0), 5, 30);
  robot_pick_line(b);
  ASSERT_GT(b->robot_path.count, 0);
  const struct {
    float speed, dab;
  } cases[] = {{0, 1}, {4.5f, 1}, {5.5f, 0}, {20, 0}};
  for (const auto& c : cases) {
    dBodySetLinearVel(bike_frame_body(b), fwd[0] * c.speed, fwd[1] * c.speed, fwd[2] * c.speed);
    robot_drive(b);
    EXPECT_EQ(b->controls.dab, c.dab) << c.speed;
  }
  current_terrain = saved;
  terrain_test::delete_terrain(flat);
}

TEST_F(RobotPick, TurnRadiusStaysFinite) {
  robot_frame f;
  float speed;
  robot_velocity_frame(b, &f, &speed);
  EXPECT_EQ(speed, 0);
  struct {
    float d, side, offset;
  } cases[] = {{20, 0, 1e6f}, {20, 0, 0}, {20, 3, 0}, {20, -3, -1e6f}, {0, 0, 0}, {-5, 2, 10}, {1e-7f, 0, 0}};
  for (const auto& c : cases) {
    line_point a = ahead(c.d);
    const float aim[3] = {a.x + fwd[2] * c.side, a.y, a.z - fwd[0] * c.side};
    const float r = robot_turn_radius(b, aim, c.offset, &f);
    EXPECT_TRUE(std::isfinite(r)) << c.d << " " << c.side << " " << c.offset;
  }
  // Behind the bike: a fixed tight turn toward the aim's side.
  line_point a = ahead(-5);
  const float behind[3] = {a.x, a.y, a.z};
  EXPECT_EQ(std::fabs(robot_turn_radius(b, behind, 0, &f)), 10);
}

TEST_F(RobotPick, GuidePoints) {
  float out[3];
  // A robot without a path heads for its next gate.
  ASSERT_EQ(robot_guide_point(b, out, 0), 1);
  EXPECT_EQ(out[0], 0);
  b->gates_passed = 1;
  ASSERT_EQ(robot_guide_point(b, out, 0), 1);
  EXPECT_EQ(out[0], 50);

  // Any other rider: 4 points on from the nearest point of the fastest line.
  c->robot_personality = 0;
  line_ahead(slot(0, 0), -6, 10);
  slot(0, 0).recorded_segment_ticks = 500;
  line_ahead(slot(0, 1), -6, 10, 5);
  slot(0, 1).recorded_segment_ticks = 400;
  const dReal* f = dBodyGetPosition(bike_frame_body(c));
  ASSERT_EQ(robot_guide_point(c, out, 0), 1);
  // c stands beside b: its nearest point of slot 1 is found from its own place.
  int nearest = 0;
  float best = 1e30f;
  for (int i = 0; i < 10; i++) {
    const line_point& p = slot(0, 1).points[i];
    const float d = (p.x - f[0]) * (p.x - f[0]) + (p.y - f[1]) * (p.y - f[1]) + (p.z - f[2]) * (p.z - f[2]);
    if (d < best) best = d, nearest = i;
  }
  EXPECT_EQ(out[0], slot(0, 1).points[std::min(nearest + 4, 9)].x);
  // An offset beyond the next segment falls back to the gate.
  ASSERT_EQ(robot_guide_point(c, out, 2), 1);
  EXPECT_EQ(out[0], 0);
}

// The bikes' boxes: 4 ft wide, 4 ft behind the frame to 4 ft plus a
// second of travel ahead. One bike straight behind another on the same
// heading must see it, as must bikes side by side, crossing, or one box
// inside another; the first, second and last of these have no edge of one
// box crossing the same edge of the other.
TEST(RobotBoxes, TouchWhereverTheyOverlap) {
  auto frame = [](float heading) {
    robot_frame f = {};
    // Row 0 lateral, row 2 backward, in the ground plane.
    f.row[0][0] = std::cos(heading), f.row[0][2] = -std::sin(heading);
    f.row[2][0] = std::sin(heading), f.row[2][2] = std::cos(heading);
    f.row[1][1] = 1;
    return f;
  };
  struct bike_box {
    float x, z, heading, speed;
  };
  struct row {
    bike_box a, b;
    int touch;
  } rows[] = {
      {{0, 0, 0, 20}, {0, -15, 0, 10}, 1},    // the bike ahead, same heading
      {{0, 0, 0, 20}, {0, -40, 0, 10}, 0},    // beyond one second of travel
      {{0, 0, 0, 10}, {4.5f, 0, 0, 10}, 0},   // neighbouring lanes
      {{0, 0, 0, 10}, {3.5f, 0, 0, 10}, 1},   // rubbing shoulders
      {{0, 0, 0, 10}, {0, -8, 1.5708f, 2}, 1},  // crossing ahead
      {{0, 0, 0, 30}, {0.2f, -10, 0, 0}, 1},  // a small box inside the long one
      {{0, 0, 0, 10}, {30, 30, 0.7f, 10}, 0},  // far away
  };
  for (const row& r : rows) {
    float a[4][2], b[4][2];
    const robot_frame fa = frame(r.a.heading), fb = frame(r.b.heading);
    const float ca[3] = {r.a.x, 0, r.a.z}, cb[3] = {r.b.x, 0, r.b.z};
    robot_box_corners(a, ca, &fa, -2, -(4 + r.a.speed), 2, 4);
    robot_box_corners(b, cb, &fb, -2, -(4 + r.b.speed), 2, 4);
    EXPECT_EQ(robot_boxes_touch(a, b), r.touch) << r.b.x << " " << r.b.z;
    EXPECT_EQ(robot_boxes_touch(b, a), r.touch) << r.b.x << " " << r.b.z;
  }
  float a[4][2], bad[4][2];
  const robot_frame f = frame(0);
  const float c[3] = {0, 0, 0}, nan_centre[3] = {NAN, 0, 0};
  robot_box_corners(a, c, &f, -2, -10, 2, 4);
  robot_box_corners(bad, nan_centre, &f, -2, -10, 2, 4);
  EXPECT_EQ(robot_boxes_touch(a, bad), 0);
}

TEST_F(RobotPick, ABestSlotWithoutPointsIsRetriedNextTick) {
  // Slot 0 is empty and never picked; the line in slot 1, too far away to
  // be near, was picked a tick ago, so it has almost no recency yet. The
  // other empty slots were just picked.
  line_ahead(slot(0, 1), 150, 12);
  for (int k = 2; k < RIDING_LINE_SLOTS; k++) slot(0, k).tick_last_picked = current_tick;
  slot(0, 1).tick_last_picked = current_tick - 1;
  robot_pick_line(b);
  EXPECT_EQ(b->robot_path.count, 0);
  EXPECT_EQ(b->next_segment, 0);
  EXPECT_EQ(b->recent_lines[0], 0);
  EXPECT_EQ(slot(0, 0).tick_last_picked, current_tick);
  // The next tick the line has gained more recency than the empty slot.
  current_tick++;
  robot_pick_line(b);
  EXPECT_EQ(b->robot_path.count, 5 + 12);
  EXPECT_EQ(b->recent_lines[0], slot(0, 1).id);
}

TEST_F(RobotPick, AnEmptySlotIsNotNearTheBike) {
  // Counted as at distance 0, the empty slot 0 would score 10 and beat,
  // tick after tick, a line starting 20 ft away (about 5.8 + 1).
  line_ahead(slot(0, 1), 20, 12);
  robot_pick_line(b);
  EXPECT_EQ(b->robot_path.count, 5 + 12);
  EXPECT_EQ(b->recent_lines[0], slot(0, 1).id);
}

// The lean steer damps the roll rate in the roll angle's own sense (about
// the frame's z axis): rolling to the left (roll growing) on a straight, the
// robot steers right to stand the bike up. Taken about the forward axis the
// sign turns round and the steer feeds the roll: robots fall on the first
// straight.
TEST_F(RobotPick, LeanSteerDampsTheRollRate) {
  line_ahead(slot(0, 0), 5, 40);
  robot_pick_line(b);
  ASSERT_GT(b->robot_path.count, 0);
  b->advance_tick = current_tick;
  b->front_wheel.report.depth = 0.01f;
  for (float& v : b->front_wheel.report.velocity) v = 0;
  for (float rate : {1.0f, -1.0f}) {
    dBodySetLinearVel(bike_frame_body(b), fwd[0] * 30, fwd[1] * 30, fwd[2] * 30);
    dBodySetAngularVel(bike_frame_body(b), 0, 0, rate);
    robot_drive(b);
    EXPECT_EQ(b->controls.steer, rate > 0 ? 1 : -1) << rate;
  }
}
