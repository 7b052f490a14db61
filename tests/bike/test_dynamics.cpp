// The physics step, drivetrain, crashes and dabbing of one or two bikes on
// small hand-made terrains.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/shapes.h"
#include "game/net_state.h"
#include "tests/bike/bike_test_support.h"

namespace {

const float PI = 3.14159265358979f;

// These tests either run whole ticks through `race_tick` or set the state by hand and call one
// bike function directly. In the second kind no world step runs, so wheel reports, forces and
// velocities hold what the test wrote until the function reads them.
class Dynamics : public flat_field_bike_test {
 protected:
  void SetUp() override {
    start(10.3f);
  }
  // One tick in the race tick's order for the bikes given.
  void race_tick(std::initializer_list<bike*> bikes) {
    // Contacts have to be made before `dWorldStep`, which solves them, and dropped right after it,
    // or they would still act in the next tick. `bike_physics_step` comes last, so the forces it
    // adds wait for the next world step, and it sees `current_tick` before the increment.
    for (bike* k : bikes) bike_collide_track(k);
    dWorldStep(physics_world, TICK_SECONDS);
    dJointGroupEmpty(contact_group);
    for (bike* k : bikes) bike_physics_step(k, 1);
    current_tick++;
  }
  void ticks(int n, std::initializer_list<bike*> bikes) {
    for (int i = 0; i < n; i++) race_tick(bikes);
  }
  static void set_all_velocities(bike* k, float vx, float vy, float vz) {
    for (dBodyID body : k->bodies) dBodySetLinearVel(body, vx, vy, vz);
  }
  // `limit` bounds each component of linear velocity only; positions, angular velocities and the
  // engine's state just have to be finite. The finite check is needed besides the limit, because a
  // comparison with NaN is false and would let it pass.
  static bool finite_and_near(const bike* k, float limit) {
    for (dBodyID body : k->bodies) {
      const dReal* p = dBodyGetPosition(body);
      const dReal* v = dBodyGetLinearVel(body);
      const dReal* w = dBodyGetAngularVel(body);
      for (int i = 0; i < 3; i++) {
        if (!std::isfinite(p[i]) || !std::isfinite(v[i]) || !std::isfinite(w[i])) return false;
        if (std::fabs(v[i]) > limit) return false;
      }
    }
    return std::isfinite(k->engine_speed) && std::isfinite(k->engine_angle);
  }
  // Engine speed per unit of rear wheel speed in the gear selected at the time of the call, so set
  // the gear first.
  float overall_ratio() const {
    return b->model.primary_ratio * b->model.gear_ratios[b->controls.gear] * b->setup.final_drive;
  }
};

TEST_F(Dynamics, RollAngleSignsAndAVerticalForwardAxis) {
  dBodyID frame = b->bodies[BIKE_FRAME];
  EXPECT_NEAR(bike_roll_angle(frame), 0, 1e-6);
  dMatrix3 r;
  // Leaning to the right: the up axis turns toward +x about the forward (-z) axis.
  dRFromAxisAndAngle(r, 0, 0, -1, 0.3);
  dBodySetRotation(frame, r);
  EXPECT_NEAR(bike_roll_angle(frame), -0.3, 1e-5);
  // Turning about -z by 0.3 takes the up axis to (sin 0.3, cos 0.3, 0), toward +x, and reads as
  // -0.3. A lean to the left is therefore positive.
  dRFromAxisAndAngle(r, 0, 0, -1, -0.3);
  dBodySetRotation(frame, r);
  EXPECT_NEAR(bike_roll_angle(frame), 0.3, 1e-5);
  // Nose straight up or down: no heading, a defined 0.
  for (double a : {PI / 2.0, -PI / 2.0}) {
    dRFromAxisAndAngle(r, 1, 0, 0, a);
    dBodySetRotation(frame, r);
    EXPECT_EQ(bike_roll_angle(frame), 0.0f);
  }
}

TEST_F(Dynamics, PushToVelocityIsHorizontalAndRamped) {
  dBodyID frame = b->bodies[BIKE_FRAME];
  const float zero[3] = {0, 0, 0};
  struct {
    float vx, vy;
    float expect_fx;
  } cases[] = {{0.2f, 0, 0}, {0, 5, 0}, {1.5f, 0, -1000 * (1.25f * 0.8f) / 1.5f * 1.5f}, {10, 0, -1000}};
  for (const auto& c : cases) {
    // No world step runs here to clear the accumulator, so a force left from the previous case
    // would be counted again.
    dBodySetForce(frame, 0, 0, 0);
    dBodySetLinearVel(frame, c.vx, c.vy, 0);
    bike_push_to_velocity(frame, 1000, zero);
    const dReal* f = dBodyGetForce(frame);
    EXPECT_NEAR(f[0], c.expect_fx, 1e-2) << c.vx << " " << c.vy;
    EXPECT_EQ(f[1], 0);
  }
}

TEST_F(Dynamics, EngineTorqueCurveEndsAndWheelieCut) {
  const bike_model& m = b->model;
  b->controls.throttle = 0;
  b->engine_speed = 0;
  EXPECT_FLOAT_EQ(bike_engine_torque(b), m.closed_torque[0]);
  // 9.549296 is 60 / (2 pi), which turns rad/s into rpm. The torque tables have an entry for every
  // 500 rpm: 1500 rpm reads entry 3, and 6000 rpm further down reads entry 12.
  b->engine_speed = 1500 / 9.549296f;
  EXPECT_NEAR(bike_engine_torque(b), m.closed_torque[3], 1e-3);
  // 24500 / 500 = 49 is the last entry checked; 40000 rpm would be entry 80 and must stay at 49
  // rather than read past it.
  for (float rpm : {24500.0f, 40000.0f}) {
    b->engine_speed = rpm / 9.549296f;
    b->controls.throttle = 1;
    EXPECT_NEAR(bike_engine_torque(b), m.full_torque[49], 1e-3);
  }
  b->engine_speed = -100;  // turning backwards reads the first entry
  EXPECT_NEAR(bike_engine_torque(b), m.full_torque[0], 1e-3);
  // Stop wheelies: front up, rear down, nose not dropping.
  b->engine_speed = 6000 / 9.549296f;
  b->flags |= BIKE_FLAG_STOP_WHEELIES;
  b->front_wheel.report.depth = 0;
  b->rear_wheel.report.depth = 0.1f;
  EXPECT_EQ(bike_engine_torque(b), 0.0f);
  b->controls.throttle = 0;
  // The wheelie cut only removes driving torque. With the throttle closed, a negative table value
  // still brakes the engine, hence the minimum with 0.
  EXPECT_NEAR(bike_engine_torque(b), std::fmin(m.closed_torque[12], 0.0f), 1e-3);
}

TEST_F(Dynamics, LockedClutchHoldsTheGearRatio) {
  for (int gear : {0, 2}) {
    // `bike_translate` moves the bike by an offset, so the pose has to be reset first for each
    // gear to start from the same place.
    bike_reset_pose(b);
    bike_translate(b, 256, 10.3f, 256);
    b->controls.gear = gear;
    bike_set_clutch(b, 1);
    bike_set_auto_clutch_rpm(b, 0);
    bike_set_throttle(b, 0.6f);
    ticks(300, {b});
    const float wheel = (float)dJointGetHingeAngleRate(b->joints[BIKE_REAR_AXLE]);
    // The wheel must really be turning before its rate is used as a divisor; near zero the ratio
    // would mean nothing.
    ASSERT_GT(wheel, 5) << "gear " << gear;
    EXPECT_NEAR(b->engine_speed / wheel, overall_ratio(), 0.02 * overall_ratio()) << "gear " << gear;
  }
}

TEST_F(Dynamics, ClutchOutLetsTheEngineAngleFollowTheWheel) {
  bike_set_clutch(b, 0);
  bike_set_throttle(b, 1);
  set_all_velocities(b, 0, 0, -20);
  ticks(64, {b});
  // No world step has run since the last `bike_physics_step`, so this is the same wheel angle that
  // step worked from.
  const float wheel = (float)dJointGetHingeAngle(b->joints[BIKE_REAR_AXLE]);
  // The last step moved the angle by h * speed / N after the wind-up limit.
  const float expect = wheel + (float)TICK_SECONDS * b->engine_speed / overall_ratio();
  // The two angles may differ by whole turns. `std::remainder` brings the difference into -pi to
  // pi, so one of 2 pi counts as 0.
  float d = std::remainder(b->engine_angle - expect, 2 * PI);
  EXPECT_NEAR(d, 0, 1e-3);
}

TEST_F(Dynamics, AutoShiftOnlyEvery32TicksAndNotWhileSpinning) {
  b->flags |= BIKE_FLAG_AUTO_SHIFT;
  dJointID pivot = b->joints[BIKE_SWINGARM_PIVOT];
  ticks(64, {b});  // settle: the swingarm compressed
  ASSERT_LT(dJointGetHingeAngle(pivot), -0.01);
  // Roll fast enough in first gear to be above the shift-up point.
  const float rate = b->model.shift_up_rpm * 1.2f / 9.549296f / overall_ratio();
  // The axle's hinge rate is relative to the swingarm, so the wheel gets the swingarm's own
  // angular velocity plus the wanted rate about the axle. The rate is subtracted because rolling
  // forward, toward -z, is a turn about -x.
  auto spin_rear = [&] {
    const dReal* w = dBodyGetAngularVel(b->bodies[BIKE_SWINGARM]);
    dVector3 axle;
    dBodyVectorToWorld(b->bodies[BIKE_SWINGARM], 1, 0, 0, axle);
    dBodySetAngularVel(b->bodies[BIKE_REAR_WHEEL], w[0] - axle[0] * rate, w[1] - axle[1] * rate,
                       w[2] - axle[2] * rate);
  };
  b->controls.gear = 0;
  // 33 leaves 1 when divided by 32, so no shift may happen although the wheel is fast enough; 64
  // below is a multiple and allows one.
  current_tick = 33;
  spin_rear();
  b->rear_wheel.report.depth = 0;
  bike_step_drivetrain(b);
  EXPECT_EQ(b->controls.gear, 0) << "not a multiple of 32";
  current_tick = 64;
  b->rear_wheel.report.depth = 0.1f;
  b->rear_wheel.report.velocity[0] = 3;  // sliding on the ground
  bike_step_drivetrain(b);
  EXPECT_EQ(b->controls.gear, 0) << "spinning on the ground";
  // Same tick and wheel, but a slide of 1 instead of 3 no longer counts as spinning, so the shift
  // may go through.
  b->rear_wheel.report.velocity[0] = 1;
  bike_step_drivetrain(b);
  const float measured = (float)dJointGetHingeAngleRate(b->joints[BIKE_REAR_AXLE]);
  // The shift is expected only if the measured wheel rate still puts the engine above the shift-up
  // point. First gear is written out because `overall_ratio` would use the new gear once the shift
  // has happened.
  if (b->model.gear_ratios[0] * b->model.primary_ratio * b->setup.final_drive * measured * 9.549296f >
      b->model.shift_up_rpm) {
    EXPECT_EQ(b->controls.gear, 1);
  }
}

// The brakes are read back as the largest torque of the axle hinges' motors, where 0 means
// released. Both levers stay fully on throughout, so a change comes from the flags and the wheel
// reports alone.
TEST_F(Dynamics, AntilockAndStoppieReleaseTheBrakes) {
  dJointID front = b->joints[BIKE_FRONT_AXLE], rear = b->joints[BIKE_REAR_AXLE];
  bike_set_front_brake(b, 1);
  bike_set_rear_brake(b, 1);
  b->flags = BIKE_FLAG_FRONT_ANTILOCK | BIKE_FLAG_REAR_ANTILOCK;
  struct {
    float front_depth, front_slide, rear_depth, rear_slide;
    bool front_on, rear_on;
  } cases[] = {
      {0.1f, 1.0f, 0.1f, 1.0f, true, true},   // gripping
      {0.1f, 2.5f, 0.1f, 1.0f, false, true},  // front slides
      {0.1f, 1.0f, 0.1f, 2.5f, true, false},  // rear slides
      {0.0f, 9.0f, 0.0f, 9.0f, true, true},   // in the air nothing slides
  };
  for (const auto& c : cases) {
    b->front_wheel.report.depth = c.front_depth;
    b->front_wheel.report.velocity[0] = c.front_slide;
    b->rear_wheel.report.depth = c.rear_depth;
    b->rear_wheel.report.velocity[0] = c.rear_slide;
    bike_step_drivetrain(b);
    EXPECT_EQ(dJointGetHingeParam(front, dParamFMax) > 0, c.front_on) << c.front_slide;
    EXPECT_EQ(dJointGetHingeParam(rear, dParamFMax) > 0, c.rear_on) << c.rear_slide;
  }
  // Assigning the flags also switches the antilock off. The front slide is still 9 from the last
  // row, and with the wheel now on the ground antilock would release the brake for the wrong
  // reason.
  b->flags = BIKE_FLAG_STOP_STOPPIES;
  b->front_wheel.report.depth = 0.1f;
  b->rear_wheel.report.depth = 0;
  bike_step_drivetrain(b);
  EXPECT_EQ(dJointGetHingeParam(front, dParamFMax), 0);
  b->rear_wheel.report.depth = 0.1f;
  bike_step_drivetrain(b);
  EXPECT_NEAR(dJointGetHingeParam(front, dParamFMax), b->setup.front_brake_torque, 1e-3);
}

TEST_F(Dynamics, SimulatedZeroOnlyClearsTheAccumulators) {
  for (dBodyID body : b->bodies) {
    dBodyAddForce(body, 1, 2, 3);
    dBodyAddTorque(body, 4, 5, 6);
  }
  bike_physics_step(b, 0);
  for (dBodyID body : b->bodies)
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(dBodyGetForce(body)[i], 0);
      EXPECT_EQ(dBodyGetTorque(body)[i], 0);
    }
}

