// The physics step's terms against numbers worked by hand from their
// formulas: fork and shock springs, the steering torques and the bump
// timer, the joint reaction cancelling, crashes, the feet and the pivot.
#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_draw.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "tests/bike/bike_test_support.h"

namespace {

const float PI = 3.14159265358979f;

class PhysicsTerms : public flat_field_bike_test {
 protected:
  void SetUp() override {
    // High above the ground: nothing touches unless a test says so.
    start(40);
  }
  // Turns a body by angle about the line through anchor along axis.
  static void turn_body(dBodyID body, const dReal anchor[3], const dReal axis[3], float angle) {
    dMatrix3 r, out;
    dRFromAxisAndAngle(r, axis[0], axis[1], axis[2], angle);
    const dReal* p = dBodyGetPosition(body);
    const dReal d[3] = {p[0] - anchor[0], p[1] - anchor[1], p[2] - anchor[2]};
    dReal q[3];
    for (int i = 0; i < 3; i++) q[i] = anchor[i] + r[i * 4] * d[0] + r[i * 4 + 1] * d[1] + r[i * 4 + 2] * d[2];
    dBodySetPosition(body, q[0], q[1], q[2]);
    dMultiply0(out, r, dBodyGetRotation(body), 3, 3, 3);
    dBodySetRotation(body, out);
  }
  static void torque_of(dBodyID body, float out[3]) {
    const dReal* t = dBodyGetTorque(body);
    for (int i = 0; i < 3; i++) out[i] = (float)t[i];
  }
  static void force_of(dBodyID body, float out[3]) {
    const dReal* f = dBodyGetForce(body);
    for (int i = 0; i < 3; i++) out[i] = (float)f[i];
  }
  // The steering axis in world coordinates (the frame stands unturned).
  void steering_axis(float out[3]) const {
    const bike_model& m = b->model;
    float l = 0;
    for (int i = 0; i < 3; i++) {
      out[i] = m.fork_upper_position[i] - m.fork_lower_position[i];
      l += out[i] * out[i];
    }
    for (int i = 0; i < 3; i++) out[i] /= std::sqrt(l);
  }
};

// Fork force over its travel: travel 1 ft and oil level 0.25 ft, so the air
// spring at half travel is 82.46169 x (1.25 / 0.75 - 1).
TEST_F(PhysicsTerms, ForkForceAcrossItsTravel) {
  const struct {
    float x, spring, preload, force;
  } cases[] = {
      {0, 40, 0.1f, 0},             // full extension: the ramp is 0
      {-1.0f / 64, 40, 0.1f, 2.8344f},  // half way up the ramp
      {-1.0f / 32, 40, 0.1f, 7.3644f},  // the ramp complete
      {-0.25f, 40, 0.1f, 34.6154f},
      {-0.5f, 0, 0, 54.9745f},          // the air spring alone
      {-0.5f, 40, 0.1f, 78.9745f},
      {-0.9f, 40, 0.1f, 252.0443f},     // the air spring stiffens near the end
      {-0.25f, 40, -1, -9.3846f},       // pulled out: the motor turns round
  };
  dJointID slider = b->joints[BIKE_FORK_SLIDER];
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    b->model.fork_travel = 1;
    b->setup.fork_oil = 0.25f;
    b->setup.fork_spring = c.spring;
    b->setup.fork_preload = c.preload;
    dVector3 axis;
    dJointGetSliderAxis(slider, axis);
    // The slider's position grows along its axis: move the lower leg by x.
    for (int body : {BIKE_FORK_LOWER, BIKE_FRONT_WHEEL}) {
      const dReal* p = dBodyGetPosition(b->bodies[body]);
      dBodySetPosition(b->bodies[body], p[0] - axis[0] * c.x, p[1] - axis[1] * c.x, p[2] - axis[2] * c.x);
    }
    ASSERT_NEAR(dJointGetSliderPosition(slider), c.x, 1e-5) << c.x;
    bike_physics_step(b, 1);
    EXPECT_NEAR(dJointGetSliderParam(slider, dParamFMax), std::fabs(c.force), 2e-3) << c.x << " " << c.preload;
    EXPECT_EQ(dJointGetSliderParam(slider, dParamVel), c.force >= 0 ? 1000 : -1000) << c.x;
    dJointGroupEmpty(contact_group);
  }
}

// Shock torque at the swingarm pivot: travel 0.5 rad, linkage 2 and 3,
// spring 100, preload 0.05; at a = -0.25 the ratio is 3 and the stroke 1.25.
TEST_F(PhysicsTerms, ShockTorqueAtTheSwingarm) {
  const struct {
    float angle, torque;
  } cases[] = {{0, 0}, {-0.5f / 64, 8.2767f}, {-0.5f / 32, 23.4045f}, {-0.25f, 390}, {-0.5f, 1220}};
  dJointID pivot = b->joints[BIKE_SWINGARM_PIVOT];
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    b->model.swingarm_travel = 0.5f;
    b->model.linkage_ratio[0] = 2, b->model.linkage_ratio[1] = 3;
    b->setup.shock_spring = 100;
    b->setup.shock_preload = 0.05f;
    dVector3 anchor, axis;
    dJointGetHingeAnchor(pivot, anchor);
    dJointGetHingeAxis(pivot, axis);
    // The hinge angle is the swingarm's turn against the frame.
    float turn = c.angle;
    turn_body(b->bodies[BIKE_SWINGARM], anchor, axis, -turn);
    if (std::fabs(dJointGetHingeAngle(pivot) - c.angle) > 1e-4) {
      turn_body(b->bodies[BIKE_SWINGARM], anchor, axis, 2 * turn);
    }
    ASSERT_NEAR(dJointGetHingeAngle(pivot), c.angle, 1e-4) << c.angle;
    bike_physics_step(b, 1);
    EXPECT_NEAR(dJointGetHingeParam(pivot, dParamFMax), c.torque, 2e-3 * (1 + c.torque)) << c.angle;
    EXPECT_EQ(dJointGetHingeParam(pivot, dParamVel), 1000) << c.angle;
    dJointGroupEmpty(contact_group);
  }
}

// The steering torque of one step on an upright bike: roll damping 60,
// steering strength 75, max steering force 400, the landing boost spent.
// The torque goes to the front wheel along the steering axis and its
// opposite to the frame; nothing else adds a torque with the steering
// damper, the clutch and the dab out of the way.
TEST_F(PhysicsTerms, StabilityTorqueBumpTimerAndLeanFollowing) {
  const struct {
    const char* name;
    int ground;
    float roll_rate, steer, bump, direct, speed, max_force, torque;
  } cases[] = {
      {"roll damping", 1, 2, 0, 0, 1, 0, 400, 1.5f * 120},
      {"clamped to the max force", 1, 5, 0, 0, 1, 0, 400, 400},
      {"max force 0", 1, 2, 1, 0, 1, 0, 0, 0},
      {"input torque", 1, 0, 0.5f, 0, 1, 0, 400, 1.5f * 37.5f},
      {"bump 256 reverses in full", 1, 2, 0, 257, 1, 0, 400, -1.5f * 120},
      {"bump 224 reverses half", 1, 2, 0, 225, 1, 0, 400, -1.5f * 60},
      {"bump 96 clamps to 100", 1, 2, 0, 97, 1, 0, 400, 1.5f * 100},
      {"bump 96 below the clamp", 1, 1, 0, 97, 1, 0, 400, 1.5f * 60},
      // In the air: only the bar's centring (0 here) and the steer input.
      {"in the air", 0, 2, 0.5f, 0, 1, 0, 400, 1.5f * 37.5f},
      // Half lean-following at 10 ft/s: A = lim (1 - (8/9)^4), the rate
      // asked is -2.5 A, and J saturates at the steering strength; the
      // input torque, already scaled by the direct share, is scaled again.
      {"lean following", 1, 0, 1, 0, 0.5f, 10, 400, 1.5f * (18.75f + 37.5f)},
  };
  float axis[3];
  steering_axis(axis);
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    bike_setup& s = b->setup;
    s.roll_damping = 60, s.leveling = 20, s.steering_strength = 75, s.direct_steering = c.direct;
    s.max_steering_force = c.max_force, s.steering_damping = 0, s.slow_damping_speed = 0;
    b->landing_boost = 1;
    b->bump_timer = c.bump;
    b->controls.steer = c.steer;
    b->controls.clutch = 0;
    b->front_wheel.report.depth = c.ground ? 0.01f : 0;
    b->rear_wheel.report.depth = 0;
    // The frame rolls about its own z axis; the front wheel spins forward.
    dBodySetAngularVel(b->bodies[BIKE_FRAME], 0, 0, c.roll_rate);
    dBodySetLinearVel(b->bodies[BIKE_FRAME], 0, 0, -c.speed);
    dBodySetAngularVel(b->bodies[BIKE_FRONT_WHEEL], -10, 0, 0);
    ASSERT_GT(dJointGetHingeAngleRate(b->joints[BIKE_FRONT_AXLE]), PI / 4) << c.name;
    bike_physics_step(b, 1);
    float wheel[3], frame[3];
    torque_of(b->bodies[BIKE_FRONT_WHEEL], wheel);
    torque_of(b->bodies[BIKE_FRAME], frame);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(wheel[i], c.torque * axis[i], 1e-3f * (1 + std::fabs(c.torque))) << c.name << " " << i;
      EXPECT_NEAR(frame[i], -c.torque * axis[i], 1e-3f * (1 + std::fabs(c.torque))) << c.name << " " << i;
    }
    dJointGroupEmpty(contact_group);
  }
}