// The relative speed of the rider to the frame, and his acceleration over
// four ticks, around their limits; a negative bump timer blocks both.
TEST_F(Dynamics, CrashTriggersAroundTheirThresholds) {
  struct {
    float relative;     // ft/s along x
    float accel;        // ft/s^2 upward, gravity not yet removed
    float bump;
    bool crash;
  } cases[] = {
      {30.9f, 0, 0, false}, {31.1f, 0, 0, true}, {31.1f, 0, -10, false},
      {0, 1376 - 32 - 5, 0, false}, {0, 1376 - 32 + 5, 0, true}, {0, 1376 - 32 + 5, -1, false},
  };
  for (const auto& c : cases) {
    // A row that crashed leaves the timer at 512, so the reset has to clear it for the next row to
    // mean anything.
    bike_reset_pose(b);
    bike_translate(b, 256, 10.3f, 256);
    b->bump_timer = c.bump;
    dBodySetLinearVel(b->bodies[BIKE_RIDER], c.relative, 0, 0);
    // The sample of four ticks ago, such that the change is accel x 4 h.
    for (auto& s : b->rider_velocity_samples) s[0] = c.relative, s[1] = -c.accel * 4 * (float)TICK_SECONDS, s[2] = 0;
    bike_check_crash(b);
    EXPECT_EQ(b->crash_timer == 512, c.crash) << c.relative << " " << c.accel << " " << c.bump;
  }
}