// The steering damper: k (a (a . o) - o) on the front wheel, its opposite on
// the frame, whatever the spin about the axle; taken implicitly, scaled by
// 1 / (1 + k h / I) with I the reduced inertia about that direction through
// the steering head of the wheel, fork and slider against the rest of the
// bike (2.8387 slug ft^2 here, summed with the parallel-axis terms by a
// separate program from the bodies' masses).
TEST_F(PhysicsTerms, SteeringDamperTorque) {
  b->setup.steering_damping = 45;
  b->setup.max_steering_force = 0;
  b->controls.clutch = 0;
  dBodySetAngularVel(b->bodies[BIKE_FRONT_WHEEL], 30, 2, -1);
  bike_physics_step(b, 1);
  float wheel[3], frame[3];
  torque_of(b->bodies[BIKE_FRONT_WHEEL], wheel);
  torque_of(b->bodies[BIKE_FRAME], frame);
  // 45 x (0, -2, 1) x 0.889802.
  const float expected[3] = {0, -80.0821f, 40.0411f};
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(wheel[i], expected[i], 2e-3f) << i;
    EXPECT_NEAR(frame[i], -expected[i], 2e-3f) << i;
  }
}

// The joint reactions of the last world step, summed about the frame, are
// taken off the frame: F = f1 + f2 over the joints and M = t1 + t2 + r1 x f1
// + r2 x f2 with r from the frame's position.
TEST_F(PhysicsTerms, JointReactionsAreCancelledOnTheFrame) {
  for (auto& f : b->joint_feedback) f = dJointFeedback{};
  // The rider joint (rider, frame): the rider is 1 ft above the frame here.
  const dReal* fp = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  dBodySetPosition(b->bodies[BIKE_RIDER], fp[0], fp[1] + 1, fp[2]);
  dJointFeedback& r = b->joint_feedback[BIKE_RIDER_JOINT];
  r.f1[0] = 10, r.f1[1] = 0, r.f1[2] = 0;
  r.t1[2] = 3;
  r.f2[1] = -4;
  r.t2[0] = 1;
  const float F[3] = {10, -4, 0};
  // M = t1 + t2 + (0, 1, 0) x (10, 0, 0) + 0 x f2 = (1, 0, 3) + (0, 0, -10).
  const float M[3] = {1, 0, -7};
  current_tick = 1;
  bike_cancel_joint_reactions(b);
  float force[3], torque[3];
  force_of(b->bodies[BIKE_FRAME], force);
  torque_of(b->bodies[BIKE_FRAME], torque);
  for (int i = 0; i < 3; i++) EXPECT_EQ(force[i], 0) << "not before tick 2";
  current_tick = 2;
  bike_cancel_joint_reactions(b);
  force_of(b->bodies[BIKE_FRAME], force);
  torque_of(b->bodies[BIKE_FRAME], torque);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(force[i], -F[i], 1e-4f) << i;
    EXPECT_NEAR(torque[i], -M[i], 1e-4f) << i;
  }
  // Crashed, the rider's joint is open and nothing is cancelled.
  dBodySetForce(b->bodies[BIKE_FRAME], 0, 0, 0);
  b->crash_timer = 300;
  bike_cancel_joint_reactions(b);
  force_of(b->bodies[BIKE_FRAME], force);
  EXPECT_EQ(force[0], 0);
}

// A rider thrown off leaves his seat: the rider springs, were they kept on
// while crashed, would hold him there with their hard stop and undo the
// crash.
TEST_F(PhysicsTerms, CrashedRiderIsNotHeldByTheRiderSprings) {
  bike_translate(b, 0, -29.7f, 0);  // on the ground
  auto tick = [&] {
    bike_collide_track(b);
    dWorldStep(physics_world, TICK_SECONDS);
    dJointGroupEmpty(contact_group);
    bike_physics_step(b, 1);
    current_tick++;
  };
  for (int i = 0; i < 64; i++) tick();
  bike_start_crash(b);
  const dReal* p = dBodyGetPosition(b->bodies[BIKE_RIDER]);
  dBodySetLinearVel(b->bodies[BIKE_RIDER], 0, 10, -25);
  // How far from his seat the rider gets while the crash timer holds.
  float rest[3];
  for (int i = 0; i < 3; i++) rest[i] = b->model.rider_position[i] - b->model.frame_position[i];
  float farthest = 0;
  for (int i = 0; i < 64; i++) {
    tick();
    dVector3 seat;
    dBodyGetRelPointPos(b->bodies[BIKE_FRAME], rest[0], rest[1], rest[2], seat);
    const float d[3] = {(float)(p[0] - seat[0]), (float)(p[1] - seat[1]), (float)(p[2] - seat[2])};
    farthest = std::fmax(farthest, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  }
  // Held by the arm ropes he gets about 1.6 ft away; the springs would
  // keep him within half a foot of the seat.
  EXPECT_GT(farthest, 1.0f);
  EXPECT_GT(b->crash_timer, 0);
}

// A crash with a foot down starts the feet where the drawing has them, so
// they do not jump to the pegs.
TEST_F(PhysicsTerms, CrashFeetStartWhereTheDrawnFeetAre) {
  bike_translate(b, 0, -29.7f, 0);
  // Leaning left with the foot fully down: the left foot is on the ground.
  dVector3 anchor = {256, 10, 256};
  const dReal axis[3] = {0, 0, 1};
  for (dBodyID body : b->bodies) turn_body(body, anchor, axis, 0.4f);
  b->controls.foot_down = 1;
  float left[3], right[3], lw, rw;
  bike_foot_positions(b, left, &lw, right, &rw);
  ASSERT_EQ(lw, 1);
  float peg[3];
  dVector3 pw;
  dBodyGetRelPointPos(b->bodies[BIKE_FRAME], b->model.foot_pegs[0][0], b->model.foot_pegs[0][1],
                      b->model.foot_pegs[0][2], pw);
  for (int i = 0; i < 3; i++) peg[i] = (float)pw[i];
  ASSERT_GT(std::fabs(left[1] - peg[1]), 0.25f) << "the foot down is off the peg";
  bike_start_crash(b);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(b->feet[0].position[i], left[i], 1e-5f) << i;
    EXPECT_NEAR(b->feet[1].position[i], right[i], 1e-5f) << i;
  }
  // And the first crashed drawing shows them there.
  float drawn_left[3], drawn_right[3];
  bike_foot_positions(b, drawn_left, nullptr, drawn_right, nullptr);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(drawn_left[i], left[i], 1e-4f) << i;
}