// A statue touching the rider throws him off above 20 ft/s of relative
// speed, unless the bump timer is negative; touching only the front wheel
// never does.
TEST_F(Dynamics, StatueContactCrashesAboveTwentyFeetPerSecond) {
  const char* tmp = getenv("GRAVELRUN_TEST_TMP");
  // The process number keeps test processes running side by side from writing the same shape file.
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/statue-" + std::to_string(getpid()) + ".shp";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("1\n0 0 0 0.6 0.5 10000 500\n", f);
  fclose(f);
  shape* wall = shape_new_instance(path.c_str());
  ASSERT_NE(wall, nullptr);
  static const float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct {
    int body;  // the statue stands on this body's position
    float speed, bump;
    int crash;
  } cases[] = {
      {BIKE_RIDER, 19, 0, 0}, {BIKE_RIDER, 21, 0, 1}, {BIKE_RIDER, 21, -1, 0}, {BIKE_FRONT_WHEEL, 30, 0, 0},
  };
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 10.3f, 256);
    b->bump_timer = c.bump;
    // All bodies get the same velocity, so the rider has no speed relative to the frame and only
    // his speed against the statue can throw him off.
    set_all_velocities(b, 0, 0, -c.speed);
    const dReal* at = dBodyGetPosition(b->bodies[c.body]);
    const float position[3] = {(float)at[0], (float)at[1] + 0.2f, (float)at[2]};
    const int bits = bike_collide_object(b, wall, nullptr, position, IDENTITY);
    dJointGroupEmpty(contact_group);
    // Bit 6 of the result reports a contact of the rider; it must be clear when the statue stands
    // at the front wheel.
    EXPECT_EQ((bits >> 6) & 1, c.body == BIKE_RIDER ? 1 : 0) << c.speed;
    EXPECT_EQ(b->crash_timer == 512, c.crash != 0) << c.speed << " " << c.bump;
  }
  shape_free_instance(wall);
}