// Backing up: the push toward 4 x phase ft/s backwards, phase = (1 - cos(2 pi
// (tick mod 128) / 127)) / 2; under 0.25 ft/s of difference nothing, then
// the force ramps to its 2000 lbf limit. The foot is down for the tick only.
TEST_F(PhysicsTerms, BackUpPhase) {
  const struct {
    int tick;
    float force;
  } cases[] = {{1024, 0}, {1032, 0}, {1040, 551.295f}, {1056, 2000}, {1088, 2000}};
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    current_tick = c.tick;
    b->controls.back_up = 1;
    b->controls.dab = 0.25f;
    bike_physics_step(b, 1);
    float f[3];
    force_of(b->bodies[BIKE_FRAME], f);
    EXPECT_NEAR(f[0], 0, 1e-3f) << c.tick;
    EXPECT_NEAR(f[1], 0, 1e-3f) << c.tick;
    // Backwards is the frame's +z.
    EXPECT_NEAR(f[2], c.force, 0.05f) << c.tick;
    EXPECT_EQ(b->controls.dab, 0.25f) << c.tick;
    dJointGroupEmpty(contact_group);
  }
}

// The dab push on a stopped or slow bike, leaning by phi about z: P is
// -400 leaning right (the push stands it up), scaled down within pi/32 of
// upright, and at 10 ft/s, where the lean-following angle exceeds the lean,
// given only while steering toward the low side. It acts at the frame point
// (0, 4, 0): (0, |P| / 8, 0) in the world plus (P, 0, 0) in the frame.
TEST_F(PhysicsTerms, DabPush) {
  const struct {
    float phi, speed, steer, fx, fy;
  } cases[] = {
      {-0.3f, 0, 0, -382.1346f, 168.2081f},
      {0.3f, 0, 0, 382.1346f, 168.2081f},
      {-0.3f, 10, 0, 0, 0},
      {-0.3f, 10, -1, -382.1346f, 168.2081f},
      {-0.3f, 10, 1, 0, 0},
      {0.05f, 0, 0, 40.6927f, 7.1293f},
      {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 0, 1, c.phi);
    dBodySetRotation(b->bodies[BIKE_FRAME], r);
    dBodySetLinearVel(b->bodies[BIKE_FRAME], 0, 0, -c.speed);
    b->front_wheel.report.depth = b->rear_wheel.report.depth = 0.1f;
    b->controls.dab = 1;
    b->controls.steer = c.steer;
    b->bump_timer = 0;
    bike_step_dab(b);
    float f[3];
    force_of(b->bodies[BIKE_FRAME], f);
    EXPECT_NEAR(f[0], c.fx, 1e-3f) << c.phi << " " << c.speed << " " << c.steer;
    EXPECT_NEAR(f[1], c.fy, 1e-3f) << c.phi << " " << c.speed << " " << c.steer;
    EXPECT_NEAR(f[2], 0, 1e-3f);
  }
}

// The crashed legs of one tick, the rider upright (his down axis -y): a
// free foot only gains 32 h of fall speed, damped by 0.9375; a foot beyond
// the leg's reach comes back to it and moves with the hip along the leg; a
// foot above the plane one foot below the left hip is put on that plane.
TEST_F(PhysicsTerms, CrashedLegs) {
  const bike_model& m = b->model;
  ASSERT_EQ(m.hips[0][1], m.hips[1][1]);
  b->crash_timer = 400;
  b->controls.foot_down = 0.5f;
  dBodySetLinearVel(b->bodies[BIKE_RIDER], 0, -5, 0);
  const dReal* rp = dBodyGetPosition(b->bodies[BIKE_RIDER]);
  float hip[2][3];
  for (int s = 0; s < 2; s++)
    for (int i = 0; i < 3; i++) hip[s][i] = (float)rp[i] + m.hips[s][i];
  const float leg = m.thigh + m.shin;
  ASSERT_GT(leg, 1.5f);
  // Left: ten feet below its hip, out of reach. Right: half a foot below.
  for (int i = 0; i < 3; i++) {
    b->feet[0].position[i] = hip[0][i] - (i == 1 ? 10 : 0);
    b->feet[1].position[i] = hip[1][i] - (i == 1 ? 0.5f : 0);
    b->feet[0].velocity[i] = b->feet[1].velocity[i] = 0;
  }
  bike_step_crashed_legs(b);
  EXPECT_FLOAT_EQ(b->controls.foot_down, 0.5f - 4.0f / 128);
  EXPECT_NEAR(b->feet[0].position[1], hip[0][1] - leg, 1e-4f);
  EXPECT_NEAR(b->feet[0].velocity[1], -5, 1e-4f);
  EXPECT_NEAR(b->feet[1].position[1], hip[1][1] - 1, 1e-4f);
  EXPECT_NEAR(b->feet[1].velocity[1], -5, 1e-4f) << "the rider's speed along the plane's normal";
  for (int s = 0; s < 2; s++) {
    EXPECT_NEAR(b->feet[s].position[0], hip[s][0], 1e-4f);
    EXPECT_NEAR(b->feet[s].position[2], hip[s][2], 1e-4f);
  }
  // A free foot well within reach and below the plane only falls.
  dBodySetLinearVel(b->bodies[BIKE_RIDER], 0, 0, 0);
  for (int i = 0; i < 3; i++) b->feet[1].position[i] = hip[1][i] - (i == 1 ? 1.25f : 0);
  for (float& v : b->feet[1].velocity) v = 0;
  bike_step_crashed_legs(b);
  EXPECT_NEAR(b->feet[1].position[1], hip[1][1] - 1.25f, 1e-5f);
  EXPECT_NEAR(b->feet[1].velocity[1], -0.25f * 0.9375f, 1e-6f);
}

// Bump timers of a bike pair: 192 for both front ends, 256 for the bike
// whose front end alone struck, -640 for the bike it struck (unless its own
// timer is positive); the positive ones only for bikes moving at 5 ft/s.
TEST_F(PhysicsTerms, BikePairBumpTimers) {
  bike* o = bike_create("crf250(2009)", 1, "2", nullptr, nullptr, nullptr, nullptr);
  // Puts k (turned by heading about y) with its wheel w at the point.
  auto place = [](bike* k, float heading, dBodyID wheel_of_k, const dReal at[3]) {
    bike_reset_pose(k);
    bike_rotate(k, 0, 1, 0, heading);
    const dReal* w = dBodyGetPosition(wheel_of_k);
    bike_translate(k, (float)(at[0] - w[0]), (float)(at[1] - w[1]), (float)(at[2] - w[2]));
  };
  auto moving = [](bike* k, float speed, float heading) {
    for (dBodyID body : k->bodies) dBodySetLinearVel(body, -std::sin(heading) * speed, 0, -std::cos(heading) * speed);
  };
  const struct {
    const char* name;
    int head_on;  // o faces b, front wheel to front wheel; else o ahead of b
    float speed_b, speed_o, bump_o, expect_b, expect_o;
  } cases[] = {
      {"front into the rear", 0, 30, 20, 0, 256, -640},
      {"the struck bike's own bump stays", 0, 30, 20, 100, 256, 100},
      {"a still bike strikes nothing", 0, 0, 20, 0, 0, -640},
      {"head on", 1, 20, 20, 0, 192, 192},
      {"head on against a still bike", 1, 20, 0, 0, 192, 0},
  };
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    const dReal* fw = dBodyGetPosition(b->bodies[BIKE_FRONT_WHEEL]);
    // Half a foot of overlap along the bike's heading (-z).
    const dReal at[3] = {fw[0], fw[1], fw[2] - (c.head_on ? 1.5 : 1.0)};
    const float heading = c.head_on ? PI : 0;
    place(o, heading, o->bodies[c.head_on ? BIKE_FRONT_WHEEL : BIKE_REAR_WHEEL], at);
    moving(b, c.speed_b, 0);
    moving(o, c.speed_o, heading);
    b->bump_timer = 0;
    o->bump_timer = c.bump_o;
    const int bits = bike_collide_bikes(b, o, 0);
    EXPECT_NE(bits, 0) << c.name;
    EXPECT_EQ(b->bump_timer, c.expect_b) << c.name;
    EXPECT_EQ(o->bump_timer, c.expect_o) << c.name;
    EXPECT_EQ(b->last_contact_tick, current_tick) << c.name;
    dJointGroupEmpty(contact_group);
  }
  bike_destroy(o);
}

}  // namespace