TEST_F(Dynamics, CrashTimerCourseAndReattachment) {
  ticks(64, {b});
  bike_start_crash(b);
  EXPECT_EQ(b->crash_timer, 512);
  // A null first body means the joint is detached, so the rider moves free of the frame.
  EXPECT_EQ(dJointGetBody(b->joints[BIKE_RIDER_JOINT], 0), nullptr);
  // Moving at 2 ft/s or more holds the timer.
  dBodySetLinearVel(b->bodies[BIKE_RIDER], 10, 0, 0);
  // The step is called without a world step before it, so contacts or gravity cannot change the 10
  // ft/s first.
  bike_physics_step(b, 1);
  EXPECT_EQ(b->crash_timer, 512);
  dJointGroupEmpty(contact_group);
  int last = b->crash_timer, reattached_at = -1;
  // The timer falls by at most one a tick, so the wait takes at least 512 ticks and longer while
  // the rider keeps moving. The bound of 4000 ends the loop if he never comes to rest, and
  // `reattached_at` then stays -1.
  for (int i = 0; i < 4000 && b->crash_timer; i++) {
    race_tick({b});
    EXPECT_LE(b->crash_timer, last);
    EXPECT_GE(b->crash_timer, last - 1);
    last = b->crash_timer;
    if (!b->crash_timer) reattached_at = i;
  }
  ASSERT_GE(reattached_at, 0);
  EXPECT_EQ(dJointGetBody(b->joints[BIKE_RIDER_JOINT], 0), b->bodies[BIKE_RIDER]);
  EXPECT_EQ(dJointGetBody(b->joints[BIKE_RIDER_JOINT], 1), b->bodies[BIKE_FRAME]);
  ticks(256, {b});
  EXPECT_TRUE(finite_and_near(b, 20));
  EXPECT_EQ(b->crash_timer, 0);
}

TEST_F(Dynamics, DabPutsAFootDownOnlyBelowItsSpeed) {
  ticks(32, {b});
  struct {
    float speed, roll;
    bool foot;
  } cases[] = {{10, 0, true}, {20, 0, false}, {20, 0.7f, true}, {29, 0.7f, true}, {31, 0.7f, false}};
  for (const auto& c : cases) {
    b->controls.foot_down = 0;
    b->controls.dab = 1;
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 0, -1, c.roll);
    dBodySetRotation(b->bodies[BIKE_FRAME], r);
    dBodySetLinearVel(b->bodies[BIKE_FRAME], 0, 0, -c.speed);
    // Both wheels are reported on the ground by hand, since no collision runs between the cases.
    b->front_wheel.report.depth = b->rear_wheel.report.depth = 0.1f;
    bike_step_dab(b);
    EXPECT_EQ(b->controls.foot_down > 0, c.foot) << c.speed << " " << c.roll;
  }
}

TEST_F(Dynamics, AutoDabAtStandstillActsForOneTickOnly) {
  b->flags |= BIKE_FLAG_AUTO_DAB;
  bike_set_dab(b, 0);
  ticks(64, {b});
  // The step withdraws its own dab request afterwards, while the foot it put down remains.
  EXPECT_EQ(b->controls.dab, 0.0f);
  EXPECT_GT(b->controls.foot_down, 0.0f);  // the foot went down in the step
}

// Sweeps that must never blow up: whatever the setting, the bodies stay
// finite and nothing flies off.
TEST_F(Dynamics, SteeringDampingSweepWithTheFrontWheelInTheAir) {
  for (float damping = 0; damping <= 100; damping += 10) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);  // well above the ground
    bike_set_steering_damping(b, damping);
    bike_set_steer(b, 1);
    dBodySetAngularVel(b->bodies[BIKE_FRONT_WHEEL], 200, 0, 0);
    ticks(100, {b});
    EXPECT_TRUE(finite_and_near(b, 100)) << damping;
  }
}

TEST_F(Dynamics, ClutchSweepWithTheRearWheelSpinningFree) {
  bike_translate(b, 0, 30, 0);
  bike_set_throttle(b, 1);
  for (int i = 0; i < 600; i++) {
    // Spells of seven ticks alternate between a full clutch and a cycle of 0, 0.25, 0.5, 0.75 and
    // 1: tick 8 gives 1, tick 15 gives 0. The gear changes every 50 ticks, going through all six
    // twice in 600.
    bike_set_clutch(b, (i / 7) % 2 ? 1.0f : (float)(i % 5) / 4);
    b->controls.gear = (i / 50) % 6;
    race_tick({b});
    // Lifting the bike by 10 whenever the frame falls below 25 keeps the wheels off the ground for
    // the whole sweep.
    if (dBodyGetPosition(b->bodies[BIKE_FRAME])[1] < 25) bike_translate(b, 0, 10, 0);
    ASSERT_TRUE(finite_and_near(b, 200)) << i;
  }
}

TEST_F(Dynamics, LargeRollingResistance) {
  // Resistance this large, applied without a limit, would turn a wheel's speed round within one
  // step and make it grow with each further step.
  for (float r : {1e3f, 1e5f, 1e7f}) {
    bike_reset_pose(b);
    bike_translate(b, 256, 10.3f, 256);
    for (int k = 0; k < 8; k++) t->roll_resist[0][k][0] = t->roll_resist[0][k][1] = r;
    set_all_velocities(b, 0, 0, -30);
    bike_set_throttle(b, 1);
    bike_set_clutch(b, 1);
    ticks(256, {b});
    EXPECT_TRUE(finite_and_near(b, 100)) << r;
  }
}

TEST_F(Dynamics, TwoBikesSpawnedInsideEachOther) {
  bike* other = bike_create("crf250(2009)", 1, "2", nullptr, nullptr, nullptr, nullptr);
  bike_translate(other, 256, 10.3f, 256);
  for (int i = 0; i < 256; i++) {
    // The pair's contacts are made before `race_tick`, so its world step solves them and its
    // emptying of the group removes them.
    bike_collide_bikes(b, other, 0);
    race_tick({b, other});
    ASSERT_TRUE(finite_and_near(b, 100) && finite_and_near(other, 100)) << i;
  }
  bike_destroy(other);
}

// A remote bike online is not simulated here: a contact must never move it.
TEST_F(Dynamics, OnlinePairContactWithARemoteBikeLeavesItInPlace) {
  bike* remote = bike_create("crf250(2009)", 1, "2", nullptr, nullptr, nullptr, nullptr);
  bike_translate(remote, 256.5f, 10.3f, 256);
  // The world step skips disabled bodies, but the library wakes one that a joint links to an
  // enabled body. The contact must therefore not tie `b` to the remote bike's bodies.
  bike_disable(remote);
  dVector3 before;
  // `dBodyGetPosition` returns a pointer to the live position, so the values have to be copied to
  // be compared later.
  for (int i = 0; i < 3; i++) before[i] = dBodyGetPosition(remote->bodies[BIKE_FRAME])[i];
  for (int i = 0; i < 64; i++) {
    bike_collide_bikes(b, remote, 1);
    race_tick({b});
  }
  EXPECT_FALSE(dBodyIsEnabled(remote->bodies[BIKE_FRAME]));
  // Exact equality is meant: the remote bike may not move even by a rounding error.
  for (int i = 0; i < 3; i++) EXPECT_EQ(dBodyGetPosition(remote->bodies[BIKE_FRAME])[i], before[i]);
  EXPECT_TRUE(finite_and_near(b, 100));
  bike_destroy(remote);
}

}  // namespace
